// Browser tests of the three working pages (upload, listing, file page):
// the real sendarbor binary in a temporary folder on a loopback port, driven
// by headless chromium through playwright-core.
//
// Run: SENDARBOR_BIN=build/sendarbor node --test tests/browser/pages.test.mjs
// Screenshots of the pages go to build/screenshots/.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import tlsServer from "node:tls";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Server, storedFiles, userEntries, makeTree, setMtime, UUID_TAIL, tls } from "./server.mjs";

const CHROMIUM = "/usr/bin/chromium";
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..", "..");
const screenshots = path.join(root, "build", "screenshots");

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 390, height: 844 };
// Modification time given to the files that the listing and file page show.
const SHOWN_TIME = new Date("2025-06-01T14:03:27Z");

const haveChromium = fs.existsSync(CHROMIUM);
if (!haveChromium) {
  console.log(`browser tests skipped: ${CHROMIUM} is absent (install it with scripts/setup.sh --tests)`);
}
const skip = haveChromium ? false : `${CHROMIUM} is absent`;

let context;
let scratch;
// Requests that went anywhere but the loopback address.
const offLoopback = [];

before(async () => {
  if (skip) return;
  let chromium;
  try {
    ({ chromium } = await import("../../web/node_modules/playwright-core/index.mjs"));
  } catch (error) {
    throw new Error(`playwright-core is missing: run npm ci in web/ (${error.message})`);
  }
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "sendarbor-browser-"));
  context = await chromium.launchPersistentContext(path.join(scratch, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-dev-shm-usage",
      // Nothing but the loopback address may be reached.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      // Over HTTPS: the test authority's server certificate is trusted.
      ...(tls ? [`--ignore-certificate-errors-spki-list=${tls.spki}`] : []),
    ],
    viewport: WIDE,
    locale: "en-US",
    timezoneId: "UTC",
    acceptDownloads: true,
    // The test's own fetches through the browser's routes go out from here
    // (Node), which knows nothing of the test authority.
    ignoreHTTPSErrors: Boolean(tls),
  });
  context.on("request", (request) => {
    const url = new URL(request.url());
    if (/^https?:$/.test(url.protocol) && url.hostname !== "127.0.0.1") offLoopback.push(request.url());
  });
});

after(async () => {
  if (context) await context.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// A test with a fresh server (config: extra config.conf keys) and a fresh page.
function pageTest(name, config, body) {
  test(name, { skip, timeout: 90_000 }, async () => {
    const server = new Server(config);
    let page = null;
    try {
      await server.start();
      page = await context.newPage();
      await body({ server, page });
    } finally {
      if (page) await page.close();
      await server.cleanup();
    }
    assert.deepEqual(offLoopback, [], "requests beyond 127.0.0.1");
  });
}

// Loads a page and waits until Alpine has built its components.
async function open(page, url) {
  const reply = await page.goto(url);
  assert.equal(reply.status(), 200, `GET ${url}`);
  await page.waitForFunction(() => window.Alpine !== undefined && document.querySelector("[x-cloak]") === null);
}

// A local folder to pick or drop, made fresh for each use.
function localTree(files) {
  const dir = fs.mkdtempSync(path.join(scratch, "local-"));
  makeTree(dir, files);
  return dir;
}

// Picks single files, as a browser without a folder picker lets a visitor
// do (the input then lacks webkitdirectory): each goes under its own name.
async function pickFiles(page, files) {
  const dir = localTree(files);
  await page.locator("#uploads").evaluate((input) => input.removeAttribute("webkitdirectory"));
  await page.setInputFiles("#uploads", Object.keys(files).map((rel) => path.join(dir, rel)));
}

const errorBox = (page) => page.locator('main [x-text="error"]');
const successBox = (page) => page.locator("main").getByText("All files uploaded successfully", { exact: true });
const dropZone = (page) => page.locator("main > div").filter({ has: page.locator("label[for=uploads]") });

// Waits for the red box to show text (an earlier message may still be up).
async function expectError(page, text) {
  const shows = () => {
    const box = document.querySelector('main [x-text="error"]');
    return box !== null && box.checkVisibility() ? box.innerText : null;
  };
  try {
    await page.waitForFunction(`(${shows})() === ${JSON.stringify(text)}`, null, { timeout: 15_000 });
  } catch {
    assert.equal(await page.evaluate(shows), text, "the red box");
  }
  assert.equal(await successBox(page).isVisible(), false, "the green box stays hidden after a failure");
}

// Alpine shows and hides x-show elements a frame after the state changes,
// so visibility is waited for rather than read at once.
async function expectSuccess(page) {
  await successBox(page).waitFor({ state: "visible", timeout: 30_000 });
  await errorBox(page).waitFor({ state: "hidden", timeout: 5_000 });
}

// A screenshot into build/screenshots/, to be looked at by a person.
async function shoot(page, name, options = {}) {
  fs.mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `${name}.png`), ...options });
}

// Counts the uploads that leave the page: multipart requests, and the
// creations of resumable uploads (one per file).
function countUploads(page) {
  const seen = { count: 0 };
  page.on("request", (request) => {
    const target = new URL(request.url()).pathname;
    if (target === "/upload" || (target === "/tus/" && request.method() === "POST")) seen.count += 1;
  });
  return seen;
}

// Drops the given absolute paths (files and folders) on the drop zone, as a
// real drag from the file manager: Chromium then hands the page real entries.
function dropPaths(page, paths, options) {
  return dropData(page, { items: [], files: paths, dragOperationsMask: 1 }, options);
}

async function dropData(page, data, { onDragOver } = {}) {
  const box = await dropZone(page).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const cdp = await context.newCDPSession(page);
  try {
    await cdp.send("Input.dispatchDragEvent", { type: "dragEnter", x, y, data });
    await cdp.send("Input.dispatchDragEvent", { type: "dragOver", x, y, data });
    if (onDragOver) await onDragOver();
    await cdp.send("Input.dispatchDragEvent", { type: "drop", x, y, data });
  } finally {
    await cdp.detach();
  }
}

