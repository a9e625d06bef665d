"""HTTPS built in: real clients (curl) over TLS 1.2 and 1.3, the certificate
read again when it changes on disk without cutting a download in progress,
every start-up refusal, and the plain-HTTP port that sends clients on."""

import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import zipfile

from harness import PLATFORM, Server
from tls_support import TestAuthority, have_openssl

STORED = "big.bin_0f8fad5b-d9cb-469f-a165-70867728950e"


def needs_tools(test):
    PLATFORM.skip_unless(test, "tls")
    if not have_openssl() or shutil.which("curl") is None:
        test.skipTest("TLS tests need the openssl and curl commands")


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="sendarbor-tls-")
        if not have_openssl():
            return
        cls.ca = TestAuthority(os.path.join(cls.scratch, "ca"))
        cls.chain, cls.key = cls.ca.issue("server")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        needs_tools(self)
        self.server = Server({"TLS_CERT": self.chain, "TLS_KEY": self.key, "LOG_LEVEL": "info"})
        self.addCleanup(self.server.cleanup)
        self.data = os.urandom(3_000_000)
        self.server.write_file("uploads/public/big/" + STORED, self.data)
        self.server.start()
        self.base = "https://127.0.0.1:%d" % self.server.port

    def curl(self, *args, tls="1.3"):
        out = os.path.join(self.server.dir, ".curl-out")
        done = subprocess.run(["curl", "-sS", "--cacert", self.ca.cert, "--tlsv" + tls, "--tls-max", tls,
                               "-o", out, "-w", "%{http_code}", *args], capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out, "rb") as f:
            return int(done.stdout), f.read()

    def test_clients_over_tls_12_and_13(self):
        upload = os.path.join(self.server.dir, ".upload.bin")
        with open(upload, "wb") as f:
            f.write(b"sent over TLS " * 10000)
        for version in ("1.2", "1.3"):
            with self.subTest(tls=version):
                status, body = self.curl(self.base + "/download?folder=big&file=" + STORED, tls=version)
                self.assertEqual((status, body), (200, self.data))
                status, body = self.curl("-r", "1000-1999", self.base + "/download?folder=big&file=" + STORED,
                                         tls=version)
                self.assertEqual((status, body), (206, self.data[1000:2000]))
                status, _ = self.curl("-F", "files=@%s;filename=tls%s/up.bin" % (upload, version),
                                      self.base + "/upload", tls=version)
                self.assertEqual(status, 200)
                status, page = self.curl(self.base + "/files?folder=tls" + version, tls=version)
                self.assertEqual(status, 200)
                self.assertIn(b"up.bin_", page)
                status, body = self.curl(self.base + "/zip?folder=big", tls=version)
                self.assertEqual(status, 200)
                with zipfile.ZipFile(os.path.join(self.server.dir, ".curl-out")) as z:
                    self.assertEqual(z.read("big.bin"), self.data)

    def test_certificate_replaced_on_disk_reaches_the_next_connection(self):
        context = ssl.create_default_context(cafile=self.ca.cert)

        def serial():
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as raw:
                with context.wrap_socket(raw, server_hostname="localhost") as tls:
                    return tls.getpeercert()["serialNumber"]

        first = serial()
        # A download in progress, its reader slow: it began with the old certificate.
        raw = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        tls = context.wrap_socket(raw, server_hostname="localhost")
        tls.sendall(b"GET /download?folder=big&file=%s HTTP/1.1\r\nHost: localhost\r\n\r\n" % STORED.encode())
        got = tls.recv(65536)
        # certbot's way: new files written over the old ones, in place.
        chain, key = self.ca.issue("renewed")
        shutil.copyfile(key, self.key)
        shutil.copyfile(chain, self.chain)
        deadline = time.time() + 20
        while serial() == first and time.time() < deadline:
            time.sleep(0.5)
        self.assertNotEqual(serial(), first, "the new certificate never reached a new connection")
        self.server.wait_log("TLS certificate loaded")
        # The download that began before goes on to its end.
        while got.count(b"\r\n\r\n") == 0 or len(got) < len(self.data):
            chunk = tls.recv(65536)
            if not chunk:
                break
            got += chunk
        tls.close()
        self.assertTrue(got.endswith(self.data))

    def test_plain_http_on_the_tls_port_is_not_served(self):
        with self.server.connect(timeout=10) as s:
            s.sendall(b"GET /files HTTP/1.1\r\nHost: x\r\n\r\n")
            s.settimeout(10)
            try:
                answer = s.recv(4096)
            except ConnectionResetError:
                answer = b""
            self.assertNotIn(b"HTTP/1.1", answer)


