"""The share for file managers below /dav/: what PROPFIND tells, writing as
uploading, every refusal, each method's answers as curl gets them, and real
WebDAV clients (rclone, a davfs2 mount) when installed."""

import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET
from collections import Counter

from harness import PLATFORM, Server, ServerTest

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
D = "{DAV:}"

PROPFIND_ALL = b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>'
LOCK_BODY = (b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>'
             b'<D:locktype><D:write/></D:locktype><D:owner><D:href>tester</D:href></D:owner></D:lockinfo>')


def dechunk(data):
    out = b""
    while True:
        size_line, data = data.split(b"\r\n", 1)
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            return out
        out, data = out + data[:size], data[size + 2:]


def responses(reply):
    """The responses of a multi-status body: href (decoded) -> {property tag: element} of those with 200."""
    root = ET.fromstring(reply.body)
    assert root.tag == D + "multistatus", reply.body
    found = {}
    for response in root.findall(D + "response"):
        href = urllib.parse.unquote(response.find(D + "href").text)
        props = {}
        for propstat in response.findall(D + "propstat"):
            if " 200 " in propstat.find(D + "status").text:
                for p in propstat.find(D + "prop"):
                    props[p.tag] = p
        found[href] = props
    return found


class DavServer(ServerTest):
    config = {"LOG_LEVEL": "info"}

    def dav(self, method, path, headers=None, body=b""):
        # A streamed reply (chunked) is read to the close of its connection.
        headers = dict(headers or {}, Connection="close")
        reply = self.server.request(method, "/dav/" + urllib.parse.quote(path), headers, body)
        if reply.header("Transfer-Encoding") == "chunked":
            reply.body = dechunk(reply.body)
        return reply

    def propfind(self, path, depth, body=PROPFIND_ALL):
        return self.dav("PROPFIND", path, {"Depth": depth, "Content-Type": "application/xml"}, body)

    def listed_tree(self, folder):
        """The server's own listing (the JSON one the pages use) of folder and
        everything below it: relative path -> (is a folder, size or None)."""
        found, pending = {}, [""]
        while pending:
            rel = pending.pop()
            target = "/files?format=json&folder=" + urllib.parse.quote("/".join(p for p in (folder, rel) if p))
            r = self.server.request("GET", target, {"Connection": "close"})
            self.assertEqual(r.status, 200, r.text)
            body = dechunk(r.body) if r.header("Transfer-Encoding") == "chunked" else r.body
            for e in json.loads(body)["entries"]:
                path = rel + "/" + e["name"] if rel else e["name"]
                found[path] = (e["folder"], None if e["folder"] else e["size"])
                if e["folder"]:
                    pending.append(path)
            self.assertLess(len(found), 1000, "the listing does not end")
        return found

    def stored_file(self, rel_folder, name):
        """The stored name of the one file in rel_folder whose original name is name."""
        folder = self.server.path("uploads", "public", *([rel_folder] if rel_folder else []))
        hits = [n for n in os.listdir(folder) if re.fullmatch(re.escape(name) + "_" + UUID, n)]
        self.assertEqual(len(hits), 1, os.listdir(folder))
        return hits[0]


