"""Uploads: folder trees, limits, refusals, clean-up after failures, and a real client."""

import os
import re
import socket
import subprocess
import time
import unittest

from harness import Server, ServerTest, build_request, multipart_body, read_reply

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


def stored(name):
    return re.compile(r"^%s_%s$" % (re.escape(name), UUID))


class UploadServer(ServerTest):
    config = {"LOG_LEVEL": "info"}

    def user_folders(self):
        """Every folder below uploads/public, as paths relative to it."""
        root = self.server.path("uploads", "public")
        return sorted(os.path.relpath(d, root).replace(os.sep, "/") for d, _, _ in os.walk(root) if d != root)

    def assert_stored(self, expected):
        """expected: list of (folder path, original name); checks the tree exactly."""
        files = self.server.user_files()
        self.assertEqual(len(files), len(expected), files)
        for folder, name in expected:
            pattern = re.compile(r"^%s%s_%s$" % (re.escape(folder + "/") if folder else "", re.escape(name), UUID))
            self.assertTrue(any(pattern.match(f) for f in files), (folder, name, files))


class Uploads(UploadServer):
    def test_folder_tree_in_one_request(self):
        r = self.server.upload([
            ("a.txt", b"top"),
            ("photos/2024/b.jpg", b"\x00\xffjpeg"),
            ("photos\\2024\\c.jpg", b"backslashes"),
            ("My Docs/v1.2/a.txt", b"dots and spaces"),
            ("../x/y.txt", b"climbing"),
        ])
        self.assertEqual((r.status, r.body), (200, b""))
        self.assertIsNone(r.header("Content-Type"))
        self.assert_stored([("", "a.txt"), ("photos/2024", "b.jpg"), ("photos/2024", "c.jpg"),
                            ("MyDocs/v12", "a.txt"), ("x", "y.txt")])
        with open(self.server.path("uploads", "public", next(
                f for f in self.server.user_files() if f.startswith("photos/2024/b.jpg"))), "rb") as f:
            self.assertEqual(f.read(), b"\x00\xffjpeg")

    def test_names_are_sanitized_and_unique(self):
        r = self.server.upload([
            ("my file (1).txt", b"1"),
            ("my file (1).txt", b"2"),
            ("\u00dcbersicht\u20132024.pdf", b"3"),
            ("\U0001F600\U0001F601", b"emoji only"),
            ("empty.bin", b""),
        ])
        self.assertEqual(r.status, 200)
        files = self.server.user_files()
        self.assertEqual(sum(1 for f in files if stored("myfile1.txt").match(f)), 2)
        self.assertTrue(any(stored("\u00dcbersicht2024.pdf").match(f) for f in files), files)
        self.assertTrue(any(re.match("^_%s$" % UUID, f) for f in files), files)
        empty = next(f for f in files if stored("empty.bin").match(f))
        self.assertEqual(os.path.getsize(self.server.path("uploads", "public", empty)), 0)

    def test_long_multibyte_name_fits_the_file_system(self):
        name = "\u6587" * 75 + ".docx"  # 75 three-byte characters: 225 bytes
        r = self.server.upload([(name, b"x")])
        self.assertEqual(r.status, 200)
        (f,) = self.server.user_files()
        self.assertLessEqual(len((f + ".tmp").encode()), 255)
        self.assertTrue(f.startswith("\u6587" * 70))

    def test_parts_without_file_name_are_skipped(self):
        body, ctype = multipart_body([(None, b"field value"), ("a.txt", b"file")])
        r = self.server.request("POST", "/upload", {"Content-Type": ctype}, body)
        self.assertEqual(r.status, 200)
        self.assert_stored([("", "a.txt")])

    def test_empty_form_succeeds_without_close_error(self):
        body, ctype = multipart_body([])
        r = self.server.request("POST", "/upload", {"Content-Type": ctype}, body)
        self.assertEqual((r.status, r.body), (200, b""))
        self.assertNotIn("Cant close File", self.server.out())

    def test_quoted_printable_part_is_decoded(self):
        r = self.server.upload([("qp.txt", b"caf=C3=A9 =\r\nau lait=3D", "Content-Transfer-Encoding: quoted-printable\r\n")])
        self.assertEqual(r.status, 200)
        (f,) = self.server.user_files()
        with open(self.server.path("uploads", "public", f), "rb") as fh:
            self.assertEqual(fh.read(), "caf\u00e9 au lait=".encode())

    def test_refused_requests(self):
        cases = [
            ("no content type", {}, 400, "Wrong content type"),
            ("other letter case", {"Content-Type": "Multipart/Form-Data; boundary=x"}, 400, "Wrong content type"),
            ("plain text", {"Content-Type": "text/plain"}, 400, "Wrong content type"),
            ("no boundary", {"Content-Type": "multipart/form-data"}, 503, "Server failure"),
            ("other media type", {"Content-Type": "text/plain; x=multipart/form-data"}, 503, "Server failure"),
        ]
        for name, headers, status, message in cases:
            with self.subTest(name):
                r = self.server.request("POST", "/upload", headers, b"--x--\r\n")
                self.assertEqual(r.status, status)
                self.assertEqual(r.body, (message + "\n").encode())
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
        self.assertEqual(self.server.user_files(), [])

    def test_body_ending_early_removes_the_request_files(self):
        body, ctype = multipart_body([("a.txt", b"complete"), ("b.txt", b"cut" * 1000)])
        cut = body[: body.index(b"cut") + 100]
        r = self.server.request("POST", "/upload", {"Content-Type": ctype, "Content-Length": str(len(cut))}, cut)
        self.assertEqual(r.status, 500)
        self.assertEqual(r.body, b"Server failure, please try again later\n")
        self.assertEqual(self.server.user_files(), [])
        self.server.wait_log("Cant read file bytes")

    def test_client_disconnecting_mid_file_leaves_nothing(self):
        body, ctype = multipart_body([("one.bin", b"1" * 5000), ("two.bin", b"2" * 5000),
                                      ("three.bin", b"3" * 5_000_000)])
        with self.server.connect() as s:
            s.sendall(build_request("POST", "/upload", {"Content-Type": ctype, "Content-Length": str(len(body))}))
            s.sendall(body[: len(body) // 2])
            deadline = time.time() + 10
            # The first two files may come and go as temporary files first:
            # wait for the third, whose bytes are still arriving.
            while not any(f.startswith("three.bin") for f in self.server.user_files()) and time.time() < deadline:
                time.sleep(0.02)
            self.assertTrue(any(f.startswith("three.bin") for f in self.server.user_files()))
        self.server.wait_log("Cant read file bytes")
        # The failure is logged when it is found; the request's files go
        # right after, with no reply to wait for.
        deadline = time.time() + 10
        while self.server.user_files() and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.server.user_files(), [])
        self.assertEqual(self.server.get("/files").status, 200)

    def test_failed_requests_leave_no_folder_they_made(self):
        os.makedirs(self.server.path("uploads", "public", "old"))
        body, ctype = multipart_body([("old/new/a/one.txt", b"1"), ("old/new/b/two.bin", b"2" * 200_000)])
        cut = body[: body.index(b"2" * 1000) + 1000]
        for name, data, length in (("body ends early", cut, len(cut)), ("client goes away", cut, len(body))):
            with self.subTest(name):
                with self.server.connect() as s:
                    s.sendall(build_request("POST", "/upload", {"Content-Type": ctype, "Content-Length": str(length)}))
                    s.sendall(data)
                    if length == len(cut):
                        reply, _ = read_reply(s)
                        self.assertEqual(reply.status, 500)
                    else:
                        deadline = time.time() + 10
                        while "old/new/b" not in self.user_folders() and time.time() < deadline:
                            time.sleep(0.02)
                        self.assertIn("old/new/b", self.user_folders())
                deadline = time.time() + 10
                while self.user_folders() != ["old"] and time.time() < deadline:
                    time.sleep(0.02)
                self.assertEqual(self.user_folders(), ["old"])
                self.assertEqual(self.server.user_files(), [])

    def test_expect_continue_and_real_client(self):
        data = os.urandom(3 * 1024 * 1024)
        src = self.server.write_file("src/big file.bin", data)
        out = subprocess.run(["curl", "-sS", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}",
                              "-F", "files=@%s;filename=dir/sub/big.bin" % src,
                              "-F", "files=@%s;filename=small.bin" % src,
                              "http://127.0.0.1:%d/upload" % self.server.port],
                             capture_output=True, text=True, timeout=90)
        self.assertEqual(out.stdout, "200", out.stderr)
        self.assert_stored([("dir/sub", "big.bin"), ("", "small.bin")])
        for f in self.server.user_files():
            with open(self.server.path("uploads", "public", f), "rb") as fh:
                self.assertEqual(fh.read(), data)

    def test_keep_alive_after_upload(self):
        body, ctype = multipart_body([("a.txt", b"1")])
        with self.server.connect() as s:
            s.sendall(build_request("POST", "/upload", {"Content-Type": ctype}, body))
            first, rest = read_reply(s)
            self.assertEqual(first.status, 200)
            s.sendall(build_request("GET", "/files"))
            second, _ = read_reply(s)
            self.assertEqual(second.status, 200)


