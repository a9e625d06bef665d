"""Hostile input against the running server, one table per surface: upload
file names and folder paths, the multipart body, links planted in the user
folder, "Range" values on the assets, and malformed request heads. Every
row must get a defined reply without a hang and leave the server serving."""

import os
import re
import socket
import threading
import unicodedata
import unittest
import uuid

import range_table
from harness import PLATFORM, Server, build_request, script_value
from hostile_support import (UUID_RE, ReplyReader, entries_outside_user_folder, exchange, log_line_problems,
                             raw_multipart, remove_tree, sha256_tree, upload_raw, walk_files)

FAILURE = b"Server failure, please try again later\n"
NAME_CHARS = frozenset("-_.")


def name_is_clean(element):
    """Only Unicode letters and numbers, "-", "_" and "."."""
    return element != "" and all(c in NAME_CHARS or unicodedata.category(c)[0] in "LN" for c in element)


def disposition(filename=None, extended=None, raw=None):
    """A Content-Disposition value; filename goes into a quoted string as given
    (bytes, so escapes and raw control bytes are the test's own)."""
    if raw is not None:
        return raw
    d = b'form-data; name="files"'
    if filename is not None:
        d += b'; filename="' + filename + b'"'
    if extended is not None:
        d += b"; filename*=UTF-8''" + extended
    return d


class HostileServer(unittest.TestCase):
    config = {"LOG_LEVEL": "info"}

    def setUp(self):
        self.server = Server(self.config).start()
        self.pub = self.server.path("uploads", "public")

    def tearDown(self):
        self.server.stop()
        remove_tree(self.server.dir)  # trees deeper than shutil.rmtree can walk
        self.server.cleanup()

    def assert_still_serving(self):
        self.assertEqual(self.server.get("/files").status, 200)

    def assert_log_intact(self):
        self.assertEqual(log_line_problems(self.server), [])


