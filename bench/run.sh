#!/usr/bin/env bash
# Benchmarks sendarbor against nginx serving the same files on 127.0.0.1 and
# prints a table of medians (min–max) with the ratio ours/nginx.
#
# Usage: bench/run.sh            (ROUNDS=3 by default)
#   ROUNDS=n          rounds per figure, alternating sendarbor and nginx (3 or more)
#   WRK_SECONDS=n     duration of each wrk run and of each slow-disk probe (default 10)
#   SENDARBOR_BIN     binary to measure (default build/sendarbor, built if missing);
#                     a Windows build (build-win/sendarbor.exe) runs under Wine,
#                     for information: e.g. FIGURES="download_big upload_big"
#   FIGURES="a b"     only these figures (default: all of them, in this order):
#                     download_big download_many ttfb parallel8 parallel64 asset
#                     list100 upload_big upload_tus upload_many upload_small idle
#                     many10k list10k list_json zip range slowdisk upload_memory
#                     gluster stalled
#                     tls_download tls_asset tls_handshakes
#                     (many10k's ratio to the figure without its 10,000
#                     connections needs asset in the same run; upload_tus's
#                     target compares with upload_big in the same run)
#   TUS_MIB=n         size of the file the "upload_tus" figure uploads (default 1024)
#   GLUSTER_BIG_MIB=n size of the file the "gluster" figures download and upload (default 1024)
#   STALL_COUNT=n     stalled uploads held open by the "stalled" figure (default 1000)
#   STALL_WAIT=n      seconds to wait for the server to close them (default 100)
#   SLOW_DELAY_MS=n   delay of each look-up on the slow disk (default 2)
#   PROBE_RATE=n      style.css requests per second during the slow-disk figure (default 1000)
#   BASELINE_BIN      another sendarbor binary to measure in the slow-disk figure,
#                     as the "before" its listing rate is compared with
#   NOSYNC_BIN        a build made with -DSENDARBOR_NO_SYNC=ON: the upload figures
#                     (upload_big upload_many upload_small) measure it too, to show
#                     what the syncs cost
#   SMALL_REQUESTS=n  uploads of 50 files of 4 KiB in the upload_small figure (default 400)
#   SMALL_CLIENTS=n   connections sending them at once (default 4)
#
# Installs nginx, wrk, curl and FUSE (and for "gluster" GlusterFS and HAProxy)
# from Debian when missing. Everything else lives in a temporary folder that
# is removed at the end, together with every process the script started and
# the FUSE mounts. With "gluster" the whole run happens in private mount,
# network and process namespaces, so that its glusterd is seen by nothing else. The measuring part holds the
# build lock, so no build of this project runs beside it.
set -Eeuo pipefail

