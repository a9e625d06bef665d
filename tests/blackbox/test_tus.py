"""Resumable uploads over /tus/ in raw HTTP: creation, offsets, appends,
every refusal the protocol names, a resume after a cut connection and after
a restart, and two PATCH requests racing on one upload."""

import base64
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

from harness import PLATFORM, SHORT_BIN, Server, ServerTest, build_request, free_port, read_reply

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
TUS = {"Tus-Resumable": "1.0.0"}
BODY = {"Content-Type": "application/offset+octet-stream"}


def b64(text):
    return base64.b64encode(text.encode("utf-8") if isinstance(text, str) else text).decode()


def metadata(**pairs):
    return ",".join("%s %s" % (k.replace("_", "-"), b64(v)) for k, v in pairs.items())


def sha1(data):
    return "sha1 " + base64.b64encode(hashlib.sha1(data).digest()).decode()


class TusServer(ServerTest):
    config = {"LOG_LEVEL": "info", "MAX_FILE_SIZE": "5"}

    def tus(self, method, target, headers=None, body=b""):
        h = dict(TUS)
        h.update(headers or {})
        if method in ("PATCH", "POST") and "Content-Length" not in h and "Transfer-Encoding" not in h:
            h["Content-Length"] = str(len(body))
        return self.server.request(method, target, h, body)

    def create(self, length, name="a.txt", **meta):
        r = self.tus("POST", "/tus/", {"Upload-Length": str(length), "Upload-Metadata": metadata(filename=name, **meta)})
        self.assertEqual(r.status, 201, r.text)
        location = r.header("Location")
        self.assertRegex(location, r"^/tus/[0-9a-f]{32}$")
        return location

    def patch(self, location, offset, data, headers=None):
        h = dict(BODY)
        h["Upload-Offset"] = str(offset)
        h.update(headers or {})
        return self.tus("PATCH", location, h, data)

    def offset(self, location):
        r = self.tus("HEAD", location)
        self.assertEqual(r.status, 200)
        return int(r.header("Upload-Offset"))

    def stored(self, name):
        files = [f for f in self.server.user_files() if re.match(r"^%s_%s$" % (re.escape(name), UUID), f)]
        self.assertEqual(len(files), 1, self.server.user_files())
        with open(self.server.path("uploads", "public", files[0]), "rb") as f:
            return f.read()

    def state_area(self):
        folder = self.server.path("uploads", "resumable")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class Protocol(TusServer):
    def test_options_tells_what_the_server_supports(self):
        r = self.server.request("OPTIONS", "/tus/")
        self.assertEqual(r.status, 204)
        self.assertEqual(r.header("Tus-Version"), "1.0.0")
        self.assertEqual(r.header("Tus-Extension"), "creation,creation-with-upload,termination,expiration,checksum")
        self.assertEqual(r.header("Tus-Max-Size"), "5000000")
        self.assertIn("sha1", r.header("Tus-Checksum-Algorithm").split(","))

    def test_upload_in_pieces_lands_under_its_stored_name(self):
        data = os.urandom(300_000)
        location = self.create(len(data), name="photos/2024/b.jpg")
        r = self.tus("HEAD", location)
        self.assertEqual((r.status, r.header("Upload-Offset"), r.header("Upload-Length")), (200, "0", str(len(data))))
        self.assertEqual(r.header("Cache-Control"), "no-store")
        self.assertRegex(r.header("Upload-Expires"), r"GMT$")
        self.assertEqual(r.header("Upload-Metadata"), metadata(filename="photos/2024/b.jpg"))
        for start in range(0, len(data), 100_000):
            r = self.patch(location, start, data[start:start + 100_000])
            self.assertEqual((r.status, r.header("Upload-Offset")), (204, str(start + 100_000)), r.text)
        self.assertEqual(self.stored("photos/2024/b.jpg"), data)
        self.assertEqual(self.state_area(), [])
        self.assertEqual(self.tus("HEAD", location).status, 404)

    def test_creation_with_upload_and_folder(self):
        data = b"all at once"
        h = dict(BODY)
        h.update({"Upload-Length": str(len(data)), "Upload-Metadata": metadata(filename="x.txt", folder="My Docs/sub")})
        r = self.tus("POST", "/tus/", h, data)
        self.assertEqual((r.status, r.header("Upload-Offset")), (201, str(len(data))), r.text)
        files = self.server.user_files()
        self.assertEqual(len(files), 1, files)
        self.assertRegex(files[0], r"^MyDocs/sub/x\.txt_%s$" % UUID)

    def test_empty_upload_lands_at_its_creation(self):
        location = self.create(0, name="empty.bin")
        self.assertEqual(self.stored("empty.bin"), b"")
        self.assertEqual(self.tus("HEAD", location).status, 404)
        self.assertEqual(self.state_area(), [])

    def test_drop_lands_whole_once_its_last_file_is_in(self):
        files = [("drop/a.txt", b"first"), ("drop/b.txt", b"second"), ("drop/c.txt", b"")]
        locations = [self.create(len(data), name=name, batch="drop-7", batch_size="3") for name, data in files]
        self.assertEqual(self.patch(locations[0], 0, files[0][1]).status, 204)
        self.assertEqual(self.server.user_files(), [])
        self.assertEqual(self.offset(locations[0]), len(files[0][1]))
        # The empty one was complete at its creation: the second one's end lands all three.
        self.assertEqual(self.patch(locations[1], 0, files[1][1]).status, 204)
        for name, data in files:
            self.assertEqual(self.stored(name), data)
        self.assertEqual(self.state_area(), [])

    def test_expired_upload_is_gone(self):
        location = self.create(10)
        self.assertEqual(self.patch(location, 0, b"abc").status, 204)
        state = self.server.path("uploads", "resumable", location.rsplit("/", 1)[1] + ".state")
        with open(state) as f:
            text = f.read()
        with open(state, "w") as f:
            f.write(re.sub(r"(?m)^expires \d+$", "expires 1000", text))
        self.assertEqual(self.tus("HEAD", location).status, 410)
        self.assertEqual(self.patch(location, 3, b"def").status, 410)

    def test_method_override_and_delete(self):
        location = self.create(10)
        self.assertEqual(self.patch(location, 0, b"12345").status, 204)
        h = dict(BODY)
        h.update({"Upload-Offset": "5", "X-HTTP-Method-Override": "PATCH"})
        r = self.tus("POST", location, h, b"67")
        self.assertEqual((r.status, r.header("Upload-Offset")), (204, "7"))
        r = self.tus("POST", location, {"X-HTTP-Method-Override": "DELETE"})
        self.assertEqual(r.status, 204)
        self.assertEqual(self.tus("HEAD", location).status, 404)
        self.assertEqual(self.state_area(), [])
        self.assertEqual(self.server.user_files(), [])

    def test_refusals(self):
        """Each row: a request, the status it gets, and that the upload
        (5 bytes of 10 in) is unchanged afterwards."""
        location = self.create(10)
        self.assertEqual(self.patch(location, 0, b"abcde").status, 204)
        too_large = "5000001"
        rows = [
            ("no Tus-Resumable", "HEAD", location, {"Tus-Resumable": None}, b"", 412),
            ("old Tus-Resumable", "PATCH", location, dict(BODY, **{"Tus-Resumable": "0.2.2", "Upload-Offset": "5"}),
             b"f", 412),
            ("offset behind", "PATCH", location, dict(BODY, **{"Upload-Offset": "4"}), b"f", 409),
            ("offset ahead", "PATCH", location, dict(BODY, **{"Upload-Offset": "6"}), b"f", 409),
            ("no offset", "PATCH", location, dict(BODY), b"f", 400),
            ("wrong type", "PATCH", location, {"Content-Type": "application/octet-stream", "Upload-Offset": "5"},
             b"f", 415),
            ("past the length", "PATCH", location, dict(BODY, **{"Upload-Offset": "5"}), b"123456", 413),
            ("checksum mismatch", "PATCH", location,
             dict(BODY, **{"Upload-Offset": "5", "Upload-Checksum": sha1(b"other")}), b"fgh", 460),
            ("unknown algorithm", "PATCH", location,
             dict(BODY, **{"Upload-Offset": "5", "Upload-Checksum": "md4 AAAA"}), b"fgh", 400),
            ("unknown id", "HEAD", "/tus/" + "0" * 32, {}, b"", 404),
            ("malformed id", "PATCH", "/tus/xyz", dict(BODY, **{"Upload-Offset": "0"}), b"f", 404),
            ("length over the limit", "POST", "/tus/",
             {"Upload-Length": too_large, "Upload-Metadata": metadata(filename="big")}, b"", 413),
            ("no filename", "POST", "/tus/", {"Upload-Length": "3", "Upload-Metadata": metadata(folder="x")}, b"", 400),
            ("empty filename", "POST", "/tus/", {"Upload-Length": "3", "Upload-Metadata": "filename"}, b"", 400),
            ("no length", "POST", "/tus/", {"Upload-Metadata": metadata(filename="a")}, b"", 400),
            ("malformed metadata", "POST", "/tus/", {"Upload-Length": "3", "Upload-Metadata": "filename !!"}, b"",
             400),
        ]
        for name, method, target, headers, body, status in rows:
            with self.subTest(name):
                h = dict(TUS)
                h.update(headers)
                h = {k: v for k, v in h.items() if v is not None}
                if method != "HEAD":
                    h["Content-Length"] = str(len(body))
                r = self.server.request(method, target, h, body)
                self.assertEqual(r.status, status, r.text)
                self.assertEqual(r.header("Tus-Resumable"), "1.0.0")
                if status == 412:
                    self.assertEqual(r.header("Tus-Version"), "1.0.0")
                if status == 409:
                    self.assertEqual(r.header("Upload-Offset"), "5")
                self.assertEqual(self.offset(location), 5)
        # The checksum that matches appends; then the upload finishes whole.
        r = self.patch(location, 5, b"fgh", {"Upload-Checksum": sha1(b"fgh")})
        self.assertEqual((r.status, r.header("Upload-Offset")), (204, "8"))
        self.assertEqual(self.patch(location, 8, b"ij").status, 204)
        self.assertEqual(self.stored("a.txt"), b"abcdefghij")

    def test_download_only_refuses_creation(self):
        self.server.cleanup()
        self.server = Server({"DOWNLOAD_ONLY_MODE": "true"}).start()
        r = self.tus("POST", "/tus/", {"Upload-Length": "3", "Upload-Metadata": metadata(filename="a")})
        self.assertEqual(r.status, 503)


