#!/usr/bin/env python3
"""Lists one folder page over and over from several clients and reports the rate.

Usage: listing_load.py PORT PATH CLIENTS SECONDS

Each of CLIENTS threads holds a keep-alive connection to 127.0.0.1:PORT and
GETs PATH in a loop, reading each reply whole, until SECONDS have passed;
the listing in flight at that moment is finished and counted. Prints one
line:

    listings=N errors=E rate=R

where rate is the sum over the clients of (listings it completed) / (time
to its last completion), in listings per second. A reply counts when its
status is 200. Each listing has at most 60 s.
"""
import http.client
import sys
import threading
import time

HOST = "127.0.0.1"
REQUEST_TIMEOUT = 60.0


def run_client(port: int, path: str, start: float, stop_at: float, result: list) -> None:
    done, errors, last = 0, 0, start
    conn = None
    reused = False
    while time.monotonic() < stop_at:
        try:
            if conn is None:
                conn = http.client.HTTPConnection(HOST, port, timeout=REQUEST_TIMEOUT)
                reused = False
            conn.request("GET", path)
            reply = conn.getresponse()
            reply.read()
            ok = reply.status == 200
            reused = True
        except (OSError, http.client.HTTPException) as error:
            conn.close()
            conn = None
            # A kept-alive connection that the server closed before answering:
            # try again on a new one, as any HTTP client does for a GET.
            if reused and isinstance(error, (http.client.RemoteDisconnected,
                                             ConnectionResetError, BrokenPipeError)):
                continue
            ok = False
        if ok:
            done += 1
            last = time.monotonic()
        else:
            errors += 1
            time.sleep(0.1)  # a refusing server must not turn this into a busy loop
    if conn is not None:
        conn.close()
    result.append((done, errors, last - start))


def main() -> int:
    port, path = int(sys.argv[1]), sys.argv[2]
    clients, seconds = int(sys.argv[3]), float(sys.argv[4])
    start = time.monotonic()
    results: list = []
    threads = [threading.Thread(target=run_client, args=(port, path, start, start + seconds, results))
               for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    listings = sum(done for done, _, _ in results)
    errors = sum(err for _, err, _ in results)
    rate = sum(done / span for done, _, span in results if done and span > 0)
    print(f"listings={listings} errors={errors} rate={rate:.3f}")
    return 0 if listings else 1


if __name__ == "__main__":
    sys.exit(main())
