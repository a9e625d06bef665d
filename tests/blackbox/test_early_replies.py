"""A request answered without reading its body: the reply goes out at once
and the connection closes, lingering so that a client still sending its
body gets the reply instead of a reset. A client that waits for
"100 Continue" never gets it, and never waits for it in vain."""

import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from harness import ServerTest, Server, read_reply

BODY = 8 * 1024 * 1024  # far more than a reply can wait behind


def head(method, target, length, expect=False, ctype="application/octet-stream"):
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1", "Content-Type: " + ctype,
             "Content-Length: %d" % length]
    if expect:
        lines.append("Expect: 100-continue")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_to_close(s, timeout=15):
    s.settimeout(timeout)
    rest = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return rest
        rest += chunk


class EarlyReplies(unittest.TestCase):
    # (name, config, method, target, content type, status)
    ROWS = [
        ("upload in download-only mode", {"DOWNLOAD_ONLY_MODE": "true"}, "POST", "/upload",
         "multipart/form-data; boundary=x", 503),
        ("upload that is not multipart", {}, "POST", "/upload", "text/plain", 400),
        ("method without a route", {}, "PUT", "/upload", "application/octet-stream", 405),
    ]

    def setUp(self):
        self.servers = {}

    def tearDown(self):
        for server in self.servers.values():
            server.cleanup()

    def server(self, config):
        key = tuple(sorted(config.items()))
        if key not in self.servers:
            self.servers[key] = Server(config).start()
        return self.servers[key]

    def test_client_waiting_for_continue_gets_the_reply_at_once(self):
        for name, config, method, target, ctype, status in self.ROWS:
            with self.subTest(name):
                server = self.server(config)
                with server.connect(timeout=10) as s:
                    # Only the head: the client holds its body back until it hears "100 Continue".
                    s.sendall(head(method, target, BODY, expect=True, ctype=ctype))
                    reply, rest = read_reply(s)
                    self.assertEqual(reply.status, status)
                    self.assertEqual(reply.header("Connection"), "close")
                    self.assertEqual(rest + read_to_close(s), b"")

    def test_declared_body_over_the_drain_gets_the_reply_first(self):
        for name, config, method, target, ctype, status in self.ROWS:
            with self.subTest(name):
                server = self.server(config)
                with server.connect(timeout=10) as s:
                    # A part of the body, then nothing: the reply must not wait for the rest.
                    s.sendall(head(method, target, BODY, ctype=ctype) + b"x" * 65536)
                    reply, _ = read_reply(s)
                    self.assertEqual(reply.status, status)
                    self.assertEqual(reply.header("Connection"), "close")

    def test_client_sending_its_whole_body_still_reads_the_reply(self):
        for name, config, method, target, ctype, status in self.ROWS:
            for expect in (False, True):
                with self.subTest(name, expect=expect):
                    server = self.server(config)
                    with server.connect(timeout=20) as s:
                        s.sendall(head(method, target, BODY, expect=expect, ctype=ctype))

                        def send_body():
                            try:
                                s.sendall(b"y" * BODY)
                            except OSError:
                                pass  # the server closed once the reply was out

                        sender = threading.Thread(target=send_body)
                        sender.start()
                        reply, _ = read_reply(s)
                        sender.join(timeout=30)
                        self.assertEqual(reply.status, status)
                        self.assertTrue(reply.body)

    def test_curl_gets_the_refusal_not_a_reset(self):
        if shutil.which("curl") is None:
            self.skipTest("curl is not installed")
        server = self.server({"DOWNLOAD_ONLY_MODE": "true"})
        with tempfile.NamedTemporaryFile() as body:
            body.write(os.urandom(BODY))
            body.flush()
            # curl asks for "100 Continue" before a body this large.
            done = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-F",
                                   "files=@%s" % body.name, "http://127.0.0.1:%d/upload" % server.port],
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "503")


class SmallBodies(ServerTest):
    def test_small_unread_body_is_drained_and_the_connection_kept(self):
        with self.server.connect(timeout=10) as s:
            s.sendall(head("PUT", "/upload", 1000) + b"z" * 1000)
            reply, rest = read_reply(s)
            self.assertEqual(reply.status, 405)
            self.assertIsNone(reply.header("Connection"))
            s.sendall(b"GET /files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            second, _ = read_reply(s)
            self.assertEqual(second.status, 200)


if __name__ == "__main__":
    unittest.main()
