"""Clients that stop moving, the orderly stop, and running out of file
descriptors: what a server left running on an open network meets.

The time-out and stop tests use the build with the limits cut to seconds
(SHORT_BIN: head 3 s, idle 2 s, stop grace 4 s); the shipped program has the
same code with minutes."""

import os
import signal
import socket
import threading
import time
import unittest

from harness import PLATFORM, SHORT_BIN, Server, build_request, multipart_body, read_reply
from hostile_support import server_limits, upload_head, wait_until, walk_files


def content_start(body):
    """Offset of the first part's content in a multipart body."""
    return body.index(b"\r\n\r\n") + 4


def closed_by_server(sock, timeout=15):
    """Waits (bounded) until the server closes sock; True when it did. Bytes
    the server sends before closing are read and dropped."""
    sock.settimeout(timeout)
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if not sock.recv(65536):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False
    return False


def small_receive_buffer(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)


class OpenNetworkServer(unittest.TestCase):
    binary = SHORT_BIN
    config = {"LOG_LEVEL": "info"}

    def setUp(self):
        self.server = Server(self.config, binary=self.binary)
        self.addCleanup(self.server.cleanup)
        self.pub = self.server.path("uploads", "public")
        self.server.start()

    def begin_upload(self, files):
        body, ctype = multipart_body(files)
        s = self.server.connect()
        self.addCleanup(s.close)
        s.sendall(upload_head(ctype, len(body)))
        return s, body

    def records(self, msg):
        return [r for r in self.server.log_records() if r["msg"] == msg]

    def errors(self):
        return [r for r in self.server.log_records() if r["level"] == "ERROR"]

    def start_download(self, name, size):
        """Stores name with size bytes and asks for it on a connection that
        reads nothing yet; returns the connection."""
        self.server.write_file("uploads/public/" + name, os.urandom(size))
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
        self.addCleanup(s.close)
        small_receive_buffer(s)
        s.sendall(build_request("GET", "/download?file=" + name))
        return s


