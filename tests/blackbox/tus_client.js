// Uploads one file to a sendarbor server through tus-js-client (the
// pinned copy in web/node_modules), in chunks, with automatic retries.
// Usage: node tus_client.js <endpoint> <file> <chunk bytes> <delay ms per chunk>
// Prints one JSON line: {"ok": true, "url": ..., "sent": bytes sent in all}
// or {"ok": false, "error": ...}.
"use strict";
const fs = require("fs");
const path = require("path");
const tus = require(path.join(__dirname, "..", "..", "web", "node_modules", "tus-js-client"));

const [endpoint, file, chunk, delay] = process.argv.slice(2);
const data = fs.readFileSync(file);
let sent = 0;          // bytes sent by the requests that ended
let attemptStart = 0;  // the offset the current PATCH started at
let progress = 0;      // the offset the current PATCH reached
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const upload = new tus.Upload(data, {
  endpoint,
  chunkSize: Number(chunk),
  retryDelays: [100, 300, 500, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 2000, 2000, 2000],
  metadata: { filename: path.basename(file) },
  async onBeforeRequest(req) {
    if (req.getMethod() === "PATCH") {
      sent += progress - attemptStart;
      attemptStart = progress = Number(req.getHeader("Upload-Offset"));
      await sleep(Number(delay));
    }
  },
  onProgress(bytesUploaded) {
    progress = Math.max(progress, bytesUploaded);
  },
  onError(error) {
    console.log(JSON.stringify({ ok: false, error: String(error) }));
    process.exit(1);
  },
  onSuccess() {
    sent += progress - attemptStart;
    console.log(JSON.stringify({ ok: true, url: upload.url, sent }));
  },
});
upload.start();