class FileCountLimit(UploadServer):
    config = {"LOG_LEVEL": "info", "MAX_FILES": "2"}

    def test_exactly_the_limit_is_accepted(self):
        self.assertEqual(self.server.upload([("a", b"1"), ("b", b"2")]).status, 200)
        self.assertEqual(len(self.server.user_files()), 2)

    def test_one_more_part_refuses_the_whole_request(self):
        for name, third in (("file part", ("c", b"3")), ("field part", (None, b"3"))):
            with self.subTest(name):
                before = self.server.user_files()
                r = self.server.upload([("a", b"1"), ("b", b"2"), third])
                self.assertEqual((r.status, r.body), (400, b"Uploaded to many files\n"))
                self.assertEqual(self.server.user_files(), before)


class NoFilesAllowed(UploadServer):
    config = {"MAX_FILES": "0"}

    def test_first_part_is_refused_but_empty_request_passes(self):
        r = self.server.upload([("a", b"1")])
        self.assertEqual((r.status, r.body), (400, b"Uploaded to many files\n"))
        body, ctype = multipart_body([])
        self.assertEqual(self.server.request("POST", "/upload", {"Content-Type": ctype}, body).status, 200)


class FileSizeLimit(UploadServer):
    config = {"MAX_FILE_SIZE": "1"}

    def test_limit_boundary(self):
        r = self.server.upload([("exact.bin", b"x" * 1_000_000)])
        self.assertEqual(r.status, 200)
        r = self.server.upload([("ok.bin", b"y"), ("over.bin", b"x" * 1_000_001)])
        self.assertEqual((r.status, r.body), (400, b"Uploaded file to large\n"))
        self.assert_stored([("", "exact.bin")])
        self.assertFalse(any(f.endswith(".tmp") for f in self.server.user_files()))

    def test_refused_request_leaves_no_folder_it_made(self):
        self.assertEqual(self.server.upload([("kept/a.txt", b"a")]).status, 200)
        r = self.server.upload([("kept/new/ok.bin", b"y"), ("other/deep/over.bin", b"x" * 1_000_001)])
        self.assertEqual((r.status, r.body), (400, b"Uploaded file to large\n"))
        self.assertEqual(self.user_folders(), ["kept"])
        self.assert_stored([("kept", "a.txt")])


