#!/usr/bin/env python3
"""Prints the benchmark table from the measurements file that run.sh writes.

Usage: report.py RESULTS_TSV

Each line of RESULTS_TSV is "key<TAB>side<TAB>round<TAB>value" with side
"ours", "nginx", "base" (the baseline binary of the slow-disk figure) or
"nosync" (a build without the syncs, in the upload figures). A
cell shows the median over the rounds and, in brackets, the lowest and
highest round; the ratio is median(ours) / median(nginx). A figure that was
not measured, or that the server does not offer yet, shows "—".

The last column holds the targets sendarbor has to meet: the bound, and
whether this run's median meets it. The labels take their parameters from
the environment that run.sh passes on (WRK_SECONDS, STALL_COUNT, STALL_WAIT,
SLOW_DELAY_MS, PROBE_RATE, PROBE_CONNECTIONS, LIST_CLIENTS, SMALL_CLIENTS); FIGURES, when
set, leaves out the rows of the figures that did not run.
"""
import os
import statistics
import sys
from collections import defaultdict
from dataclasses import dataclass
from typing import Optional

ENV = {name: os.environ.get(name, default) for name, default in (
    ("WRK_SECONDS", "10"), ("STALL_COUNT", "1000"), ("STALL_WAIT", "100"),
    ("SLOW_DELAY_MS", "2"), ("PROBE_RATE", "1000"), ("PROBE_CONNECTIONS", "8"),
    ("LIST_CLIENTS", "4"), ("SMALL_CLIENTS", "4"), ("GLUSTER_BIG_MIB", "1024"),
    ("FIGURES", "download_big download_many ttfb parallel8 parallel64 asset list100 upload_big upload_many "
                "upload_small idle list10k zip range slowdisk upload_memory gluster stalled"))}
WRK = f"wrk -t2 -c64 -d{ENV['WRK_SECONDS']}s"
STALLS = int(ENV["STALL_COUNT"])
GL_BIG = "1 GiB" if ENV["GLUSTER_BIG_MIB"] == "1024" else f"{ENV['GLUSTER_BIG_MIB']} MiB"
# The slow-disk targets hold for a 2 ms delay at 1,000 req/s or more.
SLOW_DEFAULTS = float(ENV["SLOW_DELAY_MS"]) == 2 and float(ENV["PROBE_RATE"]) >= 1000


@dataclass
class Target:
    op: str  # "<=", "<" or ">="
    bound: Optional[float]  # None: the baseline's median of the same key
    text: str
    tolerance: float = 0.0  # ">=" also passes at bound * (1 - tolerance)
    only_if: bool = True  # False: the run's parameters differ from the target's


@dataclass
class Row:
    figure: str  # the name of the figure in run.sh's FIGURES
    key: str
    label: str
    unit: str
    better: str
    target: Optional[Target] = None
    optional: bool = False  # left out when nothing was measured
    ratio: bool = True  # False: ours/nginx says nothing (counts)
    ours_side: str = "ours"  # "base", "nosync": show that binary in the sendarbor column