pageTest("upload page: a picked folder keeps its tree; files picked one by one keep their names", {}, async ({ server, page }) => {
  await open(page, server.url("/"));
  assert.equal(await page.locator("main p.text-sm").textContent(), "Max. 50 files & Unlimited size");

  const picked = localTree({
    "album/top.txt": "top level",
    "album/sub/inner.txt": "one level down",
    "album/sub/deeper/Grüße 日本.txt": "non-ASCII name",
  });
  await page.setInputFiles("#uploads", path.join(picked, "album"));
  await expectSuccess(page);
  await shoot(page, "upload-success");

  // Each file goes out under its path inside the picked folder, as a drop sends it.
  assert.deepEqual(storedFiles(server), {
    "album/top.txt": "top level",
    "album/sub/inner.txt": "one level down",
    "album/sub/deeper/Grüße日本.txt": "non-ASCII name",
  });

  // Where the browser lets single files be picked (no folder picker), they
  // carry no path of their own and land at the top.
  await open(page, server.url("/"));
  await pickFiles(page, { "one.txt": "one", "two.txt": "two" });
  await expectSuccess(page);
  const files = storedFiles(server);
  assert.equal(files["one.txt"], "one");
  assert.equal(files["two.txt"], "two");
});

pageTest("upload page: with an upload password, the page and its upload need it; the listing stays open", { UPLOAD_PASSWORD: "open sesame" }, async ({ server, page }) => {
  await open(page, server.url("/files"));
  assert.equal((await page.request.get(server.url("/"))).status(), 401);

  // The credentials a visitor types into the browser's prompt go with every request of the page.
  await page.setExtraHTTPHeaders({ Authorization: "Basic " + Buffer.from("visitor:open sesame").toString("base64") });
  await open(page, server.url("/"));
  await pickFiles(page, { "plan.txt": "kept safe" });
  await expectSuccess(page);
  assert.deepEqual(storedFiles(server), { "plan.txt": "kept safe" });
});

pageTest("upload page: a dropped folder tree arrives whole, big folder included", { MAX_FILES: "500" }, async ({ server, page }) => {
  await open(page, server.url("/"));

  // Chromium reads folder entries in batches of 100: 130 files need two reads.
  const files = { "loose.txt": "dropped beside the folder", "tree/root.txt": "root" };
  for (let i = 0; i < 130; i++) files[`tree/big/f${String(i).padStart(3, "0")}.txt`] = `big ${i}`;
  files["tree/nested/deeper/leaf.txt"] = "leaf";
  files["tree/nested/Ärger ü.txt"] = "umlauts";
  const local = localTree(files);
  fs.mkdirSync(path.join(local, "tree", "empty"));

  let borderWhileDragging = "";
  await dropPaths(page, [path.join(local, "tree"), path.join(local, "loose.txt")], {
    onDragOver: async () => {
      borderWhileDragging = await dropZone(page).getAttribute("class");
    },
  });
  assert.match(borderWhileDragging, /\bborder-2\b/);
  assert.match(borderWhileDragging, /\bborder-solid\b/);
  await expectSuccess(page);
  assert.match(await dropZone(page).getAttribute("class"), /\bborder-dashed\b/);

  const expected = { ...files };
  delete expected["tree/nested/Ärger ü.txt"];
  expected["tree/nested/Ärgerü.txt"] = "umlauts";
  assert.deepEqual(storedFiles(server), expected);
  // An empty folder adds nothing, so the server never creates it.
  assert.equal(fs.existsSync(server.userPath("tree", "empty")), false);
});

