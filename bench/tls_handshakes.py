#!/usr/bin/env python3
"""Full TLS handshakes per second against one HTTPS server on 127.0.0.1.

Usage: tls_handshakes.py PORT CLIENTS SECONDS CAFILE

CLIENTS processes each open connections one after another for SECONDS: TCP
connect, a whole handshake that checks the server's certificate against
CAFILE, then close, without sending a request. No session is ever offered
again, so every handshake is a full one; a resumed one counts as an error.
The protocol and cipher come from OpenSSL's configuration (OPENSSL_CONF).

Prints one line of "name=value" words: handshakes, seconds (from the first
start to the last end), rate, errors, and the version and cipher of the
first handshake.
"""
import multiprocessing
import socket
import ssl
import sys
import time


def worker(port, seconds, cafile, queue):
    ctx = ssl.create_default_context(cafile=cafile)
    done = errors = 0
    first = None
    start = time.monotonic()
    end = start + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
                with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                    if tls.session_reused:
                        errors += 1
                        continue
                    if first is None:
                        first = (tls.version(), tls.cipher()[0])
                    done += 1
        except (OSError, ssl.SSLError):
            errors += 1
    queue.put((done, errors, first, start, time.monotonic()))


def main():
    port, clients, seconds, cafile = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    queue = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=worker, args=(port, seconds, cafile, queue)) for _ in range(clients)]
    for p in procs:
        p.start()
    # Each worker stops starting connections after SECONDS; one handshake has at most 10 s.
    results = [queue.get(timeout=seconds + 30) for _ in procs]
    # CLOCK_MONOTONIC is one clock for every process of the machine.
    elapsed = max(r[4] for r in results) - min(r[3] for r in results)
    for p in procs:
        p.join(timeout=5)
    done = sum(r[0] for r in results)
    errors = sum(r[1] for r in results)
    first = next((r[2] for r in results if r[2]), ("none", "none"))
    print(f"handshakes={done} seconds={elapsed:.3f} rate={done / elapsed:.1f} errors={errors} "
          f"version={first[0]} cipher={first[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
