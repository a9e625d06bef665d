"""Load: a thousand clients that send their request head one byte a second
must neither keep ordinary clients from being served nor stay connected:
the server drops a client that has not sent its whole head within 60 s."""

import os
import socket
import threading
import time
import unittest

from harness import Server
from hostile_support import raise_own_nofile, server_limits, socket_closed_by_peer

SLOW_CLIENTS = 1000
HEAD_TIME_OUT = 60
# A head far longer than the bytes that fit into the time-out at one a second.
SLOW_HEAD = b"GET /files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 1000 + b"\r\n\r\n"


class Dripper(threading.Thread):
    """Sends the next byte of SLOW_HEAD on every open slow socket once a
    second and notes when the server has closed a socket."""

    def __init__(self, sockets):
        super().__init__(daemon=True)
        self.sockets = sockets
        self.open = set(range(len(sockets)))
        self.sent = 0
        self.lock = threading.Lock()
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set() and self.open:
            self.sent += 1
            for i in list(self.open):
                s = self.sockets[i]
                try:
                    s.send(SLOW_HEAD[self.sent - 1:self.sent])
                    closed = socket_closed_by_peer(s)
                except OSError:
                    closed = True
                if closed:
                    with self.lock:
                        self.open.discard(i)
            self.stop.wait(1)

    def still_open(self):
        with self.lock:
            return len(self.open)


class SlowHeads(unittest.TestCase):
    def setUp(self):
        if raise_own_nofile(SLOW_CLIENTS + 200) < SLOW_CLIENTS + 100:
            self.skipTest("cannot open %d sockets in this process" % SLOW_CLIENTS)
        self.server = Server({"LOG_LEVEL": "info"})
        self.addCleanup(self.server.cleanup)
        self.data = os.urandom(1_000_000)
        self.server.write_file("uploads/public/load.bin", self.data)
        self.server.start(preexec_fn=server_limits(nofile=4096))
        self.slow = []
        self.addCleanup(self.close_slow)

    def close_slow(self):
        for s in self.slow:
            s.close()

    def normal_client(self, i, failures):
        """One ordinary request of a mix of listings, downloads and assets."""
        target, check = [
            ("/files", lambda r: b"load.bin" in r.body),
            ("/download?file=load.bin", lambda r: r.body == self.data),
            ("/assets/style.css", lambda r: len(r.body) > 0),
        ][i % 3]
        try:
            r = self.server.request("GET", target, timeout=5)
            if r.status != 200 or not check(r):
                failures.append((target, r.status))
        except OSError as e:
            failures.append((target, repr(e)))

    def test_slow_heads_are_dropped_and_others_served(self):
        for _ in range(SLOW_CLIENTS):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
            s.setblocking(False)
            self.slow.append(s)
        connected = time.monotonic()
        dripper = Dripper(self.slow)
        dripper.start()
        self.addCleanup(dripper.stop.set)

        failures = []
        for batch in range(5):
            workers = [threading.Thread(target=self.normal_client, args=(batch * 4 + k, failures)) for k in range(4)]
            for w in workers:
                w.start()
            for w in workers:
                w.join(10)
        self.assertEqual(failures, [])
        # The ordinary clients were served while every slow client was still connected.
        self.assertEqual(dripper.still_open(), SLOW_CLIENTS)

        deadline = connected + HEAD_TIME_OUT + 15
        while dripper.still_open() and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(dripper.still_open(), 0, "slow clients still connected after the head time-out")
        self.assertLess(dripper.sent, len(SLOW_HEAD))
        self.assertEqual(self.server.get("/files").status, 200)


if __name__ == "__main__":
    unittest.main()
