#!/usr/bin/env bash
# Shows that the self-contained program needs nothing from the machine: it is
# copied alone into an empty folder, started there with chroot as an
# unprivileged user (uid and gid 65534) under the service's system-call
# sandbox, and takes an upload, lists it and sends it back.
# Usage: packaging/test-static.sh PROGRAM
# (as root; needs curl, systemd-analyze and python3-seccomp)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/http-check.sh"
program="$(realpath "${1:?usage: test-static.sh PROGRAM}")"

file "$program"
ldd "$program" || true
# No program interpreter and no needed library: nothing is loaded at start.
if readelf -l "$program" | grep -q INTERP || readelf -d "$program" | grep -q NEEDED; then
  echo "test-static: $program needs shared libraries" >&2
  exit 1
fi

root="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$root" "$root.log"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cp "$program" "$root/sendarbor"
printf 'IP=127.0.0.1\nPORT=%s\nLOG_LEVEL=info\n' "$port" >"$root/config.conf"
chown 65534:65534 "$root"
chmod 0755 "$root"
echo "test-static: the root holds only: $(cd "$root" && find . -mindepth 1 | sort | xargs)"

# In the service's system-call sandbox, as nobody, in the root's top folder.
/usr/bin/python3 "$here/run-as-unit.py" --program /sendarbor --user 65534:65534 --cwd / \
  "$here/sendarbor.service" "$root" >"$root.log" 2>&1 &
server=$!
http_wait "http://127.0.0.1:$port" "$server" || { cat "$root.log" >&2; exit 1; }
http_check "http://127.0.0.1:$port" "$root/uploads/public"
kill -TERM "$server"
status=0
wait "$server" || status=$?
server=""
head -n 1 "$root.log"
if [ "$status" != 0 ]; then
  cat "$root.log" >&2
  echo "test-static: the program ended with status $status on SIGTERM" >&2
  exit 1
fi
rm -f "$root.log"
echo "test-static: PASS"