class Reading(DavServer):
    def setUp(self):
        super().setUp()
        r = self.server.upload([("report.txt", b"0123456789"), ("docs/a-b.txt", b"dashed"),
                                ("dup.txt", b"one"), ("dup.txt", b"two"), ("plain", b"")])
        self.assertEqual(r.status, 200)
        os.makedirs(self.server.path("uploads", "public", ".hidden"))

    def test_options(self):
        r = self.dav("OPTIONS", "")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("DAV"), "1, 2")
        self.assertEqual(r.header("MS-Author-Via"), "DAV")
        allowed = {m.strip() for m in r.header("Allow").split(",")}
        self.assertLessEqual({"OPTIONS", "GET", "HEAD", "PROPFIND", "PUT", "MKCOL", "LOCK", "UNLOCK"}, allowed)

    def test_propfind_depth_1_shows_the_listing_names(self):
        r = self.propfind("", "1")
        self.assertEqual(r.status, 207, r.text)
        self.assertTrue(r.header("Content-Type").startswith("application/xml"))
        found = responses(r)
        dups = sorted(h for h in found if h.startswith("/dav/dup"))
        # Two files of one original name: each its own stable, distinct name.
        self.assertEqual(len(dups), 2, found.keys())
        self.assertTrue(all(re.fullmatch(r"/dav/dup \([0-9a-f]{8}\)\.txt", h) for h in dups), dups)
        self.assertEqual(sorted(set(found) - set(dups)), ["/dav/", "/dav/docs/", "/dav/plain", "/dav/report.txt"])
        self.assertEqual(sorted(found), sorted(responses(self.propfind("", "1"))))
        top, report, docs = found["/dav/"], found["/dav/report.txt"], found["/dav/docs/"]
        self.assertIsNotNone(top[D + "resourcetype"].find(D + "collection"))
        self.assertIsNotNone(docs[D + "resourcetype"].find(D + "collection"))
        self.assertIsNone(report[D + "resourcetype"].find(D + "collection"))
        self.assertEqual(report[D + "displayname"].text, "report.txt")
        self.assertEqual(report[D + "getcontentlength"].text, "10")
        self.assertIsNotNone(report[D + "supportedlock"].find(D + "lockentry"))
        # The entity tag and date are those a download of the file sends.
        got = self.dav("GET", "report.txt")
        self.assertEqual(got.body, b"0123456789")
        # Windows gives a folder's entries without the identity that the tag
        # holds: the listing leaves the tag out there, the entry's own has it.
        if not PLATFORM.windows:
            self.assertEqual(report[D + "getetag"].text, got.header("ETag"))
        self.assertEqual(responses(self.propfind("report.txt", "0"))["/dav/report.txt"][D + "getetag"].text,
                         got.header("ETag"))
        self.assertEqual(report[D + "getlastmodified"].text, got.header("Last-Modified"))
        for href in dups:
            self.assertIn(self.server.request("GET", urllib.parse.quote(href)).body, (b"one", b"two"))

    def test_propfind_depth_0_and_named_properties(self):
        r = self.propfind("docs/", "0", b'<propfind xmlns="DAV:"><prop><displayname/><getcontentlength/>'
                                        b'<x xmlns="urn:other"/></prop></propfind>')
        self.assertEqual(r.status, 207, r.text)
        root = ET.fromstring(r.body)
        self.assertEqual(len(root.findall(D + "response")), 1)
        statuses = {p.find(D + "status").text.split(" ")[1]: [e.tag for e in p.find(D + "prop")]
                    for p in root.iter(D + "propstat")}
        self.assertEqual(statuses, {"200": [D + "displayname"],
                                    "404": [D + "getcontentlength", "{urn:other}x"]})
        names = self.propfind("report.txt", "0", b'<propfind xmlns="DAV:"><propname/></propfind>')
        props = responses(names)["/dav/report.txt"]
        self.assertIn(D + "getetag", props)
        self.assertIsNone(props[D + "getetag"].text)

    def test_get_ranges_and_validators(self):
        r = self.dav("GET", "report.txt", {"Range": "bytes=2-4"})
        self.assertEqual((r.status, r.body), (206, b"234"))
        again = self.dav("GET", "report.txt", {"If-None-Match": r.header("ETag")})
        self.assertEqual(again.status, 304)
        head = self.dav("HEAD", "docs/a-b.txt")
        self.assertEqual((head.status, head.header("Content-Length")), (200, "6"))

    def test_proppatch_changes_nothing(self):
        got = self.dav("GET", "report.txt")
        same, other = got.header("Last-Modified"), "Mon, 01 Jan 2001 00:00:00 GMT"
        rows = [
            ("the time the file has", [("DAV:", "getlastmodified", same)], {"200": ["getlastmodified"]}),
            ("another time", [("DAV:", "getlastmodified", other)], {"403": ["getlastmodified"]}),
            ("a dead property beside the time it has",
             [("DAV:", "getlastmodified", same), ("urn:x", "color", "red")],
             {"424": ["getlastmodified"], "403": ["color"]}),
        ]
        for name, props, want in rows:
            with self.subTest(name):
                body = '<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop>%s</D:prop></D:set></D:propertyupdate>' % "".join(
                    '<p:%s xmlns:p="%s">%s</p:%s>' % (local, ns, value, local) for ns, local, value in props)
                r = self.dav("PROPPATCH", "report.txt", {"Content-Type": "application/xml"}, body.encode())
                self.assertEqual(r.status, 207, r.text)
                statuses = {p.find(D + "status").text.split(" ")[1]: [e.tag.split("}")[1] for e in p.find(D + "prop")]
                            for p in ET.fromstring(r.body).iter(D + "propstat")}
                self.assertEqual(statuses, want)
        after = self.dav("GET", "report.txt")
        self.assertEqual((after.header("Last-Modified"), after.header("ETag")), (same, got.header("ETag")))

    def test_refusals(self):
        rows = [
            ("depth infinity", "PROPFIND", "", {"Depth": "infinity"}, b"", 403, b"propfind-finite-depth"),
            ("no depth", "PROPFIND", "", {}, b"", 403, b"propfind-finite-depth"),
            ("bad depth", "PROPFIND", "", {"Depth": "2"}, b"", 400, b""),
            ("malformed body", "PROPFIND", "", {"Depth": "0"}, b"<propfind xmlns='DAV:'>", 400, b""),
            ("entity declaration", "PROPFIND", "", {"Depth": "0"},
             b'<!DOCTYPE p [<!ENTITY e "x">]><propfind xmlns="DAV:"><allprop/></propfind>', 400, b""),
            ("not a propfind", "PROPFIND", "", {"Depth": "0"}, b"<lockinfo xmlns='DAV:'/>", 400, b""),
            ("missing entry", "PROPFIND", "nothing.txt", {"Depth": "0"}, b"", 404, b""),
            ("hidden entry", "PROPFIND", ".hidden/", {"Depth": "0"}, b"", 404, b""),
            ("stored name is not a view name", "GET", self.stored_file("", "report.txt"), {}, b"", 404, b""),
            ("delete", "DELETE", "report.txt", {}, b"", 403, b""),
            ("delete a folder", "DELETE", "docs/", {}, b"", 403, b""),
            ("move", "MOVE", "report.txt", {"Destination": "/dav/moved.txt"}, b"", 403, b""),
            ("copy onto a shown name", "COPY", "report.txt", {"Destination": "/dav/docs/a-b.txt"}, b"", 403, b""),
            ("put onto a shown name", "PUT", "report.txt", {}, b"new", 403, b""),
            ("put onto a marked name", "PUT", "dup.txt", {}, b"new", 403, b""),
            ("mkcol onto a file", "MKCOL", "plain", {}, b"", 405, b""),
            ("mkcol onto a folder", "MKCOL", "docs", {}, b"", 405, b""),
            ("put into a missing folder", "PUT", "none/x.txt", {}, b"x", 409, b""),
            ("put a name uploads change", "PUT", "a b.txt", {}, b"x", 403, b""),
            ("mkcol a name uploads change", "MKCOL", "My Folder", {}, b"", 403, b""),
            ("mkcol with a body", "MKCOL", "withbody", {"Content-Type": "application/xml"}, b"<x/>", 415, b""),
        ]
        before = self.server.user_files()
        for name, method, path, headers, body, status, inside in rows:
            with self.subTest(name):
                r = self.dav(method, path, headers, body)
                self.assertEqual(r.status, status, r.text)
                self.assertIn(inside, r.body)
        self.assertEqual(self.server.user_files(), before)
        self.assertEqual(self.dav("GET", "report.txt").body, b"0123456789")


