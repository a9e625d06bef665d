"""Passwords: which routes ask for which password under each setting, the
answer a client without it gets, wrong guesses logged and slowed per address,
and the warning at start when passwords would cross the network readable."""

import base64
import time
import unittest

from harness import Server

UUID = "0f8fad5b-d9cb-469f-a165-70867728950e"
STORED = "notes.txt_" + UUID

UPLOAD_REALM = 'Basic realm="sendarbor upload", charset="UTF-8"'
READ_REALM = 'Basic realm="sendarbor", charset="UTF-8"'


def basic(password, user="anyone"):
    token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    return {"Authorization": "Basic " + token}


class Passwords(unittest.TestCase):
    def serve(self, settings):
        server = Server(settings)
        self.addCleanup(server.cleanup)
        server.write_file("uploads/public/docs/" + STORED, "stored notes")
        server.start()
        return server

    def call(self, server, route, headers):
        headers = dict(headers, Connection="close")  # the zip's length is known only at its end
        if route == "upload":
            return server.upload([("sent.txt", b"sent bytes")], headers)
        target = {
            "page": "/",
            "files": "/files?folder=docs",
            "file": "/file?folder=docs&file=" + STORED,
            "download": "/download?folder=docs&file=" + STORED,
            "zip": "/zip?folder=docs",
            "qrcode": "/qrcode?text=hello",
            "asset": "/assets/style.css",
        }[route]
        return server.get(target, headers)

    def test_routes_by_setting_and_credentials(self):
        # Per setting: (route, credentials, expected status, realm of a refusal).
        # "up" and "down" stand for the two configured passwords.
        routes = ("page", "upload", "files", "file", "download", "zip", "qrcode", "asset")
        cases = [
            ("upload password only", {"UPLOAD_PASSWORD": "up-secret"}, {
                None: {"page": UPLOAD_REALM, "upload": UPLOAD_REALM},
                "up": {},
                "down": {"page": UPLOAD_REALM, "upload": UPLOAD_REALM},
            }),
            ("download password only", {"DOWNLOAD_PASSWORD": "down-secret"}, {
                None: {r: READ_REALM for r in routes if r != "asset"},
                "down": {},
            }),
            ("both", {"UPLOAD_PASSWORD": "up-secret", "DOWNLOAD_PASSWORD": "down-secret"}, {
                None: dict({r: READ_REALM for r in routes if r != "asset"}, page=UPLOAD_REALM, upload=UPLOAD_REALM),
                "up": {r: READ_REALM for r in routes if r not in ("asset", "page", "upload")},
                "down": {"page": UPLOAD_REALM, "upload": UPLOAD_REALM},
            }),
            ("none", {}, {None: {}}),
        ]
        passwords = {"up": "up-secret", "down": "down-secret"}
        for name, settings, by_credentials in cases:
            server = self.serve(settings)
            for who, refused in by_credentials.items():
                headers = basic(passwords[who]) if who else {}
                for route in routes:
                    with self.subTest(setting=name, credentials=who, route=route):
                        r = self.call(server, route, headers)
                        if route in refused:
                            self.assertEqual(r.status, 401)
                            self.assertEqual(r.header("WWW-Authenticate"), refused[route])
                        else:
                            self.assertEqual(r.status, 200, r.body[:200])
            server.cleanup()

    def test_malformed_credentials_are_refused(self):
        server = self.serve({"UPLOAD_PASSWORD": "up-secret"})
        for value in ("Basic", "Basic !!!!", "Bearer up-secret", "Basic " + base64.b64encode(b"no colon").decode(),
                      "Basic " + base64.b64encode(b"user:up-secret").decode()[:-1]):
            with self.subTest(authorization=value):
                r = server.upload([("a.txt", b"x")], {"Authorization": value})
                self.assertEqual(r.status, 401)
        # Any user name, and a password holding a colon, are fine.
        server2 = self.serve({"UPLOAD_PASSWORD": "a:b"})
        self.assertEqual(server2.upload([("a.txt", b"x")], basic("a:b", user="")).status, 200)
        self.assertEqual(len(server.user_files()), 1)

    def test_wrong_passwords_are_logged_and_slowed(self):
        server = self.serve({"UPLOAD_PASSWORD": "up-secret", "LOG_LEVEL": "info"})
        took = []
        for _ in range(8):
            started = time.monotonic()
            r = server.upload([("a.txt", b"x")], basic("guess"))
            took.append(time.monotonic() - started)
            self.assertEqual(r.status, 401)
        record = server.wait_log("Wrong password")
        self.assertEqual(record.get("realm"), "sendarbor upload")
        self.assertIn("127.0.0.1", record.get("ip", ""))
        # The first few mistakes cost nothing; after them each answer waits longer.
        self.assertLess(max(took[:4]), 0.2)
        self.assertGreater(took[-1], 0.4)
        self.assertGreater(took[-1], took[-2])
        # The right password is still answered, and nothing was stored by the guesses.
        self.assertEqual(server.upload([("a.txt", b"x")], basic("up-secret")).status, 200)
        self.assertEqual(len(server.user_files()), 2)

    def test_start_warns_about_plain_http(self):
        for settings, warned in (({"UPLOAD_PASSWORD": "p"}, True), ({"DOWNLOAD_PASSWORD": "p"}, True), ({}, False)):
            with self.subTest(settings=settings):
                server = self.serve(settings)
                lines = server.out().splitlines()
                warning = [line for line in lines[:3] if "WARN" in line and "readable" in line]
                self.assertEqual(bool(warning), warned, lines[:3])
                server.cleanup()


if __name__ == "__main__":
    unittest.main()
