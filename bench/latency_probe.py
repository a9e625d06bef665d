#!/usr/bin/env python3
"""Sends GETs at a fixed rate and reports the latency percentiles.

Usage: latency_probe.py PORT PATH RATE SECONDS [CONNECTIONS]

Keeps CONNECTIONS keep-alive connections (default 8) to 127.0.0.1:PORT and
sends RATE requests per second in all, for SECONDS seconds: request i is due
at start + i / RATE and goes out on connection i mod CONNECTIONS. A request that
had to wait for the reply before it on its connection is timed from when it
was due, not from when it went out, so a server that stalls is charged for
the requests that queued behind the stall (a closed-loop tool such as wrk
only sees the few requests that were in flight). A reply counts when it is a whole "200" reply with a
Content-Length body. Prints one line:

    requests=N errors=E rate=R p50_ms=A p99_ms=B max_ms=C

where rate is the replies per second actually achieved. Each request has at
most 30 s; the whole run ends at SECONDS + 30 s at the latest.
"""
import asyncio
import math
import statistics
import sys
import time

HOST = "127.0.0.1"
REQUEST_TIMEOUT = 30.0


async def read_reply(reader: asyncio.StreamReader) -> tuple:
    """Reads one reply with a Content-Length body: (status is 200, connection stays open)."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    length, keep_alive = 0, True
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        name, value = name.strip().lower(), value.strip().lower()
        if name == b"content-length":
            length = int(value)
        elif name == b"connection" and value == b"close":
            keep_alive = False
    await reader.readexactly(length)
    return lines[0].split(b" ")[1:2] == [b"200"], keep_alive


async def exchange(conn, port: int, request: bytes, timeout: float):
    """Sends the request and reads the reply, on CONN or a new connection.

    Returns (ok, connection to reuse or None). A kept-alive connection that
    the server closed before answering gets one more try on a new connection,
    as any HTTP client does for a GET.
    """
    for attempt in (0, 1):
        fresh = conn is None
        try:
            if fresh:
                conn = await asyncio.wait_for(asyncio.open_connection(HOST, port), timeout)
            conn[1].write(request)
            ok, keep_alive = await asyncio.wait_for(read_reply(conn[0]), timeout)
            if not keep_alive:
                conn[1].close()
                conn = None
            return ok, conn
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                asyncio.TimeoutError, ValueError, IndexError) as error:
            if conn is not None:
                conn[1].close()
            conn = None
            closed_early = isinstance(error, (ConnectionResetError, BrokenPipeError)) or (
                isinstance(error, asyncio.IncompleteReadError) and not error.partial)
            if fresh or not closed_early:
                break
    return False, None


async def client(port: int, request: bytes, due_times: list, hard_end: float,
                 latencies: list, errors: list) -> None:
    conn = None
    for n, due in enumerate(due_times):
        if time.monotonic() >= hard_end:
            errors.extend(due_times[n:])
            break
        # A request that waited for the previous reply is timed from when it
        # was due; one sent on time is timed from when it went out, so that
        # the event loop's late wake-ups are not charged to the server.
        since = due
        delay = due - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
            since = time.monotonic()
        timeout = min(REQUEST_TIMEOUT, max(0.001, hard_end - time.monotonic()))
        ok, conn = await exchange(conn, port, request, timeout)
        if ok:
            latencies.append(time.monotonic() - since)
        else:
            errors.append(due)
    if conn is not None:
        conn[1].close()


def percentile(sorted_values: list, p: float) -> float:
    """Nearest-rank percentile."""
    return sorted_values[max(0, math.ceil(p / 100 * len(sorted_values)) - 1)]


async def run(port: int, path: str, rate: float, seconds: float, connections: int) -> int:
    request = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()
    total = int(rate * seconds)
    start = time.monotonic() + 0.2
    hard_end = start + seconds + REQUEST_TIMEOUT
    latencies, errors = [], []
    tasks = [client(port, request, [start + i / rate for i in range(c, total, connections)],
                    hard_end, latencies, errors)
             for c in range(connections)]
    await asyncio.gather(*tasks)
    end = time.monotonic()
    if not latencies:
        print(f"requests={total} errors={len(errors)} rate=0 p50_ms=- p99_ms=- max_ms=-")
        return 1
    values = sorted(latencies)
    print(f"requests={total} errors={len(errors)} rate={len(values) / (end - start):.1f} "
          f"p50_ms={statistics.median(values) * 1000:.2f} "
          f"p99_ms={percentile(values, 99) * 1000:.2f} max_ms={values[-1] * 1000:.2f}")
    return 0


def main() -> int:
    port, path = int(sys.argv[1]), sys.argv[2]
    rate, seconds = float(sys.argv[3]), float(sys.argv[4])
    connections = int(sys.argv[5]) if len(sys.argv) > 5 else 8
    return asyncio.run(run(port, path, rate, seconds, connections))


if __name__ == "__main__":
    sys.exit(main())
