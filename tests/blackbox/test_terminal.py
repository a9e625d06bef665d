"""From a terminal: curl -T stores a file and prints its link, curl -F answers
with links or JSON when asked, PUT refusals that leave nothing behind, and
listings and file details as JSON."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from harness import PLATFORM, Server, ServerTest, build_request, read_reply, script_value
from tls_support import TestAuthority, have_openssl

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


class TerminalServer(ServerTest):
    config = {"LOG_LEVEL": "info"}

    def origin(self):
        return "http://127.0.0.1:%d" % self.server.port

    def curl(self, *args):
        """curl's output (the body) and the status it saw."""
        done = subprocess.run(["curl", "-sS", "--max-time", "60", "-w", "\n%{http_code}", *args],
                              capture_output=True, timeout=90)
        self.assertEqual(done.returncode, 0, done.stderr)
        body, _, status = done.stdout.rpartition(b"\n")
        return body, int(status)

    def local_path(self, address):
        """The path and query of one of the server's absolute addresses,
        made from the Host the request named (curl's has the port, the
        harness's has none)."""
        self.assertTrue(address.isascii(), address)
        parts = urllib.parse.urlsplit(address)
        self.assertEqual(parts.scheme, "http")
        self.assertIn(parts.netloc, ("127.0.0.1", "127.0.0.1:%d" % self.server.port))
        return address[len("http://" + parts.netloc):]

    def user_folders(self):
        root = self.server.path("uploads", "public")
        return sorted(os.path.relpath(d, root).replace(os.sep, "/") for d, _, _ in os.walk(root) if d != root)

    def settle(self, check, timeout=10):
        """Waits (bounded) until check() holds, and returns its last value."""
        deadline = time.time() + timeout
        while not check() and time.time() < deadline:
            time.sleep(0.02)
        return check()


class CurlPut(TerminalServer):
    def test_curl_upload_prints_the_file_page(self):
        data = os.urandom(3 * 1024 * 1024)  # large enough for curl to ask for "100 Continue"
        src = self.server.write_file("src/Übersicht 2024.pdf", data)
        rows = [
            # (address curl is given, folder the file lands in, as the link names it)
            ("/", ""),
            ("/new/deeper/", "new/deeper"),
            ("/My%20Docs/v1.2/", "MyDocs/v12"),
        ]
        for address, folder in rows:
            with self.subTest(address):
                body, status = self.curl("-i", "-T", src, self.origin() + address)
                self.assertEqual(status, 201, body)
                # After any "100 Continue" head, the reply's own.
                head, _, link = body.rpartition(b"\r\n\r\n")
                link = link.decode()
                self.assertTrue(link.endswith("\n"), link)
                link = link[:-1]
                self.assertIn(("\r\nLocation: %s\r\n" % link).encode(), head)
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)
                self.assertEqual(query.get("folder", [""])[0], folder)
                stored = query["file"][0]
                self.assertRegex(stored, r"^Übersicht2024\.pdf_%s$" % UUID)
                on_disk = os.path.join(folder, stored) if folder else stored
                self.assertIn(on_disk, self.server.user_files())
                # The printed link opens the file page; its download is the file.
                page = self.server.get(self.local_path(link))
                self.assertEqual(page.status, 200)
                self.assertEqual(script_value(page.text, "file")["Name"], stored)
                download = self.server.get(self.local_path(link).replace("/file?", "/download?", 1))
                self.assertEqual(download.status, 200)
                self.assertEqual(download.body, data)
        self.assertEqual(len(self.server.user_files()), len(rows))

    def test_multipart_answers_in_the_form_asked_for(self):
        src = self.server.write_file("src/a b.txt", b"first file")
        other = self.server.write_file("src/zweite.bin", b"\x00" * 1000)
        parts = ["-F", "files=@%s;filename=a b.txt" % src, "-F", "files=@%s;filename=ordner/zweite.bin" % other]
        upload = self.origin() + "/upload"

        body, status = self.curl("-H", "Accept: application/json", *parts, upload)
        self.assertEqual(status, 200)
        entries = json.loads(body)
        self.assertEqual([(e["name"], e["folder"], e["size"]) for e in entries],
                         [("a b.txt", "", 10), ("zweite.bin", "ordner", 1000)])
        for e in entries:
            self.assertRegex(e["stored"], r"^%s_%s$" % (re.escape(e["name"].replace(" ", "")), UUID))
            self.assertEqual(self.server.get(self.local_path(e["page"])).status, 200)
            self.assertEqual(len(self.server.get(self.local_path(e["download"])).body), e["size"])

        # curl's own Accept ("*/*") and "?links" both get the page links, in part order.
        for args in ([upload], ["-H", "Accept: text/html", upload + "?links"]):
            with self.subTest(args):
                body, status = self.curl(*parts, *args)
                self.assertEqual(status, 200)
                links = body.decode().split("\n")
                self.assertEqual(links[-1], "")
                self.assertEqual(len(links), 3)
                self.assertRegex(links[0], r"^%s/file\?file=ab\.txt_%s$" % (re.escape(self.origin()), UUID))
                self.assertRegex(links[1], r"^%s/file\?folder=ordner&file=zweite\.bin_%s$"
                                 % (re.escape(self.origin()), UUID))

        # A browser navigation keeps the empty answer.
        body, status = self.curl("-H", "Accept: text/html,application/xhtml+xml,*/*;q=0.8", *parts, upload)
        self.assertEqual((status, body), (200, b""))