# Bash reads the whole block before it runs any of it, so editing this file
# while a run goes on cannot change what that run does. (ShellCheck takes the
# functions in such a block for unreachable code.)
# shellcheck disable=SC2317
{

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$root/bench"
bin="${SENDARBOR_BIN:-$root/build/sendarbor}"
measured_bin="$bin"
rounds="${ROUNDS:-3}"
wrk_seconds="${WRK_SECONDS:-10}"
all_figures="download_big download_many ttfb parallel8 parallel64 asset list100 upload_big upload_tus upload_many upload_small idle many10k list10k list_json zip range slowdisk upload_memory gluster stalled tls_download tls_asset tls_handshakes"
figures="${FIGURES:-$all_figures}"
stall_count="${STALL_COUNT:-1000}"
stall_wait="${STALL_WAIT:-100}"
slow_delay_ms="${SLOW_DELAY_MS:-2}"
probe_rate="${PROBE_RATE:-1000}"
baseline_bin="${BASELINE_BIN:-}"
nosync_bin="${NOSYNC_BIN:-}"
small_requests="${SMALL_REQUESTS:-400}"
small_clients="${SMALL_CLIENTS:-4}"
small_files=50
small_size=4096
gl_big_mib="${GLUSTER_BIG_MIB:-1024}"
tus_mib="${TUS_MIB:-1024}"
tus_chunk=$((8 * 1024 * 1024)) # the upload_tus figure's PATCH size in its chunked row
lock=/tmp/sendarbor-build.lock
idle_count=1000
many_conns=10000  # the many10k figure's connections,
many_active=1000  # of which these send one request a second each;
many_refresh=30   # the others one after this many seconds of silence (the server closes after 60)
big_size=$((1024 * 1024 * 1024))
many_count=1024
list_requests=21
json_entries=100000 # the folder whose JSON listing the list_json figure's memory row measures
range_size=$((1024 * 1024))
ttfb_count=300
parallel64_size=$((16 * 1024 * 1024))
probe_connections=8
list_clients=4

log() { printf '%s\n' "bench: $*" >&2; }
warn() { printf '%s\n' "bench: WARNING: $*" >&2; }
die() { printf '%s\n' "bench: $*" >&2; exit 1; }

[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive integer"
[[ "$wrk_seconds" =~ ^[1-9][0-9]*$ ]] || die "WRK_SECONDS must be a positive integer"
[[ "$stall_count" =~ ^[1-9][0-9]*$ ]] || die "STALL_COUNT must be a positive integer"
[[ "$stall_wait" =~ ^[1-9][0-9]*$ ]] || die "STALL_WAIT must be a positive integer"
[[ "$slow_delay_ms" =~ ^[0-9]+([.][0-9]+)?$ ]] || die "SLOW_DELAY_MS must be a number of milliseconds"
[[ "$probe_rate" =~ ^[1-9][0-9]*$ ]] || die "PROBE_RATE must be a positive integer"
[[ "$gl_big_mib" =~ ^[1-9][0-9]*$ ]] || die "GLUSTER_BIG_MIB must be a positive integer"
[[ "$tus_mib" =~ ^[1-9][0-9]*$ ]] || die "TUS_MIB must be a positive integer"
((stall_count <= 4000)) || die "STALL_COUNT must be at most 4000 (nginx has 2 workers of 4096 connections)"
for figure in $figures; do
  [[ " $all_figures " == *" $figure "* ]] || die "unknown figure $figure (known: $all_figures)"
done
[[ -z "$baseline_bin" || -x "$baseline_bin" ]] || die "BASELINE_BIN $baseline_bin is not an executable"
[[ -z "$nosync_bin" || -x "$nosync_bin" ]] || die "NOSYNC_BIN $nosync_bin is not an executable"
[[ "$small_requests" =~ ^[1-9][0-9]*$ ]] || die "SMALL_REQUESTS must be a positive integer"
[[ "$small_clients" =~ ^[1-9][0-9]*$ ]] || die "SMALL_CLIENTS must be a positive integer"
((rounds >= 3)) || warn "ROUNDS=$rounds: fewer than 3 rounds, the medians say little"

# True when FIGURES holds one of the given figures.
wanted() {
  local figure
  for figure in "$@"; do
    [[ " $figures " == *" $figure "* ]] && return 0
  done
  return 1
}

# --- tools -------------------------------------------------------------------

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$@" >/dev/null
}

# Debian's python3-fusepy lives in the system Python's folder, which another
# python3 on the PATH (pyenv, a venv) does not see.
fuse_python() {
  local py
  for py in python3 /usr/bin/python3; do
    if "$py" -c 'import fusepy' 2>/dev/null; then
      command -v "$py"
      return 0
    fi
  done
  return 1
}

install_tools() {
  local missing=()
  command -v curl >/dev/null || missing+=(curl)
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
  if wanted slowdisk; then
    command -v fusermount3 >/dev/null || missing+=(fuse3)
    fuse_python >/dev/null || missing+=(python3-fusepy)
  fi
  if wanted tls_download tls_asset tls_handshakes; then
    command -v openssl >/dev/null || missing+=(openssl)
  fi
  if wanted gluster; then
    [[ -x /usr/sbin/glusterd ]] || missing+=(glusterfs-server)
    [[ -x /sbin/mount.glusterfs || -x /usr/sbin/mount.glusterfs ]] || missing+=(glusterfs-client)
    [[ -x /usr/sbin/haproxy ]] || missing+=(haproxy)
  fi
  ((${#missing[@]})) || return 0
  log "installing ${missing[*]}"
  if ! apt_install "${missing[@]}"; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    # Some releases have no nginx-light; plain nginx has the same modules here.
    apt_install "${missing[@]}" || apt_install "${missing[@]/nginx-light/nginx}"
  fi
}

build_server() {
  [[ -x "$bin" ]] && return 0
  [[ "$bin" == "$root/build/sendarbor" ]] || die "$bin does not exist"
  log "building sendarbor"
  if [[ -f "$root/scripts/setup.sh" ]]; then bash "$root/scripts/setup.sh"; fi
  flock "$lock" cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  flock "$lock" cmake --build "$root/build" -j2 --target sendarbor
}

install_tools
build_server
if wanted gluster && [[ "${SENDARBOR_BENCH_NAMESPACES:-}" != 1 ]]; then
  ((EUID == 0)) || die "the gluster figures need root (namespaces, mounts, glusterd)"
  [[ -c /dev/fuse ]] || die "the gluster figures need /dev/fuse"
  # Runs again inside fresh namespaces; bash is their first process (it reaps
  # what glusterd leaves), and they end, with every process and mount in
  # them, when it ends or when unshare is killed.
  SENDARBOR_BENCH_NAMESPACES=1 exec unshare --mount --net --pid --fork --kill-child --mount-proc \
    --propagation private bash "${BASH_SOURCE[0]}"
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
"$nginx_bin" -V 2>&1 | grep -q -- --with-http_dav_module || die "this nginx has no WebDAV module"
if wanted slowdisk; then
  fuse_py="$(fuse_python)" || die "python3-fusepy is installed but no python3 imports fusepy"
  [[ -c /dev/fuse ]] || die "the slow-disk figure needs /dev/fuse"
fi

# --- processes -----------------------------------------------------------------

tmp=""
ours_pid=""
nginx_pid=""
nginx_workers=""
idle_pid=""
many_pid=""    # many_connections.py
slow_pid=""    # sendarbor (or the baseline) serving the slow disk
gl_pids=""     # the gluster figures' two sendarbor instances and HAProxy
gl_daemons=""  # glusterd, the bricks and the self-heal daemon
gl_mounts=""   # the GlusterFS mounts
slowfs_pid=""  # the FUSE process
stall_pid=""   # stalled_uploads.py
load_pid=""    # listing_load.py
slow_mount=""

# True while the process runs (a finished child that is not yet waited for is not running).
alive() {
  [[ -r "/proc/$1/stat" ]] || return 1
  local stat
  { stat="$(<"/proc/$1/stat")"; } 2>/dev/null || return 1
  [[ "${stat##*) }" != Z* ]]
}

children_of() {
  local stat
  for stat in /proc/[0-9]*/stat; do
    { stat="$(<"$stat")"; } 2>/dev/null || continue
    local rest="${stat##*) }" pid="${stat%% *}"
    read -r _ ppid _ <<<"$rest"
    [[ "$ppid" == "$1" ]] && printf '%s ' "$pid"
  done
  return 0
}

# Ends one process by its id: TERM, up to 5 s, then KILL.
stop_pid() {
  local pid="$1" i
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    alive "$pid" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_ours() {
  stop_pid "$ours_pid"
  ours_pid=""
}

stop_nginx() {
  local pid
  stop_pid "$nginx_pid"
  # The master stops its workers; make sure of it.
  for pid in $nginx_workers; do
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
  done
  nginx_pid=""
  nginx_workers=""
}

# Unmounts the slow disk (lazily if it stays busy) and ends its process.
unmount_slow() {
  local i
  if [[ -n "$slow_mount" ]]; then
    for ((i = 0; i < 20; i++)); do
      mountpoint -q "$slow_mount" || break
      fusermount3 -u "$slow_mount" 2>/dev/null && break
      sleep 0.25
    done
    if mountpoint -q "$slow_mount"; then
      warn "$slow_mount stays busy: unmounting it lazily"
      fusermount3 -u -z "$slow_mount" 2>/dev/null || umount -l "$slow_mount" 2>/dev/null
    fi
  fi
  stop_pid "$slowfs_pid"
  slowfs_pid=""
}

# --- GlusterFS (the "gluster" figures) --------------------------------------------
# A volume of two bricks in the run's folder (replica 2, both here), mounted
# twice: once as the uploads folder of each of two sendarbor instances, which
# nginx serves as well; HAProxy in front of two of each. Run only inside the
# namespaces (see above): glusterd's state, logs and sockets and the host
# name are private ones mounted over the usual places.

gl_host=sendarbor-node # 127.0.0.1 in the namespaces' own /etc/hosts
gl_volume=bench

gluster_cli() { gluster --mode=script "$@"; }

# The pid of the FUSE client that serves mount point $1.
fuse_client_of() {
  local f args
  for f in /proc/[0-9]*/cmdline; do
    { args="$(tr '\0' ' ' <"$f")"; } 2>/dev/null || continue
    if [[ "$args" == *"--process-name fuse "*" $1 " ]]; then
      f="${f#/proc/}"
      echo "${f%%/*}"
      return 0
    fi
  done
  return 1
}

start_gluster() {
  local g="$tmp/gluster" i options
  # A new network namespace has its loopback down.
  python3 -c 'import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, struct.pack("16sH22x", b"lo", 0)))[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))'
  mkdir -p "$g/state" "$g/log" "$g/brick1" "$g/brick2"
  mount --bind "$g/state" /var/lib/glusterd
  mount --bind "$g/log" /var/log/glusterfs
  mount -t tmpfs -o size=16m bench-run /run
  mkdir -p /run/gluster
  printf '127.0.0.1 localhost %s\n' "$gl_host" >"$g/hosts"
  mount --bind "$g/hosts" /etc/hosts
  /usr/sbin/glusterd -p "$g/glusterd.pid" --log-file="$g/log/glusterd.log"
  for ((i = 0; i < 100; i++)); do
    gluster_cli volume list >/dev/null 2>&1 && break
    sleep 0.1
  done
  gluster_cli volume create "$gl_volume" replica 2 "$gl_host:$g/brick1" "$gl_host:$g/brick2" force >/dev/null
  gluster_cli volume start "$gl_volume" >/dev/null
  gl_daemons="$(cat "$g/glusterd.pid") $(gluster_cli volume status "$gl_volume" --xml | sed -n 's:.*<pid>\([0-9][0-9]*\)</pid>.*:\1:p' | tr '\n' ' ')"
  # Mounted as the recipe's fstab line says (deploy/fstab.example).
  options="$(awk '!/^#/ && NF { print $4 }' "$root/deploy/fstab.example")"
  for i in "$gl_a" "$gl_b"; do
    mkdir -p "$i/uploads"
    mount -t glusterfs -o "$options" "$gl_host:/$gl_volume" "$i/uploads"
    gl_mounts+=" $i/uploads"
  done
}

stop_gluster() {
  local pid mount
  for pid in $gl_pids; do stop_pid "$pid"; done
  gl_pids=""
  for mount in $gl_mounts; do
    pid="$(fuse_client_of "$mount" || true)"
    umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null
    stop_pid "$pid"
  done
  gl_mounts=""
  [[ -n "$gl_daemons" ]] && gluster_cli volume stop "$gl_volume" >/dev/null 2>&1
  for pid in $gl_daemons; do stop_pid "$pid"; done
  gl_daemons=""
}

cleanup() {
  set +e
  stop_pid "$idle_pid"
  stop_pid "$many_pid"
  stop_pid "$stall_pid"
  stop_pid "$load_pid"
  stop_pid "$slow_pid"
  stop_ours
  stop_nginx
  unmount_slow
  stop_gluster
  stop_pid "$tls_pid"
  exec 9>&-
  # --one-file-system: never reach through a mount that is still there.
  [[ -n "$tmp" && -d "$tmp" ]] && rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A step that fails under set -e says where, instead of ending the run silently.
# (Only in the script's own process: a failure inside $(...) ends nothing.)
trap '[[ "$BASHPID" != "$$" ]] || warn "stopped by a failed command at line $LINENO: $BASH_COMMAND"' ERR

# Waits (at most 10 s) until URL answers, as long as process PID runs.
wait_ready() {
  local url="$1" pid="$2" i
  for ((i = 0; i < 100; i++)); do
    alive "$pid" || return 1
    curl -s -o /dev/null --max-time 1 "$url" && return 0
    sleep 0.1
  done
  return 1
}

# The command that starts a sendarbor binary: a Windows one through Wine.
program() {
  if [[ "$1" == *.exe ]]; then echo "$root/scripts/wine-run.sh"; fi
  echo "$1"
}

start_ours() {
  local -a cmd
  mapfile -t cmd < <(program "$bin")
  (cd "$srv" && exec "${cmd[@]}") >>"$tmp/sendarbor.log" 2>&1 9>&- &
  ours_pid=$!
  wait_ready "$ours_url/assets/style.css" "$ours_pid" || { cat "$tmp/sendarbor.log" >&2; die "sendarbor did not start"; }
}

# Starts BINARY in the slow disk's working folder, on its own port.
start_slow() {
  (cd "$slow_srv" && exec "$1") >>"$tmp/slow.log" 2>&1 9>&- &
  slow_pid=$!
  wait_ready "$slow_url/assets/style.css" "$slow_pid" || { cat "$tmp/slow.log" >&2; die "$1 did not start on the slow disk"; }
}

stop_slow() {
  stop_pid "$slow_pid"
  slow_pid=""
}

# Starts nginx with CONF (default: the usual nginx.conf).
start_nginx() {
  local conf="${1:-$tmp/nginx/nginx.conf}"
  "$nginx_bin" -p "$tmp/nginx/" -c "$conf" -e "$tmp/nginx/error.log" 9>&- &
  nginx_pid=$!
  wait_ready "$nginx_url/assets/style.css" "$nginx_pid" || { cat "$tmp/nginx/error.log" >&2; die "nginx did not start"; }
  nginx_workers="$(children_of "$nginx_pid")"
}

# Stops the run when a server died during FIGURE: its numbers would be noise.
servers_alive() {
  if ! alive "$ours_pid"; then
    tail -n 20 "$tmp/sendarbor.log" >&2
    die "sendarbor (pid $ours_pid) is gone after $1"
  fi
  if ! alive "$nginx_pid"; then
    tail -n 20 "$tmp/nginx/error.log" >&2
    die "nginx (pid $nginx_pid) is gone after $1"
  fi
}

restart_ours() {
  stop_ours
  start_ours
}

# kB of a /proc status field (VmRSS, VmHWM) summed over the given processes.
status_kb() {
  local field="$1" pid total=0 kb
  shift
  for pid in "$@"; do
    kb="$(awk -v f="$field:" '$1 == f { print $2 }' "/proc/$pid/status" 2>/dev/null)"
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

mib() { awk -v kb="$1" 'BEGIN { printf "%.2f", kb / 1024 }'; }

# --- data and configuration ------------------------------------------------------

# The many10k figure holds 10,000 connections in one client process and in
# one server process (nginx: in one worker, at worst).
nofile=8192
if wanted many10k; then nofile=32768; fi
ulimit -n "$nofile" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
nofile="$(ulimit -n)"
if wanted many10k && ((nofile < many_conns + 1000)); then
  die "many10k needs $((many_conns + 1000)) open files per process; the limit here is $nofile"
fi
tmp="$(mktemp -d /tmp/sendarbor-bench.XXXXXX)"
srv="$tmp/srv"
pub="$srv/uploads/public"
big="$pub/big/big.bin"
results="$tmp/results.tsv"
mkdir -p "$pub/big" "$pub/many" "$tmp/assets" "$tmp/dav" "$tmp/nginx/body"
: >"$results"

# The slow disk: a second working folder whose uploads/ is the FUSE mount of
# a copy that holds only the 500-file folder.
slow_srv="$tmp/slow/srv"
slow_src="$tmp/slow/source"
mkdir -p "$slow_srv/uploads" "$slow_src/public"

log "generating data in $tmp"
# The tus upload sends the big file when it has the same size, a file of its own otherwise.
tus_size=$((tus_mib * 1024 * 1024))
tus_file="$big"
[[ "$tus_size" == "$big_size" ]] || tus_file="$tmp/tus.bin"
if wanted download_big download_many ttfb parallel8 parallel64 upload_big upload_many upload_memory zip range ||
  { wanted upload_tus && [[ "$tus_file" == "$big" ]]; }; then
  head -c "$big_size" /dev/urandom >"$big"
  split -b $((1024 * 1024)) -a 4 -d "$big" "$pub/many/f"
fi
# Different files for the clients that download at once: 8 of 1 GiB, 64 of 16 MiB.
if wanted parallel8; then
  mkdir -p "$pub/par8"
  for ((i = 0; i < 8; i++)); do cp "$big" "$pub/par8/f$i"; done
fi
if wanted parallel64; then
  mkdir -p "$pub/par64"
  split -b "$parallel64_size" -a 2 -d "$big" "$pub/par64/f"
fi
if wanted list100; then python3 "$bench/make_listing.py" "$pub/list100" 100; fi
if wanted list10k list_json; then python3 "$bench/make_listing.py" "$pub/list10k" 10000; fi
if wanted list_json; then python3 "$bench/make_listing.py" "$pub/list100k" "$json_entries" empty; fi
if wanted upload_tus && [[ "$tus_file" != "$big" ]]; then head -c "$tus_size" /dev/urandom >"$tus_file"; fi
if wanted slowdisk; then python3 "$bench/make_listing.py" "$slow_src/public/list500" 500; fi
cp "$root/assets/style.css" "$tmp/assets/style.css"

# The gluster figures: two working folders whose uploads/ are mounts of one
# volume, listings of 2,000 and 10,000 files and a big file on it, and a
# local copy of that file to upload.
gl_a="$tmp/gl/a"
gl_b="$tmp/gl/b"
gl_size=$((gl_big_mib * 1024 * 1024))
gl_local="$tmp/gl/big.bin"
if wanted gluster; then
  log "making the GlusterFS volume and its data"
  start_gluster
  gl_pub="$gl_a/uploads/public"
  mkdir -p "$gl_pub/glbig" "$gl_a/uploads/gldav" "$gl_a/uploads/.nginx-body"
  python3 "$bench/make_listing.py" "$gl_pub/gl2k" 2000
  python3 "$bench/make_listing.py" "$gl_pub/gl10k" 10000
  head -c "$gl_size" /dev/urandom >"$gl_local"
  cp "$gl_local" "$gl_pub/glbig/big.bin"
fi

read -r ours_port nginx_port slow_port gl_a_port gl_b_port gl_nginx_a_port gl_nginx_b_port gl_ha_port gl_ha_nginx_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(9)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')
ours_url="http://127.0.0.1:$ours_port"
nginx_url="http://127.0.0.1:$nginx_port"
slow_url="http://127.0.0.1:$slow_port"

# MAX_FILES lets the 1024 files of the upload_many figure go in one request.
printf 'IP=127.0.0.1\nPORT=%s\nLOG_LEVEL=error\nMAX_FILES=%s\n' "$ours_port" "$many_count" >"$srv/config.conf"
printf 'IP=127.0.0.1\nPORT=%s\nLOG_LEVEL=error\n' "$slow_port" >"$slow_srv/config.conf"
if wanted gluster; then
  printf 'IP=127.0.0.1\nPORT=%s\nLOG_LEVEL=error\n' "$gl_a_port" >"$gl_a/config.conf"
  printf 'IP=127.0.0.1\nPORT=%s\nLOG_LEVEL=error\n' "$gl_b_port" >"$gl_b/config.conf"
fi

# nginx beside the gluster instances: the same two mounts, the same listings
# and file, and PUT into the volume (its temporary files there too).
gl_nginx=""
if wanted gluster; then
  gl_nginx="
  server {
    listen 127.0.0.1:$gl_nginx_a_port;
    root $gl_a/uploads/public;
    location = /healthz { return 200 ok; }
    location /gl2k/ { autoindex on; }
    location /gl10k/ { autoindex on; }
    location /gldav/ {
      root $gl_a/uploads;
      dav_methods PUT;
      client_body_temp_path $gl_a/uploads/.nginx-body;
      client_body_buffer_size 1m;
      client_max_body_size 0;
    }
  }
  server {
    listen 127.0.0.1:$gl_nginx_b_port;
    root $gl_b/uploads/public;
    location = /healthz { return 200 ok; }
  }"
fi

# --- HTTPS (the "tls_" figures) ---------------------------------------------------
# A second sendarbor with TLS_CERT and TLS_KEY in a working folder of its
# own, and an nginx server with the same throwaway certificate, serving the
# same 1 GiB file (a hard link to the big file when there is one) and the same
# style.css. Every client takes its protocol and cipher from one OpenSSL
# configuration: TLS 1.3 with TLS_AES_128_GCM_SHA256 only.
tls_dir="$tmp/tls"
tls_srv="$tls_dir/srv"
tls_big="$tls_srv/uploads/public/big/big.bin"
tls_pid=""
tls_hs_clients=4
tls_suite=TLS_AES_128_GCM_SHA256
# Mozilla's "intermediate" TLS 1.2 ciphers.
tls_ciphers=ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305
tls_nginx=""
tls_seen=""
if wanted tls_download tls_asset tls_handshakes; then
  mkdir -p "${tls_big%/*}"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$tls_dir/key.pem" -out "$tls_dir/cert.pem" 2>/dev/null
  if wanted tls_download; then
    if [[ -f "$big" ]]; then ln "$big" "$tls_big"; else head -c "$big_size" /dev/urandom >"$tls_big"; fi
  fi
  read -r tls_ours_port tls_nginx_port < <(python3 -c '
import socket, sys
taken = set(map(int, sys.argv[1:]))
socks = []
while len(socks) < 2:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    if s.getsockname()[1] not in taken:
        socks.append(s)
print(*(s.getsockname()[1] for s in socks))' "$ours_port" "$nginx_port" "$slow_port" "$gl_a_port" "$gl_b_port" \
    "$gl_nginx_a_port" "$gl_nginx_b_port" "$gl_ha_port" "$gl_ha_nginx_port")
  printf 'IP=127.0.0.1\nPORT=%s\nLOG_LEVEL=error\nTLS_CERT=%s\nTLS_KEY=%s\n' "$tls_ours_port" "$tls_dir/cert.pem" "$tls_dir/key.pem" >"$tls_srv/config.conf"
  cat >"$tls_dir/client.cnf" <<EOF
openssl_conf = bench_client
[bench_client]
ssl_conf = bench_ssl
[bench_ssl]
system_default = bench_tls
[bench_tls]
MinProtocol = TLSv1.3
Ciphersuites = $tls_suite
EOF
  # No session cache and no tickets: nothing can resume.
  tls_nginx="
  server {
    listen 127.0.0.1:$tls_nginx_port ssl;
    root $tls_srv/uploads/public;
    ssl_certificate $tls_dir/cert.pem;
    ssl_certificate_key $tls_dir/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers $tls_ciphers;
    ssl_prefer_server_ciphers off;
    ssl_session_cache off;
    ssl_session_tickets off;
    location = /assets/style.css { alias $tmp/assets/style.css; }
  }"
fi

nginx_user=""
((EUID == 0)) && nginx_user="user root;"
# Every temporary folder in the run's folder, so nginx creates none of its defaults.
nginx_temp="client_body_temp_path $tmp/nginx/body;"
for module in proxy fastcgi scgi uwsgi; do
  if ! "$nginx_bin" -V 2>&1 | grep -q -- "--without-http_${module}_module"; then
    nginx_temp+=" ${module}_temp_path $tmp/nginx/$module;"
  fi
done
# nginx's configuration with a table of CONNECTIONS per worker, and NOFILE
# open files per worker.
nginx_conf() {
  cat <<EOF
$nginx_user
worker_processes 2;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
worker_rlimit_nofile $2;
events { worker_connections $1; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  keepalive_timeout 300s;
  keepalive_requests 1000000;
  $nginx_temp
  server {
    listen 127.0.0.1:$nginx_port;
    root $pub;
    location = /assets/style.css { alias $tmp/assets/style.css; }
    location /list100/ { autoindex on; }
    location /list10k/ { autoindex on; }
    location /json/ {
      alias $pub/;
      autoindex on;
      autoindex_format json;
    }
    location /dav/ {
      root $tmp;
      dav_methods PUT;
      client_body_buffer_size 1m;
      client_max_body_size 0;
    }
    location /slow/ {
      alias $slow_srv/uploads/public/;
      autoindex on;
    }
  }
$gl_nginx
$tls_nginx
}
EOF
}
nginx_conf 4096 8192 >"$tmp/nginx/nginx.conf"
# The many10k figure's nginx: each new connection goes to whichever worker
# wakes first, so one worker may get all 10,000; each has a table for them
# all. Only that figure runs with it, since nginx allocates its table up front
# and the other memory figures compare with the usual one.
many_worker_conns=$((many_conns + 2048))
if wanted many10k; then nginx_conf "$many_worker_conns" "$nofile" >"$tmp/nginx/nginx-many.conf"; fi

for ((i = 0; i < ttfb_count; i++)); do
  printf 'url = "%s/download?folder=many&file=f0000"\noutput = "/dev/null"\n' "$ours_url" >>"$tmp/ttfb-ours.curl"
  printf 'url = "%s/many/f0000"\noutput = "/dev/null"\n' "$nginx_url" >>"$tmp/ttfb-nginx.curl"
done
for ((i = 0; i < many_count; i++)); do
  printf -v name 'f%04d' "$i"
  printf 'url = "%s/download?folder=many&file=%s"\noutput = "/dev/null"\n' "$ours_url" "$name" >>"$tmp/many-ours.curl"
  printf 'url = "%s/many/%s"\noutput = "/dev/null"\n' "$nginx_url" "$name" >>"$tmp/many-nginx.curl"
  # Uploads of the same files: all in one POST, or one PUT each on one connection.
  printf 'form = "files=@%s"\n' "$pub/many/$name" >>"$tmp/upmany-ours.curl"
  printf 'upload-file = "%s"\nurl = "%s/dav/%s"\noutput = "/dev/null"\n' "$pub/many/$name" "$nginx_url" "$name" >>"$tmp/upmany-nginx.curl"
done
printf 'url = "%s/upload"\noutput = "/dev/null"\n' "$ours_url" >>"$tmp/upmany-ours.curl"

# --- figures -------------------------------------------------------------------
# Each takes the side ("ours" or "nginx") and the round, and records its value.

record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$results"; }

# The value of NAME in a line of "name=value" words.
field() {
  local word
  for word in $2; do
    [[ "$word" == "$1="* ]] && { echo "${word#*=}"; return 0; }
  done
  return 0
}

base_url() { if [[ "$1" == ours ]]; then echo "$ours_url"; else echo "$nginx_url"; fi; }

server_pids() { if [[ "$1" == ours ]]; then echo "$ours_pid"; else echo "$nginx_pid $nginx_workers"; fi; }

# One curl download of URL, which must give SIZE bytes; records MiB/s under KEY.
download_figure() {
  local key="$1" side="$2" round="$3" url="$4" want="$5" code size secs
  read -r code size secs < <(curl -sS -o /dev/null -w '%{http_code} %{size_download} %{time_total}\n' "$url" || true) || true
  [[ "$code" == 200 && "$size" == "$want" ]] || { warn "$side $key: status $code, $size bytes"; return 0; }
  record "$key" "$side" "$round" "$(awk -v b="$size" -v s="$secs" 'BEGIN { print b / s / 1048576 }')"
}

fig_download_big() {
  local side="$1" round="$2" url
  url="$(base_url "$side")"
  if [[ "$side" == ours ]]; then url+="/download?folder=big&file=big.bin"; else url+="/big/big.bin"; fi
  download_figure dl1g "$side" "$round" "$url" "$big_size"
}

fig_download_many() {
  local side="$1" round="$2" start end out ok connects
  start="$(date +%s%N)"
  out="$(curl -sS -K "$tmp/many-$side.curl" -w '%{http_code} %{num_connects}\n' || true)"
  end="$(date +%s%N)"
  ok="$(grep -c '^200 ' <<<"$out" || true)"
  connects="$(awk '{ n += $2 } END { print n }' <<<"$out")"
  [[ "$ok" == "$many_count" ]] || { warn "$side 1024 downloads: only $ok answered 200"; return 0; }
  [[ "$connects" == 1 ]] || warn "$side 1024 downloads used $connects connections"
  record many "$side" "$round" "$(awk -v n=$((end - start)) 'BEGIN { print n / 1e9 }')"
}

# The median time to first byte over many downloads of one 1 MiB file on one
# connection, as curl itself times each transfer.
fig_ttfb() {
  local side="$1" round="$2" out ok
  out="$(curl -sS -K "$tmp/ttfb-$side.curl" -w '%{http_code} %{time_starttransfer}\n' || true)"
  ok="$(grep -c '^200 ' <<<"$out" || true)"
  [[ "$ok" == "$ttfb_count" ]] || { warn "$side time to first byte: only $ok answered 200"; return 0; }
  record ttfb "$side" "$round" "$(awk '{ print $2 * 1e6 }' <<<"$out" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
}

# COUNT clients download the files FOLDER/f* at once, each its own; records
# the bytes of all of them over the time from the first start to the last end.
parallel_figure() {
  local key="$1" side="$2" round="$3" folder="$4" start end total=0 file url size pids=() out="$tmp/parallel"
  mkdir -p "$out"
  rm -f "$out"/*
  start="$(date +%s%N)"
  for file in "$pub/$folder"/f*; do
    file="${file##*/}"
    if [[ "$side" == ours ]]; then url="$ours_url/download?folder=$folder&file=$file"; else url="$nginx_url/$folder/$file"; fi
    curl -sS -o /dev/null -w '%{http_code} %{size_download}\n' "$url" >"$out/$file" 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  end="$(date +%s%N)"
  for file in "$out"/*; do
    read -r code size <"$file" || true
    [[ "$code" == 200 ]] || { warn "$side $key: a client got status $code"; return 0; }
    total=$((total + size))
  done
  record "$key" "$side" "$round" "$(awk -v b="$total" -v n=$((end - start)) 'BEGIN { print b / (n / 1e9) / 1048576 }')"
}

fig_parallel8() { parallel_figure parallel8 "$1" "$2" par8; }
fig_parallel64() { parallel_figure parallel64 "$1" "$2" par64; }

# Runs wrk on URL (with any further wrk options) and records its req/s under KEY.
wrk_figure() {
  local key="$1" side="$2" round="$3" url="$4" out rps
  shift 4
  out="$(wrk -t2 -c64 -d"${wrk_seconds}s" "$@" "$url" || true)"
  rps="$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")"
  if grep -q -E 'Non-2xx|Socket errors' <<<"$out"; then
    warn "$side $key: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | tr '\n' ' ')"
  fi
  [[ -n "$rps" ]] || { warn "$side $key: no result from wrk"; return 0; }
  record "$key" "$side" "$round" "$rps"
}

asset_url() { echo "$(base_url "$1")/assets/style.css"; }

list_url() {
  if [[ "$1" == ours ]]; then echo "$ours_url/files?folder=$2"; else echo "$nginx_url/$2/"; fi
}

fig_asset() { wrk_figure asset "$1" "$2" "$(asset_url "$1")"; }

fig_list100() {
  local side="$1" round="$2" size
  if ((round == 1)); then
    size="$(curl -sS -o /dev/null -w '%{size_download}' "$(list_url "$side" list100)" || true)"
    record list100_bytes "$side" 1 "$(awk -v b="$size" 'BEGIN { print b / 1024 }')"
  fi
  wrk_figure list100 "$side" "$round" "$(list_url "$side" list100)"
}

# nginx's WebDAV PUT of FILE as NAME: prints the status and curl's seconds.
nginx_put() { curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -T "$1" "$nginx_url/dav/$2" || true; }

# The upload figures run for the sides "ours", "nginx" and, with NOSYNC_BIN,
# "nosync": sendarbor built without the syncs, started as ours.
fig_upload_big() {
  local side="$1" round="$2" code secs stored
  if [[ "$side" != nginx ]]; then
    restart_ours # a fresh process, so that VmHWM belongs to this upload
    read -r code secs < <(curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -F "files=@$big" "$ours_url/upload" || true) || true
    record mem_up1g "$side" "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"
    stored="$(find "$pub" -maxdepth 1 -type f -name 'big.bin_*' | head -n 1)"
    [[ "$code" == 200 ]] || warn "$side upload: status $code"
  else
    read -r code secs < <(nginx_put "$big" big.bin) || true
    stored="$tmp/dav/big.bin"
    [[ "$code" == 201 || "$code" == 204 ]] || warn "nginx upload: status $code"
  fi
  if [[ -n "$stored" ]] && cmp -s "$big" "$stored"; then
    record up1g "$side" "$round" "$(awk -v b="$big_size" -v s="$secs" 'BEGIN { print b / s / 1048576 }')"
  else
    warn "$side upload: the stored file differs from the sent one"
  fi
  # Free the space before the next round.
  find "$pub" -maxdepth 1 -type f -delete
  rm -rf "$tmp/dav/"* "$tmp/nginx/body/"*
  # For scale: how fast this disk itself takes the same bytes synced (dd
  # from the cached file, one fdatasync at the end), beside ours.
  if [[ "$side" == ours ]]; then
    local t0 t1
    t0="$(date +%s.%N)"
    dd if="$big" of="$pub/dd.bin" bs=1M conv=fdatasync status=none || true
    t1="$(date +%s.%N)"
    record up1g_disk ours "$round" "$(awk -v b="$big_size" -v a="$t0" -v z="$t1" 'BEGIN { print b / (z - a) / 1048576 }')"
    rm -f "$pub/dd.bin"
  fi
}

# The stored copy of a tus upload named tus.bin, once it is the sent file:
# records MiB/s under KEY and the fresh process's VmHWM under MEM_KEY.
tus_stored() {
  local key="$1" mem_key="$2" round="$3" secs="$4" stored
  record "$mem_key" ours "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"
  stored="$(find "$pub" -maxdepth 1 -type f -name 'tus.bin_*' | head -n 1)"
  if [[ -n "$stored" ]] && cmp -s "$tus_file" "$stored"; then
    record "$key" ours "$round" "$(awk -v b="$tus_size" -v s="$secs" 'BEGIN { print b / s / 1048576 }')"
  else
    warn "ours $key: the stored file differs from the sent one"
  fi
  find "$pub" -maxdepth 1 -type f -delete
}

# TUS_MIB through /tus/, each way from a fresh process: PATCHes of 8 MiB on
# one keep-alive connection (bench/tus_upload.py), and the whole file in one
# PATCH (curl). nginx's side is its WebDAV PUT of the same file.
fig_upload_tus() {
  local side="$1" round="$2" out code secs created location
  if [[ "$side" == nginx ]]; then
    read -r code secs < <(nginx_put "$tus_file" tus.bin) || true
    if [[ "$code" =~ ^20[14]$ ]] && cmp -s "$tus_file" "$tmp/dav/tus.bin"; then
      record up_tus_put nginx "$round" "$(awk -v b="$tus_size" -v s="$secs" 'BEGIN { print b / s / 1048576 }')"
    else
      warn "nginx PUT of the tus file: status $code, or the stored file differs"
    fi
    rm -rf "$tmp/dav/"* "$tmp/nginx/body/"*
    return 0
  fi
  restart_ours
  record mem_tus_start ours "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"
  out="$(python3 "$bench/tus_upload.py" "$ours_port" "$tus_file" tus.bin "$tus_chunk" 9>&- || true)"
  if [[ "$(field status "$out")" == 204 && "$(field offset "$out")" == "$tus_size" ]]; then
    tus_stored up_tus_chunks mem_tus_chunks "$round" "$(field seconds "$out")"
  else
    warn "ours tus upload in PATCHes of $tus_chunk bytes: ${out:-no result}"
  fi
  restart_ours
  # Creation, then one PATCH streaming the file (curl -T; --data-binary would read it all into memory first).
  created="$(curl -sS -o /dev/null -D - -w 'time=%{time_total}\n' -X POST -H 'Tus-Resumable: 1.0.0' \
    -H "Upload-Length: $tus_size" -H "Upload-Metadata: filename $(printf tus.bin | base64)" "$ours_url/tus/" | tr -d '\r' || true)"
  location="$(awk 'tolower($1) == "location:" { print $2 }' <<<"$created")"
  if [[ "$created" != HTTP/1.1\ 201* || "$location" != /tus/* ]]; then
    warn "ours tus creation: $(head -n 1 <<<"$created")"
    return 0
  fi
  read -r code secs < <(curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -X PATCH -T "$tus_file" \
    -H 'Tus-Resumable: 1.0.0' -H 'Content-Type: application/offset+octet-stream' -H 'Upload-Offset: 0' \
    "$ours_url$location" || true) || true
  if [[ "$code" == 204 ]]; then
    # The creation's time counts too, as the chunked row's does.
    tus_stored up_tus1 mem_tus1 "$round" "$(awk -v c="${created##*time=}" -v s="$secs" 'BEGIN { print c + s }')"
  else
    warn "ours tus upload in one PATCH: status $code"
    find "$pub" -maxdepth 1 -type f -delete
  fi
}

# The 1024 files of 1 MiB: one multipart POST, or 1024 PUTs on one connection.
fig_upload_many() {
  local side="$1" round="$2" start end out ok stored bytes
  start="$(date +%s%N)"
  if [[ "$side" != nginx ]]; then
    out="$(curl -sS -K "$tmp/upmany-ours.curl" -w '%{http_code}\n' || true)"
    ok="$(grep -c '^200$' <<<"$out" || true)"
    end="$(date +%s%N)"
    [[ "$ok" == 1 ]] || warn "$side upload of 1024 files: status $out"
    stored="$(find "$pub" -maxdepth 1 -type f -name 'f[0-9][0-9][0-9][0-9]_*' | wc -l)"
    bytes="$(find "$pub" -maxdepth 1 -type f -name 'f[0-9][0-9][0-9][0-9]_*' -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')"
  else
    out="$(curl -sS -K "$tmp/upmany-nginx.curl" -w '%{http_code}\n' || true)"
    ok="$(grep -c -E '^(201|204)$' <<<"$out" || true)"
    end="$(date +%s%N)"
    [[ "$ok" == "$many_count" ]] || warn "nginx upload of 1024 files: only $ok stored"
    stored="$(find "$tmp/dav" -maxdepth 1 -type f | wc -l)"
    bytes="$(find "$tmp/dav" -maxdepth 1 -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')"
  fi
  if [[ "$stored" == "$many_count" && "$bytes" == "$big_size" ]]; then
    record up1024 "$side" "$round" "$(awk -v b="$bytes" -v n=$((end - start)) 'BEGIN { print b / (n / 1e9) / 1048576 }')"
  else
    warn "$side upload of 1024 files: $stored files, $bytes bytes stored"
  fi
  find "$pub" -maxdepth 1 -type f -delete
  rm -rf "$tmp/dav/"* "$tmp/nginx/body/"*
}

# SMALL_REQUESTS uploads of 50 files of 4 KiB from SMALL_CLIENTS connections:
# one multipart POST each, or 50 PUTs each.
fig_upload_small() {
  local side="$1" round="$2" port=$ours_port mode=post out
  if [[ "$side" == nginx ]]; then port=$nginx_port mode=put; fi
  out="$(python3 "$bench/small_uploads.py" "$port" "$mode" "$small_clients" "$small_requests" "$small_files" "$small_size" 9>&- || true)"
  if [[ "$(field uploads "$out")" == "$small_requests" ]]; then
    record up50x4k "$side" "$round" "$(field rate "$out")"
  else
    warn "$side small uploads: ${out:-no result}"
  fi
  find "$pub" -maxdepth 1 -type f -delete
  rm -rf "$tmp/dav/"* "$tmp/nginx/body/"*
}

big_url() {
  if [[ "$1" == ours ]]; then echo "$ours_url/download?folder=big&file=big.bin"; else echo "$nginx_url/big/big.bin"; fi
}

# A zip of the 1024-file folder, streamed by a fresh process. nginx has no
# counterpart among Debian's modules.
fig_zip() {
  local side="$1" round="$2" code size secs
  [[ "$side" == ours ]] || return 0
  restart_ours
  read -r code size secs < <(curl -sS -o /dev/null -w '%{http_code} %{size_download} %{time_total}\n' "$ours_url/zip?folder=many" || true) || true
  if [[ "$code" == 404 ]]; then
    ((round > 1)) || log "sendarbor answers 404 for /zip: no zip figures"
    return 0
  fi
  if [[ "$code" != 200 ]] || ((${size:-0} < many_count * 1048576)); then
    warn "ours zip: status $code, $size bytes (a zip of $many_count files of 1 MiB has more)"
    return 0
  fi
  record zip ours "$round" "$(awk -v b="$size" -v s="$secs" 'BEGIN { print b / s / 1048576 }')"
  record mem_zip ours "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"
}

# The last MiB of the 1 GiB file. The reply is checked first (206, the right
# Content-Range, the right bytes); a server that answers otherwise gets no figure.
fig_range() {
  local side="$1" round="$2" url first last out
  first=$((big_size - range_size))
  last=$((big_size - 1))
  url="$(big_url "$side")"
  # --max-filesize: a server that ignores the range must not send us the whole GiB.
  out="$(curl -s --max-filesize "$range_size" -o "$tmp/range.part" -H "Range: bytes=$first-$last" \
    -w '%{http_code} %{size_download} %header{content-range}' "$url" || true)"
  if [[ "$out" != "206 $range_size bytes $first-$last/$big_size" ]] || ! tail -c "$range_size" "$big" | cmp -s - "$tmp/range.part"; then
    if [[ "$side" == ours && "$out" == 200\ * ]]; then
      ((round > 1)) || log "sendarbor answers a range request with the whole file: no range figure"
    else
      warn "$side range: expected \"206 $range_size bytes $first-$last/$big_size\" and the file's last MiB, got \"$out\""
    fi
    rm -f "$tmp/range.part"
    return 0
  fi
  rm -f "$tmp/range.part"
  wrk_figure range "$side" "$round" "$url" -H "Range: bytes=$first-$last"
}

# Mounts the slow disk as the slow working folder's uploads/.
mount_slow() {
  local i
  slow_mount="$slow_srv/uploads"
  "$fuse_py" "$bench/slowfs.py" "$slow_src" "$slow_mount" "$slow_delay_ms" >"$tmp/slowfs.log" 2>&1 9>&- &
  slowfs_pid=$!
  for ((i = 0; i < 100; i++)); do
    mountpoint -q "$slow_mount" && [[ -d "$slow_mount/public/list500" ]] && return 0
    alive "$slowfs_pid" || break
    sleep 0.1
  done
  cat "$tmp/slowfs.log" >&2
  die "the slow disk did not mount on $slow_mount"
}

# Asset latency at a fixed rate while LIST_CLIENTS clients list the 500-file
# folder on the slow disk, and the rate of those listings. Side "base" is the
# baseline binary (BASELINE_BIN) in sendarbor's place.
fig_slowdisk() {
  local side="$1" round="$2" port list code out load i
  if [[ "$side" == nginx ]]; then
    port="$nginx_port"
    list=/slow/list500/
  else
    if [[ "$side" == ours ]]; then start_slow "$bin"; else start_slow "$baseline_bin"; fi
    port="$slow_port"
    list="/files?folder=list500"
  fi
  code="$(curl -sS --max-time 120 -o "$tmp/list500.html" -w '%{http_code}' "http://127.0.0.1:$port$list" || true)"
  if [[ "$code" != 200 ]] || ! grep -q -- '-00499\.' "$tmp/list500.html"; then
    warn "$side slow disk: the listing of list500 answered $code without its last file"
    stop_slow
    return 0
  fi
  python3 "$bench/listing_load.py" "$port" "$list" "$list_clients" $((wrk_seconds + 1)) >"$tmp/load.out" 2>&1 9>&- &
  load_pid=$!
  sleep 0.5
  out="$(python3 "$bench/latency_probe.py" "$port" /assets/style.css "$probe_rate" "$wrk_seconds" "$probe_connections" 9>&- || true)"
  # The listings in flight finish and count; each has at most 60 s.
  for ((i = 0; i < 700; i++)); do
    alive "$load_pid" || break
    sleep 0.1
  done
  stop_pid "$load_pid"
  load_pid=""
  stop_slow
  load="$(cat "$tmp/load.out")"
  [[ "$(field errors "$out")" == 0 ]] || warn "$side slow disk, style.css: $out"
  [[ "$(field errors "$load")" == 0 ]] || warn "$side slow disk, listings: $load"
  if [[ "$(field p99_ms "$out")" =~ ^[0-9.]+$ ]]; then
    record slow_p50 "$side" "$round" "$(field p50_ms "$out")"
    record slow_p99 "$side" "$round" "$(field p99_ms "$out")"
    record slow_rate "$side" "$round" "$(field rate "$out")"
  fi
  if [[ "$(field listings "$load")" =~ ^[1-9] ]]; then
    record slow_list "$side" "$round" "$(field rate "$load")"
  fi
}

fig_upload_memory() {
  local side="$1" round="$2" code
  [[ "$side" == ours ]] || return 0 # nginx's counterpart is the idle RSS
  restart_ours
  record mem_start ours "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"
  code="$(curl -sS -o /dev/null -w '%{http_code}' -F "files=@$pub/many/f0000" "$ours_url/upload" || true)"
  [[ "$code" == 200 ]] || warn "ours 1 MiB upload: status $code"
  record mem_up1m ours "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"
  find "$pub" -maxdepth 1 -type f -delete
}

fig_idle() {
  local side="$1" round="$2" port pids ready="$tmp/idle.ready" i opened
  port="$ours_port"
  [[ "$side" == nginx ]] && port="$nginx_port"
  pids="$(server_pids "$side")"
  # shellcheck disable=SC2086
  record rss_idle0 "$side" "$round" "$(mib "$(status_kb VmRSS $pids)")"
  rm -f "$ready"
  python3 "$bench/idle_conns.py" "$port" "$idle_count" /assets/style.css "$ready" 120 >"$tmp/idle.out" 2>&1 9>&- &
  idle_pid=$!
  for ((i = 0; i < 600; i++)); do
    [[ -s "$ready" ]] && break
    alive "$idle_pid" || break
    sleep 0.1
  done
  opened="$(cat "$ready" 2>/dev/null || echo 0)"
  if [[ "$opened" != "$idle_count" ]]; then
    warn "$side idle: $opened of $idle_count connections ready"
    cat "$tmp/idle.out" >&2
  fi
  sleep 1
  # shellcheck disable=SC2086
  record rss_idle "$side" "$round" "$(mib "$(status_kb VmRSS $pids)")"
  wrk_figure asset_idle "$side" "$round" "$(asset_url "$side")"
  stop_pid "$idle_pid"
  idle_pid=""
  grep -q ' 0 without a whole reply, 0 closed' "$tmp/idle.out" || warn "$side $(cat "$tmp/idle.out")"
}

# MANY_CONNS keep-alive connections to a fresh server (nginx with its larger
# table), MANY_ACTIVE of them sending one style.css request a second each
# (bench/many_connections.py): the requests answered of those sent, the RSS
# with them open, and style.css req/s from wrk beside them, run for
# WRK_SECONDS while the paced requests go on (they start 1 s before wrk and
# end about 2 s after it).
fig_many10k() {
  local side="$1" round="$2" port pids ready="$tmp/many10k.ready" i opened out sent answered
  if [[ "$side" == ours ]]; then
    restart_ours
    port="$ours_port"
  else
    stop_nginx
    start_nginx "$tmp/nginx/nginx-many.conf"
    port="$nginx_port"
  fi
  pids="$(server_pids "$side")"
  curl -sS -o /dev/null "$(asset_url "$side")"
  # shellcheck disable=SC2086
  record many_rss0 "$side" "$round" "$(mib "$(status_kb VmRSS $pids)")"
  rm -f "$ready"
  python3 "$bench/many_connections.py" "$port" /assets/style.css "$many_conns" "$many_active" $((wrk_seconds + 3)) \
    "$ready" "$many_refresh" >"$tmp/many10k.out" 2>&1 9>&- &
  many_pid=$!
  # The client gives itself 60 s to open them all.
  for ((i = 0; i < 700; i++)); do
    [[ -s "$ready" ]] && break
    alive "$many_pid" || break
    sleep 0.1
  done
  opened="$(cat "$ready" 2>/dev/null || echo 0)"
  sleep 1
  if [[ "$opened" == "$many_conns" ]]; then
    # shellcheck disable=SC2086
    record many_rss "$side" "$round" "$(mib "$(status_kb VmRSS $pids)")"
  else
    warn "$side many10k: only $opened of $many_conns connections open"
  fi
  wrk_figure many_asset "$side" "$round" "$(asset_url "$side")"
  # The paced requests end 2 s after wrk; each reply has at most 30 s.
  for ((i = 0; i < 400; i++)); do
    alive "$many_pid" || break
    sleep 0.1
  done
  stop_pid "$many_pid" # it has closed every connection it opened
  many_pid=""
  out="$(python3 -c 'import json, sys
print(" ".join(f"{k}={v}" for k, v in json.loads(sys.stdin.readline()).items()))' <"$tmp/many10k.out" 2>/dev/null || true)"
  log "$side many10k: ${out:-no result: $(head -c 2000 "$tmp/many10k.out")}"
  sent="$(field sent "$out")"
  answered="$(field answered "$out")"
  if [[ "$(field connections "$out")" == "$many_conns" && -n "$sent" ]]; then
    record many_sent "$side" "$round" "$sent"
    record many_answered "$side" "$round" "$answered"
    record many_refreshes "$side" "$round" "$(field refreshes "$out")"
    [[ "$answered" == "$sent" && "$(field closed "$out")" == 0 ]] ||
      warn "$side many10k: $answered of $sent requests answered, $(field closed "$out") silent connections closed by the server"
  else
    warn "$side many10k: no result with all $many_conns connections open"
  fi
  if [[ "$side" == nginx ]]; then
    stop_nginx
    start_nginx
  fi
}

# The median time of LIST_REQUESTS single GETs of URL, in ms, under KEY; in
# round 1 also the reply's size under KEY_bytes.
listing_figure() {
  local key="$1" side="$2" round="$3" url="$4" out i
  if ((round == 1)); then
    record "${key}_bytes" "$side" 1 "$(curl -sS -o /dev/null -w '%{size_download}' "$url" | awk '{ print $1 / 1024 }')"
  fi
  out="$(for ((i = 0; i < list_requests; i++)); do curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' "$url" || true; done)"
  if [[ "$(grep -c '^200 ' <<<"$out" || true)" != "$list_requests" ]]; then
    warn "$side $key: not every request answered 200"
    return 0
  fi
  record "$key" "$side" "$round" "$(awk '{ print $2 * 1000 }' <<<"$out" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
}

fig_list10k() { listing_figure list10k "$1" "$2" "$(list_url "$1" list10k)"; }

# The number of entries in a JSON listing (ours: an object with "entries";
# nginx: an array), or "invalid".
json_entries_in() {
  python3 -c 'import json, sys
try:
    with open(sys.argv[1]) as f:
        listing = json.load(f)
    print(len(listing["entries"] if isinstance(listing, dict) else listing))
except (OSError, ValueError, KeyError, TypeError):
    print("invalid")' "$1"
}

json_url() {
  if [[ "$1" == ours ]]; then echo "$ours_url/files?folder=$2&format=json"; else echo "$nginx_url/json/$2/"; fi
}

# The 10,000-file folder as JSON and as the HTML page, timed as list10k;
# then JSON_ENTRIES entries as JSON: the time of one GET and (ours, from a
# fresh process) the peak RSS after it.
fig_list_json() {
  local side="$1" round="$2" code secs count
  if ((round == 1)); then
    curl -sS -o "$tmp/list.json" "$(json_url "$side" list10k)" || true
    count="$(json_entries_in "$tmp/list.json")"
    [[ "$count" == 10000 ]] || warn "$side JSON listing of list10k: $count entries"
  fi
  listing_figure list_json "$side" "$round" "$(json_url "$side" list10k)"
  listing_figure list_json_page "$side" "$round" "$(list_url "$side" list10k)"
  if [[ "$side" == ours ]]; then
    restart_ours
    record mem_json_start ours "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"
  fi
  read -r code secs < <(curl -sS -o "$tmp/list.json" -w '%{http_code} %{time_total}\n' "$(json_url "$side" list100k)" || true) || true
  if [[ "$side" == ours ]]; then record mem_json100k ours "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"; fi
  count="$(json_entries_in "$tmp/list.json")"
  rm -f "$tmp/list.json"
  if [[ "$code" == 200 && "$count" == "$json_entries" ]]; then
    record list_json100k "$side" "$round" "$(awk -v s="$secs" 'BEGIN { print s * 1000 }')"
  else
    warn "$side JSON listing of $json_entries entries: status $code, $count entries"
  fi
}

# The two sendarbor instances over the volume and HAProxy in front of them,
# and in front of nginx's two servers over the same mounts.
start_gl_servers() {
  local dir port pid
  for dir in "$gl_a:$gl_a_port" "$gl_b:$gl_b_port"; do
    port="${dir##*:}" dir="${dir%:*}"
    (cd "$dir" && exec "$bin") >>"$tmp/gl.log" 2>&1 9>&- &
    pid=$!
    gl_pids+=" $pid"
    wait_ready "http://127.0.0.1:$port/healthz" "$pid" || { cat "$tmp/gl.log" >&2; die "sendarbor did not start on the volume"; }
  done
  cat >"$tmp/gl/haproxy.cfg" <<EOF
global
    maxconn 2000
defaults
    mode http
    timeout connect 5s
    timeout client 65s
    timeout server 65s
frontend ours
    bind 127.0.0.1:$gl_ha_port
    default_backend ours
frontend nginx
    bind 127.0.0.1:$gl_ha_nginx_port
    default_backend nginx
backend ours
    balance roundrobin
    option httpchk GET /healthz
    server a 127.0.0.1:$gl_a_port check
    server b 127.0.0.1:$gl_b_port check
backend nginx
    balance roundrobin
    option httpchk GET /healthz
    server a 127.0.0.1:$gl_nginx_a_port check
    server b 127.0.0.1:$gl_nginx_b_port check
EOF
  /usr/sbin/haproxy -f "$tmp/gl/haproxy.cfg" -db >>"$tmp/gl/haproxy.log" 2>&1 9>&- &
  pid=$!
  gl_pids+=" $pid"
  wait_ready "http://127.0.0.1:$gl_ha_port/healthz" "$pid" || { cat "$tmp/gl/haproxy.log" >&2; die "HAProxy did not start"; }
}

gl_url() { # side, what: list2k, list10k, big, ha-big
  local port path
  if [[ "$1" == ours ]]; then
    port="$gl_a_port"
    case "$2" in
      list2k) path="/files?folder=gl2k" ;;
      list10k) path="/files?folder=gl10k" ;;
      ha-big) port="$gl_ha_port" path="/download?folder=glbig&file=big.bin" ;;
      big) path="/download?folder=glbig&file=big.bin" ;;
    esac
  else
    port="$gl_nginx_a_port"
    case "$2" in
      list2k) path="/gl2k/" ;;
      list10k) path="/gl10k/" ;;
      ha-big) port="$gl_ha_nginx_port" path="/glbig/big.bin" ;;
      big) path="/glbig/big.bin" ;;
    esac
  fi
  echo "http://127.0.0.1:$port$path"
}

# The big file uploaded into the volume through one mount and compared
# through the other: sendarbor's multipart POST, nginx's PUT.
gl_upload() {
  local side="$1" round="$2" code secs stored
  if [[ "$side" == ours ]]; then
    read -r code secs < <(curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' \
      -F "files=@$gl_local;filename=glup/big.bin" "http://127.0.0.1:$gl_a_port/upload" || true) || true
    stored="$(find "$gl_b/uploads/public/glup" -maxdepth 1 -type f -name 'big.bin_*' 2>/dev/null | head -n 1)"
    [[ "$code" == 200 ]] || warn "ours gluster upload: status $code"
  else
    read -r code secs < <(curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -T "$gl_local" \
      "http://127.0.0.1:$gl_nginx_a_port/gldav/big.bin" || true) || true
    stored="$gl_b/uploads/gldav/big.bin"
    [[ "$code" == 201 || "$code" == 204 ]] || warn "nginx gluster upload: status $code"
  fi
  if [[ -n "$stored" ]] && cmp -s "$gl_local" "$stored"; then
    record gl_up1g "$side" "$round" "$(awk -v b="$gl_size" -v s="$secs" 'BEGIN { print b / s / 1048576 }')"
  else
    warn "$side gluster upload: the file seen through the other mount differs from the sent one"
  fi
  rm -rf "$gl_a/uploads/public/glup" "$gl_a/uploads/gldav/"*
}

# Two downloads of the big file at once through HAProxy (one to each
# instance): their bytes together over the time of the slower one.
gl_two_downloads() {
  local side="$1" round="$2" url out
  url="$(gl_url "$side" ha-big)"
  out="$(curl -sS -o /dev/null -w '%{http_code} %{size_download} %{time_total}\n' "$url" &
    curl -sS -o /dev/null -w '%{http_code} %{size_download} %{time_total}\n' "$url"
    wait)"
  if [[ "$(grep -c "^200 $gl_size " <<<"$out" || true)" != 2 ]]; then
    warn "$side two downloads through HAProxy: $(tr '\n' ' ' <<<"$out")"
    return 0
  fi
  record gl_ha_dl2 "$side" "$round" "$(awk '{ b += $2; if ($3 > s) s = $3 } END { print b / s / 1048576 }' <<<"$out")"
}

fig_gluster() {
  local side="$1" round="$2" pid
  listing_figure gl_list2k "$side" "$round" "$(gl_url "$side" list2k)"
  listing_figure gl_list10k "$side" "$round" "$(gl_url "$side" list10k)"
  download_figure gl_dl1g "$side" "$round" "$(gl_url "$side" big)" "$gl_size"
  gl_upload "$side" "$round"
  download_figure gl_ha_dl1g "$side" "$round" "$(gl_url "$side" ha-big)" "$gl_size"
  gl_two_downloads "$side" "$round"
  for pid in $gl_pids; do
    alive "$pid" || { tail -n 20 "$tmp/gl.log" "$tmp/gl/haproxy.log" >&2; die "a gluster server (pid $pid) is gone"; }
  done
}

# STALL_COUNT uploads that stop after their first 1,000 bytes: RSS before,
# with them open and after the server closed them, and when it closed them.
# Runs once per run: the server closes them only after 60 s of silence.
fig_stalled() {
  local side="$1" round="$2" port method path pids ready="$tmp/stall.ready" i opened out closed sent
  if [[ "$side" == ours ]]; then
    restart_ours # a fresh process, so that the figures do not depend on what ran before
    port="$ours_port" method=POST path=/upload
  else
    port="$nginx_port" method=PUT path=/dav/
  fi
  pids="$(server_pids "$side")"
  # shellcheck disable=SC2086
  record stall_rss0 "$side" "$round" "$(mib "$(status_kb VmRSS $pids)")"
  rm -f "$ready"
  python3 "$bench/stalled_uploads.py" "$port" "$stall_count" "$method" "$path" "$ready" "$stall_wait" >"$tmp/stall.out" 2>&1 9>&- &
  stall_pid=$!
  # The script gives itself 60 s to open them all.
  for ((i = 0; i < 900; i++)); do
    [[ -s "$ready" ]] && break
    alive "$stall_pid" || break
    sleep 0.1
  done
  opened="$(cat "$ready" 2>/dev/null || echo 0)"
  sleep 1
  if [[ "$opened" == "$stall_count" ]]; then
    # shellcheck disable=SC2086
    record stall_rss "$side" "$round" "$(mib "$(status_kb VmRSS $pids)")"
  else
    warn "$side stalled uploads: only $opened of $stall_count were sent"
  fi
  log "$side: waiting up to $stall_wait s for the server to close the stalled uploads"
  for ((i = 0; i < (stall_wait + 30) * 10; i++)); do
    alive "$stall_pid" || break
    sleep 0.1
  done
  stop_pid "$stall_pid" # it has closed every connection it opened
  stall_pid=""
  out="$(cat "$tmp/stall.out")"
  sent="$(field sent "$out")"
  closed="$(field closed "$out")"
  log "$side stalled uploads: $out"
  if [[ -z "$sent" || -z "$closed" ]]; then
    warn "$side stalled uploads: no result"
  else
    record stall_closed "$side" "$round" "$closed"
  fi
  sleep 2
  # shellcheck disable=SC2086
  if [[ -n "$sent" && "$closed" == "$sent" && "$sent" == "$stall_count" ]]; then
    record stall_close_s "$side" "$round" "$(field slowest "$out")"
    record stall_rss_after "$side" "$round" "$(mib "$(status_kb VmRSS $pids)")"
  else
    warn "$side closed ${closed:-?} of ${sent:-?} stalled uploads within $stall_wait s: counted as not closed"
    record stall_rss_client "$side" "$round" "$(mib "$(status_kb VmRSS $pids)")"
  fi
  find "$pub" -maxdepth 1 -type f -delete
  rm -rf "$tmp/dav/"* "$tmp/nginx/body/"*
}

# --- HTTPS figures ---------------------------------------------------------------

# Runs a command as a client of the HTTPS servers: OpenSSL's configuration
# forces the protocol and cipher, curl trusts the throwaway certificate.
tls_client() { OPENSSL_CONF="$tls_dir/client.cnf" CURL_CA_BUNDLE="$tls_dir/cert.pem" "$@"; }

tls_port() { if [[ "$1" == ours ]]; then echo "$tls_ours_port"; else echo "$tls_nginx_port"; fi; }

# The protocol and cipher a handshake with SIDE's HTTPS server gets.
tls_negotiated() {
  "${@:2}" openssl s_client -connect "127.0.0.1:$(tls_port "$1")" -brief </dev/null 2>&1 |
    awk -F': ' '/^Protocol version/ { v = $2 } /^Ciphersuite/ { c = $2 } END { print v " " c }'
}

# Starts sendarbor with the certificate and checks what both servers negotiate.
start_tls() {
  local -a cmd
  local side forced plain
  mapfile -t cmd < <(program "$bin")
  (cd "$tls_srv" && exec "${cmd[@]}") >>"$tmp/tls.log" 2>&1 9>&- &
  tls_pid=$!
  CURL_CA_BUNDLE="$tls_dir/cert.pem" wait_ready "https://127.0.0.1:$tls_ours_port/assets/style.css" "$tls_pid" ||
    { cat "$tmp/tls.log" >&2; die "sendarbor did not start with TLS"; }
  for side in ours nginx; do
    forced="$(tls_negotiated "$side" tls_client)"
    plain="$(tls_negotiated "$side" env)"
    [[ "$forced" == "TLSv1.3 $tls_suite" ]] || warn "$side HTTPS: the forced handshake got \"$forced\""
    tls_seen+="; $side negotiates $forced (a client with OpenSSL's defaults gets $plain)"
  done
  if ! tls_client curl -sS "https://127.0.0.1:$tls_ours_port/assets/style.css" | cmp -s - "$tmp/assets/style.css"; then
    warn "the HTTPS instance serves another style.css than nginx"
  fi
}

tls_alive() { alive "$tls_pid" || { tail -n 20 "$tmp/tls.log" >&2; die "sendarbor with TLS (pid $tls_pid) is gone after $1"; }; }

fig_tls_download() {
  local side="$1" round="$2" url
  url="https://127.0.0.1:$(tls_port "$side")"
  if [[ "$side" == ours ]]; then url+="/download?folder=big&file=big.bin"; else url+="/big/big.bin"; fi
  tls_client download_figure tls_dl1g "$side" "$round" "$url" "$big_size"
  tls_alive tls_download
}

fig_tls_asset() {
  tls_client wrk_figure tls_asset "$1" "$2" "https://127.0.0.1:$(tls_port "$1")/assets/style.css"
  tls_alive tls_asset
}

# Full handshakes (connect, handshake, close) from a few clients at once.
fig_tls_handshakes() {
  local side="$1" round="$2" out
  out="$(tls_client python3 "$bench/tls_handshakes.py" "$(tls_port "$side")" "$tls_hs_clients" "$wrk_seconds" "$tls_dir/cert.pem" 9>&- || true)"
  if [[ "$(field errors "$out")" == 0 && "$(field cipher "$out")" == "$tls_suite" ]]; then
    record tls_hs "$side" "$round" "$(field rate "$out")"
  else
    warn "$side TLS handshakes: ${out:-no result}"
  fi
  tls_alive tls_handshakes
}

# --- measuring -------------------------------------------------------------------

log "waiting for the build lock"
exec 9>"$lock"
flock 9
started="$(date +%s)"
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"

start_ours
start_nginx
if ! curl -s "$ours_url/assets/style.css" | cmp -s - "$tmp/assets/style.css"; then
  warn "the binary serves another style.css than assets/style.css; nginx serves the binary's copy"
  curl -sS -o "$tmp/assets/style.css" "$ours_url/assets/style.css"
fi

# One pass unmeasured, so both servers and the page cache are warm.
for side in ours nginx; do
  curl -sS -o /dev/null "$(asset_url "$side")"
  if wanted list100; then curl -sS -o /dev/null "$(list_url "$side" list100)"; fi
  if wanted list10k; then curl -sS -o /dev/null "$(list_url "$side" list10k)"; fi
  if wanted list_json; then curl -sS -o /dev/null "$(json_url "$side" list10k)" -o /dev/null "$(json_url "$side" list100k)"; fi
done
if [[ -f "$big" ]]; then cat "$big" "$pub"/many/* >/dev/null; fi
if wanted parallel8; then cat "$pub"/par8/* >/dev/null; fi
if wanted parallel64; then cat "$pub"/par64/* >/dev/null; fi
if wanted slowdisk; then mount_slow; fi
if wanted gluster; then
  start_gl_servers
  for side in ours nginx; do
    for what in list2k list10k big; do curl -sS -o /dev/null "$(gl_url "$side" "$what")"; done
  done
fi

if wanted tls_download tls_asset tls_handshakes; then
  start_tls
  if wanted tls_download; then cat "$tls_big" >/dev/null; fi
fi

for ((round = 1; round <= rounds; round++)); do
  for figure in $all_figures; do
    if [[ "$figure" == stalled ]] || ! wanted "$figure"; then continue; fi
    log "round $round/$rounds: $figure"
    sides="ours nginx"
    [[ "$figure" == slowdisk && -n "$baseline_bin" ]] && sides+=" base"
    [[ " upload_big upload_many upload_small " == *" $figure "* && -n "$nosync_bin" ]] && sides+=" nosync"
    for side in $sides; do
      # The build without the syncs serves in ours' place for its side.
      if [[ "$side" == nosync ]]; then
        bin="$nosync_bin"
        restart_ours
      fi
      "fig_$figure" "$side" "$round"
      servers_alive "$figure"
      if [[ "$side" == nosync ]]; then
        bin="$measured_bin"
        restart_ours
      fi
    done
  done
done
if wanted stalled; then
  log "stalled uploads (once)"
  fig_stalled ours 1
  fig_stalled nginx 1
fi
unmount_slow

elapsed=$(($(date +%s) - started))
load_end="$(cut -d' ' -f1-3 /proc/loadavg)"
stop_ours
stop_nginx
stop_pid "$tls_pid"
exec 9>&-

tree="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
[[ -z "$(git -C "$root" status --porcelain 2>/dev/null)" ]] || tree+="+changes"
stale=""
# Commits that change only the benchmark do not make the binary stale.
if [[ "$bin" == "$root/build/sendarbor" ]] &&
  (($(stat -c %Y "$bin") < $(git -C "$root" log -1 --format=%ct -- . ':!bench' 2>/dev/null || echo 0))); then
  stale=" (WARNING: built before the last commit; rebuild before you quote it)"
fi
notes=""
if wanted slowdisk; then
  notes+="slow disk: bench/slowfs.py (FUSE, $slow_delay_ms ms per look-up, open and folder read); style.css timed"
  notes+=" by bench/latency_probe.py at $probe_rate req/s on $probe_connections connections; $list_clients listing clients"$'\n'
fi
if wanted upload_big upload_many upload_small; then
  notes+="uploads: sendarbor syncs each file and its folders before it answers; nginx's WebDAV PUT does not sync"
  notes+="${nosync_bin:+; without the syncs: $nosync_bin}"$'\n'
fi
if wanted upload_tus; then
  notes+="tus: $tus_mib MiB through /tus/ from a fresh process each way: PATCHes of $((tus_chunk / 1048576)) MiB on one connection"
  notes+=" (bench/tus_upload.py; tus-js-client's default chunkSize is Infinity, one PATCH), and one PATCH by curl -T;"
  notes+=" each time includes the creation (POST)"$'\n'
fi
if wanted list_json; then
  notes+="JSON listings: ours format=json, nginx autoindex_format json of the same folders; the $json_entries-entry folder holds empty files"$'\n'
fi
if wanted upload_small; then
  notes+="small uploads: $small_requests of $small_files files of $small_size bytes from $small_clients connections"$'\n'
fi
if wanted gluster; then
  notes+="gluster: GlusterFS $(glusterfs --version | awk 'NR == 1 { print $2 }') volume of two bricks in /tmp (replica 2, one machine), FUSE-mounted"
  notes+=" twice as two sendarbor instances' uploads, nginx serving the same mounts; $(/usr/sbin/haproxy -v | awk 'NR == 1 { print $1, $3 }') in front of two of each"$'\n'
fi
if wanted many10k; then
  notes+="many10k: $many_conns keep-alive connections from bench/many_connections.py, $many_active of them paced at one"
  notes+=" style.css request a second each; both servers fresh, nginx with worker_connections $many_worker_conns"
  if awk -F'\t' '$1 == "many_refreshes" && $4 > 0 { found = 1 } END { exit !found }' "$results"; then
    notes+="; the silent connections sent one request after each $many_refresh s of silence, to stay within the"
    notes+=" server's 60 s keep-alive time-out"
  fi
  notes+=$'\n'
fi
if wanted stalled; then
  notes+="stalled uploads: $stall_count, each 1,000 bytes into a 10 MB body; waited up to $stall_wait s"$'\n'
fi
if wanted tls_download tls_asset tls_handshakes; then
  notes+="HTTPS: a second sendarbor with TLS_CERT/TLS_KEY, nginx ssl (TLSv1.2 TLSv1.3, Mozilla intermediate ciphers, no session cache, ssl_session_tickets off),"
  notes+=" one self-signed ECDSA P-256 certificate; curl, wrk and the $tls_hs_clients handshake clients (bench/tls_handshakes.py) forced to TLSv1.3 $tls_suite"
  notes+=" by OPENSSL_CONF$tls_seen; $(openssl version | awk '{ print $1, $2 }')"$'\n'
fi
chosen=""
[[ "$figures" == "$all_figures" ]] || chosen=", FIGURES=\"$figures\""
[[ "$bin" == "$root/build/sendarbor" ]] || chosen+=", binary $bin"

cat <<EOF

sendarbor benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $rounds rounds, measured in ${elapsed} s
machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(uname -r); load average $load_start at the start, $load_end at the end
sendarbor: $bin ($(date -u -r "$bin" '+built %Y-%m-%d %H:%M UTC'))$stale${baseline_bin:+; baseline: $baseline_bin}
nginx: $("$nginx_bin" -v 2>&1 | sed 's/.*: //'), 2 workers, sendfile on; wrk: $(wrk -v 2>&1 | head -n 1 | awk '{ print $2 }'); $(curl --version | head -n 1 | awk '{ print $1, $2 }')
$notes
Results on the development machine ($(date -u '+%Y-%m-%d'), tree at $tree, ROUNDS=$rounds$chosen, load average ${load_start%% *} at the start, ${load_end%% *} at the end):

EOF
FIGURES="$figures" SMALL_CLIENTS="$small_clients" GLUSTER_BIG_MIB="$gl_big_mib" TUS_MIB="$tus_mib" WRK_SECONDS="$wrk_seconds" STALL_COUNT="$stall_count" STALL_WAIT="$stall_wait" SLOW_DELAY_MS="$slow_delay_ms" \
  PROBE_RATE="$probe_rate" PROBE_CONNECTIONS="$probe_connections" LIST_CLIENTS="$list_clients" \
  TLS_CLIENTS="$tls_hs_clients" python3 "$bench/report.py" "$results"
}; exit