pageTest("upload page: a drop of 20 files with a restart in its middle lands all at once", {}, async ({ server, page }) => {
  await open(page, server.url("/"));
  const files = {};
  for (let i = 0; i < 20; i++) files[`drop/f${String(i).padStart(2, "0")}.txt`] = `file ${i} `.repeat(100_000);
  const local = localTree(files);
  // A slow link, so that the restart falls in the middle of the drop.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 4 << 20 });
  await dropPaths(page, [path.join(local, "drop")]);
  const shown = () => Object.keys(storedFiles(server)).length;
  const progress = async () => {
    const text = (await page.locator("main p.text-4xl").textContent({ timeout: 1_000 }).catch(() => "")) ?? "";
    const m = text.match(/^Loading\.\.\. (\d+)%$/);
    return m ? Number(m[1]) : -1;
  };
  // Until the restart, and after it until the end: none of the drop, or all of it.
  for (let i = 0; i < 600 && (await progress()) < 40; i++) {
    assert.equal(shown(), 0, "no file of the drop before its last one is in");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok((await progress()) >= 40, "the drop got going");
  await server.restart({});
  for (let i = 0; i < 600 && !(await successBox(page).isVisible()); i++) {
    let count = shown();
    // The drop's files are renamed into place one after another within a
    // moment: a walk may fall into that moment, never stay in it.
    if (![0, 20].includes(count)) {
      await new Promise((resolve) => setTimeout(resolve, 300));
      count = shown();
    }
    assert.ok([0, 20].includes(count), `none or all of the drop, not ${count}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await cdp.detach();
  await expectSuccess(page);
  assert.deepEqual(storedFiles(server), files);
  assert.deepEqual(fs.readdirSync(path.join(server.dir, "uploads", "resumable")), []);
});

pageTest("upload page: limits refuse a selection or drop before anything is sent", { MAX_FILES: "2", MAX_FILE_SIZE: "1" }, async ({ server, page }) => {
  const uploads = countUploads(page);
  await open(page, server.url("/"));
  assert.equal(await page.locator("main p.text-sm").textContent(), "Max. 2 files & 1 MB per file");

  const cases = [
    {
      name: "three picked files",
      files: {},
      send: () => pickFiles(page, { "a.txt": "a", "b.txt": "b", "c.txt": "c" }),
      message: "You exceed the maximum number of files allowed",
    },
    {
      name: "a picked folder of three files",
      files: { "set/a.txt": "a", "set/b/b.txt": "b", "set/b/c.txt": "c" },
      send: (dir) => page.setInputFiles("#uploads", path.join(dir, "set")),
      message: "You exceed the maximum number of files allowed",
    },
    {
      name: "a dropped folder of three files",
      files: { "set/a.txt": "a", "set/b/b.txt": "b", "set/b/c.txt": "c" },
      send: (dir) => dropPaths(page, [path.join(dir, "set")]),
      message: "You exceed the maximum number of files allowed",
    },
    {
      name: "a picked file one byte over 1 MB",
      files: {},
      send: () => pickFiles(page, { "small.txt": "s", "big.bin": Buffer.alloc(1_000_001, 7) }),
      message: "A file exceeds the maximum allowed size",
    },
    {
      name: "a dropped file one byte over 1 MB",
      files: { "big.bin": Buffer.alloc(1_000_001, 7) },
      send: (dir) => dropPaths(page, [path.join(dir, "big.bin")]),
      message: "A file exceeds the maximum allowed size",
    },
    {
      name: "dropped text, neither file nor folder",
      files: {},
      send: () => dropData(page, { items: [{ mimeType: "text/plain", data: "just text" }], dragOperationsMask: 1 }),
      message: "No file or folder",
    },
  ];
  for (const c of cases) {
    // A fresh page for each case, so that each shows its own message.
    await open(page, server.url("/"));
    await c.send(localTree(c.files));
    await expectError(page, c.message).catch((e) => { throw new Error(`${c.name}: ${e.message}`); });
    await shoot(page, "upload-refused");
    assert.equal(uploads.count, 0, `${c.name}: no request is sent`);
    assert.deepEqual(userEntries(server), [], `${c.name}: the user folder stays empty`);
  }

  // Only empty folders: both checks pass, and there is no file to send.
  const hollow = localTree({});
  fs.mkdirSync(path.join(hollow, "hollow", "inner"), { recursive: true });
  await dropPaths(page, [path.join(hollow, "hollow")]);
  await expectSuccess(page);
  assert.equal(uploads.count, 0);
  assert.deepEqual(userEntries(server), []);

  // A file of exactly the limit passes both the page and the server.
  await open(page, server.url("/"));
  await pickFiles(page, { "exact.bin": Buffer.alloc(1_000_000, 1) });
  await expectSuccess(page);
  assert.equal(uploads.count, 1);
  assert.deepEqual(Object.keys(storedFiles(server)), ["exact.bin"]);
});

pageTest("upload page: a server refusal, an upload under way and a lost connection", {}, async ({ server, page }) => {
  await open(page, server.url("/"));
  // The page believes the limit of 50 that it was served with; the server is
  // then restarted on the same address allowing one file per upload.
  await server.restart({ MAX_FILES: "1" });
  await pickFiles(page, { "one.txt": "1", "two.txt": "2" });
  await expectError(page, "Uploaded to many files");
  assert.deepEqual(userEntries(server), [], "the server removes the file it had stored");
  assert.equal(await dropZone(page).locator("label[for=uploads]").isVisible(), true, "the picker is back");

  // A listener that takes the request and never answers keeps the page in
  // its uploading state; when the connection drops, the page tries again by
  // itself, and once the server is back the upload completes.
  await server.stop();
  const held = [];
  const hold = (socket) => {
    held.push(socket);
    socket.on("error", () => {});
    socket.resume();
  };
  // Over HTTPS the listener completes the handshake, then holds the request.
  const silent = tls
    ? tlsServer.createServer({ cert: fs.readFileSync(tls.cert), key: fs.readFileSync(tls.key) }, hold)
    : net.createServer(hold);
  await new Promise((resolve) => silent.listen(server.port, "127.0.0.1", resolve));
  try {
    await pickFiles(page, { "three.txt": "3" });
    const loading = page.locator("main p.text-4xl");
    await page.waitForFunction(() => document.querySelector("main p.text-4xl")?.textContent.startsWith("Loading... "));
    for (let i = 0; i < 100 && held.length === 0; i++) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(held.length > 0, "the page tried to send");
    assert.equal(await loading.isVisible(), true);
    assert.equal(await page.locator("label[for=uploads]").count(), 0, "no picker while uploading");
    await errorBox(page).waitFor({ state: "hidden", timeout: 5_000 }); // a new upload clears the red box
    await shoot(page, "upload-loading");
  } finally {
    for (const socket of held) socket.destroy();
    await new Promise((resolve) => silent.close(resolve));
  }
  await server.restart({});
  await expectSuccess(page);
  assert.deepEqual(storedFiles(server), { "three.txt": "3" });
});

pageTest("upload page: a big upload cut half-way by a restart completes by itself", {}, async ({ server, page }) => {
  await open(page, server.url("/"));
  // A slow link, so that the restart falls in the middle of the upload.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 8 << 20 });
  const big = Buffer.alloc(32 << 20);
  for (let i = 0; i < big.length; i += 4096) big.writeUInt32BE(i, i);
  await pickFiles(page, { "big.bin": big });
  await page.waitForFunction(() => {
    const shown = document.querySelector("main p.text-4xl")?.textContent ?? "";
    return /^Loading\.\.\. (\d+)%$/.test(shown) && Number(shown.match(/(\d+)%/)[1]) >= 30;
  }, null, { timeout: 30_000 });
  await server.restart({});
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await cdp.detach();
  await expectSuccess(page);
  const entries = userEntries(server).filter((e) => !e.directory);
  assert.equal(entries.length, 1);
  assert.ok(fs.readFileSync(server.userPath(entries[0].rel)).equals(big), "the stored file is whole");
  assert.deepEqual(fs.readdirSync(path.join(server.dir, "uploads", "resumable")), []);
});

// Files on disk for the listing and file page tests, as if uploaded earlier.
function seedListing(server) {
  const ids = {
    report: "report.pdf_0b9e6c1e-3c51-4f63-9a57-7f0a2d1c5e11",
    notes: "notes.txt_6f1f2b4e-8d3a-4c8e-b1f0-2a9c7e5d4b22",
    deep: "deep.txt_c3a1e2d4-5b6f-4a7e-8c9d-0e1f2a3b4c33",
  };
  makeTree(server.userPath(), {
    [ids.report]: Buffer.alloc(1536, 1),
    [ids.notes]: "notes",
    [`a/b/${ids.deep}`]: Buffer.alloc(2500, 2),
  });
  fs.mkdirSync(server.userPath("empty"));
  // Newest first: folder a, report.pdf, folder empty, notes.txt.
  setMtime(server.userPath("a", "b", ids.deep), SHOWN_TIME);
  setMtime(server.userPath("a", "b"), SHOWN_TIME);
  setMtime(server.userPath("a"), new Date("2025-06-03T10:00:00Z"));
  setMtime(server.userPath(ids.report), SHOWN_TIME);
  setMtime(server.userPath("empty"), new Date("2025-05-01T08:00:00Z"));
  setMtime(server.userPath(ids.notes), new Date("2025-04-01T08:00:00Z"));
  return ids;
}

const rows = (page) => page.locator("main > div > div.cursor-pointer");
const rowTexts = async (page) => (await rows(page).allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());

pageTest("listing: rows, search, empty states, sub-folders, files and downloads", {}, async ({ server, page }) => {
  const ids = seedListing(server);
  await open(page, server.url("/files"));

  const all = [
    /^\[FOLDER\] a 06\/03\/2025, 10:00\sAM$/,
    /^report\.pdf 06\/01\/2025, 02:03\sPM 1\.54 KB Download$/,
    /^\[FOLDER\] empty 05\/01\/2025, 08:00\sAM$/,
    /^notes\.txt 04\/01\/2025, 08:00\sAM 5 Bytes Download$/,
  ];
  const expectRows = async (patterns, why) => {
    const texts = await rowTexts(page);
    assert.equal(texts.length, patterns.length, `${why}: ${JSON.stringify(texts)}`);
    patterns.forEach((p, i) => assert.match(texts[i], p, why));
  };
  await expectRows(all, "every row, newest first");

  const search = page.locator('input[type=search][name=search]');
  assert.equal(await search.getAttribute("placeholder"), "Search for files...");
  const noMatch = page.getByText("No files found that match your search criteria", { exact: true });
  const searches = [
    { text: "REP", rows: [all[1]] },
    { text: "TY", rows: [all[2]] }, // folders match too
    { text: "zzz", rows: [] },
    { text: "", rows: all },
  ];
  for (const s of searches) {
    await search.fill(s.text);
    await expectRows(s.rows, `search "${s.text}"`);
    assert.equal(await noMatch.isVisible(), s.rows.length === 0, `search "${s.text}": no-match text`);
  }
  assert.equal(await page.getByText("No uploads at the moment").isVisible(), false);

  // From the top, a file page address carries only "file".
  await rows(page).nth(1).locator("p.font-semibold").click();
  await page.waitForURL(server.url(`/file?file=${ids.report}`));
  await page.goBack();
  await page.waitForFunction(() => window.Alpine !== undefined);

  // Sub-folders: folder=a, then folder=a%2Fb.
  await rows(page).filter({ hasText: "[FOLDER] a" }).click();
  await page.waitForURL(server.url("/files?folder=a"));
  await page.waitForFunction(() => window.Alpine !== undefined);
  await rows(page).filter({ hasText: "[FOLDER] b" }).click();
  await page.waitForURL(server.url("/files?folder=a%2Fb"));
  await page.waitForFunction(() => window.Alpine !== undefined);
  await expectRows([/^deep\.txt 06\/01\/2025, 02:03\sPM 2\.5 KB Download$/], "folder a/b");

  // Download from the listing: the address keeps "folder", the page stays.
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    rows(page).first().getByText("Download", { exact: true }).click(),
  ]);
  assert.equal(download.url(), server.url(`/download?folder=a%2Fb&file=${ids.deep}`));
  assert.equal(download.suggestedFilename(), "deep.txt");
  assert.deepEqual(fs.readFileSync(await download.path()), Buffer.alloc(2500, 2));
  assert.equal(page.url(), server.url("/files?folder=a%2Fb"));

  // Opening the file keeps the folder.
  await rows(page).first().locator("p.font-semibold").click();
  await page.waitForURL(server.url(`/file?folder=a%2Fb&file=${ids.deep}`));

  // An empty "folder" parameter still counts as present.
  await open(page, server.url("/files?folder="));
  await rows(page).filter({ hasText: "[FOLDER] a" }).click();
  await page.waitForURL(server.url("/files?folder=%2Fa"));

  // An empty folder shows its own text, whatever the search.
  await open(page, server.url("/files?folder=empty"));
  const nothing = page.getByText("No uploads at the moment", { exact: true });
  assert.equal(await nothing.isVisible(), true);
  await search.fill("x");
  assert.equal(await nothing.isVisible(), true);
  assert.equal(await noMatch.isVisible(), false);
  assert.equal(await rows(page).count(), 0);
});

// Entry names of a zip file, as Python's zipfile reads them.
function zipNames(file) {
  const list = "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))";
  const r = spawnSync("python3", ["-c", list, file], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split("\n").filter((line) => line !== "").sort();
}

pageTest("listing: Download folder saves the folder shown as a zip", {}, async ({ server, page }) => {
  seedListing(server);
  const cases = [
    {
      url: "/files",
      zip: "/zip?folder=",
      name: "files.zip",
      entries: ["a/", "a/b/", "a/b/deep.txt", "empty/", "notes.txt", "report.pdf"],
    },
    { url: "/files?folder=a%2Fb", zip: "/zip?folder=a%2Fb", name: "b.zip", entries: ["deep.txt"] },
    { url: "/files?folder=empty", zip: "/zip?folder=empty", name: "empty.zip", entries: [] },
  ];
  for (const c of cases) {
    await open(page, server.url(c.url));
    const link = page.locator("main").getByText("Download folder", { exact: true });
    const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
    assert.equal(download.url(), server.url(c.zip), c.url);
    assert.equal(download.suggestedFilename(), c.name, c.url);
    assert.deepEqual(zipNames(await download.path()), c.entries, c.url);
    assert.equal(page.url(), server.url(c.url), "the listing stays in view");
  }
  // The same pink as the rows' "Download", and underlined under the pointer.
  await open(page, server.url("/files"));
  const link = page.locator("main").getByText("Download folder", { exact: true });
  const rowLink = rows(page).nth(1).getByText("Download", { exact: true });
  const colour = (l) => l.evaluate((e) => getComputedStyle(e).color);
  assert.equal(await colour(link), await colour(rowLink));
  await link.hover();
  assert.equal(await link.evaluate((e) => getComputedStyle(e).textDecorationLine), "underline");
});

// The path bar of a page: its steps' texts, links first to last.
const pathBar = (page) => page.locator('main nav[aria-label="Folder path"]');
async function pathSteps(page) {
  return pathBar(page).locator("a, [aria-current]").allTextContents();
}

// Waits until a link-followed page is the given address and Alpine runs there.
async function arrived(page, url) {
  await page.waitForURL(url);
  await page.waitForFunction(() => window.Alpine !== undefined && document.querySelector("[x-cloak]") === null);
}

pageTest("path bar: every level of a deep folder leads to its listing, on one line on a phone", {}, async ({ server, page }) => {
  const ids = seedListing(server);
  const leaf = "leaf.txt_9d5ed678-fe57-4cca-b5a0-0e5b3c6a7f44";
  makeTree(server.userPath(), { [`a/b/c/${leaf}`]: "leaf" });
  const here = "/files?folder=a%2Fb%2Fc";

  // Files, then each level; the current folder is plain text.
  await open(page, server.url(here));
  assert.deepEqual(await pathSteps(page), ["Files", "a", "b", "c"]);
  assert.deepEqual(await pathBar(page).locator("a").allTextContents(), ["Files", "a", "b"]);
  assert.equal(await pathBar(page).locator("[aria-current]").textContent(), "c");
  const levels = [
    { step: "b", url: "/files?folder=a%2Fb", rows: /^\[FOLDER\] c / },
    { step: "a", url: "/files?folder=a", rows: /^\[FOLDER\] b / },
    { step: "Files", url: "/files", rows: /^\[FOLDER\] a / },
  ];
  for (const l of levels) {
    await open(page, server.url(here));
    await pathBar(page).getByRole("link", { name: l.step, exact: true }).click();
    await arrived(page, server.url(l.url));
    assert.match((await rowTexts(page))[0], l.rows, l.step);
  }
  assert.deepEqual(await pathSteps(page), ["Files"], "the top: only Files, as plain text");
  assert.equal(await pathBar(page).locator("a").count(), 0);

  // The links keep the listing's other parameters, such as its sort.
  await open(page, server.url(`${here}&sort=name&order=desc`));
  assert.equal(await pathBar(page).getByRole("link", { name: "a", exact: true }).getAttribute("href"),
               server.url("/files?folder=a&sort=name&order=desc"));
  assert.equal(await pathBar(page).getByRole("link", { name: "Files", exact: true }).getAttribute("href"),
               server.url("/files?sort=name&order=desc"));

  // The file page: every folder level is a link, the file's name ends the bar.
  await open(page, server.url(`/file?folder=a%2Fb%2Fc&file=${leaf}`));
  assert.deepEqual(await pathSteps(page), ["Files", "a", "b", "c", "leaf.txt"]);
  await pathBar(page).getByRole("link", { name: "c", exact: true }).click();
  await arrived(page, server.url(here));
  await open(page, server.url(`/file?file=${ids.report}`));
  assert.deepEqual(await pathSteps(page), ["Files", "report.pdf"]);

  // A long path on a phone: one line that scrolls inside the bar, showing its
  // end, and a page no wider than the screen.
  const long = ["Quarterly-reports-2025", "Customer-projects-Nordic", "Contracts-and-invoices", "Signed-originals", "Scans"];
  makeTree(server.userPath(), { [`${long.join("/")}/${leaf}`]: "deep" });
  await page.setViewportSize(NARROW);
  const pages = [
    { url: `/files?folder=${encodeURIComponent(long.join("/"))}`, last: "Scans" },
    { url: `/file?folder=${encodeURIComponent(long.join("/"))}&file=${leaf}`, last: "leaf.txt" },
  ];
  for (const p of pages) {
    await open(page, server.url(p.url));
    assert.deepEqual(await pathSteps(page), ["Files", ...long, ...(p.last === "Scans" ? [] : [p.last])]);
    const bar = await pathBar(page).evaluate((nav) => {
      const tops = [...nav.querySelectorAll("a, [aria-current]")].map((e) => Math.round(e.getBoundingClientRect().top));
      return { lines: new Set(tops).size, scrollWidth: nav.scrollWidth, clientWidth: nav.clientWidth, scrollLeft: nav.scrollLeft };
    });
    assert.equal(bar.lines, 1, `${p.url}: one line`);
    assert.ok(bar.scrollWidth > bar.clientWidth, `${p.url}: the bar scrolls sideways`);
    assert.ok(bar.scrollLeft + bar.clientWidth >= bar.scrollWidth - 1, `${p.url}: its end is in view`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= NARROW.width, `${p.url}: page width`);
    assert.ok(await pathBar(page).locator("[aria-current]").isVisible());
  }
  await shoot(page, "file-deep-narrow", { fullPage: true });
});

// The names of the listing's rows, top to bottom.
async function rowNames(page) {
  return (await rowTexts(page)).map((t) => (t.startsWith("[FOLDER] ") ? t.split(" ")[1] : t.split(" ")[0]));
}

pageTest("listing: sorting by date, name and size, reversed, kept in the address", {}, async ({ server, page }) => {
  const mix = "work/projects/mix";
  const seeded = [
    { name: "alpha", dir: true, time: "2025-06-07" },
    { name: "notes.txt_4b7c1d2e-9f3a-4c5b-8d6e-1f2a3b4c5d61", size: 5, time: "2025-06-06" },
    { name: "file2.txt_4b7c1d2e-9f3a-4c5b-8d6e-1f2a3b4c5d62", size: 10, time: "2025-06-05" },
    { name: "file10.txt_4b7c1d2e-9f3a-4c5b-8d6e-1f2a3b4c5d63", size: 300, time: "2025-06-04" },
    { name: "File1.txt_4b7c1d2e-9f3a-4c5b-8d6e-1f2a3b4c5d64", size: 5, time: "2025-06-03" },
    { name: "zeta", dir: true, time: "2025-06-02" },
  ];
  for (const e of seeded) {
    const full = server.userPath(...mix.split("/"), e.name);
    if (e.dir) fs.mkdirSync(full, { recursive: true });
    else makeTree(server.userPath(), { [`${mix}/${e.name}`]: Buffer.alloc(e.size, 1) });
    setMtime(full, new Date(`${e.time}T12:00:00Z`));
  }
  const byDate = ["alpha", "notes.txt", "file2.txt", "file10.txt", "File1.txt", "zeta"];
  const byName = ["alpha", "File1.txt", "file2.txt", "file10.txt", "notes.txt", "zeta"];
  // Folders first, in the server's order; then the largest files; ties keep the server's order.
  const bySize = ["alpha", "zeta", "file10.txt", "file2.txt", "notes.txt", "File1.txt"];
  const reversed = (list) => [...list].reverse();
  const listing = `/files?folder=${encodeURIComponent(mix)}`;
  const button = (label) => page.locator('main [role=group][aria-label="Sort"]').getByRole("button", { name: label, exact: true });
  const pressed = async () => {
    const out = [];
    for (const label of ["Date", "Name", "Size"]) {
      if ((await button(label).getAttribute("aria-pressed")) === "true") out.push(label);
    }
    return out;
  };
  const sortInAddress = () => {
    const params = new URL(page.url()).searchParams;
    return `${params.get("sort")} ${params.get("order")}`;
  };

  await open(page, server.url(listing));
  assert.deepEqual(await rowNames(page), byDate, "newest first without a choice");
  assert.deepEqual(await pressed(), ["Date"]);

  const clicks = [
    { click: "Name", rows: byName, address: "name asc" },
    { click: "Name", rows: reversed(byName), address: "name desc" },
    { click: "Size", rows: bySize, address: "size desc" },
    { click: "Size", rows: reversed(bySize), address: "size asc" },
    { click: "Date", rows: byDate, address: "date desc" },
    { click: "Date", rows: reversed(byDate), address: "date asc" },
    { click: "Name", rows: byName, address: "name asc" },
  ];
  for (const c of clicks) {
    await button(c.click).click();
    const why = `${c.click} -> ${c.address}`;
    assert.deepEqual(await rowNames(page), c.rows, why);
    assert.equal(sortInAddress(), c.address, why);
    assert.deepEqual(await pressed(), [c.click], why);
  }

  // The search narrows the sorted rows.
  await button("Name").click();
  await page.locator("input[type=search]").fill("FILE");
  assert.deepEqual(await rowNames(page), ["file10.txt", "file2.txt", "File1.txt"]);

  // A reload and a link keep the choice; back from a sub-folder too.
  await page.reload();
  await page.waitForFunction(() => window.Alpine !== undefined);
  assert.deepEqual(await rowNames(page), reversed(byName), "after a reload");
  assert.deepEqual(await pressed(), ["Name"]);
  await open(page, server.url(`${listing}&sort=size&order=asc`));
  assert.deepEqual(await rowNames(page), reversed(bySize), "from a link");
  await rows(page).filter({ hasText: "[FOLDER] alpha" }).click();
  await arrived(page, server.url(`/files?folder=${encodeURIComponent(`${mix}/alpha`)}&sort=size&order=asc`));
  await page.goBack();
  await page.waitForFunction(() => window.Alpine !== undefined);
  assert.deepEqual(await rowNames(page), reversed(bySize), "back from a sub-folder");

  // Values the page does not know fall back to the defaults.
  const odd = [
    { query: "&sort=colour&order=up", rows: byDate, pressed: ["Date"] },
    { query: "&sort=name&order=up", rows: byName, pressed: ["Name"] },
  ];
  for (const o of odd) {
    await open(page, server.url(listing + o.query));
    assert.deepEqual(await rowNames(page), o.rows, o.query);
    assert.deepEqual(await pressed(), o.pressed, o.query);
  }

  // Deep in a folder, sorted by size, on a desktop and a phone.
  for (const [size, viewport] of [["wide", WIDE], ["narrow", NARROW]]) {
    await page.setViewportSize(viewport);
    await open(page, server.url(`${listing}&sort=size&order=desc`));
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= viewport.width, size);
    await shoot(page, `files-deep-by-size-${size}`, { fullPage: true });
  }
});

pageTest("listing: the folder's address to mount as a drive", {}, async ({ server, page }) => {
  seedListing(server);
  const address = page.locator("main").getByText("Mount as a drive:").locator("code");
  for (const [url, dav] of [["/files", "/dav/"], ["/files?folder=a%2Fb", "/dav/a/b/"], ["/files?folder=empty", "/dav/empty/"]]) {
    await open(page, server.url(url));
    assert.equal(await address.textContent(), server.url(dav), url);
  }
});

pageTest("upload here: a folder's listing sends its uploads into that folder", {}, async ({ server, page }) => {
  const ids = seedListing(server);
  const uploadHere = page.locator("main").getByRole("link", { name: "Upload here", exact: true });
  const target = page.locator("main").getByText("Upload to", { exact: true });

  // Not at the top, and the upload page without a folder names none.
  await open(page, server.url("/files"));
  assert.equal(await uploadHere.count(), 0, "no Upload here at the top");
  await open(page, server.url("/"));
  assert.equal(await target.count(), 0);
  assert.equal(await pathBar(page).count(), 0);

  await open(page, server.url("/files?folder=a%2Fb"));
  await uploadHere.click();
  await arrived(page, server.url("/?folder=a%2Fb"));
  assert.equal(await target.isVisible(), true);
  assert.deepEqual(await pathSteps(page), ["Files", "a", "b"]);
  await shoot(page, "upload-here");

  // A dropped file and folder land below a/b.
  const local = localTree({ "new.txt": "dropped", "tree/inner.txt": "in a dropped folder" });
  await dropPaths(page, [path.join(local, "new.txt"), path.join(local, "tree")]);
  await expectSuccess(page);
  // A picked folder too.
  await open(page, server.url("/?folder=a%2Fb"));
  const picked = localTree({ "album/photo.txt": "picked" });
  await page.setInputFiles("#uploads", path.join(picked, "album"));
  await expectSuccess(page);
  assert.deepEqual(storedFiles(server), {
    [ids.report.replace(UUID_TAIL, "")]: fs.readFileSync(server.userPath(ids.report), "utf8"),
    [ids.notes.replace(UUID_TAIL, "")]: "notes",
    "a/b/deep.txt": fs.readFileSync(server.userPath("a", "b", ids.deep), "utf8"),
    "a/b/new.txt": "dropped",
    "a/b/tree/inner.txt": "in a dropped folder",
    "a/b/album/photo.txt": "picked",
  });

  // The listing of a/b shows them.
  await open(page, server.url("/files?folder=a%2Fb"));
  const names = await rowNames(page);
  for (const name of ["new.txt", "tree", "album", "deep.txt"]) assert.ok(names.includes(name), `${name} in ${names}`);
});

pageTest("download-only mode: the path bar and sorting, but no Upload here", { DOWNLOAD_ONLY_MODE: "true" }, async ({ server, page }) => {
  seedListing(server);
  await open(page, server.url("/files?folder=a%2Fb"));
  assert.deepEqual(await pathSteps(page), ["Files", "a", "b"]);
  assert.equal(await page.locator("main").getByText("Upload here").count(), 0);
  assert.equal(await page.locator('main [role=group][aria-label="Sort"] button').count(), 3);
});

pageTest("file page: shown address, copy link, download keeps the folder", {}, async ({ server, page }) => {
  const ids = seedListing(server);
  const address = server.url(`/file?folder=a%2Fb&file=${ids.deep}`);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
  await open(page, address);

  assert.equal(await page.locator("main h1").textContent(), "deep.txt");
  const facts = await page.locator("main h1 + div").innerText();
  assert.match(facts, /^6\/1\/2025, 2:03:27\sPM\s+2\.5 KB$/, "date with seconds, then the size");
  assert.equal(await page.locator("main p.break-all").textContent(), address);

  const copy = page.locator("main button").first();
  assert.equal(await copy.textContent(), "Copy Link");
  await copy.click();
  assert.equal(await copy.textContent(), "Copied!");
  assert.match(await copy.getAttribute("class"), /\bcursor-not-allowed\b/);
  assert.doesNotMatch(await copy.getAttribute("class"), /\btext-white\b|\bhover:/);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), address);

  // A second click writes nothing.
  await page.evaluate(() => navigator.clipboard.writeText("something else"));
  await copy.click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "something else");
  assert.equal(await copy.textContent(), "Copied!");

  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.locator("main button", { hasText: "Download" }).click(),
  ]);
  assert.equal(download.url(), server.url(`/download?folder=a%2Fb&file=${ids.deep}`));
  assert.equal(download.suggestedFilename(), "deep.txt");
  assert.deepEqual(fs.readFileSync(await download.path()), Buffer.alloc(2500, 2));
  assert.equal(page.url(), address, "the page stays in view");

  // Without a clipboard interface (pages outside a secure context) a click
  // changes nothing, and a later click, with the interface there, tries again.
  const plain = await context.newPage();
  try {
    await plain.addInitScript(() => {
      const real = Object.getOwnPropertyDescriptor(Navigator.prototype, "clipboard").get;
      window.offerClipboard = false;
      Object.defineProperty(Navigator.prototype, "clipboard", {
        configurable: true,
        get() { return window.offerClipboard ? real.call(this) : undefined; },
      });
    });
    await open(plain, address);
    await plain.evaluate(() => { window.offerClipboard = true; return navigator.clipboard.writeText("before"); });
    await plain.evaluate(() => { window.offerClipboard = false; });
    const button = plain.locator("main button").first();
    await button.click();
    assert.equal(await button.textContent(), "Copy Link");
    assert.doesNotMatch(await button.getAttribute("class"), /\bcursor-not-allowed\b/);
    await plain.evaluate(() => { window.offerClipboard = true; });
    assert.equal(await plain.evaluate(() => navigator.clipboard.readText()), "before");
    await button.click();
    assert.equal(await button.textContent(), "Copied!");
    assert.equal(await plain.evaluate(() => navigator.clipboard.readText()), address);
  } finally {
    await plain.close();
  }
});

// The text of the QR code in a PNG file, as zbarimg decodes it (raw bytes).
function decodeQr(file) {
  const r = spawnSync("zbarimg", ["-q", "--raw", "-Sbinary", file], { encoding: "utf8" });
  assert.equal(r.status, 0, `zbarimg found no code: ${r.stderr}`);
  return r.stdout.replace(/\n$/, "");
}

pageTest("file page: the QR Code toggle shows the page's address as a code and hides it", {}, async ({ server, page }) => {
  const ids = seedListing(server);
  const address = server.url(`/file?folder=a%2Fb&file=${ids.deep}`);
  for (const [size, viewport] of [["wide", WIDE], ["narrow", NARROW]]) {
    await page.setViewportSize(viewport);
    await open(page, address);
    const toggle = page.locator("main button", { hasText: "QR Code" });
    const copy = page.locator("main button", { hasText: "Copy Link" });
    const code = page.locator("#qrcode img");
    assert.equal(await code.count(), 0, `${size}: no code before the toggle`);
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");

    await toggle.click();
    await code.waitFor({ state: "visible", timeout: 5_000 });
    await page.waitForFunction(() => document.querySelector("#qrcode img")?.naturalWidth > 0);
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    const png = path.join(scratch, `qr-${size}.png`);
    await code.screenshot({ path: png });
    assert.equal(decodeQr(png), address, `${size}: the code holds the page's own address`);

    // Beside "Copy Link", on one row, without sideways scrolling on a phone.
    const [a, b] = [await copy.boundingBox(), await toggle.boundingBox()];
    assert.ok(Math.abs(a.y - b.y) < 1 && a.x + a.width <= b.x, `${size}: buttons side by side`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= viewport.width, size);
    await shoot(page, `file-qr-${size}`, { fullPage: true });

    await toggle.click();
    await page.locator("#qrcode").waitFor({ state: "hidden", timeout: 5_000 });
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
  }
  assert.equal(page.url(), address, "the page stays");
});

// Writes a value as the server writes a script slot: JSON with <, > and & escaped.
function scriptLiteral(value) {
  return JSON.stringify(value).replace(/</g, "\\u003c").replace(/>/g, "\\u003e").replace(/&/g, "\\u0026");
}

// Serves the real page with script slots (lines "key: ...,") replaced: slots maps keys to values.
async function replaceSlots(page, urlPath, slots) {
  await page.route((url) => url.pathname === urlPath, async (route) => {
    const reply = await route.fetch();
    let html = await reply.text();
    for (const [key, value] of Object.entries(slots)) {
      html = html.replace(new RegExp(`^(\\s*${key}:).*,$`, "m"), `$1 ${scriptLiteral(value)},`);
    }
    await route.fulfill({ response: reply, body: html });
  });
}

pageTest("download: a ranged fetch from the page gets those bytes and the validators", {}, async ({ server, page }) => {
  const content = Buffer.from(Array.from({ length: 5000 }, (_, i) => i % 251));
  makeTree(server.userPath(), { "media/clip.bin_0f8fad5b-d9cb-469f-a165-70867728950e": content });
  await open(page, server.url("/files?folder=media"));
  const got = await page.evaluate(async () => {
    const url = "/download?folder=media&file=clip.bin_0f8fad5b-d9cb-469f-a165-70867728950e";
    const part = await fetch(url, { headers: { Range: "bytes=1000-1009" } });
    const whole = await fetch(url);
    return {
      status: part.status,
      range: part.headers.get("Content-Range"),
      bytes: Array.from(new Uint8Array(await part.arrayBuffer())),
      wholeStatus: whole.status,
      acceptRanges: whole.headers.get("Accept-Ranges"),
      etag: whole.headers.get("ETag"),
      size: (await whole.arrayBuffer()).byteLength,
    };
  });
  assert.equal(got.status, 206);
  assert.equal(got.range, "bytes 1000-1009/5000");
  assert.deepEqual(got.bytes, Array.from(content.subarray(1000, 1010)));
  assert.equal(got.wholeStatus, 200);
  assert.equal(got.acceptRanges, "bytes");
  assert.match(got.etag, /^"[0-9a-f.-]+"$/);
  assert.equal(got.size, 5000);
});

pageTest("names: non-ASCII and markup-like names are shown as plain text", {}, async ({ server, page }) => {
  await open(page, server.url("/"));
  await pickFiles(page, {
    "Grüße 日本.txt": "non-ASCII",
    "<img src=x onerror=window.__xss=1>&'q'.txt": "markup",
  });
  await expectSuccess(page);
  const stored = userEntries(server).map((e) => e.name);
  const unicodeName = stored.find((n) => n.startsWith("Grüße日本.txt_"));
  assert.ok(unicodeName, JSON.stringify(stored));

  await open(page, server.url("/files"));
  const shown = (await rowTexts(page)).map((t) => t.split(" ")[0]).sort();
  assert.deepEqual(shown, ["Grüße日本.txt", "imgsrcxonerrorwindow.__xss1q.txt"]);

  await rows(page).filter({ hasText: "Grüße日本.txt" }).locator("p.font-semibold").click();
  await page.waitForURL(server.url(`/file?file=${encodeURIComponent(unicodeName)}`));
  await page.waitForFunction(() => window.Alpine !== undefined);
  assert.equal(await page.locator("main h1").textContent(), "Grüße日本.txt");
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.locator("main button", { hasText: "Download" }).click(),
  ]);
  assert.equal(download.suggestedFilename(), "Grüße日本.txt");
  assert.equal(fs.readFileSync(await download.path(), "utf8"), "non-ASCII");

  // The sanitizer keeps markup out of stored names, so a row holding it is
  // put into the served page's script slot the way the server would write it.
  const hostile = "</script><img src=x onerror=\"window.__xss=1\"><b id=\"injected\">&amp;</b>";
  const trail = [{ Name: "lvl", OriginalName: `lvl ${hostile}` }];
  await replaceSlots(page, "/files", {
    trail,
    entries: [
      { Name: "n1", OriginalName: `${hostile}.txt`, Size: 3, Date: "2025-06-01T14:03:27Z", Directory: false },
      { Name: `dir ${hostile}`, OriginalName: "dir", Size: 0, Date: "2025-06-01T14:03:27Z", Directory: true },
    ],
  });
  await replaceSlots(page, "/file", {
    file: { Name: unicodeName, OriginalName: `${hostile}.txt`, Size: 3, Date: "2025-06-01T14:03:27Z" },
    trail,
  });
  await replaceSlots(page, "/", { trail });
  const filePage = `/file?file=${encodeURIComponent(unicodeName)}`;
  await open(page, server.url("/files"));
  assert.equal(await rows(page).nth(0).locator("p.font-semibold").textContent(), `${hostile}.txt`);
  assert.equal(await rows(page).nth(1).locator("span.whitespace-pre-wrap").textContent(), `dir ${hostile}`);
  assert.deepEqual(await pathSteps(page), ["Files", `lvl ${hostile}`]);
  await open(page, server.url(filePage));
  assert.equal(await page.locator("main h1").textContent(), `${hostile}.txt`);
  assert.deepEqual(await pathSteps(page), ["Files", `lvl ${hostile}`, `${hostile}.txt`]);
  await open(page, server.url("/"));
  assert.deepEqual(await pathSteps(page), ["Files", `lvl ${hostile}`]);
  for (const url of ["/files", filePage, "/"]) {
    await open(page, server.url(url));
    assert.equal(await page.locator("main img, #injected").count(), 0, `${url}: no element made from a name`);
    assert.equal(await page.evaluate(() => window.__xss), undefined, `${url}: no script ran`);
  }
});