class Expiry(TusServer):
    def setUp(self):
        self.server = Server(self.config, binary=SHORT_BIN)

    def test_clean_up_removes_expired_uploads_only(self):
        self.server.start()
        kept = self.create(10, name="kept.txt")
        expired = self.create(10, name="old.txt")
        self.assertEqual(self.patch(expired, 0, b"abc").status, 204)
        state = self.server.path("uploads", "resumable", expired.rsplit("/", 1)[1] + ".state")
        with open(state) as f:
            text = f.read()
        with open(state, "w") as f:
            f.write(re.sub(r"(?m)^expires \d+$", "expires 1000", text))
        record = self.server.wait_log("Removed expired upload")
        self.assertTrue(record["file"].endswith(expired.rsplit("/", 1)[1] + ".data"), record)
        self.assertEqual(self.tus("HEAD", expired).status, 404)
        self.assertEqual(self.offset(kept), 0)
        self.assertEqual(self.state_area(), sorted(kept.rsplit("/", 1)[1] + e for e in (".data", ".state")))


class CutRequests(TusServer):
    """A PATCH cut by the idle time-out or by an orderly stop keeps every
    byte it carried (short time-outs: idle 2 s, stop grace 4 s)."""

    def setUp(self):
        self.server = Server(self.config, binary=SHORT_BIN).start()

    def stalled_patch(self, location, data, send):
        h = dict(TUS, **BODY)
        h.update({"Upload-Offset": "0", "Content-Length": str(len(data))})
        s = self.server.connect()
        s.sendall(build_request("PATCH", location, h))
        s.sendall(data[:send])
        return s

    def test_idle_time_out_keeps_the_bytes(self):
        data = os.urandom(300_000)
        location = self.create(len(data))
        with self.stalled_patch(location, data, 123_456):
            time.sleep(3.5)
        self.assertEqual(self.offset(location), 123_456)
        self.assertEqual(self.patch(location, 123_456, data[123_456:]).status, 204)
        self.assertEqual(self.stored("a.txt"), data)

    def test_orderly_stop_keeps_the_bytes(self):
        data = os.urandom(300_000)
        location = self.create(len(data))
        with self.stalled_patch(location, data, 77_777):
            time.sleep(0.3)
            self.server.proc.send_signal(PLATFORM.stop_signal)
            self.assertEqual(self.server.wait_exit(), 0)
        self.server.stop()
        self.server.start()
        self.assertEqual(self.offset(location), 77_777)
        self.assertEqual(self.patch(location, 77_777, data[77_777:]).status, 204)
        self.assertEqual(self.stored("a.txt"), data)

    def test_chunked_body_past_the_length_appends_nothing(self):
        location = self.create(10)
        h = dict(TUS, **BODY)
        h.update({"Upload-Offset": "0", "Transfer-Encoding": "chunked"})
        body = b"6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n"
        r = self.server.request("PATCH", location, h, body)
        self.assertEqual(r.status, 413)
        self.assertEqual(self.offset(location), 0)