class UploadNames(HostileServer):
    """File names and folder paths in the Content-Disposition of a part."""

    MARKER = "sendarbor-hostile-" + uuid.uuid4().hex[:12]
    DESERET = "\U00010400"

    # name, disposition, status, the new stored file as a pattern for its path
    # below the user folder (None: nothing may be stored)
    ROWS = [
        ("dot-dot slash alone", disposition(b"../"), 200, None),
        ("dot-dot backslash alone", disposition(b"..\\\\"), 200, None),
        ("dot-dot slash climbing to a name", disposition(b"../../../../etc/passwd"), 200, r"etc/passwd_U"),
        ("dot-dot backslash climbing", disposition(b"..\\\\..\\\\win.ini"), 200, r"win\.ini_U"),
        ("percent-encoded dot-dot slash, literally", disposition(b"%2e%2e%2fx"), 200, r"2e2e2fx_U"),
        ("percent-encoded dot-dot slash, extended", disposition(extended=b"%2e%2e%2f%2e%2e%2fx"), 200, r"x_U"),
        ("absolute path", disposition(("/tmp/%s/x" % MARKER).encode()), 200, r"tmp/%s/x_U" % MARKER),
        ("drive path", disposition(b"C:\\\\x"), 200, r"C/x_U"),
        ("share path", disposition(b"\\\\\\\\server\\\\share\\\\x"), 200, r"server/share/x_U"),
        ("NUL in the extended name", disposition(extended=b"a%00b"), 200, r"ab_U"),
        ("NUL in the extended folder", disposition(extended=b"d%00ir%2Fa%00b"), 200, r"dir/ab_U"),
        ("raw NUL byte in the name", disposition(b"c\x00d"), 200, r"cd_U"),
        ("overlong UTF-8 dot-dot slash, extended", disposition(extended=b"%C0%AE%C0%AE%C0%AFy"), 200, r"y_U"),
        ("overlong UTF-8 in the folder, raw", disposition(b"\xc0\xae\xc0\xae\xc0\xafetc/z"), 200, r"etc/z_U"),
        ("4,000-character name", disposition(b"n" * 4000), 200, r"n{75}_U"),
        ("4,000-character folder", disposition(b"f" * 4000 + b"/x"), 500, None),
        ("stored name over 255 bytes", disposition((DESERET * 100).encode()), 200, DESERET + r"+_U"),
        ("backslashes inside the name", disposition(b"a\\\\b\\\\c.txt"), 200, r"a/b/c\.txt_U"),
        ("script end and image tag", disposition(b"</script><img src=x onerror=alert(1)>.txt"), 200,
         r"scriptimgsrcxonerroralert1\.txt_U"),
        ("script end and image tag, extended",
         disposition(extended=b"%3C%2Fscript%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.htm"), 200,
         r"scriptimgsrcxonerroralert1\.htm_U"),
        ("escaped quotes", disposition(b'q\\"u\\"ote.txt'), 200, r"quote\.txt_U"),
        ("line feeds and quotes, extended",
         disposition(extended=b"l%0Af%0D%22%0A%7B%22level%22%3A%22ERROR%22%2C%22msg%22%3A%22forged%22%7D"), 200,
         r"lflevelERRORmsgforged_U"),
        ("JSON log line in the name", disposition(b'j\\",\\"level\\":\\"ERROR\\",\\"msg\\":\\"forged'), 200,
         r"jlevelERRORmsgforged_U"),
        ("raw CR LF ending the part header", disposition(b"a\r\n\r\nforged"), 200, None),
        ("raw line feed in the name", disposition(b"a\nb"), 500, None),
        ("name of dots only", disposition(b"..."), 200, r"\.\.\._U"),
        ("name that looks temporary", disposition(b"t.tmp"), 200, r"t\.tmp_U"),
        ("continuations that climb", disposition(raw=b'form-data; name="files"; filename*0="k"; filename*1="/../m"'),
         200, r"m_U"),
        ("extended name in another charset", disposition(raw=b"form-data; name=\"files\"; filename*=UTF-16''%00a"),
         200, None),
        ("file name given twice", disposition(raw=b'form-data; name="files"; filename="x"; filename="y"'), 200, None),
        # Deep trees last: every later walk of the tree has to go through them.
        ("folder path longer than the system allows", disposition(b"p/" * 3000 + b"x"), 500, None),
        ("1,000 nested folders", disposition(b"q/" * 1000 + b"x"), 200, r"(q/){1000}x_U"),
    ]

    # Rows whose outcome is that of Linux's limit on the length of a path.
    LINUX_PATH_LIMIT = {"folder path longer than the system allows"}

    def stored_patterns(self):
        for name, disp, status, pattern in self.ROWS:
            yield name, disp, status, None if pattern is None else re.compile(
                "^" + pattern.replace("_U", "_" + UUID_RE) + "$")

    def test_names_stay_inside_and_clean(self):
        stored = {}
        for name, disp, status, pattern in self.stored_patterns():
            if name in self.LINUX_PATH_LIMIT and not PLATFORM.allows("deep-paths"):
                continue
            with self.subTest(name):
                before = set(walk_files(self.pub))
                r = upload_raw(self.server, disp)
                self.assertEqual(r.status, status, r.body)
                if status == 500:
                    self.assertEqual(r.body, FAILURE)
                new = sorted(set(walk_files(self.pub)) - before)
                if pattern is None:
                    self.assertEqual(new, [])
                    continue
                self.assertEqual(len(new), 1, new)
                self.assertRegex(new[0], pattern)
                for element in new[0].split("/"):
                    self.assertTrue(name_is_clean(element), element)
                    self.assertLessEqual(len((element + ".tmp").encode()), 255)
                stored[name] = new[0]
        self.assertEqual(entries_outside_user_folder(self.server), [])
        self.assertFalse(os.path.exists("/tmp/" + self.MARKER))
        self.assertFalse(any(f.endswith(".tmp") for f in walk_files(self.pub)))
        self.check_pages(stored)
        self.assert_log_intact()
        self.assertNotIn("forged", [rec["msg"] for rec in self.server.log_records()])
        self.assert_still_serving()

    def check_pages(self, stored):
        """Listings, file pages and downloads of every stored name."""
        for name, path in stored.items():
            folder, _, file = path.rpartition("/")
            if folder.count("/") > 20:
                continue  # the nested-folder row: its pages are like any other
            with self.subTest("pages", row=name):
                for target in ("/files?folder=" + folder, "/file?folder=%s&file=%s" % (folder, file)):
                    r = self.server.get(_quote(target))
                    self.assertEqual(r.status, 200, target)
                    page = r.text
                    self.assertNotIn("<img src=x", page)
                    self.assertNotIn("onerror=alert", page)
                    self.assertEqual(page.count("</script>"), page.count("<script"))
                r = self.server.get(_quote("/download?folder=%s&file=%s" % (folder, file)))
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, b"x")
                self.assertRegex(r.header("Content-Disposition"),
                                 r"^attachment; filename=[^\s\";\\]*(; filename\*=UTF-8''[A-Za-z0-9%._-]*)?$")


