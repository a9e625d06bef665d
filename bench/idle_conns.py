#!/usr/bin/env python3
"""Holds COUNT idle keep-alive connections open to a server on 127.0.0.1.

Usage: idle_conns.py PORT COUNT PATH READY_FILE [LIFETIME_SECONDS]

Each connection sends one complete "GET PATH" and reads its whole reply, so
the server is left waiting for the next request on every connection. Then the
script writes the number of open connections to READY_FILE and waits until it
gets SIGTERM or LIFETIME_SECONDS (default 120) pass. On the way out it prints
how many connections the server had closed in the meantime.
"""
import select
import signal
import socket
import sys
import time

HOST = "127.0.0.1"


def read_reply(sock: socket.socket) -> bool:
    """Reads one reply with a Content-Length body; False when it does not come whole."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        body += chunk
    return head.startswith(b"HTTP/1.1 200") and len(body) == length


def closed_by_peer(socks: list) -> int:
    """Counts connections that the server has closed (readable with end of stream)."""
    closed = 0
    for sock in socks:
        readable, _, _ = select.select([sock], [], [], 0)
        if readable:
            try:
                if sock.recv(1, socket.MSG_PEEK) == b"":
                    closed += 1
            except OSError:
                closed += 1
    return closed


def main() -> int:
    port, count, path, ready_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    lifetime = float(sys.argv[5]) if len(sys.argv) > 5 else 120.0
    request = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()

    stop = False

    def on_term(signum, frame):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_term)
    socks = []
    failed = 0
    for _ in range(count):
        sock = socket.create_connection((HOST, port), timeout=10)
        socks.append(sock)
        sock.sendall(request)
        if not read_reply(sock):
            failed += 1
    with open(ready_file, "w") as f:
        f.write(f"{len(socks) - failed}\n")

    deadline = time.monotonic() + lifetime
    while not stop and time.monotonic() < deadline:
        time.sleep(0.1)
    print(f"idle connections: {len(socks)} opened, {failed} without a whole reply, "
          f"{closed_by_peer(socks)} closed by the server before the end")
    for sock in socks:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