class Resume(TusServer):
    def cut_patch(self, location, offset, data, send):
        """Sends a PATCH that announces data but carries only its first send
        bytes, then drops the connection."""
        h = dict(TUS, **BODY)
        h.update({"Upload-Offset": str(offset), "Content-Length": str(len(data))})
        with self.server.connect() as s:
            s.sendall(build_request("PATCH", location, h))
            s.sendall(data[:send])
            time.sleep(0.5)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")

    def wait_offset(self, location, at_least):
        deadline = time.time() + 10
        while time.time() < deadline:
            r = self.tus("HEAD", location)
            if r.status == 200 and int(r.header("Upload-Offset")) >= at_least:
                return int(r.header("Upload-Offset"))
            time.sleep(0.1)
        self.fail("offset stayed below %d" % at_least)

    def test_cut_connection_keeps_what_arrived(self):
        data = os.urandom(600_000)
        location = self.create(len(data))
        self.cut_patch(location, 0, data, 400_000)
        offset = self.wait_offset(location, 1)
        self.assertLessEqual(offset, 400_000)
        self.assertEqual(self.patch(location, offset, data[offset:]).status, 204)
        self.assertEqual(self.stored("a.txt"), data)

    def test_restart_in_between(self):
        data = os.urandom(500_000)
        location = self.create(len(data), name="r.bin")
        self.assertEqual(self.patch(location, 0, data[:200_000]).status, 204)
        self.server.stop()
        self.server.start()
        self.assertEqual(self.offset(location), 200_000)
        self.assertEqual(self.patch(location, 200_000, data[200_000:]).status, 204)
        self.assertEqual(self.stored("r.bin"), data)
        self.assertEqual(self.state_area(), [])

    def test_killed_during_a_patch(self):
        data = os.urandom(2_000_000)
        location = self.create(len(data), name="k.bin")
        h = dict(TUS, **BODY)
        h.update({"Upload-Offset": "0", "Content-Length": str(len(data))})
        with self.server.connect() as s:
            s.sendall(build_request("PATCH", location, h))
            s.sendall(data[:1_000_000])
            time.sleep(0.5)
            self.server.stop()
        self.server.start()
        offset = self.offset(location)
        self.assertLessEqual(offset, 1_000_000)
        # What the record counts is on disk.
        name = location.rsplit("/", 1)[1] + ".data"
        self.assertGreaterEqual(os.path.getsize(self.server.path("uploads", "resumable", name)), offset)
        self.assertEqual(self.patch(location, offset, data[offset:]).status, 204)
        self.assertEqual(self.stored("k.bin"), data)

    def test_concurrent_patches_never_interleave(self):
        size = 4_000_000
        location = self.create(size)
        first, second = b"A" * size, b"B" * size
        h = dict(TUS, **BODY)
        h.update({"Upload-Offset": "0", "Content-Length": str(size)})
        # The first request holds the upload while its body trickles in.
        slow = self.server.connect()
        slow.sendall(build_request("PATCH", location, h))
        slow.sendall(first[:1000])
        time.sleep(0.3)
        r = self.patch(location, 0, second)
        self.assertIn(r.status, (409, 423))
        slow.sendall(first[1000:])
        reply, _ = read_reply(slow)
        slow.close()
        self.assertEqual(reply.status, 204, reply.text)
        self.assertEqual(self.stored("a.txt"), first)


CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tus_client.js")
CLIENT_LIBRARY = os.path.join(os.path.dirname(CLIENT), "..", "..", "web", "node_modules", "tus-js-client")


class RealClient(TusServer):
    config = {"LOG_LEVEL": "info"}

    def test_client_resumes_across_a_killed_server(self):
        if not shutil.which("node") or not os.path.isdir(CLIENT_LIBRARY):
            self.skipTest("needs node and tus-js-client in web/node_modules (npm ci in web/)")
        data = os.urandom(64 << 20)
        source = self.server.path("source.bin")
        with open(source, "wb") as f:
            f.write(data)
        endpoint = "http://127.0.0.1:%d/tus/" % self.server.port
        # 1 MiB chunks, a tenth of a second apart: the kill lands mid-upload.
        client = subprocess.Popen(["node", CLIENT, endpoint, source, str(1 << 20), "100"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.time() + 30
            while time.time() < deadline:
                states = [n for n in self.state_area() if n.endswith(".state")]
                if states:
                    with open(self.server.path("uploads", "resumable", states[0])) as f:
                        if int(re.search(r"(?m)^offset (\d+)$", f.read()).group(1)) >= 16 << 20:
                            break
                time.sleep(0.05)
            else:
                self.fail("the upload did not get going")
            self.server.stop()
            time.sleep(0.5)
            self.server.start()
            out, err = client.communicate(timeout=120)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        result = json.loads(out.decode().strip().splitlines()[-1])
        self.assertTrue(result["ok"], (result, err))
        self.assertEqual(self.stored("source.bin"), data)
        self.assertLess(result["sent"], 1.5 * len(data))
        self.assertEqual(self.state_area(), [])


HAPROXY_CONFIG = """global
    maxconn 200
defaults
    mode http
    timeout connect 2s
    timeout client 30s
    timeout server 30s
    retries 3
    option redispatch
frontend uploads
    bind 127.0.0.1:%(front)d
    default_backend instances
backend instances
    balance roundrobin
    server first 127.0.0.1:%(first)d check inter 200 fall 1 rise 1
    server second 127.0.0.1:%(second)d check inter 200 fall 1 rise 1
"""


class SharedFolder(unittest.TestCase):
    """Two instances over one upload folder behind HAProxy (round robin, no
    stickiness): an upload begun through one goes on through the other when
    the first is killed."""

    def setUp(self):
        haproxy = shutil.which("haproxy") or ("/usr/sbin/haproxy" if os.path.exists("/usr/sbin/haproxy") else None)
        if not haproxy or not shutil.which("node") or not os.path.isdir(CLIENT_LIBRARY):
            self.skipTest("needs haproxy, node and tus-js-client in web/node_modules")
        self.first = Server({"LOG_LEVEL": "info"})
        self.second = Server({"LOG_LEVEL": "info"})
        os.makedirs(self.first.path("uploads"))
        os.symlink(self.first.path("uploads"), self.second.path("uploads"))
        self.first.start()
        self.second.start()
        self.front = free_port()
        config = self.first.write_file("haproxy.cfg", HAPROXY_CONFIG % {
            "front": self.front, "first": self.first.port, "second": self.second.port})
        self.proxy = subprocess.Popen([haproxy, "-f", config, "-db"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.front), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    def tearDown(self):
        self.proxy.kill()
        self.proxy.wait()
        self.second.cleanup()
        self.first.cleanup()

    def test_upload_goes_on_through_the_other_instance(self):
        data = os.urandom(24 << 20)
        source = self.first.path("shared.bin")
        with open(source, "wb") as f:
            f.write(data)
        state_area = self.first.path("uploads", "resumable")
        client = subprocess.Popen(["node", CLIENT, "http://127.0.0.1:%d/tus/" % self.front, source, str(1 << 20),
                                   "100"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.time() + 30
            while time.time() < deadline:
                states = [n for n in os.listdir(state_area) if n.endswith(".state")] \
                    if os.path.isdir(state_area) else []
                if states:
                    with open(os.path.join(state_area, states[0])) as f:
                        if int(re.search(r"(?m)^offset (\d+)$", f.read()).group(1)) >= 6 << 20:
                            break
                time.sleep(0.05)
            else:
                self.fail("the upload did not get going")
            self.first.stop()
            out, err = client.communicate(timeout=120)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        result = json.loads(out.decode().strip().splitlines()[-1])
        self.assertTrue(result["ok"], (result, err))
        files = self.second.user_files()
        self.assertEqual(len(files), 1, files)
        self.assertRegex(files[0], r"^shared\.bin_%s$" % UUID)
        with open(self.second.path("uploads", "public", files[0]), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertLess(result["sent"], 1.5 * len(data))
        self.assertEqual(os.listdir(state_area), [])


if __name__ == "__main__":
    unittest.main()
