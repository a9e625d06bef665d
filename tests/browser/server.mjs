// Starts the real sendarbor binary in a temporary folder on a free loopback
// port, and reads what it stored.

import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const BIN = path.resolve(process.env.SENDARBOR_BIN || path.join(here, "..", "..", "build", "sendarbor"));

export const UUID_TAIL = /_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * With SENDARBOR_BROWSER_TLS set, every server speaks HTTPS with a
 * certificate from a test authority made once for the run; the browser
 * trusts that certificate's key (spki: its SHA-256, in base64).
 */
export const tls = process.env.SENDARBOR_BROWSER_TLS ? makeTestCertificate() : null;

function makeTestCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "sendarbor-browser-tls-"));
  const openssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
    "-out", "ca.pem", "-days", "2", "-subj", "/CN=sendarbor test authority");
  fs.writeFileSync(path.join(dir, "server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
    "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-out", "server.pem", "-days", "2", "-extfile", "server.ext");
  const publicKey = crypto.createPublicKey(fs.readFileSync(path.join(dir, "server.pem")));
  const spki = crypto.createHash("sha256").update(publicKey.export({ type: "spki", format: "der" })).digest("base64");
  process.on("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
  return { cert: path.join(dir, "server.pem"), key: path.join(dir, "server.key"), spki };
}

/** One sendarbor process in its own temporary working folder. */
export class Server {
  /** config: extra config.conf keys beside IP and PORT. */
  constructor(config = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "sendarbor-browser-server-"));
    this.config = config;
    this.port = 0;
    this.proc = null;
  }

  get origin() {
    return `${tls ? "https" : "http"}://127.0.0.1:${this.port}`;
  }

  url(target) {
    return this.origin + target;
  }

  userPath(...parts) {
    return path.join(this.dir, "uploads", "public", ...parts);
  }

  /** Writes config.conf and starts the binary; resolves once it listens. */
  async start() {
    if (!fs.existsSync(BIN)) throw new Error(`no server binary at ${BIN} (set SENDARBOR_BIN)`);
    if (!this.port) this.port = await freePort();
    const lines = { IP: "127.0.0.1", PORT: String(this.port), ...this.config };
    if (tls) Object.assign(lines, { TLS_CERT: tls.cert, TLS_KEY: tls.key });
    fs.writeFileSync(path.join(this.dir, "config.conf"),
      Object.entries(lines).map(([k, v]) => `${k}=${v}\n`).join(""));
    const out = fs.openSync(path.join(this.dir, ".output"), "a");
    this.proc = spawn(BIN, [], { cwd: this.dir, stdio: ["ignore", out, out] });
    fs.closeSync(out);
    this.exited = new Promise((resolve) => {
      this.proc.once("exit", (code, signal) => resolve({ code, signal }));
      this.proc.once("error", (error) => resolve({ error: error.message }));
    });
    let ended = null;
    this.exited.then((how) => { ended = how; });
    for (let i = 0; i < 300; i++) {
      if (ended) throw new Error(`server exited (${JSON.stringify(ended)}): ${this.output()}`);
      if (await canConnect(this.port)) return this;
      await sleep(50);
    }
    throw new Error(`server did not listen on ${this.origin}: ${this.output()}`);
  }

  /** Stops the process, keeping its folder. */
  async stop() {
    if (this.proc && this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill("SIGKILL");
      await this.exited;
    }
    this.proc = null;
  }

  /** Starts again on the same port and folder with other config.conf keys. */
  async restart(config) {
    await this.stop();
    this.config = config;
    return this.start();
  }

  async cleanup() {
    await this.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  output() {
    try {
      return fs.readFileSync(path.join(this.dir, ".output"), "utf8");
    } catch {
      return "";
    }
  }
}

/** Every entry below the user folder: {rel, name, directory}, in name order. */
export function userEntries(server) {
  const top = server.userPath();
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const full = path.join(dir, entry.name);
      found.push({ rel: path.relative(top, full), name: entry.name, directory: entry.isDirectory() });
      if (entry.isDirectory()) walk(full);
    }
  };
  walk(top);
  return found;
}

/**
 * The stored files as {path with the original name: content as text}.
 * Fails when a stored name lacks its UUID tail.
 */
export function storedFiles(server) {
  const files = {};
  for (const entry of userEntries(server)) {
    if (entry.directory) continue;
    if (!UUID_TAIL.test(entry.name)) throw new Error(`stored name without a UUID tail: ${entry.rel}`);
    files[entry.rel.replace(UUID_TAIL, "")] = fs.readFileSync(server.userPath(entry.rel), "utf8");
  }
  return files;
}

/** Creates files below dir from {relative path: text or Buffer}. */
export function makeTree(dir, files) {
  for (const [rel, content] of Object.entries(files)) {
    const full = path.join(dir, rel);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, content);
  }
}

/** Sets the modification time of a file or folder. */
export function setMtime(full, date) {
  fs.utimesSync(full, date, date);
}
