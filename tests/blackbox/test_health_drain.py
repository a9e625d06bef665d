"""The health check a load balancer asks (GET /healthz) and the drain before
an orderly stop (DRAIN_SECONDS), on a plain folder: 200 "ok" while the user
folder answers, 503 with the reason when it does not and from the stop
signal on, nothing logged for it; during a drain every other request is
served as before, on old and new connections, and the stop follows after
the drain, or at once on a second signal; without a drain the stop is
today's."""

import os
import shutil
import socket
import time
import unittest
from datetime import datetime

from harness import PLATFORM, Server, build_request, multipart_body
from hostile_support import ReplyReader, wait_until, walk_files

DRAIN = 3


def closed_by_server(sock):
    sock.settimeout(5)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def log_time(record):
    """The record's time as seconds (its fraction cut to microseconds)."""
    stamp = record["time"].rstrip("Z")
    if "." in stamp:
        whole, fraction = stamp.split(".")
        stamp = whole + "." + fraction[:6]
    return datetime.fromisoformat(stamp).timestamp()


class HealthCheck(unittest.TestCase):

    def setUp(self):
        self.server = Server({"LOG_LEVEL": "info"}).start()
        self.addCleanup(self.server.cleanup)

    def test_answers_ok_while_the_user_folder_answers_and_logs_nothing(self):
        for method in ("GET", "HEAD"):
            with self.subTest(method=method):
                r = self.server.request(method, "/healthz")
                self.assertEqual(r.status, 200)
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("Cache-Control"), "no-store")
                self.assertEqual(r.header("Content-Length"), "2")
                self.assertEqual(r.body, b"ok" if method == "GET" else b"")
        for _ in range(20):
            self.assertEqual(self.server.get("/healthz").status, 200)
        # A request that logs, after them: lines are written in order, so
        # once its line is out, any line of the checks would be out too.
        self.assertEqual(self.server.get("/file?file=absent.txt").status, 404)
        self.server.wait_log("Not found")
        self.assertEqual([r["msg"] for r in self.server.log_records()], ["Not found"])
        self.assertEqual(self.server.user_files(), [], "the check wrote to the user folder")

    def test_user_folder_that_does_not_answer_gives_503_with_the_reason(self):
        public = self.server.path("uploads", "public")

        def gone():
            shutil.rmtree(public)

        def file_in_its_place():
            shutil.rmtree(public)
            with open(public, "wb") as f:
                f.write(b"not a folder")

        for name, breaks in (("removed", gone), ("a file in its place", file_in_its_place)):
            with self.subTest(name):
                breaks()
                r = self.server.get("/healthz")
                self.assertEqual(r.status, 503)
                self.assertTrue(r.text.startswith("User folder does not answer: "), r.text)
                self.assertIn(PLATFORM.path("uploads/public"), r.text)
                self.assertEqual(r.header("Cache-Control"), "no-store")
                # Each check looks afresh: mended, the folder answers again.
                if os.path.isfile(public):
                    os.remove(public)
                os.makedirs(public)
                self.assertEqual(self.server.get("/healthz").status, 200)
        self.assertEqual([r for r in self.server.log_records() if r["level"] == "ERROR"], [])


class Drain(unittest.TestCase):

    def start(self, drain):
        config = {"LOG_LEVEL": "info"}
        if drain is not None:
            config["DRAIN_SECONDS"] = drain
        self.server = Server(config).start()
        self.addCleanup(self.server.cleanup)
        return self.server

    def keep_alive(self):
        """A connection that has had one reply and stays open."""
        s = self.server.connect()
        self.addCleanup(s.close)
        reader = ReplyReader(s)
        s.sendall(build_request("GET", "/assets/style.css"))
        self.assertEqual(reader.read().status, 200)
        return s, reader

    def refuses_connections(self):
        try:
            socket.create_connection(("127.0.0.1", self.server.port), timeout=2).close()
        except ConnectionRefusedError:
            return True
        except OSError:
            return False
        return False

    def test_drain_serves_everything_but_the_health_check_then_stops(self):
        self.start(DRAIN)
        old, reader = self.keep_alive()
        signalled = time.time()
        self.server.proc.send_signal(PLATFORM.stop_signal)
        draining = self.server.wait_log("Draining server")
        self.assertEqual((draining["level"], draining["signal"], draining["seconds"]),
                         ("INFO", PLATFORM.stop_signal_name, str(DRAIN)))

        health = self.server.get("/healthz")
        self.assertEqual((health.status, health.text), (503, "Server is stopping\n"))
        # The connection from before the signal goes on as before.
        old.sendall(build_request("GET", "/"))
        page = reader.read()
        self.assertEqual(page.status, 200)
        self.assertIsNone(page.header("Connection"))
        # New connections are accepted and served, uploads included.
        data = os.urandom(200_000)
        body, ctype = multipart_body([("during drain.bin", data)])
        self.assertEqual(self.server.request("POST", "/upload", {"Content-Type": ctype}, body).status, 200)
        stored = walk_files(self.server.path("uploads", "public"))
        self.assertEqual(len(stored), 1, stored)
        self.assertEqual(self.server.get("/download?file=" + stored[0]).body, data)
        self.assertLess(time.time() - signalled, DRAIN - 0.5, "the checks took too long to show the drain")
        self.assertIsNone(self.server.proc.poll())

        # Then the orderly stop: listener closed, idle connections closed, exit 0.
        stopping = self.server.wait_log("Stopping server", timeout=DRAIN + 5)
        self.assertGreaterEqual(log_time(stopping) - log_time(draining), DRAIN - 0.05)
        self.assertLess(log_time(stopping) - log_time(draining), DRAIN + 1)
        self.assertEqual(self.server.wait_exit(timeout=10), 0)
        self.assertTrue(closed_by_server(old))
        self.assertTrue(self.refuses_connections())

    def test_second_signal_during_the_drain_stops_at_once(self):
        self.start(30)
        self.server.proc.send_signal(PLATFORM.stop_signal)
        self.server.wait_log("Draining server")
        self.assertEqual(self.server.get("/").status, 200)
        second = time.time()
        self.server.proc.send_signal(PLATFORM.stop_signal)
        self.server.wait_log("Stopping server", timeout=5)
        self.assertEqual(self.server.wait_exit(timeout=10), 0)
        self.assertLess(time.time() - second, 5)

    def test_without_a_drain_the_stop_begins_at_the_signal(self):
        # Unset, 0, and values that cannot be used (logged once, then no drain).
        rows = [(None, None), ("0", None), ("-1", "value -1 is out of the range 0 to 86400"),
                ("86401", "value 86401 is out of the range 0 to 86400"),
                ("soon", 'strconv.ParseInt: parsing "soon": invalid syntax')]
        for value, error in rows:
            with self.subTest(DRAIN_SECONDS=value):
                server = self.start(value)
                idle, _ = self.keep_alive()
                server.proc.send_signal(PLATFORM.stop_signal)
                server.wait_log("Stopping server")
                self.assertTrue(wait_until(self.refuses_connections, timeout=5))
                self.assertEqual(server.wait_exit(timeout=10), 0)
                self.assertTrue(closed_by_server(idle))
                records = server.log_records()
                self.assertNotIn("Draining server", [r["msg"] for r in records])
                errors = [(r["msg"], r["error"]) for r in records if r["level"] == "ERROR"]
                self.assertEqual(errors, [("Cant get DRAIN_SECONDS as int", error)] if error else [])
                server.cleanup()


if __name__ == "__main__":
    unittest.main()
