#!/usr/bin/env python3
"""Prints the benchmark table from the measurements file that run.sh writes.

Usage: report.py RESULTS_TSV

Each line of RESULTS_TSV is "key<TAB>side<TAB>round<TAB>value" with side
"ours" or "nginx". A cell shows the median over the rounds and, in brackets,
the lowest and highest round; the ratio is median(ours) / median(nginx).
"""
import statistics
import sys
from collections import defaultdict

# key, figure, unit, which way is better
FIGURES = [
    ("dl1g", "download 1 GiB (curl, one file)", "MiB/s", "higher"),
    ("many", "1024 downloads of 1 MiB, one keep-alive connection", "s total", "lower"),
    ("asset", "small asset style.css, wrk -t2 -c64 -d10s", "req/s", "higher"),
    ("list100", "listing of a 100-file folder, wrk -t2 -c64 -d10s", "req/s", "higher"),
    ("list100_bytes", "  reply size of that listing", "KiB", "-"),
    ("up1g", "upload 1 GiB (ours multipart POST, nginx WebDAV PUT)", "MiB/s", "higher"),
    ("mem_start", "peak RSS (VmHWM) right after start", "MiB", "lower"),
    ("mem_up1m", "peak RSS (VmHWM) after a 1 MiB upload, fresh process", "MiB", "lower"),
    ("mem_up1g", "peak RSS (VmHWM) after a 1 GiB upload, fresh process", "MiB", "lower"),
    ("rss_idle0", "RSS before the idle connections", "MiB", "lower"),
    ("rss_idle", "RSS with 1000 idle keep-alive connections", "MiB", "lower"),
    ("asset_idle", "style.css req/s with 1000 idle connections open", "req/s", "higher"),
    ("asset_idle_ratio", "  same, relative to the run without them", "x", "higher"),
    ("list10k", "one GET of a 10,000-file listing (median of 21)", "ms", "lower"),
    ("list10k_bytes", "  reply size of that listing", "KiB", "-"),
]


def load(path):
    values = defaultdict(lambda: defaultdict(dict))
    with open(path) as f:
        for line in f:
            key, side, rnd, value = line.rstrip("\n").split("\t")
            values[key][side][int(rnd)] = float(value)
    # Derived per round, so that both numbers come from the same round.
    for side in ("ours", "nginx"):
        base, idle = values["asset"][side], values["asset_idle"][side]
        for rnd in idle:
            if base.get(rnd):
                values["asset_idle_ratio"][side][rnd] = idle[rnd] / base[rnd]
    return values


def fmt(x):
    if x >= 100:
        return f"{x:,.0f}"
    if x >= 10:
        return f"{x:.1f}"
    return f"{x:.2f}"


def cell(rounds):
    if not rounds:
        return "—", None
    vals = list(rounds.values())
    med = statistics.median(vals)
    if len(vals) == 1:
        return fmt(med), med
    return f"{fmt(med)} ({fmt(min(vals))}–{fmt(max(vals))})", med


def main() -> int:
    values = load(sys.argv[1])
    rows = [("figure", "unit", "better", "sendarbor", "nginx", "ours/nginx")]
    for key, label, unit, better in FIGURES:
        ours, ours_med = cell(values[key]["ours"])
        theirs, theirs_med = cell(values[key]["nginx"])
        ratio = f"{ours_med / theirs_med:.2f}" if ours_med is not None and theirs_med else "—"
        rows.append((label, unit, better, ours, theirs, ratio))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, row in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return 0


if __name__ == "__main__":
    sys.exit(main())
