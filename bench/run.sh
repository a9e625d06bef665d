#!/usr/bin/env bash
# Benchmarks sendarbor against nginx serving the same files on 127.0.0.1 and
# prints a table of medians (min–max) with the ratio ours/nginx.
#
# Usage: bench/run.sh            (ROUNDS=3 by default)
#   ROUNDS=n        rounds per figure, alternating sendarbor and nginx (3 or more)
#   WRK_SECONDS=n   duration of each wrk run (default 10)
#   SENDARBOR_BIN   binary to measure (default build/sendarbor, built if missing)
#
# Installs nginx, wrk and curl from Debian when missing. Everything else lives
# in a temporary folder that is removed at the end, together with every
# process the script started. The measuring part holds the build lock, so no
# build of this project runs beside it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$root/bench"
bin="${SENDARBOR_BIN:-$root/build/sendarbor}"
rounds="${ROUNDS:-3}"
wrk_seconds="${WRK_SECONDS:-10}"
lock=/tmp/sendarbor-build.lock
idle_count=1000
big_size=$((1024 * 1024 * 1024))
many_count=1024
list_requests=21

log() { printf '%s\n' "bench: $*" >&2; }
warn() { printf '%s\n' "bench: WARNING: $*" >&2; }
die() { printf '%s\n' "bench: $*" >&2; exit 1; }

[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive integer"
[[ "$wrk_seconds" =~ ^[1-9][0-9]*$ ]] || die "WRK_SECONDS must be a positive integer"
((rounds >= 3)) || warn "ROUNDS=$rounds: fewer than 3 rounds, the medians say little"

# --- tools -------------------------------------------------------------------

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$@" >/dev/null
}

install_tools() {
  local missing=()
  command -v curl >/dev/null || missing+=(curl)
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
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
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
"$nginx_bin" -V 2>&1 | grep -q -- --with-http_dav_module || die "this nginx has no WebDAV module"

# --- processes -----------------------------------------------------------------

tmp=""
ours_pid=""
nginx_pid=""
nginx_workers=""
idle_pid=""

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

cleanup() {
  set +e
  stop_pid "$idle_pid"
  stop_ours
  stop_nginx
  exec 9>&-
  [[ -n "$tmp" && -d "$tmp" ]] && rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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

start_ours() {
  (cd "$srv" && exec "$bin") >>"$tmp/sendarbor.log" 2>&1 9>&- &
  ours_pid=$!
  wait_ready "$ours_url/assets/style.css" "$ours_pid" || { cat "$tmp/sendarbor.log" >&2; die "sendarbor did not start"; }
}

start_nginx() {
  "$nginx_bin" -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" 9>&- &
  nginx_pid=$!
  wait_ready "$nginx_url/assets/style.css" "$nginx_pid" || { cat "$tmp/nginx/error.log" >&2; die "nginx did not start"; }
  nginx_workers="$(children_of "$nginx_pid")"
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

ulimit -n 8192 2>/dev/null || ulimit -n "$(ulimit -Hn)"
tmp="$(mktemp -d /tmp/sendarbor-bench.XXXXXX)"
srv="$tmp/srv"
pub="$srv/uploads/public"
big="$pub/big/big.bin"
results="$tmp/results.tsv"
mkdir -p "$pub/big" "$pub/many" "$tmp/assets" "$tmp/dav" "$tmp/nginx/body"
: >"$results"

log "generating data in $tmp"
head -c "$big_size" /dev/urandom >"$big"
split -b $((1024 * 1024)) -a 4 -d "$big" "$pub/many/f"
python3 "$bench/make_listing.py" "$pub/list100" 100
python3 "$bench/make_listing.py" "$pub/list10k" 10000
cp "$root/assets/style.css" "$tmp/assets/style.css"

read -r ours_port nginx_port < <(python3 -c '
import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])')
ours_url="http://127.0.0.1:$ours_port"
nginx_url="http://127.0.0.1:$nginx_port"

printf 'IP=127.0.0.1\nPORT=%s\nLOG_LEVEL=error\n' "$ours_port" >"$srv/config.conf"

nginx_user=""
((EUID == 0)) && nginx_user="user root;"
# Every temporary folder in the run's folder, so nginx creates none of its defaults.
nginx_temp="client_body_temp_path $tmp/nginx/body;"
for module in proxy fastcgi scgi uwsgi; do
  if ! "$nginx_bin" -V 2>&1 | grep -q -- "--without-http_${module}_module"; then
    nginx_temp+=" ${module}_temp_path $tmp/nginx/$module;"
  fi
done
cat >"$tmp/nginx/nginx.conf" <<EOF
$nginx_user
worker_processes 2;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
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
    location /dav/ {
      root $tmp;
      dav_methods PUT;
      client_body_buffer_size 1m;
      client_max_body_size 0;
    }
  }
}
EOF

for ((i = 0; i < many_count; i++)); do
  printf -v name 'f%04d' "$i"
  printf 'url = "%s/download?folder=many&file=%s"\noutput = "/dev/null"\n' "$ours_url" "$name" >>"$tmp/many-ours.curl"
  printf 'url = "%s/many/%s"\noutput = "/dev/null"\n' "$nginx_url" "$name" >>"$tmp/many-nginx.curl"