class Writing(DavServer):
    def test_put_mkcol_copy_sequence(self):
        r = self.dav("MKCOL", "new_folder")
        self.assertEqual(r.status, 201, r.text)
        self.assertTrue(os.path.isdir(self.server.path("uploads", "public", "new_folder")))
        self.assertEqual(self.dav("MKCOL", "new_folder").status, 405)
        r = self.dav("PUT", "new_folder/Überplan.txt", {"Content-Type": "text/plain"}, b"plan")
        self.assertEqual(r.status, 201, r.text)
        # Stored as an upload stores it, shown under the name the client used.
        self.stored_file("new_folder", "Überplan.txt")
        found = responses(self.propfind("new_folder/", "1"))
        self.assertEqual(sorted(found), ["/dav/new_folder/", "/dav/new_folder/Überplan.txt"])
        self.assertEqual(self.dav("GET", "new_folder/Überplan.txt").body, b"plan")
        r = self.dav("PUT", "empty.bin")
        self.assertEqual(r.status, 201, r.text)
        self.assertEqual(self.dav("GET", "empty.bin").body, b"")
        r = self.dav("COPY", "new_folder/Überplan.txt",
                     {"Destination": "http://127.0.0.1/dav/copy_of_plan.txt"})
        self.assertEqual(r.status, 201, r.text)
        self.assertEqual(self.dav("GET", "copy_of_plan.txt").body, b"plan")
        self.assertEqual(self.dav("COPY", "copy_of_plan.txt", {"Destination": "/dav/empty.bin",
                                                             "Overwrite": "F"}).status, 412)
        self.assertEqual(len(self.server.user_files()), 3)

    def test_lock_reserves_a_new_name_for_its_holder(self):
        r = self.dav("LOCK", "locked.txt", {"Timeout": "Second-60"}, LOCK_BODY)
        self.assertEqual(r.status, 201, r.text)
        token = r.header("Lock-Token")
        self.assertRegex(token, r"^<.+>$")
        active = ET.fromstring(r.body).find(".//" + D + "activelock")
        self.assertEqual(active.find(D + "locktoken/" + D + "href").text, token[1:-1])
        # The reserved name is listed, others cannot write it, the holder can.
        self.assertIn("/dav/locked.txt", responses(self.propfind("", "1")))
        self.assertEqual(self.dav("PUT", "locked.txt", {}, b"other").status, 423)
        self.assertEqual(self.dav("LOCK", "locked.txt", {}, LOCK_BODY).status, 423)
        r = self.dav("PUT", "locked.txt", {"If": "(%s)" % token}, b"mine")
        self.assertEqual(r.status, 201, r.text)
        self.assertEqual(self.dav("GET", "locked.txt").body, b"mine")
        self.assertEqual(self.dav("UNLOCK", "locked.txt", {"Lock-Token": token}).status, 204)
        self.assertEqual(self.dav("PUT", "locked.txt", {}, b"again").status, 403)
        self.assertEqual(self.dav("PUT", "other.txt", {"If": "(<urn:uuid:nothing>)"}, b"x").status, 412)

    def test_limits_as_uploads_have_them(self):
        self.server.cleanup()
        self.server = Server({"MAX_FILE_SIZE": "1"}).start()
        self.assertEqual(self.dav("PUT", "big.bin", {}, b"x" * (1024 * 1024 + 1)).status, 413)
        self.assertEqual(self.server.user_files(), [])
        self.assertEqual(self.dav("PUT", "small.bin", {}, b"x" * 10).status, 201)


