"""Routing as clients see it: clean-path and subtree redirects (a PUT to an
unclean path is refused instead), 405 with "Allow", HEAD, and the limits of
the request head."""

import socket
import time
import unittest

from harness import ServerTest, build_request, read_reply


class Routing(ServerTest):
    def test_redirects(self):
        cases = [
            ("dot-dot segment", "/x/../files", "/files"),
            ("repeated slashes keep the query", "//files?folder=a", "/files?folder=a"),
            ("dot segment", "/./download?file=x", "/download?file=x"),
            ("assets without slash", "/assets", "/assets/"),
            ("assets without slash keeps query", "/assets?x=1", "/assets/?x=1"),
        ]
        for name, target, location in cases:
            with self.subTest(name):
                r = self.server.get(target)
                self.assertEqual(r.status, 301)
                self.assertEqual(r.header("Location"), location)
                self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
                self.assertEqual(r.text, '<a href="%s">Moved Permanently</a>.\n\n' % location.replace("&", "&amp;"))

    def test_unclean_path_refuses_a_put(self):
        # A redirect would have the client send its body again elsewhere.
        for target in ("/x/../files", "//a.txt", "/./a.txt"):
            with self.subTest(target):
                r = self.server.request("PUT", target, body=b"data")
                self.assertEqual(r.status, 400)
                self.assertEqual(r.body, b"Bad Request\n")
        self.assertEqual(self.server.user_files(), [])

    def test_method_not_allowed(self):
        cases = [
            # Any path that no route claims takes a file by PUT.
            ("POST /", "POST", "/", "GET, HEAD, PUT"),
            ("DELETE elsewhere", "DELETE", "/some/file.txt", "GET, HEAD, PUT"),
            ("PUT /upload", "PUT", "/upload", "GET, HEAD, POST"),
            ("DELETE /files", "DELETE", "/files", "GET, HEAD"),
            ("POST asset", "POST", "/assets/style.css", "GET, HEAD"),
        ]
        for name, method, target, allow in cases:
            with self.subTest(name):
                r = self.server.request(method, target)
                self.assertEqual(r.status, 405)
                self.assertEqual(r.header("Allow"), allow)
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
                self.assertEqual(r.body, b"Method Not Allowed\n")

    def test_request_framing(self):
        # (name, raw request, status; every refusal closes the connection)
        cases = [
            ("HTTP/1.1 without Host", b"GET /files HTTP/1.1\r\n\r\n", 400),
            ("HTTP/1.1 with two Host headers", b"GET /files HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
            ("HTTP/1.0 without Host", b"GET /files HTTP/1.0\r\n\r\n", 200),
            ("absolute-form target", b"GET http://127.0.0.1/files?folder= HTTP/1.1\r\nHost: x\r\n\r\n", 200),
            ("absolute-form target of another scheme", b"GET ftp://h/files HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            ("bare CR in a header value", b"GET /files HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", 400),
            ("bare CR in the request line", b"GET /fi\rles HTTP/1.1\r\nHost: a\r\n\r\n", 400),
            ("NUL in a header value", b"GET /files HTTP/1.1\r\nHost: a\r\nX: a\x00b\r\n\r\n", 400),
            ("NUL in the request line", b"GET /files\x00 HTTP/1.1\r\nHost: a\r\n\r\n", 400),
            ("folded header line", b"GET /files HTTP/1.1\r\nHost: a\r\nX: a\r\n b\r\n\r\n", 400),
        ]
        for name, raw, status in cases:
            with self.subTest(name):
                with self.server.connect(timeout=10) as s:
                    s.sendall(raw)
                    reply, rest = read_reply(s)
                    self.assertEqual(reply.status, status)
                    if status == 400:
                        self.assertEqual(reply.header("Connection"), "close")
                        s.settimeout(10)
                        self.assertEqual(rest + s.recv(100), b"")

    def test_head_has_get_headers_and_no_body(self):
        for target in ("/files", "/nothing/here"):
            with self.subTest(target):
                get = self.server.get(target)
                with self.server.connect() as s:
                    s.sendall(build_request("HEAD", target))
                    head, rest = read_reply(s, head_only=True)
                    s.settimeout(0.5)
                    try:
                        extra = s.recv(100)
                    except socket.timeout:
                        extra = b""
                self.assertEqual(head.status, get.status)
                self.assertEqual(head.header("Content-Type"), get.header("Content-Type"))
                self.assertEqual(head.header("Content-Length"), str(len(get.body)))
                self.assertEqual(rest + extra, b"")

    def test_unrouted_paths_get_the_not_found_page(self):
        for target in ("/nothing/here", "/upload", "/files/"):
            with self.subTest(target):
                r = self.server.get(target)
                self.assertEqual(r.status, 404)
                self.assertIn("Site not found", r.text)

    def test_keep_alive_serves_several_requests(self):
        with self.server.connect() as s:
            s.sendall(build_request("GET", "/files") + build_request("GET", "/nope"))
            first, rest = read_reply(s)
            self.assertEqual(first.status, 200)
            buf = rest
            while b"\r\n\r\n" not in buf:
                buf += s.recv(65536)

    def test_http10_closes_after_reply(self):
        with self.server.connect() as s:
            s.sendall(b"GET /files HTTP/1.0\r\n\r\n")
            r, _ = read_reply(s)
            self.assertEqual(r.status, 200)
            self.assertTrue(r.raw_head.startswith(b"HTTP/1.0 200 OK"))
            self.assertEqual(s.recv(10), b"")

    def test_oversized_head_gets_431(self):
        r = self.server.get("/files", {"X-Big": "a" * 100000})
        self.assertEqual(r.status, 431)

    def test_malformed_request_gets_400_and_server_keeps_serving(self):
        with self.server.connect() as s:
            s.sendall(b"GARBAGE\r\n\r\n")
            r, _ = read_reply(s)
            self.assertEqual(r.status, 400)
        self.assertEqual(self.server.get("/files").status, 200)


if __name__ == "__main__":
    unittest.main()