def _quote(target):
    """Percent-encodes the non-ASCII bytes of a request target."""
    return "".join(c if ord(c) < 128 else "".join("%%%02X" % b for b in c.encode()) for c in target)


class MultipartBodies(HostileServer):
    """The structure of the multipart body itself."""

    def post(self, body, ctype):
        return self.server.request("POST", "/upload", {"Content-Type": ctype}, body)

    def test_body_structure(self):
        named = b'form-data; name="files"; filename="%s"'
        inner = b"a\r\n--XyZX\r\n--XyZx--XyZ--\r\n-XyZ\n"
        rows = [
            ("part header of 1 MB",
             (b'--BB\r\nContent-Disposition: form-data; name="files"; filename="h.txt"\r\nX-Pad: ' + b"a" * 1_000_000
              + b"\r\n\r\nx\r\n--BB--\r\n", "multipart/form-data; boundary=BB"), 500, None),
            ("boundary of 5,000 characters", raw_multipart([(named % b"long.txt", b"data")], "b" * 5000), 200,
             (r"long\.txt", b"data")),
            ("10,000 parts without file name", raw_multipart([(b'form-data; name="f"', b"v")] * 10000), 200, None),
            ("1 MB preamble", _with_preamble(raw_multipart([(named % b"pre.txt", b"data")]), b"junk" * 250000), 200,
             (r"pre\.txt", b"data")),
            ("boundary-like text inside the content", raw_multipart([(named % b"inner.txt", inner)], "XyZ"), 200,
             (r"inner\.txt", inner)),
            ("quoted-printable garbage",
             raw_multipart([(named % b"qp.txt" + b"\r\nContent-Transfer-Encoding: quoted-printable", b"=ZZ=\r\n=4=")]),
             500, None),
            ("empty body", (b"", "multipart/form-data; boundary=x"), 500, None),
            ("opening boundary only", (b"--x\r\n", "multipart/form-data; boundary=x"), 500, None),
            ("a part without headers", (b"--x\r\n\r\n\r\n--x--\r\n", "multipart/form-data; boundary=x"), 200, None),
        ]
        for name, (body, ctype), status, expect in rows:
            with self.subTest(name):
                before = set(walk_files(self.pub))
                r = self.post(body, ctype)
                self.assertEqual(r.status, status, r.body)
                new = sorted(set(walk_files(self.pub)) - before)
                if expect is None:
                    self.assertEqual(new, [])
                    continue
                self.assertEqual(len(new), 1, new)
                self.assertRegex(new[0], "^%s_%s$" % (expect[0], UUID_RE))
                with open(os.path.join(self.pub, new[0]), "rb") as f:
                    self.assertEqual(f.read(), expect[1])
                self.assert_still_serving()
        self.assert_log_intact()


def _with_preamble(body_and_type, preamble):
    body, ctype = body_and_type
    return preamble + b"\r\n" + body, ctype


