#!/usr/bin/env python3
"""Opens COUNT uploads that stall after their first bytes and times when the server closes them.

Usage: stalled_uploads.py PORT COUNT METHOD PATH READY_FILE WAIT_SECONDS

Each connection sends a request head with "Content-Length: 10000000" and a
multipart/form-data Content-Type, then the head of one part (a file
"stall.bin" under the field name "files") and 1,000 bytes of its content,
and then nothing more. METHOD and PATH give the request line: "POST /upload"
for sendarbor, "PUT /dav/" for a WebDAV location (the connection's number
and ".bin" are appended to a PATH that ends in "/").

Once every connection has sent its bytes, the script writes the number of
connections that did so to READY_FILE. Then it waits until the server has
closed every connection (end of stream or reset), or until WAIT_SECONDS have
passed since the last one was sent, or until SIGTERM, and prints one line:

    sent=N closed=M slowest=S median=T replies=...

where S and T are the seconds from a connection's last byte to its close
(the slowest and the median of the closed ones; "-" when none closed) and
replies counts the status lines the server sent before closing. On the way
out it closes every connection that is still open.
"""
import selectors
import signal
import socket
import statistics
import sys
import time

HOST = "127.0.0.1"
DECLARED_LENGTH = 10_000_000
CONTENT_BYTES = 1000
BOUNDARY = "stalledUploadBoundary7MA4YWxkTrZu0gW"
OPEN_DEADLINE = 60.0  # seconds for opening and filling every connection


def request(method: str, path: str, port: int) -> bytes:
    body = (f"--{BOUNDARY}\r\n"
            'Content-Disposition: form-data; name="files"; filename="stall.bin"\r\n'
            "Content-Type: application/octet-stream\r\n"
            "\r\n").encode() + b"s" * CONTENT_BYTES
    head = (f"{method} {path} HTTP/1.1\r\n"
            f"Host: {HOST}:{port}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {DECLARED_LENGTH}\r\n"
            "\r\n").encode()
    return head + body


def main() -> int:
    port, count = int(sys.argv[1]), int(sys.argv[2])
    method, path, ready_file = sys.argv[3], sys.argv[4], sys.argv[5]
    wait = float(sys.argv[6])

    stop = False

    def on_term(signum, frame):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_term)
    selector = selectors.DefaultSelector()  # epoll: more than 1024 descriptors
    sent_at = {}     # socket -> time its last byte went out
    closed_at = {}   # socket -> time the server closed it
    replies = {}     # status line -> count
    open_socks = []
    failed = 0
    open_deadline = time.monotonic() + OPEN_DEADLINE

    def read_some(sock: socket.socket) -> None:
        """Reads what the server sent; notes the close."""
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if data.startswith(b"HTTP/"):
            status = data.split(b"\r\n", 1)[0].decode("latin-1")
            replies[status] = replies.get(status, 0) + 1
        if not data:
            closed_at[sock] = time.monotonic()
            selector.unregister(sock)

    def poll(timeout: float) -> None:
        for key, _ in selector.select(timeout):
            read_some(key.fileobj)

    try:
        for n in range(count):
            if stop or time.monotonic() > open_deadline:
                break
            target = f"{path}stall-{n}.bin" if path.endswith("/") else path
            try:
                sock = socket.create_connection((HOST, port), timeout=10)
                sock.sendall(request(method, target, port))
            except OSError:
                failed += 1
                continue
            sent_at[sock] = time.monotonic()
            sock.setblocking(False)
            open_socks.append(sock)
            selector.register(sock, selectors.EVENT_READ)
            poll(0)
        with open(ready_file, "w") as f:
            f.write(f"{len(open_socks)}\n")

        deadline = time.monotonic() + wait
        while not stop and len(closed_at) < len(open_socks):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            poll(min(left, 0.2))

        delays = sorted(closed_at[s] - sent_at[s] for s in closed_at)
        slowest = f"{delays[-1]:.2f}" if delays else "-"
        median = f"{statistics.median(delays):.2f}" if delays else "-"
        shown = ",".join(f"{k!r}:{v}" for k, v in sorted(replies.items())) or "none"
        print(f"sent={len(open_socks)} closed={len(closed_at)} slowest={slowest} "
              f"median={median} failed={failed} replies={shown}", flush=True)
    finally:
        for sock in open_socks:
            sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
