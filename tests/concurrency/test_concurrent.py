"""Uploads, listings, file pages, downloads and refused or broken uploads from
several threads at once against one server.

Every request must get the answer it would get alone, and in the end the user
folder holds exactly the files of the uploads that succeeded. Run against a
ThreadSanitizer build (scripts/sanitize.sh sets TSAN_OPTIONS with
halt_on_error=1), a data race ends the server and fails the test; the test
also reads the server's standard error for sanitizer reports.
"""

import json
import os
import re
import sys
import threading
import time
import traceback
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))

from harness import Server, build_request, multipart_body, read_reply, script_value  # noqa: E402

THREADS = 8
ROUNDS = 6  # five requests a round: 30 requests per thread
SANITIZER_REPORTS = ("WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:",
                     "ERROR: LeakSanitizer")
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


def query(**params):
    return urllib.parse.urlencode(params)


class Client:
    """One kept-alive connection that sends requests one after another."""

    def __init__(self, server):
        self.server = server
        self.sock = server.connect()
        self.rest = b""

    def request(self, method, target, headers=None, body=b""):
        self.sock.sendall(build_request(method, target, headers, body))
        if self.rest:
            raise AssertionError("bytes after the previous reply: %r" % self.rest[:100])
        reply, self.rest = read_reply(self.sock)
        return reply

    def close(self):
        self.sock.close()


class ConcurrentRequests(unittest.TestCase):
    def setUp(self):
        # The auto-clean thread is started too; it first runs an hour later.
        self.server = Server({"LOG_LEVEL": "info", "MAX_FILES": "3", "AUTOCLEAN_OLD_FILES": "1"}).start()
        self.stored = []  # (folder, original name, bytes) of every upload answered 200
        self.lock = threading.Lock()

    def tearDown(self):
        self.server.cleanup()

    def one_round(self, client, worker, rnd):
        name = "w%dr%d.txt" % (worker, rnd)
        # Half the uploads go into one folder that every thread uses, half
        # into a folder of their own that the upload has to create.
        folder = "shared/deep" if rnd % 2 else "w%d/r%d" % (worker, rnd)
        data = ("%s %d\n" % (name, rnd)).encode() * (700 + 97 * worker)

        body, ctype = multipart_body([(folder + "/" + name, data)])
        r = client.request("POST", "/upload", {"Content-Type": ctype}, body)
        self.assertEqual((r.status, r.body), (200, b""), name)
        with self.lock:
            self.stored.append((folder, name, data))

        r = client.request("GET", "/files?" + query(folder=folder))
        self.assertEqual(r.status, 200, name)
        rows = [e for e in script_value(r.text, "entries") if e["OriginalName"] == name]
        self.assertEqual(len(rows), 1, (name, r.text[:300]))
        stored_name = rows[0]["Name"]
        self.assertRegex(stored_name, "^%s_%s$" % (re.escape(name), UUID))

        r = client.request("GET", "/file?" + query(folder=folder, file=stored_name))
        self.assertEqual(r.status, 200, name)

        r = client.request("GET", "/download?" + query(folder=folder, file=stored_name))
        self.assertEqual(r.status, 200, name)
        self.assertEqual(r.body, data, name)

        # Refused: one part more than MAX_FILES. Refusals may close the
        # connection, so they go on one of their own.
        refused = [("%s/refused%d-%d.txt" % (folder, worker, i), b"x" * 5000) for i in range(4)]
        self.assertEqual(self.server.upload(refused).status, 400, name)

        # Broken: the client goes away in the middle of its second file.
        body, ctype = multipart_body([("broken/%d-a.txt" % worker, b"a" * 9000),
                                      ("broken/%d-b.txt" % worker, b"b" * 9000)])
        with self.server.connect() as s:
            request = build_request("POST", "/upload", {"Content-Type": ctype, "Content-Length": str(len(body))},
                                    body)
            s.sendall(request[:len(request) - 4000])

    def worker(self, n, failures):
        try:
            client = Client(self.server)
            try:
                for rnd in range(ROUNDS):
                    self.one_round(client, n, rnd)
            finally:
                client.close()
        except Exception:  # noqa: BLE001 - reported by the main thread
            failures.append("thread %d:\n%s" % (n, traceback.format_exc()))

    def stored_tree(self, expected, timeout=30):
        """The user folder's files, each as (path without its UUID, path), once
        the broken uploads are cleaned up or the time is over."""
        deadline = time.time() + timeout
        while True:
            files = [(re.sub("_%s$" % UUID, "", f), f) for f in self.server.user_files()]
            if sorted(short for short, _ in files) == expected or time.time() > deadline:
                return dict(files) if len(dict(files)) == len(files) else files
            time.sleep(0.1)

    def assert_no_sanitizer_report(self):
        err = self.server.err()
        for marker in SANITIZER_REPORTS:
            self.assertNotIn(marker, err, err[-4000:])

    def test_requests_from_many_threads(self):
        failures = []
        threads = [threading.Thread(target=self.worker, args=(n, failures)) for n in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=600)
        self.assertFalse(any(t.is_alive() for t in threads), "a client thread hangs")

        self.assertIsNone(self.server.proc.poll(), "server ended: %s" % self.server.err()[-4000:])
        self.assert_no_sanitizer_report()
        self.assertEqual(failures, [], "\n".join(failures))

        # Exactly the successful uploads stay: nothing of the refused or
        # broken ones, no temporary file.
        expected = sorted(os.path.join(folder, name) for folder, name, _ in self.stored)
        files = self.stored_tree(expected)
        self.assertEqual(sorted(files), expected)
        for folder, name, data in self.stored:
            with open(self.server.path("uploads", "public", files[os.path.join(folder, name)]), "rb") as f:
                self.assertEqual(f.read(), data, name)

        self.assertIsNone(self.server.proc.poll(), "server ended: %s" % self.server.err()[-4000:])
        self.assert_no_sanitizer_report()


if __name__ == "__main__":
    unittest.main()
