#!/usr/bin/env python3
"""Fills a folder with COUNT small files named like stored uploads.

Usage: make_listing.py FOLDER COUNT [empty]

Names are "<word>-<n>.<ext>_<uuid>", the shape of a stored name, so the
listing does the same work as for real uploads. Modification times are spread
over the last 30 days so that sorting by time has work to do. With "empty"
the files are made empty and keep the time of their making: fast enough for
a hundred thousand of them.
"""
import os
import random
import sys
import time
import uuid

WORDS = ["report", "photo", "invoice", "notes", "slides", "backup", "scan", "draft"]
EXTS = ["pdf", "jpg", "txt", "zip", "png", "docx"]


def main() -> int:
    folder, count = sys.argv[1], int(sys.argv[2])
    empty = sys.argv[3:] == ["empty"]
    rng = random.Random(count)
    os.makedirs(folder, exist_ok=True)
    now = time.time()
    for n in range(count):
        name = f"{rng.choice(WORDS)}-{n:05d}.{rng.choice(EXTS)}_{uuid.UUID(int=rng.getrandbits(128), version=4)}"
        path = os.path.join(folder, name)
        if empty:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
            continue
        with open(path, "wb") as f:
            f.write(b"x" * rng.randint(0, 4096))
        stamp = now - rng.uniform(0, 30 * 86400)
        os.utime(path, (stamp, stamp))
    return 0


if __name__ == "__main__":
    sys.exit(main())
