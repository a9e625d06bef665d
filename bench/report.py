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
SLOW_DELAY_MS, PROBE_RATE, PROBE_CONNECTIONS, LIST_CLIENTS, SMALL_CLIENTS,
TLS_CLIENTS, TUS_MIB); FIGURES, when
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
    ("LIST_CLIENTS", "4"), ("SMALL_CLIENTS", "4"), ("TLS_CLIENTS", "4"), ("GLUSTER_BIG_MIB", "1024"),
    ("TUS_MIB", "1024"),
    ("FIGURES", "download_big download_many ttfb parallel8 parallel64 asset list100 upload_big upload_tus "
                "upload_many upload_small idle many10k list10k list_json zip range slowdisk upload_memory gluster "
                "stalled "
                "tls_download tls_asset tls_handshakes"))}
WRK = f"wrk -t2 -c64 -d{ENV['WRK_SECONDS']}s"
STALLS = int(ENV["STALL_COUNT"])
GL_BIG = "1 GiB" if ENV["GLUSTER_BIG_MIB"] == "1024" else f"{ENV['GLUSTER_BIG_MIB']} MiB"
TUS_BIG = "1 GiB" if ENV["TUS_MIB"] == "1024" else f"{ENV['TUS_MIB']} MiB"
# The slow-disk targets hold for a 2 ms delay at 1,000 req/s or more.
SLOW_DEFAULTS = float(ENV["SLOW_DELAY_MS"]) == 2 and float(ENV["PROBE_RATE"]) >= 1000


@dataclass
class Target:
    op: str  # "<=", "<" or ">="
    bound: Optional[float]  # None: the baseline's median of the same key
    text: str
    tolerance: float = 0.0  # ">=" also passes at bound * (1 - tolerance)
    only_if: bool = True  # False: the run's parameters differ from the target's
    equals: Optional[str] = None  # "==": in every round the same as this key's value
    of_nginx: bool = False  # True: bound is a share of nginx's median of the same key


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
    nginx_key: Optional[str] = None  # nginx's column from this key instead (its counterpart)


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
    Row("upload_big", "up1g_disk", "  the disk alone: dd of the same file, bs=1M conv=fdatasync (no HTTP)", "MiB/s",
        "higher", optional=True),
    Row("upload_tus", "up_tus_chunks", f"upload {TUS_BIG} via tus /tus/, PATCHes of 8 MiB on one connection "
        "(tus-js-client's default is one PATCH; nginx WebDAV PUT)", "MiB/s", "higher", nginx_key="up_tus_put"),
    Row("upload_tus", "up_tus1", f"upload {TUS_BIG} via tus /tus/, one PATCH (curl; nginx WebDAV PUT)", "MiB/s",
        "higher", nginx_key="up_tus_put"),
    Row("upload_tus", "up_tus1_ratio", "  same, relative to the multipart upload of 1 GiB in the same round "
        "(needs upload_big)", "x", "higher", Target(">=", 0.9, "≥ 0.9x", only_if=ENV["TUS_MIB"] == "1024"),
        ratio=False),
    Row("upload_tus", "mem_tus_start", "  peak RSS (VmHWM) of the fresh process before it (started, style.css served)",
        "MiB", "lower"),
    Row("upload_tus", "mem_tus_chunks", "  peak RSS (VmHWM) after the tus upload in PATCHes of 8 MiB, fresh process",
        "MiB", "lower", Target("<=", 12, "≤ 12 MiB")),
    Row("upload_tus", "mem_tus1", "  peak RSS (VmHWM) after the tus upload in one PATCH, fresh process", "MiB",
        "lower", Target("<=", 12, "≤ 12 MiB")),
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
    Row("many10k", "many_answered", "10,000 connections, 1,000 req/s among them: answered", "count", "higher",
        Target("==", None, "= sent", equals="many_sent"), ratio=False),
    Row("many10k", "many_rss0", "  server memory before them (fresh process)", "MiB", "lower"),
    Row("many10k", "many_rss", "  server memory with them", "MiB", "lower"),
    Row("many10k", "many_asset", f"  style.css req/s from another client beside them, {WRK}", "req/s", "higher"),
    Row("many10k", "many_asset_ratio", "  same, relative to the small asset figure without them", "x", "higher",
        Target(">=", 0.8, "≥ 0.8x")),
    Row("list10k", "list10k", "one GET of a 10,000-file listing (median of 21)", "ms", "lower"),
    Row("list10k", "list10k_bytes", "  reply size of that listing", "KiB", "-"),
    Row("list_json", "list_json", "one GET of the 10,000-file listing as JSON (median of 21; nginx "
        "autoindex_format json)", "ms", "lower"),
    Row("list_json", "list_json_bytes", "  reply size of that listing", "KiB", "-"),
    Row("list_json", "list_json_page", "  the same folder's HTML page, beside it (median of 21)", "ms", "lower"),
    Row("list_json", "list_json_page_bytes", "  reply size of that page", "KiB", "-"),
    Row("list_json", "list_json100k", "one GET of a 100,000-entry listing as JSON (ours: fresh process)", "ms",
        "lower"),
    Row("list_json", "mem_json_start", "  peak RSS (VmHWM) of that fresh process before it", "MiB", "lower"),
    Row("list_json", "mem_json100k", "  peak RSS (VmHWM) after it, fresh process", "MiB", "lower",
        Target("<=", 16, "≤ 16 MiB")),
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
    Row("tls_download", "tls_dl1g", "HTTPS: download 1 GiB (curl, one file)", "MiB/s", "higher",
        Target(">=", 0.9, "≥ 0.9x nginx", of_nginx=True)),
    Row("tls_asset", "tls_asset", f"HTTPS: small asset style.css, keep-alive, {WRK}", "req/s", "higher",
        Target(">=", 0.9, "≥ 0.9x nginx", of_nginx=True)),
    Row("tls_handshakes", "tls_hs", f"HTTPS: full handshakes from {ENV['TLS_CLIENTS']} clients "
        "(connect, handshake, close; no resumption)", "1/s", "higher",
        Target(">=", 0.9, "≥ 0.9x nginx", of_nginx=True)),
]


