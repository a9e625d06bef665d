"""Resumable downloads and seeking: "Range" and "If-Range" on /download, and
the validators every download carries."""

import email.parser
import os
import subprocess
import time
import unittest

from harness import ServerTest, read_reply
from hostile_support import wait_until

NAME = "video.bin_0f8fad5b-d9cb-469f-a165-70867728950e"


class Ranges(ServerTest):
    config = {"LOG_LEVEL": "info"}

    def setUp(self):
        super().setUp()
        self.data = os.urandom(3_000_000)
        self.path = self.server.write_file("uploads/public/media/" + NAME, self.data)
        self.target = "/download?folder=media&file=" + NAME

    def get(self, headers=None, method="GET"):
        return self.server.request(method, self.target, headers)

    def downloads_logged(self):
        return [r["msg"] for r in self.server.log_records() if "ownload" in r["msg"]]

    def test_whole_download_carries_validators(self):
        r = self.get()
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, self.data)
        self.assertEqual(r.header("Content-Length"), str(len(self.data)))
        self.assertEqual(r.header("Content-Disposition"), "attachment; filename=video.bin")
        self.assertEqual(r.header("Accept-Ranges"), "bytes")
        self.assertRegex(r.header("ETag"), r'^"[0-9a-f.-]+"$')
        mtime = os.stat(self.path).st_mtime
        self.assertEqual(r.header("Last-Modified"), time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(mtime)))
        head = self.get(method="HEAD")
        self.assertEqual((head.status, head.body), (200, b""))
        for name in ("Content-Length", "ETag", "Last-Modified", "Accept-Ranges"):
            self.assertEqual(head.header(name), r.header(name), name)

    def test_single_ranges(self):
        size = len(self.data)
        rows = [
            ("first bytes", "bytes=0-99", 0, 100),
            ("open end", "bytes=2999000-", 2_999_000, 1000),
            ("suffix", "bytes=-500", size - 500, 500),
            ("end past the file", "bytes=10-99999999", 10, size - 10),
        ]
        for name, header, start, length in rows:
            with self.subTest(name):
                r = self.get({"Range": header})
                self.assertEqual(r.status, 206)
                self.assertEqual(r.body, self.data[start:start + length])
                self.assertEqual(r.header("Content-Range"), "bytes %d-%d/%d" % (start, start + length - 1, size))
                self.assertEqual(r.header("Content-Length"), str(length))
                self.assertEqual(r.header("Content-Type"), "application/octet-stream")
        head = self.get({"Range": "bytes=0-99"}, method="HEAD")
        self.assertEqual((head.status, head.header("Content-Length"), head.body), (206, "100", b""))
        # Each line is written once its reply has gone out.
        wait_until(lambda: len(self.downloads_logged()) >= len(rows) + 1)
        self.assertEqual(self.downloads_logged(), ["Downloaded file"] * (len(rows) + 1))

    def test_no_range_that_fits(self):
        r = self.get({"Range": "bytes=5000000-"})
        self.assertEqual(r.status, 416)
        self.assertEqual(r.header("Content-Range"), "bytes */%d" % len(self.data))
        self.assertEqual(self.downloads_logged(), [])

    def test_several_ranges_come_as_multipart_byteranges(self):
        r = self.get({"Range": "bytes=0-9,1000-1019,-5"})
        self.assertEqual(r.status, 206)
        ctype = r.header("Content-Type")
        self.assertTrue(ctype.startswith("multipart/byteranges; boundary="), ctype)
        self.assertEqual(int(r.header("Content-Length")), len(r.body))
        message = email.parser.BytesParser().parsebytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + r.body)
        parts = [(p["Content-Range"], p.get_payload(decode=True)) for p in message.get_payload()]
        size = len(self.data)
        self.assertEqual(parts, [("bytes 0-9/%d" % size, self.data[:10]),
                                 ("bytes 1000-1019/%d" % size, self.data[1000:1020]),
                                 ("bytes %d-%d/%d" % (size - 5, size - 1, size), self.data[-5:])])

    def test_if_range_serves_the_part_only_of_the_same_file(self):
        first = self.get()
        tag, date = first.header("ETag"), first.header("Last-Modified")
        self.assertEqual(self.get({"Range": "bytes=0-9", "If-Range": tag}).status, 206)
        self.assertEqual(self.get({"Range": "bytes=0-9", "If-Range": date}).status, 206)
        self.assertEqual(self.get({"Range": "bytes=0-9", "If-Range": "W/" + tag}).status, 200)
        # The file changes between the first part and the rest: the whole new file comes.
        changed = os.urandom(2_000_000)
        with open(self.path, "wb") as f:
            f.write(changed)
        os.utime(self.path, (time.time() + 5, time.time() + 5))
        r = self.get({"Range": "bytes=1000-", "If-Range": tag})
        self.assertEqual((r.status, r.body), (200, changed))
        r = self.get({"Range": "bytes=1000-", "If-Range": date})
        self.assertEqual((r.status, r.body), (200, changed))

    def test_curl_resumes_a_download_cut_half_way(self):
        out = os.path.join(self.server.dir, "resumed.bin")
        with open(out, "wb") as f:
            f.write(self.data[:1_234_567])  # what a cut download left
        url = "http://127.0.0.1:%d%s" % (self.server.port, self.target)
        subprocess.run(["curl", "-sS", "-f", "-C", "-", "-o", out, url], check=True, timeout=60)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.data)

    def test_range_on_a_kept_alive_connection(self):
        with self.server.connect() as s:
            for header in ("bytes=0-0", "bytes=1-2", ""):
                extra = "Range: %s\r\n" % header if header else ""
                s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (self.target, extra)).encode())
                r, rest = read_reply(s)
                self.assertEqual(rest, b"")
                self.assertIn(r.status, (200, 206))
            self.assertEqual(r.body, self.data)


if __name__ == "__main__":
    unittest.main()
