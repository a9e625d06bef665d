"""A stored folder downloaded as one zip: checked with real clients (curl,
Python's http.client, unzip and zipfile)."""

import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zipfile

from harness import ServerTest, build_request

UUID1 = "0f8fad5b-d9cb-469f-a165-70867728950e"
UUID2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
BASE = 1_700_000_000


class ZipServer(ServerTest):
    config = {"LOG_LEVEL": "info"}

    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="sendarbor-zip-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        super().tearDown()

    def put(self, rel, data=b"", mtime=None):
        p = self.server.write_file(os.path.join("uploads", "public", rel), data)
        if mtime is not None:
            os.utime(p, (mtime, mtime))
        return p

    def folder(self, rel, mtime=None):
        p = self.server.path("uploads", "public", rel)
        os.makedirs(p, exist_ok=True)
        if mtime is not None:
            os.utime(p, (mtime, mtime))
        return p

    def curl(self, target, out):
        """Downloads with curl; returns its exit status and the reply head."""
        head = os.path.join(self.scratch, "head.txt")
        r = subprocess.run(["curl", "-sS", "--max-time", "120", "-D", head, "-o", out,
                            "http://127.0.0.1:%d%s" % (self.server.port, target)],
                           capture_output=True, timeout=180)
        with open(head, "rb") as f:
            return r.returncode, f.read().decode("latin-1")

    def fetch_zip(self, target):
        """The zip at target, after unzip -t accepted it; returns its path."""
        out = os.path.join(self.scratch, "download.zip")
        code, head = self.curl(target, out)
        self.assertEqual(code, 0, head)
        self.assertIn("200 OK", head.splitlines()[0])
        t = subprocess.run(["unzip", "-t", out], capture_output=True, timeout=300)
        self.assertEqual(t.returncode, 0, t.stdout.decode("utf-8", "replace"))
        return out

    def unpacked(self, zip_path):
        """{relative path: bytes, or None for a folder} of what unzip unpacks."""
        dest = tempfile.mkdtemp(dir=self.scratch)
        r = subprocess.run(["unzip", "-q", zip_path, "-d", dest], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        tree = {}
        for dirpath, dirnames, filenames in os.walk(dest):
            for d in dirnames:
                tree[os.path.relpath(os.path.join(dirpath, d), dest) + "/"] = None
            for f in filenames:
                with open(os.path.join(dirpath, f), "rb") as fh:
                    tree[os.path.relpath(os.path.join(dirpath, f), dest)] = fh.read()
        return tree

    def get_head(self, method, target, version=11):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        if version == 10:
            conn._http_vsn, conn._http_vsn_str = 10, "HTTP/1.0"
        conn.request(method, target)
        return conn, conn.getresponse()


class FolderAsZip(ZipServer):
    def make_tree(self):
        self.put("photos/2024/b.jpg_%s" % UUID1, b"jpeg bytes", BASE + 1)
        self.put("photos/2024/b.jpg_%s" % UUID2, b"a second b.jpg", BASE + 2)
        self.put("photos/Grüße 日本 ok.txt", b"space: hidden", BASE)
        self.put("photos/Grüße日本.txt_%s" % UUID1, "non-ASCII name".encode(), BASE + 3)
        self.put("photos/notes_%s/deeper/leaf.txt" % UUID2, b"leaf", BASE + 4)
        self.put("photos/zero.bin", b"", BASE + 5)
        self.put("photos/rand.bin", os.urandom(700_000), BASE + 6)
        self.folder("photos/empty", BASE + 7)
        self.folder("photos/notes_%s/deeper" % UUID2, BASE + 8)
        self.folder("photos/notes_%s" % UUID2, BASE + 9)
        self.folder("photos/2024", BASE + 10)
        # Entries the listing hides.
        self.put("photos/upload.bin_%s.tmp" % UUID1, b"in progress")
        self.put("photos/semi;colon.txt", b"odd")
        self.put("photos/dot.folder/in.txt", b"under a hidden folder")
        self.server.write_file("secret.txt", "top secret")
        os.symlink(self.server.path("secret.txt"), self.server.path("uploads", "public", "photos", "secret"))
        os.symlink(self.server.dir, self.server.path("uploads", "public", "photos", "outside"))
        self.put("shared.txt", b"linked inside", BASE + 11)
        os.symlink("../shared.txt", self.server.path("uploads", "public", "photos", "linked"))
        os.mkfifo(self.server.path("uploads", "public", "photos", "pipe"))

    def test_unzip_accepts_it_and_gets_the_folder_back(self):
        self.make_tree()
        with open(self.server.path("uploads", "public", "photos", "rand.bin"), "rb") as f:
            rand = f.read()
        expected = {
            "2024/": None,
            "2024/b.jpg": b"jpeg bytes",
            "2024/b (2).jpg": b"a second b.jpg",
            "Grüße日本.txt": "non-ASCII name".encode(),
            "notes/": None,
            "notes/deeper/": None,
            "notes/deeper/leaf.txt": b"leaf",
            "zero.bin": b"",
            "rand.bin": rand,
            "empty/": None,
            "linked": b"linked inside",
        }
        z = self.fetch_zip("/zip?folder=photos")
        self.assertEqual(self.unpacked(z), expected)
        with zipfile.ZipFile(z) as archive:
            infos = {i.filename: i for i in archive.infolist()}
            self.assertEqual(set(infos), set(expected))
            for name, info in infos.items():
                with self.subTest(name):
                    self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
                    if not name.isascii():
                        self.assertTrue(info.flag_bits & 0x800, "names marked as UTF-8")
            self.assertEqual(infos["notes/deeper/leaf.txt"].date_time[:3],
                             time.localtime(BASE + 4)[:3])
            self.assertEqual(infos["2024/b.jpg"].external_attr >> 16, 0o100644)
            self.assertEqual(infos["empty/"].external_attr >> 16, 0o40755)
        rec = self.server.wait_log("Downloaded folder")
        self.assertEqual(list(rec)[3:], ["ip", "folder"])
        self.assertRegex(rec["ip"], r"^127\.0\.0\.1:\d+$")
        self.assertEqual(rec["folder"], "photos")

    def test_top_level_and_sub_folder_with_either_separator(self):
        self.make_tree()
        top = self.unpacked(self.fetch_zip("/zip"))
        self.assertEqual(top["shared.txt"], b"linked inside")
        self.assertEqual(top["photos/notes/deeper/leaf.txt"], b"leaf")
        self.assertNotIn("secret.txt", top)
        for folder in ("photos%2Fnotes_" + UUID2, "photos%5Cnotes_" + UUID2, "%2Fphotos%2F%2Fnotes_" + UUID2):
            with self.subTest(folder):
                self.assertEqual(self.unpacked(self.fetch_zip("/zip?folder=" + folder)),
                                 {"deeper/": None, "deeper/leaf.txt": b"leaf"})

    def test_content_disposition_names_the_folder(self):
        self.folder("photos")
        self.folder("notes_%s" % UUID1)
        self.folder("Grüße")
        cases = [
            ("/zip", "attachment; filename=files.zip"),
            ("/zip?folder=", "attachment; filename=files.zip"),
            ("/zip?folder=photos", "attachment; filename=photos.zip"),
            ("/zip?folder=notes_" + UUID1, "attachment; filename=notes.zip"),
            ("/zip?folder=Gr%C3%BC%C3%9Fe",
             "attachment; filename=Grüße.zip; filename*=UTF-8''Gr%C3%BC%C3%9Fe.zip"),
        ]
        for target, disposition in cases:
            with self.subTest(target):
                conn, r = self.get_head("GET", target)
                r.read()
                conn.close()
                self.assertEqual(r.status, 200)
                self.assertEqual(r.getheader("Content-Type"), "application/zip")
                self.assertEqual(r.getheader("Content-Disposition").encode("latin-1"), disposition.encode())
                self.assertIsNone(r.getheader("Content-Length"))

    def test_missing_folders_and_files_are_not_found(self):
        self.put("a/x.txt", b"x")
        self.server.write_file("uploads/outside/y.txt", "not shared")
        os.symlink(self.server.path("uploads", "outside"), self.server.path("uploads", "public", "out"))
        for target in ("/zip?folder=nope", "/zip?folder=a%2Fx.txt", "/zip?folder=a%2Fnope",
                       "/zip?folder=out"):
            with self.subTest(target):
                r = self.server.get(target)
                self.assertEqual(r.status, 404)
                self.assertIn("Folder not found", r.text)
                self.assertNotIn(b"not shared", r.body)
        # Dots are removed from the parameter and a leading separator does not
        # leave the user folder: these name its top, where the link outside is left out.
        for target in ("/zip?folder=..", "/zip?folder=..%2F..", "/zip?folder=%2F"):
            with self.subTest(target):
                self.assertEqual(self.unpacked(self.fetch_zip(target)), {"a/": None, "a/x.txt": b"x"})

    def test_head_sends_the_head_only_and_keeps_the_connection(self):
        self.folder("photos")
        self.put("photos/a.txt", b"a")
        with self.server.connect() as s:
            s.sendall(build_request("HEAD", "/zip?folder=photos") + build_request("GET", "/files"))
            data = b""
            while b"</html>" not in data:
                chunk = s.recv(65536)
                self.assertTrue(chunk, data)
                data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        self.assertIn(b"HTTP/1.1 200 OK", head)
        self.assertIn(b"Transfer-Encoding: chunked", head)
        self.assertIn(b"Content-Disposition: attachment; filename=photos.zip", head)
        self.assertNotIn(b"Content-Length", head)
        self.assertTrue(rest.startswith(b"HTTP/1.1 200 OK"), rest[:80])
        self.server.wait_log("Downloaded folder")

    def test_http_1_0_gets_the_body_up_to_the_close(self):
        self.folder("photos")
        self.put("photos/a.txt", b"one")
        conn, r = self.get_head("GET", "/zip?folder=photos", version=10)
        body = r.read()
        conn.close()
        self.assertEqual(r.status, 200)
        self.assertIsNone(r.getheader("Transfer-Encoding"))
        self.assertEqual(r.getheader("Connection"), "close")
        path = os.path.join(self.scratch, "ten.zip")
        with open(path, "wb") as f:
            f.write(body)
        self.assertEqual(self.unpacked(path), {"a.txt": b"one"})

    def test_client_going_away_is_logged(self):
        self.folder("big")
        with open(self.server.path("uploads", "public", "big", "huge.bin"), "wb") as f:
            f.truncate(256 * 1024 * 1024)
        with self.server.connect() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(build_request("GET", "/zip?folder=big"))
            s.recv(4096)
        rec = self.server.wait_log("Tryed to download folder", timeout=60)
        self.assertEqual(rec["folder"], "big")
        self.assertEqual(self.server.get("/files").status, 200, "the server goes on serving")


class DownloadOnly(ZipServer):
    config = {"DOWNLOAD_ONLY_MODE": "true", "LOG_LEVEL": "info"}

    def test_zip_is_served(self):
        self.put("a/x.txt", b"x")
        self.assertEqual(self.unpacked(self.fetch_zip("/zip?folder=a")), {"x.txt": b"x"})


if __name__ == "__main__":
    unittest.main()