class PlantedLinks(HostileServer):
    """Links placed into the user folder by other means lead nowhere outside it."""

    SECRET = b"top secret"

    def setUp(self):
        PLATFORM.skip_unless(self, "links")
        super().setUp()
        out = self.server.path("outside")
        os.makedirs(os.path.join(out, "inner"))
        self.server.write_file("outside/secret.txt", self.SECRET)
        self.server.write_file("outside/inner/deep.txt", self.SECRET)
        os.mkfifo(os.path.join(out, "fifo"))
        self.server.write_file("uploads/public/shared.txt", b"shared")
        links = {
            "linkdir": out,
            "secret.txt": os.path.join(out, "secret.txt"),
            "rel.txt": "../../outside/secret.txt",
            "zero": "/dev/zero",
            "fifo": os.path.join(out, "fifo"),
            "loop": "loop",
            "dangling": "nowhere",
            "up": "..",
            "root": "/",
        }
        for name, target in links.items():
            os.symlink(target, os.path.join(self.pub, name))
        self.outside_before = self.outside_state()

    def outside_state(self):
        out = self.server.path("outside")
        folders = sorted(os.path.relpath(d, out) for d, _, _ in os.walk(out))
        return folders, sha256_tree(out)

    def test_reads_through_links(self):
        rows = [
            ("listing of the folder holding the links", "/files", (200,)),
            ("listing below a linked folder", "/files?folder=linkdir/inner", (404,)),
            ("listing of the upload root through a link", "/files?folder=up", (404,)),
            ("listing of the system root through a link", "/files?folder=root", (404,)),
            ("listing through a link loop", "/files?folder=loop", (500,)),
            ("download of a relative link", "/download?file=rel.txt", (404,)),
            ("download of an endless device", "/download?file=zero", (404,)),
            ("file page of an endless device", "/file?file=zero", (404,)),
            ("download of a FIFO outside", "/download?file=fifo", (404,)),
            ("download through a link loop", "/download?file=loop", (500,)),
            ("file page through a link loop", "/file?file=loop", (500,)),
            ("download of a dangling link", "/download?file=dangling", (404,)),
            ("download two levels into a linked folder", "/download?folder=linkdir/inner&file=deep.txt", (404,)),
            ("download of the configuration through a link", "/download?folder=up&file=config.conf", (404,)),
            ("download of a system file through a link", "/download?folder=root/etc&file=hostname", (404,)),
        ]
        for name, target, statuses in rows:
            with self.subTest(name):
                r = self.server.get(target)
                self.assertIn(r.status, statuses)
                self.assertNotIn(self.SECRET, r.body)
                self.assertNotIn(b"\0" * 64, r.body)
        self.assertEqual(self.server.get("/download?file=shared.txt").body, b"shared")
        self.assertEqual(self.outside_state(), self.outside_before)
        self.assert_log_intact()

    def test_listing_shows_only_links_that_lead_inside(self):
        os.symlink("shared.txt", os.path.join(self.pub, "inside-link.txt"))
        os.makedirs(os.path.join(self.pub, "sub"))
        os.symlink("sub", os.path.join(self.pub, "inside-folder"))
        page = self.server.get("/files")
        self.assertEqual(page.status, 200)
        names = sorted(row["Name"] for row in script_value(page.text, "entries"))
        self.assertEqual(names, ["inside-folder", "inside-link.txt", "shared.txt", "sub"])

    def test_uploads_through_a_linked_folder_write_nothing_outside(self):
        through_root = "root" + self.server.path("outside", "x.txt")
        for name in ("linkdir/x.txt", "linkdir/sub/deeper/x.txt", "up/x.txt", through_root):
            with self.subTest(name):
                before = self.outside_state()
                strays = entries_outside_user_folder(self.server)
                r = upload_raw(self.server, disposition(name.encode()))
                self.assertEqual((r.status, r.body), (500, FAILURE))
                self.assertEqual(self.outside_state(), before)
                self.assertEqual(entries_outside_user_folder(self.server), strays)
        self.assert_still_serving()

    def test_fifo_inside_the_user_folder_does_not_stall_downloads(self):
        fifo = os.path.join(self.pub, "pipe")
        os.mkfifo(fifo)
        try:
            replies = []

            def fetch():
                try:
                    replies.append(self.server.get("/download?file=pipe").status)
                except OSError as e:
                    replies.append(e)

            # More stuck downloads than the server has threads.
            workers = [threading.Thread(target=fetch, daemon=True) for _ in range(4)]
            for w in workers:
                w.start()
            for w in workers:
                w.join(10)
            try:
                listing = exchange(self.server, build_request("GET", "/files"), timeout=5)
            except socket.timeout:
                self.fail("the server stopped serving while FIFO downloads wait")
            self.assertEqual(listing.status, 200)
            self.assertEqual(len(replies), 4, "downloads of a FIFO got no reply")
            self.assertTrue(all(s in (404, 500) for s in replies), replies)
        finally:
            _release_fifo_readers(fifo)