class RedirectPort(unittest.TestCase):
    def test_plain_http_is_sent_on_to_https(self):
        needs_tools(self)
        scratch = tempfile.mkdtemp(prefix="sendarbor-tls-")
        self.addCleanup(shutil.rmtree, scratch, True)
        chain, key = TestAuthority(scratch).issue("server")
        redirect = socket.socket()
        redirect.bind(("127.0.0.1", 0))
        redirect_port = redirect.getsockname()[1]
        redirect.close()
        server = Server({"TLS_CERT": chain, "TLS_KEY": key, "HTTP_REDIRECT_PORT": str(redirect_port)}).start()
        self.addCleanup(server.cleanup)
        cases = [
            ("a path and query", "/files?folder=a%20b", "https://127.0.0.1:%d/files?folder=a%%20b" % server.port),
            ("a POST", "/upload", "https://127.0.0.1:%d/upload" % server.port),
        ]
        for name, target, location in cases:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", redirect_port), timeout=10) as s:
                    method = "POST" if "upload" in target else "GET"
                    s.sendall(("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 0\r\n\r\n"
                               % (method, target, redirect_port)).encode())
                    head = s.recv(4096).decode("latin-1")
                self.assertTrue(head.startswith("HTTP/1.1 308 "), head)
                self.assertIn("\r\nLocation: %s\r\n" % location, head)


class StartRefusals(unittest.TestCase):
    """Settings that cannot serve TLS stop the program at start with a line
    that says what is wrong, and exit status 1."""

    def test_refusals(self):
        needs_tools(self)
        scratch = tempfile.mkdtemp(prefix="sendarbor-tls-")
        self.addCleanup(shutil.rmtree, scratch, True)
        ca = TestAuthority(scratch)
        chain, key = ca.issue("server")
        _, other_key = ca.issue("other")
        garbage = os.path.join(scratch, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("not a certificate\n")
        rows = [
            ("certificate without key", {"TLS_CERT": chain}, "TLS_CERT is set without TLS_KEY"),
            ("key without certificate", {"TLS_KEY": key}, "TLS_KEY is set without TLS_CERT"),
            ("certificate file missing", {"TLS_CERT": chain + ".gone", "TLS_KEY": key}, chain + ".gone"),
            ("certificate file unreadable", {"TLS_CERT": garbage, "TLS_KEY": key}, garbage),
            ("key file unreadable", {"TLS_CERT": chain, "TLS_KEY": garbage}, garbage),
            ("key of another certificate", {"TLS_CERT": chain, "TLS_KEY": other_key},
             "does not belong to the certificate"),
            ("redirect port without TLS", {"HTTP_REDIRECT_PORT": "8080"}, "HTTP_REDIRECT_PORT needs TLS"),
        ]
        for name, config, says in rows:
            with self.subTest(name):
                server = Server(config)
                try:
                    server.start(wait=False)
                    self.assertEqual(server.wait_exit(), 1)
                    self.assertIn(says, server.err())
                    self.assertFalse(os.path.exists(server.path("uploads")) and server.out().strip(),
                                     "nothing is served: %r" % server.out())
                finally:
                    server.cleanup()


if __name__ == "__main__":
    unittest.main()
