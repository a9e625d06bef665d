#!/usr/bin/env python3
"""Uploads one file through the server's tus endpoint in PATCHes of CHUNK bytes.

Usage: tus_upload.py PORT FILE NAME CHUNK

POST /tus/ makes the upload (Upload-Length, Upload-Metadata "filename
<base64 NAME>"), then PATCHes of at most CHUNK bytes follow at the offset the
server confirmed last, all on one keep-alive connection, each body read from
the file in blocks of 1 MiB and written as it is read (as a browser sends a
slice). Prints "status=<last status> patches=<n> offset=<final offset>
seconds=<from the connect to the last reply>"; status is 204 when every PATCH
was accepted.
"""
import base64
import http.client
import os
import sys
import time

BLOCK = 1024 * 1024
TIMEOUT = 120


def send_patch(conn, path, f, offset, count):
    conn.putrequest("PATCH", path, skip_accept_encoding=True)
    conn.putheader("Tus-Resumable", "1.0.0")
    conn.putheader("Content-Type", "application/offset+octet-stream")
    conn.putheader("Upload-Offset", str(offset))
    conn.putheader("Content-Length", str(count))
    conn.endheaders()
    f.seek(offset)
    buf = bytearray(BLOCK)
    view = memoryview(buf)
    left = count
    while left > 0:
        n = f.readinto(view[:min(BLOCK, left)])
        if not n:
            raise OSError("the file ended early")
        conn.send(view[:n])
        left -= n
    reply = conn.getresponse()
    reply.read()
    return reply.status, reply.getheader("Upload-Offset")


def main() -> int:
    port, path, name, chunk = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    size = os.path.getsize(path)
    chunk = chunk if chunk > 0 else size
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    conn.request("POST", "/tus/", headers={
        "Tus-Resumable": "1.0.0",
        "Upload-Length": str(size),
        "Upload-Metadata": "filename " + base64.b64encode(name.encode()).decode(),
    })
    reply = conn.getresponse()
    reply.read()
    location = reply.getheader("Location") or ""
    if reply.status != 201 or not location:
        print(f"status={reply.status} patches=0 offset=0 seconds=0")
        return 1
    status, offset, patches = 204, 0, 0
    with open(path, "rb") as f:
        # Bounded: each accepted PATCH moves the offset on by at least one byte.
        while offset < size and patches <= size // chunk + 1:
            status, confirmed = send_patch(conn, location, f, offset, min(chunk, size - offset))
            patches += 1
            if status != 204 or confirmed is None or int(confirmed) <= offset:
                break
            offset = int(confirmed)
    seconds = time.monotonic() - start
    conn.close()
    print(f"status={status} patches={patches} offset={offset} seconds={seconds:.6f}")
    return 0 if status == 204 and offset == size else 1


if __name__ == "__main__":
    sys.exit(main())