def _release_fifo_readers(path):
    """Opens the FIFO for writing and closes it, so that a reader blocked in open returns."""
    for _ in range(8):
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            break


class Ranges(HostileServer):
    """"Range" values on an asset: the shared table's answers (206, 416 or the
    whole file, never bytes from elsewhere), and values the head reader refuses."""

    def setUp(self):
        super().setUp()
        self.full = self.server.get("/assets/style.css").body
        self.size = len(self.full)

    def test_range_table(self):
        for row in range_table.rows(self.size):
            with self.subTest(row.name):
                r = exchange(self.server, build_request("GET", "/assets/style.css", {"Range": row.value}))
                range_table.check_reply(self, r, row, self.full, "text/css; charset=utf-8")
        self.assertEqual(self.server.get("/assets/style.css").body, self.full)

    def test_values_the_head_reader_refuses(self):
        for name, value, status in [("NUL inside", "bytes=0-\x001", 400),
                                    ("value beyond the head limit", "bytes=" + "0-0," * 30000, 431)]:
            with self.subTest(name):
                r = exchange(self.server, build_request("GET", "/assets/style.css", {"Range": value}))
                self.assertEqual(r.status, status, r.body[:200])
                self.assertNotIn(self.full[:64], r.body)
        self.assertEqual(self.server.get("/assets/style.css").body, self.full)

    def test_head_and_if_range(self):
        r = self.server.request("HEAD", "/assets/style.css", {"Range": "bytes=0-9"})
        self.assertEqual((r.status, r.header("Content-Length")), (206, "10"))
        r = self.server.get("/assets/style.css", {"Range": "bytes=0-9", "If-Range": "\"x\""})
        self.assertEqual((r.status, r.body), (200, self.full))