PROPPATCH_BODY = ('<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><x:color xmlns:x="urn:x">red</x:color>'
                  '</D:prop></D:set></D:propertyupdate>')
XML = ["-H", "Content-Type: application/xml", "--data-binary"]


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class CurlRows(DavServer):
    """Each method of the share and each answer it gives, as curl sends it.
    Every row runs in a folder of its own ({dav}) holding report.txt and
    docs/a-b.txt, after a LOCK of the name it gives, and checks the status,
    a header or body text that tells the answer apart, and the disk: what
    the row adds and nothing else. Rows on {ro} go to a second server in
    download-only mode."""

    config = {"LOG_LEVEL": "info", "MAX_FILE_SIZE": "1"}
    SENT = b"sent by curl\n"

    # (case, name locked first as {token}, curl arguments, status, checks:
    # headers {name: text in it}, body text, adds {path in the row folder: bytes, None for a folder})
    ROWS = [
        ("OPTIONS", None, ["-X", "OPTIONS", "{top}"], 200,
         {"headers": {"DAV": "1, 2", "Allow": "PROPFIND", "MS-Author-Via": "DAV"}}),
        ("PROPFIND depth 0", None, ["-X", "PROPFIND", "-H", "Depth: 0", "{dav}report.txt"], 207,
         {"headers": {"Content-Type": "application/xml"}, "body": b"<D:getcontentlength>10</D:getcontentlength>"}),
        ("PROPFIND depth 1", None, ["-X", "PROPFIND", "-H", "Depth: 1", "{dav}"], 207, {"body": b"/docs/</D:href>"}),
        ("PROPFIND depth infinity", None, ["-X", "PROPFIND", "-H", "Depth: infinity", "{dav}"], 403,
         {"body": b"<D:propfind-finite-depth/>"}),
        ("PROPFIND depth 2", None, ["-X", "PROPFIND", "-H", "Depth: 2", "{dav}"], 400, {}),
        ("PROPFIND missing", None, ["-X", "PROPFIND", "-H", "Depth: 0", "{dav}nothing.txt"], 404, {}),
        ("PROPFIND download-only", None, ["-X", "PROPFIND", "-H", "Depth: 1", "{ro}"], 207, {}),
        ("PROPPATCH", None, ["-X", "PROPPATCH", *XML, PROPPATCH_BODY, "{dav}report.txt"], 207,
         {"body": b"403 Forbidden"}),
        ("PROPPATCH missing", None, ["-X", "PROPPATCH", *XML, PROPPATCH_BODY, "{dav}nothing.txt"], 404, {}),
        ("PROPPATCH locked, no token", "report.txt", ["-X", "PROPPATCH", *XML, PROPPATCH_BODY, "{dav}report.txt"], 423,
         {"body": b"lock-token-submitted"}),
        ("GET", None, ["{dav}report.txt"], 200, {"body": b"0123456789"}),
        ("GET range", None, ["-H", "Range: bytes=2-4", "{dav}report.txt"], 206,
         {"headers": {"Content-Range": "bytes 2-4/10"}, "body": b"234"}),
        ("GET If-None-Match", None, ["-H", "If-None-Match: {etag}", "{dav}report.txt"], 304, {}),
        ("HEAD", None, ["-I", "{dav}report.txt"], 200, {"headers": {"Content-Length": "10"}}),
        ("GET folder", None, ["{dav}docs/"], 302, {"headers": {"Location": "/files?folder="}}),
        ("GET missing", None, ["{dav}nothing.txt"], 404, {}),
        ("PUT new", None, ["-T", "{small}", "{dav}new.txt"], 201, {"adds": {"new.txt": SENT}}),
        ("PUT shown name", None, ["-X", "PUT", "--data-binary", "new", "{dav}report.txt"], 403,
         {"body": b"this name is taken"}),
        ("PUT missing folder", None, ["-T", "{small}", "{dav}none/new.txt"], 409, {}),
        ("PUT over MAX_FILE_SIZE", None, ["-T", "{big}", "{dav}big.bin"], 413, {"body": b"Uploaded file to large"}),
        ("PUT a name uploads change", None, ["-T", "{small}", "{dav}a%20b.txt"], 403, {"body": b"Names of files"}),
        ("PUT folder address", None, ["-X", "PUT", "--data-binary", "new", "{dav}docs/"], 405, {"headers": {"Allow": "MKCOL"}}),
        ("PUT part", None, ["-T", "{small}", "-H", "Content-Range: bytes 0-12/20", "{dav}new.txt"], 400, {}),
        ("PUT unknown token", None, ["-T", "{small}", "-H", "If: (<urn:uuid:nothing>)", "{dav}new.txt"], 412, {}),
        ("PUT download-only", None, ["-T", "{small}", "{ro}new.txt"], 503, {"body": b"Downloads only"}),
        ("MKCOL", None, ["-X", "MKCOL", "{dav}made"], 201, {"adds": {"made/": None}}),
        ("MKCOL taken", None, ["-X", "MKCOL", "{dav}docs"], 405, {"headers": {"Allow": "PROPFIND"}}),
        ("MKCOL body", None, ["-X", "MKCOL", *XML, "<x/>", "{dav}made"], 415, {}),
        ("MKCOL missing parent", None, ["-X", "MKCOL", "{dav}none/made"], 409, {}),
        ("MKCOL a name uploads change", None, ["-X", "MKCOL", "{dav}My%20Folder"], 403, {"body": b"Names of folders"}),
        ("MKCOL download-only", None, ["-X", "MKCOL", "{ro}made"], 503, {}),
        ("COPY", None, ["-X", "COPY", "-H", "Destination: {dav}copy.txt", "{dav}report.txt"], 201,
         {"adds": {"copy.txt": b"0123456789"}}),
        ("COPY Overwrite F, taken", None,
         ["-X", "COPY", "-H", "Destination: {dav}docs/a-b.txt", "-H", "Overwrite: F", "{dav}report.txt"], 412, {}),
        ("COPY taken", None, ["-X", "COPY", "-H", "Destination: {dav}docs/a-b.txt", "{dav}report.txt"], 403,
         {"body": b"this name is taken"}),
        ("COPY folder", None, ["-X", "COPY", "-H", "Destination: {dav}copied", "{dav}docs/"], 403, {}),
        ("COPY elsewhere", None,
         ["-X", "COPY", "-H", "Destination: http://elsewhere.invalid/dav/copy.txt", "{dav}report.txt"], 502, {}),
        ("COPY no Destination", None, ["-X", "COPY", "{dav}report.txt"], 400, {}),
        ("COPY download-only", None, ["-X", "COPY", "-H", "Destination: {ro}copy.txt", "{ro}report.txt"], 503, {}),
        ("MOVE", None, ["-X", "MOVE", "-H", "Destination: {dav}moved.txt", "{dav}report.txt"], 403,
         {"body": b"Nothing shared is moved"}),
        ("MOVE missing", None, ["-X", "MOVE", "-H", "Destination: {dav}moved.txt", "{dav}nothing.txt"], 404, {}),
        ("DELETE", None, ["-X", "DELETE", "{dav}report.txt"], 403, {"body": b"Nothing shared is deleted"}),
        ("DELETE missing", None, ["-X", "DELETE", "{dav}nothing.txt"], 404, {}),
        ("DELETE reserved name, token", "new.txt", ["-X", "DELETE", "-H", "If: (<{token}>)", "{dav}new.txt"], 204, {}),
        ("LOCK", None, ["-X", "LOCK", *XML, LOCK_BODY.decode(), "{dav}report.txt"], 200,
         {"headers": {"Lock-Token": "<opaquelocktoken:"}, "body": b"<D:activelock>"}),
        ("LOCK new name", None, ["-X", "LOCK", *XML, LOCK_BODY.decode(), "{dav}new.txt"], 201,
         {"headers": {"Lock-Token": "<opaquelocktoken:"}}),
        ("LOCK locked", "report.txt", ["-X", "LOCK", *XML, LOCK_BODY.decode(), "{dav}report.txt"], 423,
         {"body": b"no-conflicting-lock"}),
        ("LOCK shared", None, ["-X", "LOCK", *XML, LOCK_BODY.decode().replace("exclusive", "shared"),
                               "{dav}report.txt"], 403, {}),
        ("LOCK download-only", None, ["-X", "LOCK", *XML, LOCK_BODY.decode(), "{ro}new.txt"], 503, {}),
        ("UNLOCK", "report.txt", ["-X", "UNLOCK", "-H", "Lock-Token: <{token}>", "{dav}report.txt"], 204, {}),
        ("UNLOCK another token", "report.txt",
         ["-X", "UNLOCK", "-H", "Lock-Token: <urn:uuid:nothing>", "{dav}report.txt"], 409,
         {"body": b"lock-token-matches-request-uri"}),
        ("UNLOCK no token", None, ["-X", "UNLOCK", "{dav}report.txt"], 400, {}),
        ("PUT reserved name, no token", "new.txt", ["-T", "{small}", "{dav}new.txt"], 423,
         {"body": b"lock-token-submitted"}),
        ("PUT reserved name, token", "new.txt", ["-T", "{small}", "-H", "If: (<{token}>)", "{dav}new.txt"], 201,
         {"adds": {"new.txt": SENT}}),
    ]

    def test_rows(self):
        work = tempfile.mkdtemp(prefix="sendarbor-curl-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        files = {"small": os.path.join(work, "small"), "big": os.path.join(work, "big")}
        for name, data in (("small", self.SENT), ("big", b"x" * (1024 * 1024 + 1))):
            with open(files[name], "wb") as f:
                f.write(data)
        read_only = Server({"DOWNLOAD_ONLY_MODE": "true"}).start()
        self.addCleanup(read_only.cleanup)
        for n, (case, locked, args, status, checks) in enumerate(self.ROWS):
            with self.subTest(case):
                folder = "row%d" % n
                r = self.server.upload([(folder + "/report.txt", b"0123456789"), (folder + "/docs/a-b.txt", b"dashed")])
                self.assertEqual(r.status, 200, r.text)
                values = dict(files, top="http://127.0.0.1:%d/dav/" % self.server.port,
                              dav="http://127.0.0.1:%d/dav/%s/" % (self.server.port, folder),
                              ro="http://127.0.0.1:%d/dav/" % read_only.port,
                              etag=self.dav("GET", folder + "/report.txt").header("ETag"))
                if locked:
                    r = self.dav("LOCK", folder + "/" + locked, {}, LOCK_BODY)
                    self.assertIn(r.status, (200, 201), r.text)
                    values["token"] = r.header("Lock-Token")[1:-1]
                server = read_only if any("{ro}" in a for a in args) else self.server
                before = self.stored(server)
                got, headers, body = self.curl(work, [a.format_map(values) for a in args])
                self.assertEqual(got, status, body)
                for name, text in checks.get("headers", {}).items():
                    self.assertIn(text, headers.get(name.lower(), ""), headers)
                self.assertIn(checks.get("body", b""), body)
                added = sorted((folder + "/" + rel, data) for rel, data in checks.get("adds", {}).items())
                after = self.stored(server)
                self.assertEqual((sorted((after - before).elements()), before - after), (added, Counter()))

    @staticmethod
    def curl(work, args):
        """Runs curl with args: the status, the headers of the last reply (lower-case names) and the body."""
        body, head = os.path.join(work, "body"), os.path.join(work, "head")
        for p in (body, head):
            if os.path.exists(p):
                os.remove(p)
        done = subprocess.run(["curl", "-s", "--max-time", "20", "-o", body, "-D", head, "-w", "%{http_code}"] + args,
                              capture_output=True, timeout=60)
        assert done.returncode == 0, done
        with open(head, "rb") as f:
            # After a "100 Continue" the final reply's head is the last.
            last = [b for b in f.read().decode("latin-1").split("\r\n\r\n") if b.strip()][-1]
        headers = dict((k.lower(), v) for k, _, v in (l.partition(": ") for l in last.split("\r\n")[1:]))
        data = b""
        if os.path.exists(body):
            with open(body, "rb") as f:
                data = f.read()
        return int(done.stdout), headers, data

    @staticmethod
    def stored(server):
        """Everything below uploads/public, counted: (path, bytes) of each file
        with the UUID tail of its stored name cut, (path + "/", None) of each folder."""
        root = server.path("uploads", "public")
        found = []
        for dirpath, folders, names in os.walk(root):
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            prefix = "" if rel == "." else rel + "/"
            found += [(prefix + name + "/", None) for name in folders]
            for name in names:
                with open(os.path.join(dirpath, name), "rb") as f:
                    found.append((prefix + re.sub("_" + UUID + "$", "", name), f.read()))
        return Counter(found)


@unittest.skipUnless(shutil.which("rclone"), "rclone is not installed")
class Rclone(DavServer):
    """rclone's WebDAV backend against the share: a tree copied in reads back
    the same, a second copy changes nothing, and what rclone lists is what the
    server's own listing shows, files uploaded through the pages included."""

    def rclone(self, *args):
        env = dict(os.environ, RCLONE_CONFIG=os.devnull)
        remote = ":webdav,url='http://127.0.0.1:%d/dav/':" % self.server.port
        args = [a.replace("REMOTE:", remote) for a in args]
        return subprocess.run(["rclone", "--low-level-retries", "1", "--retries", "1"] + args, env=env,
                              capture_output=True, text=True, timeout=120)

    def test_copy_check_and_list(self):
        local = tempfile.mkdtemp(prefix="sendarbor-rclone-")
        self.addCleanup(shutil.rmtree, local, ignore_errors=True)
        tree = {"a.txt": b"alpha", "sub/b.bin": os.urandom(300000), "sub/deeper/c.txt": b"gamma", "sub/empty": b"",
                "sub/Übersicht_數據.txt": b"non-ASCII"}
        for rel, data in tree.items():
            os.makedirs(os.path.join(local, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(local, rel), "wb") as f:
                f.write(data)
        done = self.rclone("copy", local, "REMOTE:tree")
        self.assertEqual(done.returncode, 0, done.stderr)
        stored = self.server.user_files()
        self.assertEqual(len(stored), len(tree), stored)
        checked = self.rclone("check", "--download", local, "REMOTE:tree")
        self.assertEqual(checked.returncode, 0, checked.stderr)
        again = self.rclone("copy", local, "REMOTE:tree")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.server.user_files(), stored)

        # Files that came the pages' way, and a folder of their own, are in both listings.
        r = self.server.upload([("tree/sub/deeper/page.pdf", b"%PDF" * 100), ("tree/paged/only.txt", b"")])
        self.assertEqual(r.status, 200, r.text)
        listed = self.rclone("lsjson", "-R", "REMOTE:tree")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        by_rclone = {e["Path"]: (e["IsDir"], None if e["IsDir"] else e["Size"]) for e in json.loads(listed.stdout)}
        by_server = self.listed_tree("tree")
        self.assertEqual(by_rclone, by_server)
        expected = {rel: (False, len(data)) for rel, data in tree.items()}
        expected.update({"sub": (True, None), "sub/deeper": (True, None), "sub/deeper/page.pdf": (False, 400),
                         "paged": (True, None), "paged/only.txt": (False, 0)})
        self.assertEqual(by_server, expected)


def can_mount_davfs():
    return (shutil.which("mount.davfs") and shutil.which("unshare") and os.path.exists("/dev/fuse")
            and hasattr(os, "geteuid") and os.geteuid() == 0)


@unittest.skipUnless(can_mount_davfs(), "davfs2, unshare, /dev/fuse or root is missing")
class Davfs2(DavServer):
    """The share mounted by davfs2 in a private mount namespace: the mount
    lists what the server's listing shows, files read back byte for byte, a
    new file and a new folder are stored, removing a shared file is refused."""

    # What is done in the mount, in order: (name, command, whether it must succeed).
    STEPS = [
        ("ls -lR", 'ls -lR --time-style=+ "$MNT" > "$WORK/ls.txt"', True),
        ("cat and cmp", 'cat "$MNT/docs/report.txt" | cmp - "$LOCAL/report.txt"', True),
        ("cat a non-ASCII name", 'cat "$MNT/café.txt" | cmp - "$LOCAL/café.txt"', True),
        ("cp in", 'cp "$LOCAL/new.txt" "$MNT/docs/new.txt"', True),
        ("mkdir", 'mkdir "$MNT/docs/made"', True),
        ("rm is refused", 'rm "$MNT/docs/report.txt"', False),
        # Unmounting sends what davfs2 still holds back (the new file).
        ("umount", 'umount "$MNT"', True),
    ]
    # Each step is bounded (the whole well within the time-out of the run);
    # a failed step still unmounts, a killed script leaves the daemon to the
    # test's clean-up.
    SCRIPT = r"""
set -u
trap 'timeout 60 umount "$MNT" 2>/dev/null' EXIT
timeout 120 mount -t davfs "$URL" "$MNT" -o conf="$CONF" </dev/null || exit 90
cp "/var/run/mount.davfs/$PIDFILE" "$WORK/davfs.pid"
"""
    SCRIPT += "".join("timeout 60 bash -c %s </dev/null; echo \"step $?\"\n" % shlex.quote(command)
                      for _, command, _ in STEPS)

    def test_mount_list_read_write_and_refused_remove(self):
        report = os.urandom(70000)
        r = self.server.upload([("docs/report.txt", report), ("café.txt", b"caf\xc3\xa9\n"),
                                ("docs/inner/deep.txt", b"deep"), ("docs/inner/empty", b"")])
        self.assertEqual(r.status, 200, r.text)
        work = tempfile.mkdtemp(prefix="sendarbor-davfs-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        mnt, cache, local = (os.path.join(work, n) for n in ("mnt", "cache", "local"))
        for d in (mnt, cache, local):
            os.makedirs(d)
        # davfs2 works as its own user: its cache must be open to it.
        os.chmod(cache, 0o1777)
        os.chmod(work, 0o755)
        conf = os.path.join(work, "davfs2.conf")
        # davfs2 (1.6) answers a folder read with "Invalid argument", before
        # it sends any request, when the kernel asks for more than its buffer
        # for the kernel holds: 16 KiB by default, while newer kernels read a
        # folder 32 KiB at a time (its log: FUSE_READDIR "size 32768"). A
        # buffer of 32 KiB still fails, 33 KiB lists.
        with open(conf, "w") as f:
            f.write("cache_dir %s\nuse_locks 1\nask_auth 0\nbuf_size 64\n" % cache)
        for name, data in (("report.txt", report), ("café.txt", b"caf\xc3\xa9\n"),
                           ("new.txt", b"written through the mount\n")):
            with open(os.path.join(local, name), "wb") as f:
                f.write(data)
        # The daemon that serves the mount, stopped by its id if the script is cut short.
        pid_name = mnt.strip("/").replace("/", "-") + ".pid"
        self.addCleanup(self.stop_daemon, os.path.join(work, "davfs.pid"),
                        os.path.join("/var/run/mount.davfs", pid_name))
        env = dict(os.environ, URL="http://127.0.0.1:%d/dav/" % self.server.port, MNT=mnt, CONF=conf, LOCAL=local,
                   WORK=work, PIDFILE=pid_name)
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "bash", "-c", self.SCRIPT], env=env,
                              capture_output=True, text=True, timeout=600)
        if done.returncode == 90 or done.stderr.startswith("unshare:"):
            # Only a system that cannot mount is a reason to skip: a share davfs2 refuses is a fault.
            self.assertNotRegex(done.stderr, r"(?i)server|webdav", done.stderr)
            self.skipTest("the share cannot be mounted here: " + done.stderr.strip()[-300:])
        results = [int(l.split()[1]) for l in done.stdout.splitlines() if l.startswith("step ")]
        self.assertEqual(len(results), len(self.STEPS), done.stdout + done.stderr)
        for (name, _, succeeds), status in zip(self.STEPS, results):
            with self.subTest(name):
                self.assertEqual(status == 0, succeeds, "exit status %d: %s" % (status, done.stderr))

        # What the mount listed is what the server lists, as it was before the writes.
        with open(os.path.join(work, "ls.txt"), encoding="utf-8") as f:
            mounted = self.parse_ls_lr(f.read(), mnt)
        mounted.pop("lost+found", None)  # davfs2's own folder for files it could not send
        self.assertEqual(mounted, {"docs": (True, None), "docs/report.txt": (False, 70000), "café.txt": (False, 6),
                                   "docs/inner": (True, None), "docs/inner/deep.txt": (False, 4),
                                   "docs/inner/empty": (False, 0)})
        server = self.listed_tree("")
        self.assertEqual({k: v for k, v in server.items() if k not in ("docs/new.txt", "docs/made")}, mounted)
        self.assertEqual((server["docs/new.txt"], server["docs/made"]), ((False, 26), (True, None)))
        self.assertEqual(self.dav("GET", "docs/new.txt").body, b"written through the mount\n")
        self.assertEqual(self.dav("GET", "docs/report.txt").body, report)

    @staticmethod
    def parse_ls_lr(text, top):
        """`ls -lR --time-style=+` output: relative path -> (is a folder, size or None)."""
        found, folder = {}, None
        for line in text.splitlines():
            if line.endswith(":") and line.startswith(top):
                folder = line[len(top):-1].strip("/")
            elif line and not line.startswith("total "):
                mode, _, _, _, size, name = line.split(None, 5)
                path = folder + "/" + name if folder else name
                found[path] = (mode.startswith("d"), None if mode.startswith("d") else int(size))
        return found

    @staticmethod
    def stop_daemon(copied_pid_file, pid_file):
        """Stops the mount's daemon if it still runs (a run cut short), and
        removes the pid file it then leaves behind."""
        try:
            with open(copied_pid_file) as f:
                pid = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"mount.davfs" not in f.read():
                        break
                os.kill(pid, sig)
            except OSError:
                break
            for _ in range(50):
                if not os.path.exists("/proc/%d/cmdline" % pid):
                    break
                time.sleep(0.1)
        if os.path.exists(pid_file):
            os.remove(pid_file)


