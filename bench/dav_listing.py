#!/usr/bin/env python3
"""PROPFIND Depth 1 of large folders beside the HTML listing of the same.

Usage: dav_listing.py BINARY [COUNT...]   (default counts: 10000 100000)

For each count, a folder of that many stored-name files (make_listing.py) is
listed once through /dav/ and once through /files; each row gives the time
of the whole reply, its size, and the server's peak resident memory (VmHWM)
after it, so that a PROPFIND that held the folder in memory would show as
growth with the count.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def timed(port, head):
    """Sends head, reads the reply to the connection's close; (seconds, bytes)."""
    start = time.monotonic()
    size = 0
    with socket.create_connection(("127.0.0.1", port), timeout=300) as s:
        s.sendall(head.encode())
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            size += len(chunk)
    return time.monotonic() - start, size


def main():
    binary = os.path.abspath(sys.argv[1])
    counts = [int(c) for c in sys.argv[2:]] or [10000, 100000]
    print("| entries | request | time (s) | reply (MiB) | peak RSS after (MiB) |")
    print("|---|---|---|---|---|")
    for count in counts:
        work = tempfile.mkdtemp(prefix="sendarbor-davbench-")
        try:
            folder = os.path.join(work, "uploads", "public", "big")
            subprocess.run([sys.executable, os.path.join(HERE, "make_listing.py"), folder, str(count)], check=True)
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            with open(os.path.join(work, "config.conf"), "w") as f:
                f.write("IP=127.0.0.1\nPORT=%d\n" % port)
            proc = subprocess.Popen([binary], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                for _ in range(200):
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                        break
                    except OSError:
                        time.sleep(0.05)
                print("| %d | (started) | | | %.1f |" % (count, peak_kib(proc.pid) / 1024))
                rows = [
                    ("PROPFIND /dav/big/ Depth 1", "PROPFIND /dav/big/ HTTP/1.1\r\nHost: b\r\nDepth: 1\r\n"
                                                   "Connection: close\r\n\r\n"),
                    ("GET /files?folder=big", "GET /files?folder=big HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n"),
                ]
                for name, head in rows:
                    seconds, size = timed(port, head)
                    print("| %d | %s | %.2f | %.1f | %.1f |" % (count, name, seconds, size / 1048576,
                                                                 peak_kib(proc.pid) / 1024))
            finally:
                proc.kill()
                proc.wait()
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