def load(path):
    values = defaultdict(lambda: defaultdict(dict))
    with open(path) as f:
        for line in f:
            key, side, rnd, value = line.rstrip("\n").split("\t")
            values[key][side][int(rnd)] = float(value)
    # Derived per round, so that both numbers come from the same round.
    for side in ("ours", "nginx"):
        base = values["asset"][side]
        for loaded, ratio in (("asset_idle", "asset_idle_ratio"), ("many_asset", "many_asset_ratio")):
            for rnd, rate in values[loaded][side].items():
                if base.get(rnd):
                    values[ratio][side][rnd] = rate / base[rnd]
        multipart = values["up1g"][side]
        for rnd, rate in values["up_tus1"][side].items():
            if multipart.get(rnd):
                values["up_tus1_ratio"][side][rnd] = rate / multipart[rnd]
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


def target_cell(target: Optional[Target], ours: Optional[float], baseline: Optional[float],
                rounds: dict, others: dict, nginx: Optional[float]) -> str:
    """ROUNDS: sendarbor's values by round; OTHERS: those of the key that an "==" target names;
    NGINX: nginx's median of the same key."""
    if target is None:
        return ""
    if not target.only_if:
        return f"{target.text} (not checked: other parameters)"
    if target.op == "==":
        if not rounds:
            return f"{target.text}: not measured"
        met = all(others.get(rnd) == value for rnd, value in rounds.items())
        wanted = f" ({fmt(statistics.median(others.values()), True)})" if others else ""
        return f"{target.text}{wanted}: {'met' if met else 'NOT met'}"
    bound, text = target.bound, target.text
    if target.of_nginx:
        if ours is None or not nginx:
            return f"{text}: {'not measured' if ours is None else 'nginx not measured'}"
        bound = target.bound * nginx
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
        theirs = values[row.nginx_key or row.key]["nginx"] if row.ours_side == "ours" else {}
        if row.optional and not mine and not theirs:
            continue
        ours, ours_med = cell(mine, row.unit == "count")
        nginx, nginx_med = cell(theirs, row.unit == "count")
        ratio = "—"
        if row.ratio and ours_med is not None and nginx_med:
            ratio = f"{ours_med / nginx_med:.2f}"
        _, base_med = cell(values[row.key]["base"])
        others = values[row.target.equals][row.ours_side] if row.target and row.target.equals else {}
        rows.append((row.label, row.unit, row.better, ours, nginx, ratio,
                     target_cell(row.target, ours_med, base_med, mine, others, nginx_med)))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, row in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return 0


if __name__ == "__main__":
    sys.exit(main())