class IdleTimeOuts(OpenNetworkServer):

    def test_stalled_upload_is_closed_and_cleaned_up(self):
        s, body = self.begin_upload([("stall.bin", os.urandom(200_000))])
        s.sendall(body[:content_start(body) + 1000])
        self.assertTrue(wait_until(lambda: any(f.endswith(".tmp") for f in walk_files(self.pub))))
        self.assertTrue(closed_by_server(s), "a stalled upload was never closed")
        self.assertTrue(wait_until(lambda: walk_files(self.pub) == []), walk_files(self.pub))
        failure = self.server.wait_log("Cant read file bytes")
        self.assertEqual(failure["level"], "ERROR")
        self.assertIn("timed out", failure["error"])

    def test_slow_upload_that_keeps_moving_completes(self):
        # Nine seconds in all, far beyond the head and idle time-outs, but
        # never two seconds without a byte.
        data = os.urandom(30_000)
        s, body = self.begin_upload([("slow.bin", data)])
        pieces = 18
        step = len(body) // pieces + 1
        for i in range(0, len(body), step):
            s.sendall(body[i:i + step])
            time.sleep(0.5)
        reply, _ = read_reply(s)
        self.assertEqual(reply.status, 200)
        stored = walk_files(self.pub)
        self.assertEqual(len(stored), 1, stored)
        with open(os.path.join(self.pub, stored[0]), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_completed_part_is_stored_while_the_request_goes_on(self):
        first = os.urandom(5000)
        s, body = self.begin_upload([("first.txt", first), ("second.bin", os.urandom(100_000))])
        second = body.index(b'filename="second.bin"')
        s.sendall(body[:second + 500])

        def first_stored():
            return [f for f in walk_files(self.pub) if f.startswith("first.txt_") and not f.endswith(".tmp")]

        self.assertTrue(wait_until(first_stored), walk_files(self.pub))
        with open(os.path.join(self.pub, first_stored()[0]), "rb") as f:
            self.assertEqual(f.read(), first)
        s.sendall(body[second + 500:])
        reply, _ = read_reply(s)
        self.assertEqual(reply.status, 200)

    def test_reader_that_stops_is_closed(self):
        s = self.start_download("big.bin", 32 * 1024 * 1024)
        reply, _ = read_reply(s, head_only=True)
        self.assertEqual(reply.status, 200)
        # Reads nothing more: the server's writes stall until the time-out.
        self.server.wait_log("Tryed to download file", timeout=15)
        self.assertEqual(self.records("Downloaded file"), [])
        self.assertEqual(self.errors(), [])

    def test_slow_reader_that_keeps_reading_gets_everything(self):
        PLATFORM.skip_unless(self, "send-queue")
        size = 6 * 1024 * 1024
        s = self.start_download("slow.bin", size)
        got = 0
        reply, rest = read_reply(s, head_only=True)
        got += len(rest)
        while got < size:
            time.sleep(0.1)
            chunk = s.recv(128 * 1024)
            self.assertTrue(chunk, "closed after %d bytes" % got)
            got += len(chunk)
        self.assertEqual(got, size)
        self.server.wait_log("Downloaded file")
        self.assertEqual(self.records("Tryed to download file"), [])

    def test_next_head_must_come_within_the_head_time_out_of_the_reply(self):
        # (name, seconds of silence after the reply, then a head dripped a byte every half second)
        cases = [
            ("silent", None),
            ("head begun after an idle spell", 2.0),
        ]
        for name, silence in cases:
            with self.subTest(name):
                s = self.server.connect()
                self.addCleanup(s.close)
                s.sendall(build_request("GET", "/assets/style.css"))
                reply, _ = read_reply(s)
                self.assertEqual(reply.status, 200)
                answered = time.monotonic()
                if silence is not None:
                    # The wait for the first byte counts towards the head's time.
                    time.sleep(silence)
                    s.settimeout(0.5)
                    for byte in b"GET /assets/style.css HTTP/1.1\r\nHost: x\r\n":
                        try:
                            s.sendall(bytes([byte]))
                            if not s.recv(65536):
                                break  # closed while dripping
                        except socket.timeout:
                            continue  # half a second passed: the next byte
                        except OSError:
                            break  # closed while dripping
                self.assertTrue(closed_by_server(s))
                took = time.monotonic() - answered
                self.assertGreater(took, 2.5)
                self.assertLess(took, 4.5)

    def stop_and_wait_for_it(self):
        self.server.proc.send_signal(PLATFORM.stop_signal)
        line = self.server.wait_log("Stopping server")
        self.assertEqual((line["level"], line["signal"]), ("INFO", PLATFORM.stop_signal_name))

    def assert_refuses_connections(self):
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.server.port), timeout=5).close()

    def test_upload_in_progress_finishes_within_the_grace(self):
        data = os.urandom(300_000)
        s, body = self.begin_upload([("during.bin", data)])
        half = len(body) // 2
        s.sendall(body[:half])
        self.assertTrue(wait_until(lambda: any(f.endswith(".tmp") for f in walk_files(self.pub))))
        self.stop_and_wait_for_it()
        self.assert_refuses_connections()
        s.sendall(body[half:])
        reply, _ = read_reply(s)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Connection"), "close")
        self.assertEqual(self.server.wait_exit(), 0)
        stored = walk_files(self.pub)
        self.assertEqual(len(stored), 1, stored)
        with open(os.path.join(self.pub, stored[0]), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_upload_still_running_after_the_grace_is_cut_and_removed(self):
        s, body = self.begin_upload([("done.txt", b"complete part"), ("cut.bin", os.urandom(300_000))])
        sent = body.index(b'filename="cut.bin"') + 1000
        s.sendall(body[:sent])
        self.assertTrue(wait_until(lambda: any(f.startswith("cut.bin") for f in walk_files(self.pub))))
        self.stop_and_wait_for_it()
        # Keeps moving, slower than the grace allows: the stop cuts it.
        cut = False
        for _ in range(40):
            try:
                s.sendall(body[sent:sent + 100])
            except OSError:
                cut = True
                break
            sent += 100
            time.sleep(0.5)
            if self.server.proc.poll() is not None:
                cut = True
                break
        self.assertTrue(cut, "the upload was never cut")
        self.assertEqual(self.server.wait_exit(), 0)
        self.assertEqual(walk_files(self.pub), [])
        self.assertEqual(self.records("Cant read file bytes")[0]["level"], "ERROR")

    def test_downloads_finish_within_the_grace_or_are_cut_after_it(self):
        size = 32 * 1024 * 1024
        quick = self.start_download("quick.bin", size)
        slow = self.start_download("slow.bin", size)
        for s in (quick, slow):
            reply, _ = read_reply(s, head_only=True)
            self.assertEqual(reply.status, 200)
        self.stop_and_wait_for_it()

        got = {}

        def read_all(name, sock, pause):
            n = 0
            try:
                while True:
                    if pause:
                        time.sleep(pause)
                    chunk = sock.recv(64 * 1024)
                    if not chunk:
                        break
                    n += len(chunk)
            except OSError:
                pass
            got[name] = n

        readers = [threading.Thread(target=read_all, args=("quick", quick, 0)),
                   threading.Thread(target=read_all, args=("slow", slow, 0.05))]
        for t in readers:
            t.start()
        for t in readers:
            t.join(30)
        self.assertEqual(self.server.wait_exit(), 0)
        self.assertGreaterEqual(got["quick"], size - 1024 * 1024)  # the head was read with some bytes
        self.assertLess(got["slow"], size)
        self.assertEqual(len(self.records("Downloaded file")), 1)
        self.assertEqual(len(self.records("Tryed to download file")), 1)
        self.assertEqual(self.errors(), [])


class StopWithoutWaiting(OpenNetworkServer):
    """With the shipped limits (30 s of grace)."""

    binary = None

    def test_idle_connections_do_not_hold_up_the_stop(self):
        idle = []
        for _ in range(5):
            s = self.server.connect()
            self.addCleanup(s.close)
            s.sendall(build_request("GET", "/assets/style.css"))
            reply, _ = read_reply(s)
            self.assertEqual(reply.status, 200)
            idle.append(s)
        self.server.proc.send_signal(signal.SIGINT)
        self.assertEqual(self.server.wait_exit(timeout=10), 0)
        for s in idle:
            self.assertTrue(closed_by_server(s, timeout=5))

    def test_second_signal_stops_at_once_and_still_cleans_up(self):
        s, body = self.begin_upload([("first.txt", b"done"), ("second.bin", os.urandom(100_000))])
        s.sendall(body[:body.index(b'filename="second.bin"') + 1000])
        self.assertTrue(wait_until(lambda: any(f.startswith("second.bin") for f in walk_files(self.pub))))
        self.server.proc.send_signal(PLATFORM.stop_signal)
        self.server.wait_log("Stopping server")
        self.server.proc.send_signal(PLATFORM.stop_signal)
        self.assertEqual(self.server.wait_exit(timeout=10), 0)
        self.assertEqual(walk_files(self.pub), [])


class OutOfDescriptors(unittest.TestCase):

    def test_accepts_again_once_descriptors_are_free(self):
        PLATFORM.skip_unless(self, "limits")
        server = Server({"LOG_LEVEL": "info"})
        self.addCleanup(server.cleanup)
        server.start(preexec_fn=server_limits(nofile=48, nofile_hard=True), restore_signals=False)
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        # More connections than the server has descriptors; they wait in its backlog.
        for _ in range(60):
            held.append(socket.create_connection(("127.0.0.1", server.port), timeout=5))
        self.assertTrue(wait_until(lambda: any("Accept error" in r["msg"] for r in server.log_records())),
                        "the server never ran out of descriptors")
        ticks = os.sysconf("SC_CLK_TCK")

        def cpu_seconds():
            with open("/proc/%d/stat" % server.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks

        before, started = cpu_seconds(), time.monotonic()
        time.sleep(2)
        # Waiting for descriptors is not a busy loop, and says so at most once a second.
        self.assertLess(cpu_seconds() - before, 0.5)
        errors = [r for r in server.log_records() if "Accept error" in r["msg"]]
        self.assertLessEqual(len(errors), time.monotonic() - started + 3)
        for s in held:
            s.close()
        held.clear()
        r = server.request("GET", "/files", timeout=15)
        self.assertEqual(r.status, 200)


if __name__ == "__main__":
    unittest.main()
