"""Browsing and fetching: the listing, the file page and the download."""

import json
import os
import re
import socket
import time
import unittest

from harness import ServerTest, build_request, read_reply, script_value

UUID = "0f8fad5b-d9cb-469f-a165-70867728950e"


class BrowseServer(ServerTest):
    config = {"LOG_LEVEL": "info"}

    def put(self, rel, data=b"", mtime=None):
        p = self.server.write_file(os.path.join("uploads", "public", rel), data)
        if mtime is not None:
            os.utime(p, ns=(mtime, mtime))
        return p

    def entries(self, target="/files"):
        r = self.server.get(target)
        self.assertEqual(r.status, 200, r.text)
        return script_value(r.text, "entries")


class Listing(BrowseServer):
    def test_newest_first_with_ties_in_name_order(self):
        base = 1_700_000_000 * 10**9
        self.put("b_old.txt", mtime=base)
        self.put("z_tie.txt", mtime=base + 5 * 10**9 + 100)
        self.put("a_tie.txt", mtime=base + 5 * 10**9 + 900_000_000)
        self.put("m_new.txt", mtime=base + 9 * 10**9)
        os.makedirs(self.server.path("uploads", "public", "folder_mid"))
        os.utime(self.server.path("uploads", "public", "folder_mid"), ns=(base + 7 * 10**9,) * 2)
        names = [e["Name"] for e in self.entries()]
        self.assertEqual(names, ["m_new.txt", "folder_mid", "a_tie.txt", "z_tie.txt", "b_old.txt"])

    def test_rows_hide_temporary_and_odd_names(self):
        self.put("report.pdf_%s" % UUID, b"12345")
        self.put("report.pdf_%s.tmp" % UUID, b"in progress")
        self.put("SHOUT.TMP", b"shown")
        self.put("with space.txt")
        self.put("semi;colon.txt")
        os.makedirs(self.server.path("uploads", "public", "dot.folder"))
        os.makedirs(self.server.path("uploads", "public", "sub_%s" % UUID))
        rows = {e["Name"]: e for e in self.entries()}
        self.assertEqual(set(rows), {"report.pdf_%s" % UUID, "SHOUT.TMP", "sub_%s" % UUID})
        row = rows["report.pdf_%s" % UUID]
        self.assertEqual(list(row), ["Name", "OriginalName", "Size", "Date", "Directory"])
        self.assertEqual((row["OriginalName"], row["Size"], row["Directory"]), ("report.pdf", 5, False))
        self.assertRegex(row["Date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$")
        self.assertEqual(rows["sub_%s" % UUID]["OriginalName"], "sub")
        self.assertTrue(rows["sub_%s" % UUID]["Directory"])

    def test_empty_folder_is_an_empty_list(self):
        self.assertEqual(self.entries(), [])
        os.makedirs(self.server.path("uploads", "public", "a", "b"))
        self.assertEqual(self.entries("/files?folder=a%2Fb"), [])

    def test_folder_separators_and_missing_folder(self):
        self.put("a/b/x.txt", b"x")
        for folder in ("a%2Fb", "a%5Cb", "a/b", "a%2F%2Fb%2F"):
            with self.subTest(folder):
                self.assertEqual([e["Name"] for e in self.entries("/files?folder=" + folder)], ["x.txt"])
        r = self.server.get("/files?folder=nope")
        self.assertEqual(r.status, 404)
        self.assertIn("Folder not found", r.text)
        self.assertEqual(self.server.wait_log("Not found")["level"], "INFO")

    def test_script_end_text_in_names_cannot_close_the_script(self):
        os.makedirs(self.server.path("uploads", "public"), exist_ok=True)
        # A stored name can hold only letters, digits, "-", "_" and "."; the page
        # must still escape what reaches it through GetOriginalFileName.
        self.put("a&b.txt")  # hidden: "&" is not a name character
        self.put("x_%s" % UUID)
        page = self.server.get("/files").text
        self.assertEqual(page.count("</script>"), page.count("<script"))


class FilePage(BrowseServer):
    def test_title_and_record(self):
        self.put("docs/report.pdf_%s" % UUID, b"hello")
        r = self.server.get("/file?folder=docs&file=report.pdf_%s" % UUID)
        self.assertEqual(r.status, 200)
        self.assertIn("<title>File - report.pdf_%s</title>" % UUID, r.text)
        record = script_value(r.text, "file")
        self.assertEqual(list(record), ["Name", "OriginalName", "Size", "Date"])
        self.assertEqual((record["OriginalName"], record["Size"]), ("report.pdf", 5))

    def test_not_found_cases(self):
        self.put("a/x.txt", b"x")
        for target in ("/file?folder=a", "/file?folder=a&file=..", "/file?file=missing.txt",
                       "/file?folder=missing&file=x.txt"):
            with self.subTest(target):
                r = self.server.get(target)
                self.assertEqual(r.status, 404)
                self.assertIn("File not found", r.text)


class Download(BrowseServer):
    def test_headers_and_body(self):
        data = os.urandom(200_000)
        self.put("a/b/report.pdf_%s" % UUID, data)
        r = self.server.get("/download?folder=a%%5Cb&file=report.pdf_%s" % UUID)
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Disposition"), "attachment; filename=report.pdf")
        self.assertEqual(r.header("Content-Type"), "application/octet-stream")
        self.assertEqual(r.header("Content-Length"), str(len(data)))
        self.assertEqual(r.body, data)
        rec = self.server.wait_log("Downloaded file")
        self.assertEqual(list(rec)[3:], ["ip", "file"])
        self.assertRegex(rec["ip"], r"^127\.0\.0\.1:\d+$")
        self.assertEqual(rec["file"], "report.pdf_%s" % UUID)

    def test_zero_byte_and_head(self):
        self.put("empty_%s" % UUID, b"")
        r = self.server.get("/download?file=empty_%s" % UUID)
        self.assertEqual((r.status, r.header("Content-Length"), r.body), (200, "0", b""))
        self.put("big.bin", b"z" * 100_000)
        h = self.server.request("HEAD", "/download?file=big.bin")
        self.assertEqual((h.status, h.header("Content-Length"), h.header("Content-Disposition")),
                         (200, "100000", "attachment; filename=big.bin"))
        deadline = time.time() + 10
        while len([x for x in self.server.log_records() if x["msg"] == "Downloaded file"]) < 2:
            self.assertLess(time.time(), deadline, self.server.out())
            time.sleep(0.05)

    def test_non_ascii_name_gets_an_encoded_form_too(self):
        self.put("\u00dcbersicht.pdf_%s" % UUID, b"u")
        r = self.server.get("/download?file=%%C3%%9Cbersicht.pdf_%s" % UUID)
        self.assertEqual(r.header("Content-Disposition").encode("latin-1"),
                         "attachment; filename=\u00dcbersicht.pdf; filename*=UTF-8''%C3%9Cbersicht.pdf".encode())

    def test_folders_and_missing_files_are_not_found(self):
        self.put("a/x.txt", b"x")
        for target in ("/download?folder=a", "/download?folder=a&file=..", "/download?file=nope",
                       "/download?folder=nope&file=x.txt", "/download"):
            with self.subTest(target):
                r = self.server.get(target)
                self.assertEqual(r.status, 404)
                self.assertIn("File not found", r.text)

    def test_cancelled_download_is_logged(self):
        self.put("huge.bin", b"\0" * (64 * 1024 * 1024))
        with self.server.connect() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(build_request("GET", "/download?file=huge.bin"))
            s.recv(4096)
        rec = self.server.wait_log("Tryed to download file", timeout=20)
        self.assertEqual(rec["file"], "huge.bin")
        self.assertEqual(self.server.get("/files").status, 200)


class Hostile(BrowseServer):
    """Names that try to leave the user folder never reach outside it."""

    def setUp(self):
        super().setUp()
        self.server.write_file("secret.txt", "top secret")
        self.server.write_file("uploads/outside.txt", "not shared")
        self.put("inside.txt", b"shared")
        os.symlink(self.server.path("secret.txt"), self.server.path("uploads", "public", "link.txt"))
        os.symlink(self.server.dir, self.server.path("uploads", "public", "linkdir"))

    def test_parameters(self):
        attacks = [
            ("dot-dot slash", "folder=..%2F..&file=secret.txt"),
            ("dot-dot backslash", "folder=..%5C..&file=secret.txt"),
            ("encoded dots", "folder=%252e%252e%252f&file=secret.txt"),
            ("absolute path", "folder=%2F&file=etc"),
            ("file climbs", "file=..%2F..%2Fsecret.txt"),
            ("parent of user folder", "folder=&file=.."),
            ("NUL in name", "file=secret.txt%00.pdf"),
            ("overlong slash", "folder=%C0%AF..%C0%AF&file=outside.txt"),
            ("long name", "file=" + "a" * 4000),
            ("symlink to a file outside", "file=link.txt"),
            ("symlink to a folder outside", "folder=linkdir&file=secret.txt"),
        ]
        for name, query in attacks:
            for route in ("/download", "/file"):
                with self.subTest(name, route=route):
                    r = self.server.get(route + "?" + query)
                    self.assertIn(r.status, (400, 404))
                    self.assertNotIn(b"top secret", r.body)
                    self.assertNotIn(b"not shared", r.body)
        r = self.server.get("/files?folder=linkdir")
        self.assertEqual(r.status, 404)
        self.assertEqual(self.server.get("/download?file=inside.txt").body, b"shared")


if __name__ == "__main__":
    unittest.main()
