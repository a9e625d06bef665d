"""Resumable downloads, seeking and revalidation on /download: "Range" and
"If-Range", the validators every download carries, and the conditional
requests that answer 304 or 412 instead of sending the file again."""

import os
import subprocess
import time
import unittest

import range_table
from harness import ServerTest, build_request, read_reply
from hostile_support import ReplyReader, wait_until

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

    def test_range_table(self):
        rows = range_table.rows(len(self.data))
        tag = self.get(method="HEAD").header("ETag")
        for row in rows:
            with self.subTest(row.name):
                r = self.get({"Range": row.value})
                range_table.check_reply(self, r, row, self.data, "application/octet-stream")
                if r.status != 416:
                    self.assertEqual(r.header("Content-Disposition"), "attachment; filename=video.bin")
                    self.assertEqual(r.header("ETag"), tag)
                    if not r.header("Content-Type").startswith("multipart/byteranges"):
                        self.assertEqual(r.header("Content-Type"), "application/octet-stream")
        head = self.get({"Range": "bytes=0-99"}, method="HEAD")
        self.assertEqual((head.status, head.header("Content-Length"), head.body), (206, "100", b""))
        # A line for each reply that sent the file or a part of it, written once
        # it has gone out (a HEAD counts as a whole download); none for a 416.
        sent = sum(1 for row in rows if row.answer not in ("invalid", "no overlap"))
        expected = sent + 2
        wait_until(lambda: len(self.downloads_logged()) >= expected)
        self.assertEqual(self.downloads_logged(), ["Downloaded file"] * expected)

    def test_revalidation_sends_no_body(self):
        first = self.get()
        tag, date = first.header("ETag"), first.header("Last-Modified")
        mtime = int(os.stat(self.path).st_mtime)
        earlier = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(mtime - 60))
        rows = [
            ("If-None-Match: the tag", {"If-None-Match": tag}, 304),
            ("If-None-Match: a list with the tag", {"If-None-Match": '"other", ' + tag}, 304),
            ("If-None-Match: *", {"If-None-Match": "*"}, 304),
            ("If-None-Match: another tag", {"If-None-Match": '"other"'}, 200),
            ("If-Modified-Since: the Last-Modified date", {"If-Modified-Since": date}, 304),
            ("If-Modified-Since: a minute earlier", {"If-Modified-Since": earlier}, 200),
            ("If-None-Match decides before If-Modified-Since", {"If-None-Match": '"other"', "If-Modified-Since": date},
             200),
            ("If-Match: another tag", {"If-Match": '"other"'}, 412),
            ("If-Match: the tag", {"If-Match": tag}, 200),
            ("If-Unmodified-Since: a minute earlier", {"If-Unmodified-Since": earlier}, 412),
            ("a range that is not modified", {"Range": "bytes=0-9", "If-None-Match": tag}, 304),
        ]
        # One kept-alive connection: a body sent after a 304 would come before
        # the next reply's status line.
        with self.server.connect() as s:
            replies = ReplyReader(s)

            def read(head_only=False):
                r = replies.read(head_only)
                self.assertTrue(r.raw_head.startswith(b"HTTP/1.1 "), r.raw_head[:100])
                return r

            for name, headers, status in rows:
                with self.subTest(name):
                    s.sendall(build_request("GET", self.target, headers))
                    r = read()
                    self.assertEqual(r.status, status)
                    if status == 304:
                        self.assertEqual((r.header("ETag"), r.header("Last-Modified")), (tag, date))
                        self.assertIn(r.header("Content-Length"), (None, str(len(self.data))))
                        self.assertIsNone(r.header("Content-Type"))
                    elif status == 412:
                        self.assertEqual(r.body, b"412 Precondition Failed\n")
                    else:
                        self.assertEqual(r.body, self.data)
                    s.sendall(build_request("HEAD", self.target, {"If-None-Match": tag}))
                    self.assertEqual(read(head_only=True).status, 304)
            self.assertEqual(replies.buf, b"")
        # Only the replies that sent the file are logged.
        sent = 1 + sum(1 for row in rows if row[2] == 200)
        wait_until(lambda: len(self.downloads_logged()) >= sent)
        self.assertEqual(self.downloads_logged(), ["Downloaded file"] * sent)
        # A changed file no longer has the tag or the date: the new file comes.
        changed = os.urandom(1000)
        with open(self.path, "wb") as f:
            f.write(changed)
        os.utime(self.path, (mtime + 5, mtime + 5))
        for headers in ({"If-None-Match": tag}, {"If-Modified-Since": date}):
            r = self.get(headers)
            self.assertEqual((r.status, r.body), (200, changed))
        self.assertEqual(self.get({"If-Match": tag}).status, 412)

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