done

# --- figures -------------------------------------------------------------------
# Each takes the side ("ours" or "nginx") and the round, and records its value.

record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$results"; }

base_url() { if [[ "$1" == ours ]]; then echo "$ours_url"; else echo "$nginx_url"; fi; }

server_pids() { if [[ "$1" == ours ]]; then echo "$ours_pid"; else echo "$nginx_pid $nginx_workers"; fi; }

fig_download_big() {
  local side="$1" round="$2" url code size secs
  url="$(base_url "$side")"
  if [[ "$side" == ours ]]; then url+="/download?folder=big&file=big.bin"; else url+="/big/big.bin"; fi
  read -r code size secs < <(curl -sS -o /dev/null -w '%{http_code} %{size_download} %{time_total}\n' "$url" || true) || true
  [[ "$code" == 200 && "$size" == "$big_size" ]] || { warn "$side download: status $code, $size bytes"; return 0; }
  record dl1g "$side" "$round" "$(awk -v b="$size" -v s="$secs" 'BEGIN { print b / s / 1048576 }')"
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

# Runs wrk on URL and records its req/s under KEY.
wrk_figure() {
  local key="$1" side="$2" round="$3" url="$4" out rps
  out="$(wrk -t2 -c64 -d"${wrk_seconds}s" "$url" || true)"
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
    size="$(curl -sS -o /dev/null -w '%{size_download}' "$(list_url "$side" list100)")"
    record list100_bytes "$side" 1 "$(awk -v b="$size" 'BEGIN { print b / 1024 }')"
  fi
  wrk_figure list100 "$side" "$round" "$(list_url "$side" list100)"
}

fig_upload_big() {
  local side="$1" round="$2" code secs stored
  if [[ "$side" == ours ]]; then
    restart_ours # a fresh process, so that VmHWM belongs to this upload
    read -r code secs < <(curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -F "files=@$big" "$ours_url/upload" || true) || true
    record mem_up1g ours "$round" "$(mib "$(status_kb VmHWM "$ours_pid")")"
    stored="$(find "$pub" -maxdepth 1 -type f -name 'big.bin_*' | head -n 1)"
    [[ "$code" == 200 ]] || warn "ours upload: status $code"
  else
    read -r code secs < <(curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -T "$big" "$nginx_url/dav/big.bin" || true) || true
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
}

fig_upload_small_memory() {
  local round="$1" code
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

fig_list10k() {
  local side="$1" round="$2" url out i
  url="$(list_url "$side" list10k)"
  if ((round == 1)); then
    record list10k_bytes "$side" 1 "$(curl -sS -o /dev/null -w '%{size_download}' "$url" | awk '{ print $1 / 1024 }')"
  fi
  out="$(for ((i = 0; i < list_requests; i++)); do curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' "$url" || true; done)"
  if [[ "$(grep -c '^200 ' <<<"$out" || true)" != "$list_requests" ]]; then
    warn "$side 10,000-file listing: not every request answered 200"
    return 0
  fi
  record list10k "$side" "$round" "$(awk '{ print $2 * 1000 }' <<<"$out" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
}

# --- measuring -------------------------------------------------------------------

log "waiting for the build lock"
exec 9>"$lock"
flock 9
started="$(date +%s)"
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"

start_ours
start_nginx
if ! curl -sS "$ours_url/assets/style.css" | cmp -s - "$tmp/assets/style.css"; then
  warn "the binary serves another style.css than assets/style.css; nginx serves the binary's copy"
  curl -sS -o "$tmp/assets/style.css" "$ours_url/assets/style.css"
fi

# One pass unmeasured, so both servers and the page cache are warm.
for side in ours nginx; do
  curl -sS -o /dev/null "$(asset_url "$side")"
  curl -sS -o /dev/null "$(list_url "$side" list100)"
  curl -sS -o /dev/null "$(list_url "$side" list10k)"
done
cat "$big" "$pub"/many/* >/dev/null

for ((round = 1; round <= rounds; round++)); do
  for figure in download_big download_many asset list100 upload_big idle list10k; do
    log "round $round/$rounds: $figure"
    for side in ours nginx; do
      "fig_$figure" "$side" "$round"
    done
  done
  log "round $round/$rounds: upload memory"
  fig_upload_small_memory "$round"
done

elapsed=$(($(date +%s) - started))
load_end="$(cut -d' ' -f1-3 /proc/loadavg)"
stop_ours
stop_nginx
exec 9>&-

cat <<EOF

sendarbor benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $rounds rounds, measured in ${elapsed} s
machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(uname -r); load average $load_start at the start, $load_end at the end
sendarbor: $bin ($(date -u -r "$bin" '+built %Y-%m-%d %H:%M UTC')$(git -C "$root" rev-parse --short HEAD 2>/dev/null | sed 's/^/, tree at /'))
nginx: $("$nginx_bin" -v 2>&1 | sed 's/.*: //'), 2 workers, sendfile on; wrk: $(wrk -v 2>&1 | head -n 1 | awk '{ print $2 }'); $(curl --version | head -n 1 | awk '{ print $1, $2 }')

EOF
python3 "$bench/report.py" "$results"