class OverTls(unittest.TestCase):
    """Over HTTPS the links a client is given are https ones."""

    def setUp(self):
        PLATFORM.skip_unless(self, "tls")
        if not have_openssl():
            self.skipTest("needs the openssl command")
        scratch = tempfile.mkdtemp(prefix="sendarbor-terminal-tls-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        self.ca = TestAuthority(scratch)
        chain, key = self.ca.issue("server")
        self.server = Server({"TLS_CERT": chain, "TLS_KEY": key})
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.base = "https://127.0.0.1:%d" % self.server.port

    def curl(self, *args):
        done = subprocess.run(["curl", "-sS", "--max-time", "60", "--cacert", self.ca.cert, *args],
                              capture_output=True, timeout=90)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_links_name_https(self):
        data = os.urandom(200_000)
        src = self.server.write_file("src/tls.bin", data)
        link = self.curl("-T", src, self.base + "/over/tls/").decode()
        self.assertRegex(link, r"^%s/file\?folder=over%%2Ftls&file=tls\.bin_%s\n$" % (re.escape(self.base), UUID))
        self.assertEqual(self.curl(link.strip().replace("/file?", "/download?", 1)), data)
        entries = json.loads(self.curl("-H", "Accept: application/json", "-F", "files=@%s" % src,
                                       self.base + "/upload"))
        self.assertEqual(self.curl(entries[0]["download"]), data)
        self.assertTrue(entries[0]["page"].startswith(self.base + "/file?"), entries[0])


class PutRefusals(TerminalServer):
    config = {"LOG_LEVEL": "info", "MAX_FILE_SIZE": "1"}

    def test_refused_paths_write_nothing(self):
        rows = [
            # (target, status, body)
            ("/a/%2e%2e/b.txt", 400, b"Bad Request\n"),
            ("/a/%2E/b.txt", 400, b"Bad Request\n"),
            ("/a/..%5Cb.txt", 400, b"Bad Request\n"),
            ("/new/", 400, b"Missing file name\n"),
            ("/upload", 405, None),
            ("/files", 405, None),
            ("/file", 405, None),
            ("/download", 405, None),
            ("/zip", 405, None),
            ("/qrcode", 405, None),
            ("/assets/style.css", 405, None),
        ]
        for target, status, body in rows:
            with self.subTest(target):
                r = self.server.request("PUT", target, body=b"data")
                self.assertEqual(r.status, status)
                if body is not None:
                    self.assertEqual(r.body, body)
                if status == 405:
                    self.assertNotIn("PUT", r.header("Allow"))
        self.assertEqual(self.server.user_files(), [])
        self.assertEqual(self.user_folders(), [])

    def test_too_large_is_refused_before_the_body(self):
        with self.server.connect(timeout=10) as s:
            s.sendall(build_request("PUT", "/new/big.bin", {"Content-Length": str(2 * 1024 * 1024),
                                                           "Expect": "100-continue"}))
            reply, _ = read_reply(s)
        self.assertEqual((reply.status, reply.body), (413, b"Uploaded file to large\n"))
        self.assertEqual(self.server.user_files(), [])
        self.assertEqual(self.user_folders(), [])

    def test_body_passing_the_limit_leaves_nothing(self):
        # Without a declared length the limit is met while the bytes arrive.
        chunk = b"x" * 65536
        with self.server.connect(timeout=10) as s:
            s.sendall(build_request("PUT", "/new/big.bin", {"Transfer-Encoding": "chunked"}))
            try:
                for _ in range(24):  # 1.5 MiB
                    s.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                s.sendall(b"0\r\n\r\n")
            except OSError:
                pass  # the server may have answered and stopped reading
            reply, _ = read_reply(s)
        self.assertEqual((reply.status, reply.body), (413, b"Uploaded file to large\n"))
        self.assertEqual(self.settle(lambda: self.server.user_files() == [] and self.user_folders() == []), True)

    def test_cut_request_leaves_nothing(self):
        with self.server.connect() as s:
            s.sendall(build_request("PUT", "/new/deeper/cut.bin", {"Content-Length": "1000000"}))
            s.sendall(b"c" * 500_000)
            # Cut once the bytes are on their way to the disk.
            self.assertTrue(self.settle(lambda: any(f.startswith("new/deeper/cut.bin_")
                                                    for f in self.server.user_files())))
        self.server.wait_log("Cant read file bytes")
        self.assertEqual(self.settle(lambda: self.server.user_files() == [] and self.user_folders() == []), True)

    def test_whole_body_at_the_limit_is_stored(self):
        r = self.server.request("PUT", "/at/limit.bin", body=b"l" * 1_000_000)
        self.assertEqual(r.status, 201)
        self.assertEqual(r.header("Location") + "\n", r.text)
        self.assertEqual(len(self.server.user_files()), 1)


class PutDownloadOnly(TerminalServer):
    config = {"DOWNLOAD_ONLY_MODE": "true"}

    def test_refused(self):
        r = self.server.request("PUT", "/a.txt", {"Expect": "100-continue", "Content-Length": "4"})
        self.assertEqual((r.status, r.body), (503, b"Downloads only at the moment\n"))
        self.assertEqual(self.server.user_files(), [])


class JsonListing(TerminalServer):
    def peak_memory(self):
        """The server's peak resident memory so far, in bytes."""
        with open("/proc/%d/status" % self.server.proc.pid) as f:
            return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmHWM:"))

    def test_large_folder_streams_in_bounded_memory(self):
        if PLATFORM.windows:
            self.skipTest("the peak memory is read from Linux's /proc")
        folder = self.server.path("uploads", "public", "big")
        os.makedirs(folder)
        count = 100_000
        for i in range(count):
            open(os.path.join(folder, "file%06d.txt_0f0e1a2b-3c4d-4e5f-8a6b-%012x" % (i, i)), "wb").close()
        before = self.peak_memory()
        status, listing = self.listing("/files?folder=big&format=json")
        self.assertEqual(status, 200)
        self.assertEqual(len(listing["entries"]), count)
        self.assertEqual(len({e["stored"] for e in listing["entries"]}), count)
        # The whole body is about 25 MB: it never is in memory at once. (A
        # sanitizer build keeps freed memory in quarantine: no bound there.)
        if not os.environ.get("ASAN_OPTIONS"):
            self.assertLessEqual(self.peak_memory() - before, 16 * 1024 * 1024)

    def put(self, path, data):
        r = self.server.request("PUT", path, body=data)
        self.assertEqual(r.status, 201, r.body)
        return urllib.parse.parse_qs(urllib.parse.urlsplit(r.header("Location")).query)["file"][0]

    def listing(self, target, accept=None):
        """The status and the parsed body of a JSON answer, which may come
        in chunks (a listing streams): read up to the close."""
        headers = {"Connection": "close"}
        if accept:
            headers["Accept"] = accept
        received = []
        with self.server.connect() as s:
            s.sendall(build_request("GET", target, headers))
            while True:
                piece = s.recv(1 << 20)
                if not piece:
                    break
                received.append(piece)
        head, _, raw = b"".join(received).partition(b"\r\n\r\n")
        head = head.decode("latin-1").split("\r\n")
        fields = dict(line.lower().split(": ", 1) for line in head[1:])
        self.assertEqual(fields["content-type"], "application/json")
        body = raw
        if fields.get("transfer-encoding") == "chunked":
            pieces, at = [], 0
            while True:
                line_end = raw.index(b"\r\n", at)
                size = int(raw[at:line_end], 16)
                if size == 0:
                    break
                pieces.append(raw[line_end + 2:line_end + 2 + size])
                at = line_end + 4 + size
            body = b"".join(pieces)
        return int(head[0].split(" ")[1]), json.loads(body)

    def test_same_entries_as_the_page(self):
        stored = {
            "a": self.put("/doc/a.txt", b"aaa"),
            "uml": self.put("/doc/%C3%9Cbersicht.pdf", b"u" * 10),
            "cjk": self.put("/doc/%E6%95%B0%E6%8D%AE.csv", b""),
            "sub": self.put("/doc/Unter%20Ordner/x.txt", b"x"),
        }
        # Hidden: an upload still being written, names no upload makes.
        doc = self.server.path("uploads", "public", "doc")
        self.server.write_file(os.path.join(doc, stored["a"] + ".tmp"), b"busy")
        self.server.write_file(os.path.join(doc, "with space.txt"), b"s")
        os.makedirs(os.path.join(doc, ".hidden"))

        page = self.server.get("/files?folder=doc")
        shown = script_value(page.text, "entries")
        for target, accept in (("/files?folder=doc", "application/json"),
                               ("/files?folder=doc&format=json", None),
                               ("/files?format=json&folder=doc%2F", "text/html")):
            with self.subTest(target):
                status, listing = self.listing(target, accept)
                self.assertEqual(status, 200)
                self.assertEqual(listing["folder"], "doc")
                entries = listing["entries"]
                self.assertEqual([e["stored"] for e in entries], [e["Name"] for e in shown])
                by_stored = {e["stored"]: e for e in entries}
                for key, name, size in (("a", "a.txt", 3), ("uml", "Übersicht.pdf", 10), ("cjk", "数据.csv", 0)):
                    e = by_stored[stored[key]]
                    self.assertEqual((e["name"], e["folder"], e["size"]), (name, False, size))
                    self.assertRegex(e["modified"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")
                    download = self.server.get(self.local_path(e["url"]))
                    self.assertEqual(len(download.body), size)
                folders = [e for e in entries if e["folder"]]
                self.assertEqual([e["stored"] for e in folders], ["UnterOrdner"])
                self.assertNotIn("size", folders[0])
                self.assertEqual(folders[0]["url"], "http://127.0.0.1/files?folder=doc%2FUnterOrdner")
                inner_status, inner = self.listing(self.local_path(folders[0]["url"]), "application/json")
                self.assertEqual((inner_status, inner["folder"]), (200, "doc/UnterOrdner"))
                self.assertEqual([e["name"] for e in inner["entries"]], ["x.txt"])

    def test_file_details_and_errors(self):
        stored = self.put("/doc/%C3%9Cbersicht.pdf", b"u" * 10)
        status, entry = self.listing("/file?folder=doc&file=" + urllib.parse.quote(stored), "application/json")
        self.assertEqual(status, 200)
        self.assertEqual((entry["name"], entry["stored"], entry["folder"], entry["size"]),
                         ("Übersicht.pdf", stored, False, 10))
        self.assertEqual(self.server.get(self.local_path(entry["url"])).body, b"u" * 10)

        for target in ("/files?folder=nope&format=json", "/file?folder=doc&file=nope.txt&format=json"):
            with self.subTest(target):
                status, error = self.listing(target)
                self.assertEqual(status, 404)
                self.assertEqual(set(error), {"error", "status"})
                self.assertEqual(error["status"], 404)
        # A browser keeps its page.
        r = self.server.get("/files?folder=doc", {"Accept": "text/html,application/json"})
        self.assertTrue(r.header("Content-Type").startswith("text/html"))


if __name__ == "__main__":
    unittest.main()
