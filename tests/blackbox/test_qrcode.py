"""The QR code of a link, as an SVG image: turned into a PNG by rsvg-convert
and read back by zbarimg."""

import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import ServerTest


class QrCode(ServerTest):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="sendarbor-qr-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        super().tearDown()

    def decode(self, svg):
        """The bytes that zbarimg reads from the image."""
        src = os.path.join(self.scratch, "code.svg")
        png = os.path.join(self.scratch, "code.png")
        with open(src, "wb") as f:
            f.write(svg)
        subprocess.run(["rsvg-convert", "-o", png, src], check=True, timeout=60)
        r = subprocess.run(["zbarimg", "-q", "--raw", "-Sbinary", png], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, "no code found: %r" % r.stderr)
        return r.stdout[:-1] if r.stdout.endswith(b"\n") else r.stdout

    def test_code_reads_back_as_the_text(self):
        texts = [
            ("a file page address",
             "http://192.168.1.20:5050/file?folder=a%2Fb&file=report.pdf_0f8fad5b-d9cb-469f-a165-70867728950e"),
            ("non-ASCII text", "http://host/file?file=Grüße日本.txt"),
            ("spaces, plus and ampersand", "a b+c&d=e"),
            ("the longest text allowed", "https://example.test/" + "x" * (2048 - 21)),
        ]
        for name, text in texts:
            with self.subTest(name):
                r = self.server.get("/qrcode?text=" + urllib.parse.quote(text, safe=""))
                self.assertEqual(r.status, 200, r.text)
                self.assertEqual(r.header("Content-Type"), "image/svg+xml")
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
                self.assertTrue(r.body.startswith(b"<svg xmlns=\"http://www.w3.org/2000/svg\""))
                self.assertEqual(self.decode(r.body), text.encode())

    def test_bad_text_gets_a_plain_400(self):
        cases = [
            ("no text parameter", "/qrcode", "Missing text for the QR code"),
            ("empty text", "/qrcode?text=", "Missing text for the QR code"),
            ("one byte too long", "/qrcode?text=" + "x" * 2049, "Text for the QR code is longer than 2048 bytes"),
            ("too long once decoded", "/qrcode?text=" + "%C3%BC" * 1025,
             "Text for the QR code is longer than 2048 bytes"),
        ]
        for name, target, message in cases:
            with self.subTest(name):
                r = self.server.get(target)
                self.assertEqual(r.status, 400)
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.text, message + "\n")

    def test_head_gets_the_headers(self):
        r = self.server.request("HEAD", "/qrcode?text=hello")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "image/svg+xml")
        self.assertGreater(int(r.header("Content-Length")), 0)


if __name__ == "__main__":
    unittest.main()