class Passwords(DavServer):
    """Reading the share asks for what the pages ask for, writing for what uploads ask for."""

    config = {"UPLOAD_PASSWORD": "up-secret"}

    def test_writing_needs_the_upload_password(self):
        import base64
        auth = {"Authorization": "Basic " + base64.b64encode(b"u:up-secret").decode()}
        rows = [
            ("propfind is a read", "PROPFIND", "", {"Depth": "0"}, b"", 207),
            ("put without it", "PUT", "a.txt", {}, b"x", 401),
            ("mkcol without it", "MKCOL", "f", {}, b"", 401),
            ("lock without it", "LOCK", "b.txt", {}, LOCK_BODY, 401),
            ("copy without it", "COPY", "a.txt", {"Destination": "/dav/c.txt"}, b"", 401),
            ("put with it", "PUT", "a.txt", auth, b"x", 201),
            ("mkcol with it", "MKCOL", "f", auth, b"", 201),
        ]
        for name, method, path, headers, body, status in rows:
            with self.subTest(name):
                r = self.dav(method, path, headers, body)
                self.assertEqual(r.status, status, r.text)
                if status == 401:
                    self.assertTrue(r.header("WWW-Authenticate").startswith("Basic "))
        self.assertEqual(len(self.server.user_files()), 1)


if __name__ == "__main__":
    unittest.main()