class NegativeFileSizeLimit(UploadServer):
    config = {"MAX_FILE_SIZE": "-1"}

    def test_only_empty_files_pass(self):
        self.assertEqual(self.server.upload([("empty", b"")]).status, 200)
        self.assertEqual(self.server.upload([("one", b"1")]).status, 400)
        self.assert_stored([("", "empty")])


class DownloadOnly(UploadServer):
    config = {"DOWNLOAD_ONLY_MODE": "true"}

    def test_uploads_refused_before_the_body_is_read(self):
        r = self.server.request("POST", "/upload", {"Content-Type": "text/plain"}, b"anything")
        self.assertEqual((r.status, r.body), (503, b"Downloads only at the moment\n"))


class BadLimitSetting(UploadServer):
    config = {"MAX_FILES": "many", "DOWNLOAD_ONLY_MODE": "true"}

    def test_unreadable_setting_fails_first(self):
        r = self.server.upload([("a", b"1")])
        self.assertEqual((r.status, r.body), (503, b"Server failure\n"))
        rec = self.server.wait_log("Cant get MAX_FILES as int")
        self.assertIn("many", rec["error"])


class BadNameLengthSetting(UploadServer):
    config = {"LOG_LEVEL": "info", "MAX_FILE_NAME_LENGTH": "seventy"}

    def test_no_file_gets_a_name_and_nothing_stays(self):
        r = self.server.upload([("a.txt", b"1"), ("b.txt", b"2")])
        self.assertEqual((r.status, r.body), (500, b"Server failure, please try again later\n"))
        rec = self.server.wait_log("Cant generate unique file name")
        self.assertEqual(rec["error"], 'strconv.ParseInt: parsing "seventy": invalid syntax')
        self.assertEqual(self.server.user_files(), [])


if __name__ == "__main__":
    unittest.main()