// Lightness, chroma and hue of a computed colour in the oklch() form.
function oklch(css) {
  const m = /^oklch\(([\d.]+) ([\d.]+) ([\d.]+)\)$/.exec(css);
  assert.ok(m, `an oklch() colour: ${css}`);
  return { l: Number(m[1]), c: Number(m[2]), h: Number(m[3]) };
}

pageTest("layout: the three pages on a desktop and a phone", {}, async ({ server, page }) => {
  const ids = seedListing(server);
  const pages = [
    { name: "upload", url: "/", column: "main > div:last-child" },
    { name: "files", url: "/files", column: "main > div" },
    { name: "file", url: `/file?folder=a%2Fb&file=${ids.deep}`, column: "main > div" },
  ];
  for (const [size, viewport] of [["wide", WIDE], ["narrow", NARROW]]) {
    await page.setViewportSize(viewport);
    for (const p of pages) {
      const why = `${p.name} page, ${size}`;
      await open(page, server.url(p.url));
      await page.evaluate(() => document.fonts.ready);
      const look = await page.evaluate(() => ({
        roboto: [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Roboto" && f.status === "loaded"),
        font: getComputedStyle(document.body).fontFamily,
        main: getComputedStyle(document.querySelector("main")).backgroundColor,
        header: getComputedStyle(document.querySelector("header")).backgroundColor,
        footer: getComputedStyle(document.querySelector("footer")).backgroundColor,
        brand: getComputedStyle(document.querySelector("footer a.text-pink-400")).color,
        scrollWidth: document.documentElement.scrollWidth,
      }));
      assert.ok(look.roboto, `${why}: Roboto is loaded`);
      assert.match(look.font, /^Roboto\b/, why);
      const main = oklch(look.main);
      const bar = oklch(look.header);
      const brand = oklch(look.brand);
      assert.ok(main.l < 0.3 && bar.l < main.l, `${why}: dark page area, darker bars (${look.main}, ${look.header})`);
      assert.equal(look.header, look.footer, `${why}: both bars alike`);
      assert.ok(brand.c > 0.1 && brand.h > 330 && brand.h < 360, `${why}: pink accent (${look.brand})`);
      assert.ok(look.scrollWidth <= viewport.width, `${why}: no sideways scrolling (${look.scrollWidth})`);
      const column = await page.locator(p.column).first().boundingBox();
      const left = column.x;
      const right = viewport.width - (column.x + column.width);
      assert.ok(Math.abs(left - right) <= 1, `${why}: column centred (${left} vs ${right})`);

      const header = page.locator("header");
      if (size === "wide") {
        assert.equal(await header.getByRole("link", { name: "Upload" }).first().isVisible(), true, why);
        assert.equal(await header.getByRole("button", { name: "Menu" }).isVisible(), false, why);
      } else {
        assert.equal(await header.getByRole("link", { name: "Upload" }).first().isVisible(), false, why);
        assert.equal(await header.getByRole("button", { name: "Menu" }).isVisible(), true, why);
      }
      await shoot(page, `${p.name}-${size}`, { fullPage: true });
    }
  }

  // The phone menu opens through the toggle and closes on a click outside it.
  await open(page, server.url("/files"));
  const menu = page.locator("header nav").last();
  assert.equal(await menu.isVisible(), false);
  await page.getByRole("button", { name: "Menu" }).click();
  await menu.waitFor({ state: "visible", timeout: 5_000 });
  assert.deepEqual(await menu.getByRole("link").allTextContents(), ["Upload", "Files"]);
  await shoot(page, "files-narrow-menu");
  await page.locator("main").click({ position: { x: 10, y: 200 } });
  await menu.waitFor({ state: "hidden", timeout: 5_000 });
});
