#!/usr/bin/env python3
"""Times uploads of many small files: requests per second.

Usage: small_uploads.py PORT MODE CLIENTS REQUESTS FILES SIZE

CLIENTS connections at once send REQUESTS uploads in all (shared out
evenly), one after the other on each keep-alive connection. Each upload
carries FILES files of SIZE random bytes:
- MODE "post": one multipart POST /upload holding the FILES files (field
  "files"); answered 200;
- MODE "put": FILES WebDAV PUTs /dav/sN-M-K.bin, one after the other, that
  count as one upload; each answered 201 or 204.

Prints one line:

    uploads=N failed=F seconds=S rate=R

where R is the uploads answered as stored per second, from the first
request to the last reply. Every connection has a 60 s time-out.
"""
import os
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
BOUNDARY = "smallUploadsBoundary3hT9qLmZ0"
TIMEOUT = 60.0


def read_reply(sock, buffered):
    """Reads one reply with a Content-Length body; returns (status, rest)."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the reply head")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed in the reply body")
        rest += chunk
    return status, rest[length:]


def post_request(port, files, size):
    parts = []
    for i in range(files):
        parts.append(f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files\"; "
                     f"filename=\"s{i:02d}.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n".encode())
        parts.append(os.urandom(size) + b"\r\n")
    parts.append(f"--{BOUNDARY}--\r\n".encode())
    body = b"".join(parts)
    head = (f"POST /upload HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return head + body


def client(port, mode, number, count, files, size, outcome):
    post = post_request(port, files, size) if mode == "post" else None
    data = os.urandom(size)
    stored = failed = 0
    try:
        with socket.create_connection((HOST, port), timeout=TIMEOUT) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            rest = b""
            for n in range(count):
                if mode == "post":
                    sock.sendall(post)
                    status, rest = read_reply(sock, rest)
                    ok = status == 200
                else:
                    ok = True
                    for k in range(files):
                        sock.sendall((f"PUT /dav/s{number}-{n}-{k}.bin HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
                                      f"Content-Length: {size}\r\n\r\n").encode() + data)
                        status, rest = read_reply(sock, rest)
                        ok = ok and status in (201, 204)
                if ok:
                    stored += 1
                else:
                    failed += 1
    except (OSError, ValueError, IndexError) as e:
        print(f"client {number}: {e}", file=sys.stderr)
        failed += count - stored - failed
    outcome[number] = (stored, failed)


def main():
    if len(sys.argv) != 7 or sys.argv[2] not in ("post", "put"):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    port, mode = int(sys.argv[1]), sys.argv[2]
    clients, requests, files, size = (int(a) for a in sys.argv[3:])
    outcome = {}
    threads = [threading.Thread(target=client, args=(port, mode, c, requests // clients + (c < requests % clients),
                                                     files, size, outcome))
               for c in range(clients)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.monotonic() - start
    stored = sum(s for s, _ in outcome.values())
    failed = sum(f for _, f in outcome.values())
    print(f"uploads={stored} failed={failed} seconds={seconds:.3f} rate={stored / seconds:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