class RequestHeads(HostileServer):
    """Malformed and oversized request heads."""

    ROWS = [
        ("100 KB request target", b"GET /files?" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", (431,)),
        ("70 KB method", b"A" * 70000 + b" / HTTP/1.1\r\n\r\n", (431,)),
        ("10,000 headers", b"GET /files HTTP/1.1\r\nHost: x\r\n"
         + b"".join(b"X-%d: 1\r\n" % i for i in range(10000)) + b"\r\n", (431,)),
        ("1,000 small headers", b"GET /files HTTP/1.1\r\nHost: x\r\n"
         + b"".join(b"X-%d: 1\r\n" % i for i in range(1000)) + b"\r\n", (200,)),
        ("NUL byte in the path", b"GET /fi\x00les HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
        ("NUL byte in a header value", b"GET /files HTTP/1.1\r\nHost: x\r\nX: a\x00b\r\n\r\n", (400,)),
        ("escaped NUL in the path", b"GET /files%00 HTTP/1.1\r\nHost: x\r\n\r\n", (404,)),
        ("escaped NUL in a file name", b"GET /download?file=a%00b HTTP/1.1\r\nHost: x\r\n\r\n", (404,)),
        ("invalid method characters", b"G@T /files HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
        ("unknown method", b"BREW /files HTTP/1.1\r\nHost: x\r\n\r\n", (405,)),
        ("empty method", b" /files HTTP/1.1\r\n\r\n", (400,)),
        ("tab after the method", b"GET\t/files HTTP/1.1\r\n\r\n", (400,)),
        ("request line without version", b"GET /files\r\n\r\n", (400,)),
        ("unknown version", b"GET /files HTTP/9.9\r\n\r\n", (400,)),
        ("HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", (400,)),
        ("absolute-form target", b"GET http://elsewhere/files HTTP/1.1\r\nHost: x\r\n\r\n", (200, 400)),
        ("asterisk-form target", b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
        ("target without leading slash", b"GET files HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
        ("Content-Length and Transfer-Encoding", b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
         b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", (400,)),
        ("two different Content-Length values",
         b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", (400,)),
        ("negative Content-Length", b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", (400,)),
        ("Content-Length beyond 64 bits",
         b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n", (400,)),
        ("malformed chunk size", b"POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
         b"Content-Type: multipart/form-data; boundary=x\r\n\r\nzz\r\nabc\r\n", (400, 500)),
        ("obsolete line folding", b"GET /files HTTP/1.1\r\nHost: x\r\nX: a\r\n b\r\n\r\n", (200, 400)),
        ("header line without colon", b"GET /files HTTP/1.1\r\nHost x\r\n\r\n", (400,)),
        ("space before the colon", b"GET /files HTTP/1.1\r\nHost : x\r\n\r\n", (400,)),
        ("bare line feeds", b"GET /files HTTP/1.1\nHost: x\n\n", (200, 400)),
        ("4,000 empty lines first", b"\r\n" * 4000 + b"GET /files HTTP/1.1\r\nHost: x\r\n\r\n", (200, 400)),
        ("binary garbage", bytes(range(256)) + b"\r\n\r\n", (400,)),
        ("raw bytes above 0x7F in the path", b"GET /\xc0\xae\xc0\xae/files HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
        ("escaped overlong UTF-8 in the path", b"GET /%c0%ae%c0%ae/files HTTP/1.1\r\nHost: x\r\n\r\n", (404,)),
        ("malformed percent escape", b"GET /files?folder=%zz HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
        ("carriage return inside the path", b"GET /fi\rles HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
        ("escaped CR LF in a redirect target", b"GET //a%0d%0aSet-Cookie:x HTTP/1.1\r\nHost: x\r\n\r\n", (301,)),
        ("escaped CR LF in a path", b"GET /a%0d%0aSet-Cookie:x HTTP/1.1\r\nHost: x\r\n\r\n", (404,)),
    ]

    def test_heads(self):
        for name, data, statuses in self.ROWS:
            with self.subTest(name):
                r = exchange(self.server, data)
                self.assertIsNotNone(r, "no reply")
                self.assertIn(r.status, statuses, r.body[:200])
                self.assertIsNone(r.header("Set-Cookie"))
                for k, v in r.headers:
                    self.assertNotRegex(k + v, r"[\r\n\0]")
                self.assert_still_serving()
        self.assert_log_intact()

    def test_pipelined_requests_are_answered_in_order(self):
        body, ctype = raw_multipart([(b'form-data; name="files"; filename="piped.txt"', b"piped")])
        requests = [
            ("GET", "/files", {}, b""),
            ("HEAD", "/assets/style.css", {}, b""),
            ("GET", "/assets/style.css", {"Range": "bytes=0-9"}, b""),
            ("POST", "/upload", {"Content-Type": ctype}, body),
            ("GET", "/nope", {}, b""),
            ("POST", "/upload", {"Content-Type": "text/plain"}, b"refused"),
            ("GET", "/files", {"Connection": "close"}, b""),
        ]
        expected = [200, 200, 206, 200, 404, 400, 200]
        wire = b"".join(build_request(m, t, h, b) for m, t, h, b in requests)
        for how in ("one write", "one byte at a time"):
            with self.subTest(how):
                with self.server.connect(15) as s:
                    if how == "one write":
                        s.sendall(wire)
                    else:
                        for i in range(len(wire)):
                            s.send(wire[i:i + 1])
                    reader = ReplyReader(s)
                    got = [reader.read(head_only=(m == "HEAD")).status for m, _, _, _ in requests]
                    self.assertEqual(got, expected)
                    self.assertEqual(s.recv(10), b"")
        self.assertEqual(len([f for f in walk_files(self.pub) if f.startswith("piped.txt_")]), 2)

    def test_bad_request_in_a_pipeline_ends_the_connection_after_earlier_replies(self):
        wire = build_request("GET", "/files") + b"G@T / HTTP/1.1\r\n\r\n" + build_request("GET", "/files")
        with self.server.connect(10) as s:
            s.sendall(wire)
            reader = ReplyReader(s)
            self.assertEqual(reader.read().status, 200)
            self.assertEqual(reader.read().status, 400)
            self.assertEqual(reader.buf + s.recv(100), b"")
        self.assert_still_serving()


if __name__ == "__main__":
    unittest.main()