ROWS = [
    Row("download_big", "dl1g", "download 1 GiB (curl, one file)", "MiB/s", "higher"),
    Row("download_many", "many", "1024 downloads of 1 MiB, one keep-alive connection", "s total", "lower"),
    Row("ttfb", "ttfb", "time to first byte, median of 300 downloads of 1 MiB (curl, one connection)", "µs", "lower"),
    Row("parallel8", "parallel8", "8 clients at once, each a different 1 GiB file (all cached)", "MiB/s", "higher"),
    Row("parallel64", "parallel64", "64 clients at once, each a different 16 MiB file (all cached)", "MiB/s",
        "higher"),
    Row("asset", "asset", f"small asset style.css, {WRK}", "req/s", "higher"),
    Row("list100", "list100", f"listing of a 100-file folder, {WRK}", "req/s", "higher"),
    Row("list100", "list100_bytes", "  reply size of that listing", "KiB", "-"),
    Row("upload_big", "up1g", "upload 1 GiB (ours multipart POST, synced; nginx WebDAV PUT, not synced)", "MiB/s",
        "higher"),
    Row("upload_big", "up1g", "  same, a build without the syncs (NOSYNC_BIN)", "MiB/s", "higher",
        optional=True, ours_side="nosync"),
    Row("upload_many", "up1024", "upload 1024 files of 1 MiB (ours one POST, nginx 1024 PUTs on one connection)",
        "MiB/s", "higher"),
    Row("upload_many", "up1024", "  same, a build without the syncs (NOSYNC_BIN)", "MiB/s", "higher",
        optional=True, ours_side="nosync"),
    Row("upload_small", "up50x4k", f"uploads of 50 files of 4 KiB from {ENV['SMALL_CLIENTS']} connections "
        "(ours one POST each, nginx 50 PUTs each)", "req/s", "higher"),
    Row("upload_small", "up50x4k", "  same, a build without the syncs (NOSYNC_BIN)", "req/s", "higher",
        optional=True, ours_side="nosync"),
    Row("upload_memory", "mem_start", "peak RSS (VmHWM) right after start", "MiB", "lower"),
    Row("upload_memory", "mem_up1m", "peak RSS (VmHWM) after a 1 MiB upload, fresh process", "MiB", "lower"),
    Row("upload_big", "mem_up1g", "peak RSS (VmHWM) after a 1 GiB upload, fresh process", "MiB", "lower"),
    Row("idle", "rss_idle0", "RSS before the idle connections", "MiB", "lower"),
    Row("idle", "rss_idle", "RSS with 1000 idle keep-alive connections", "MiB", "lower"),
    Row("idle", "asset_idle", "style.css req/s with 1000 idle connections open", "req/s", "higher"),
    Row("idle", "asset_idle_ratio", "  same, relative to the run without them", "x", "higher"),
    Row("list10k", "list10k", "one GET of a 10,000-file listing (median of 21)", "ms", "lower"),
    Row("list10k", "list10k_bytes", "  reply size of that listing", "KiB", "-"),
    Row("zip", "zip", "zip of a 1 GiB folder of 1024 files (curl, /zip)", "MiB/s", "higher"),
    Row("zip", "mem_zip", "  peak RSS (VmHWM) after that zip, fresh process", "MiB", "lower"),
    Row("range", "range", f"ranged GET of the last 1 MiB of the 1 GiB file, {WRK}", "req/s", "higher"),
    Row("slowdisk", "slow_p50",
        f"slow disk ({ENV['SLOW_DELAY_MS']} ms per look-up): style.css p50 at "
        f"{int(ENV['PROBE_RATE']):,} req/s while {ENV['LIST_CLIENTS']} clients list 500 files",
        "ms", "lower"),
    Row("slowdisk", "slow_p99", "  p99 of the same", "ms", "lower", Target("<", 20, "< 20 ms", only_if=SLOW_DEFAULTS)),
    Row("slowdisk", "slow_rate", "  style.css replies per second achieved", "req/s", "higher",
        Target(">=", 1000, "≥ 1,000 (1% slack)", tolerance=0.01, only_if=SLOW_DEFAULTS)),
    Row("slowdisk", "slow_list", "  listings of the 500-file folder completed per second", "1/s", "higher",
        Target(">=", None, "≥ baseline")),
    Row("slowdisk", "slow_p99", "  baseline binary (BASELINE_BIN): style.css p99", "ms", "lower",
        optional=True, ours_side="base"),
    Row("slowdisk", "slow_list", "  baseline binary (BASELINE_BIN): listings per second", "1/s", "higher",
        optional=True, ours_side="base"),
    Row("gluster", "gl_list2k", "GlusterFS: one GET of a 2,000-file listing (median of 21)", "ms", "lower"),
    Row("gluster", "gl_list2k_bytes", "  reply size of that listing", "KiB", "-"),
    Row("gluster", "gl_list10k", "GlusterFS: one GET of a 10,000-file listing (median of 21)", "ms", "lower"),
    Row("gluster", "gl_list10k_bytes", "  reply size of that listing", "KiB", "-"),
    Row("gluster", "gl_dl1g", f"GlusterFS: download {GL_BIG} (curl, one file)", "MiB/s", "higher"),
    Row("gluster", "gl_up1g", f"GlusterFS: upload {GL_BIG} (ours multipart POST, nginx WebDAV PUT)", "MiB/s",
        "higher"),
    Row("gluster", "gl_ha_dl1g", f"GlusterFS through HAProxy, two servers: download {GL_BIG}", "MiB/s", "higher"),
    Row("gluster", "gl_ha_dl2", f"  two downloads of {GL_BIG} at once (one per server), together", "MiB/s",
        "higher"),
    Row("stalled", "stall_rss0", "RSS before the stalled uploads (ours: fresh process)", "MiB", "lower"),
    Row("stalled", "stall_rss", f"RSS with {STALLS} stalled uploads open (1 s after the last)", "MiB", "lower",
        Target("<=", 32, "≤ 32 MiB", only_if=STALLS == 1000)),
    Row("stalled", "stall_closed", f"  stalled uploads the server closed within {ENV['STALL_WAIT']} s",
        "count", "higher", ratio=False),
    Row("stalled", "stall_close_s", "  seconds from an upload's last byte until the server closed it (slowest)",
        "s", "-"),
    Row("stalled", "stall_rss_after", "  RSS 2 s after the server closed them", "MiB", "lower"),
    Row("stalled", "stall_growth", "  that minus the RSS before", "MiB", "lower",
        Target("<=", 8, "≤ 8 MiB", only_if=STALLS == 1000)),
    Row("stalled", "stall_rss_client", "  RSS 2 s after the client gave up and closed them", "MiB", "lower",
        optional=True),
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
        before, after = values["stall_rss0"][side], values["stall_rss_after"][side]
        for rnd in after:
            if rnd in before:
                values["stall_growth"][side][rnd] = after[rnd] - before[rnd]
    return values


def fmt(x, integer=False):
    if integer or abs(x) >= 100:
        return f"{x:,.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    return f"{x:.2f}"


def cell(rounds, integer=False):
    if not rounds:
        return "—", None
    vals = list(rounds.values())
    med = statistics.median(vals)
    if len(vals) == 1:
        return fmt(med, integer), med
    return f"{fmt(med, integer)} ({fmt(min(vals), integer)}–{fmt(max(vals), integer)})", med


def target_cell(target: Optional[Target], ours: Optional[float], baseline: Optional[float]) -> str:
    if target is None:
        return ""
    if not target.only_if:
        return f"{target.text} (not checked: other parameters)"
    bound, text = target.bound, target.text
    if bound is None:
        if baseline is None:
            return f"{text} (set BASELINE_BIN)"
        bound, text = baseline, f"≥ {fmt(baseline)} (baseline)"
    if ours is None:
        return f"{text}: not measured"
    met = {"<": ours < bound, "<=": ours <= bound,
           ">=": ours >= bound * (1 - target.tolerance)}[target.op]
    return f"{text}: {'met' if met else 'NOT met'}"


def main() -> int:
    values = load(sys.argv[1])
    rows = [("figure", "unit", "better", "sendarbor", "nginx", "ours/nginx", "target (sendarbor)")]
    chosen = ENV["FIGURES"].split()
    for row in ROWS:
        if row.figure not in chosen:
            continue
        mine = values[row.key][row.ours_side]
        theirs = values[row.key]["nginx"] if row.ours_side == "ours" else {}
        if row.optional and not mine and not theirs:
            continue
        ours, ours_med = cell(mine, row.unit == "count")
        nginx, nginx_med = cell(theirs, row.unit == "count")
        ratio = "—"
        if row.ratio and ours_med is not None and nginx_med:
            ratio = f"{ours_med / nginx_med:.2f}"
        _, base_med = cell(values[row.key]["base"])
        rows.append((row.label, row.unit, row.better, ours, nginx, ratio,
                     target_cell(row.target, ours_med, base_med)))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, row in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return 0


if __name__ == "__main__":
    sys.exit(main())
