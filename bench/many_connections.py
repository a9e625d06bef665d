#!/usr/bin/env python3
"""Holds many keep-alive connections to a server on 127.0.0.1, a few of them busy.

Usage: many_connections.py PORT PATH COUNT ACTIVE SECONDS READY_FILE [REFRESH]

Opens COUNT connections to 127.0.0.1:PORT, each sending one "GET PATH" and
reading its whole reply, so that the server is left waiting for the next
request on every one of them. Then it writes the number of connections open
to READY_FILE and, for SECONDS seconds, sends one GET PATH a second on each
of the first ACTIVE connections (connection i at i / ACTIVE of each second,
so that the requests come evenly spread). The others stay silent; one that
has been silent for REFRESH seconds (0, the default: never) sends one more
request, so that a server's keep-alive time-out does not close it.

A request counts as answered when its reply is a whole "200" with a
Content-Length body and the connection stays open. Each reply has at most 30
s; a connection that fails is not used again. At the end it counts the
silent connections the server closed, closes every connection and prints
one JSON line:

    {"connections": ..., "sent": ..., "answered": ..., "errors": ...,
     "closed": ..., "refreshes": ..., "rate": ..., "p50_ms": ..., "p99_ms": ...}

where sent and answered count every request (the first one on each
connection, the paced ones and the refreshes), rate is the paced replies per
second achieved, and the percentiles are those of the paced requests, each
timed from when it was due. The whole run ends within 60 s of opening plus
SECONDS plus 30 s.
"""
import asyncio
import json
import statistics
import sys
import time

from latency_probe import read_reply

HOST = "127.0.0.1"
REPLY_TIMEOUT = 30.0
OPEN_TIMEOUT = 60.0
OPEN_AT_ONCE = 200  # connections being opened at the same time


class Tally:
    def __init__(self) -> None:
        self.sent = 0
        self.answered = 0
        self.errors = 0
        self.refreshes = 0
        self.paced = 0
        self.latencies = []


async def exchange(conn, request: bytes, tally: Tally) -> bool:
    """Sends one request on CONN and reads its reply; False (and counted) when it fails."""
    tally.sent += 1
    try:
        conn[1].write(request)
        ok, keep_alive = await asyncio.wait_for(read_reply(conn[0]), REPLY_TIMEOUT)
        ok = ok and keep_alive
    except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ValueError):
        ok = False
    if ok:
        tally.answered += 1
    else:
        tally.errors += 1
    return ok


async def open_one(port: int, request: bytes, gate: asyncio.Semaphore, tally: Tally):
    """One connection that has had its first request answered, or None."""
    async with gate:
        try:
            conn = await asyncio.wait_for(asyncio.open_connection(HOST, port), REPLY_TIMEOUT)
        except (OSError, asyncio.TimeoutError):
            tally.errors += 1
            return None
        if await exchange(conn, request, tally):
            return conn
        conn[1].close()
        return None


async def paced(conn, request: bytes, start: float, seconds: float, tally: Tally) -> None:
    """Sends one request a second from START, each timed from when it was due."""
    due = start
    while due < start + seconds:
        delay = due - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
        if not await exchange(conn, request, tally):
            return
        tally.paced += 1
        tally.latencies.append(time.monotonic() - due)
        due += 1.0


async def silent(conn, request: bytes, end: float, refresh: float, tally: Tally) -> None:
    """Stays silent until END, sending one request after each REFRESH seconds of silence."""
    if refresh <= 0:
        return
    last = time.monotonic()
    while last + refresh < end:
        await asyncio.sleep(last + refresh - time.monotonic())
        tally.refreshes += 1
        if not await exchange(conn, request, tally):
            return
        last = time.monotonic()


def closed_by_server(conn) -> bool:
    reader = conn[0]
    return reader.at_eof() or reader.exception() is not None or conn[1].is_closing()


async def run(port: int, path: str, count: int, active: int, seconds: float, ready_file: str,
              refresh: float) -> dict:
    request = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()
    tally = Tally()
    gate = asyncio.Semaphore(OPEN_AT_ONCE)
    opened = await asyncio.wait_for(
        asyncio.gather(*(open_one(port, request, gate, tally) for _ in range(count))), OPEN_TIMEOUT)
    conns = [conn for conn in opened if conn is not None]
    with open(ready_file, "w") as f:
        f.write(f"{len(conns)}\n")

    start = time.monotonic()
    busy = conns[:active]
    quiet = conns[active:]
    tasks = [paced(conn, request, start + i / max(len(busy), 1), seconds, tally) for i, conn in enumerate(busy)]
    tasks += [silent(conn, request, start + seconds, refresh, tally) for conn in quiet]
    await asyncio.wait_for(asyncio.gather(*tasks), seconds + REPLY_TIMEOUT)
    took = time.monotonic() - start
    # Let the server's closes that are on their way arrive before they are counted.
    await asyncio.sleep(0.2)
    closed = sum(closed_by_server(conn) for conn in quiet)
    for conn in conns:
        conn[1].close()
    lat = sorted(tally.latencies)
    return {
        "connections": len(conns), "sent": tally.sent, "answered": tally.answered, "errors": tally.errors,
        "closed": closed, "refreshes": tally.refreshes, "rate": round(tally.paced / took, 1),
        "p50_ms": round(statistics.median(lat) * 1000, 2) if lat else None,
        "p99_ms": round(lat[min(len(lat) - 1, int(len(lat) * 0.99))] * 1000, 2) if lat else None,
    }


def main() -> int:
    if len(sys.argv) not in (7, 8):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    port, path, count, active = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    seconds, ready_file = float(sys.argv[5]), sys.argv[6]
    refresh = float(sys.argv[7]) if len(sys.argv) > 7 else 0.0
    try:
        result = asyncio.run(run(port, path, count, active, seconds, ready_file, refresh))
    except asyncio.TimeoutError:
        result = {"connections": 0, "sent": 0, "answered": 0, "errors": 1, "timeout": True}
    print(json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
