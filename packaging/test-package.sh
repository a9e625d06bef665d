#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root (debootstrap
# --variant=minbase: none of the build packages) and checks it the way an
# administrator meets it:
#   - dpkg -i succeeds; the user "sendarbor", /var/lib/sendarbor and the
#     enabled service are there, /etc/sendarbor/config.conf is a conffile;
#   - the program, started as the installed unit starts it (as sendarbor, in
#     /var/lib/sendarbor, the configuration bound read-only over config.conf,
#     umask 027, in the unit's system-call sandbox), takes an upload, lists it
#     and sends it back; the stored file belongs to sendarbor and only its
#     group may read it;
#   - dpkg -r keeps the uploads and the edited configuration, and installing
#     again keeps both;
#   - dpkg --purge leaves no file, user or group of the package behind.
# Usage: packaging/test-package.sh DEB
# (as root; needs debootstrap, curl, systemd-analyze and python3-seccomp)
# SENDARBOR_ROOT_CACHE=FILE keeps the clean root as a tarball there and reuses
# it for a week. The root comes from the Debian mirror that apt uses here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/http-check.sh"
deb="$(realpath "${1:?usage: test-package.sh DEB}")"

root="$(mktemp -d /tmp/sendarbor-root-XXXXXX)"
chmod 0755 "$root"
server=""
cleanup() {
  if [ -n "$server" ]; then kill -KILL "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
  if mountpoint -q "$root"; then umount "$root"; fi
  if [ -z "$(awk -v r="$root" 'index($5, r) == 1' /proc/self/mountinfo)" ]; then
    rm -rf --one-file-system "$root" "$root.log" "$root".{before,after}.{paths,accounts}
  else
    echo "test-package: mounts left below $root; not removing it" >&2
  fi
}
trap cleanup EXIT
step() { echo "test-package: $*"; }
fail() { echo "test-package: FAIL: $*" >&2; exit 1; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# The clean root.
cache="${SENDARBOR_ROOT_CACHE:-}"
if [ -n "$cache" ] && [ -n "$(find "$cache" -mtime -7 2>/dev/null)" ]; then
  step "clean root from $cache"
  tar -C "$root" --numeric-owner -xzf "$cache"
else
  mirror="$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)"
  mirror="${mirror:-http://deb.debian.org/debian}"
  step "debootstrap --variant=minbase bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -n 20 "$root.log" >&2; fail "debootstrap"; }
  if [ -n "$cache" ]; then
    tar -C "$root" --numeric-owner -czf "$cache.part" . && mv "$cache.part" "$cache"
  fi
fi
# The root as a mount point of its own, which run-as-unit.py can make private
# where this script runs in a chroot itself; and /proc in it.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"

# What the root holds before: every path but the volatile ones and dpkg's own
# records, and the account files.
snapshot() { # snapshot NAME
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
      -o -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt \) -prune \
      -o -print | sort) |
    # The shadow tools' own backups of the account files (compared below).
    grep -vxE '\./etc/(passwd|group|shadow|gshadow)-' >"$root.$1.paths" || true
  cat "$root"/etc/{passwd,group,shadow,gshadow} >"$root.$1.accounts"
}
snapshot before

step "dpkg -i $(basename "$deb")"
cp "$deb" "$root/tmp/sendarbor.deb"
in_root dpkg -i /tmp/sendarbor.deb || fail "dpkg -i"

account="$(in_root getent passwd sendarbor)" || fail "no user sendarbor"
[ "$(cut -d: -f6,7 <<<"$account")" = /var/lib/sendarbor:/usr/sbin/nologin ] || fail "user sendarbor: $account"
[ "$(in_root stat -c '%U:%G %a' /var/lib/sendarbor)" = "sendarbor:sendarbor 750" ] ||
  fail "/var/lib/sendarbor: $(in_root stat -c '%U:%G %a' /var/lib/sendarbor)"
in_root dpkg-query -W -f='${Conffiles}\n' sendarbor | grep -q '^ /etc/sendarbor/config.conf ' ||
  fail "/etc/sendarbor/config.conf is not a conffile"
[ -L "$root/etc/systemd/system/multi-user.target.wants/sendarbor.service" ] || fail "the service is not enabled"
step "installed: user, state folder, conffile and enabled service are there"

# An administrator's edit: a free loopback port (the rest of the packaged file
# stays as shipped, so the program reads every line of it).
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf 'IP=127.0.0.1\nPORT=%s\nLOG_LEVEL=info\n' "$port" >>"$root/etc/sendarbor/config.conf"

start_server() {
  # As systemd would start the installed unit: its read-only configuration
  # bind, working folder, user, umask and system-call sandbox.
  /usr/bin/python3 "$here/run-as-unit.py" "$root/lib/systemd/system/sendarbor.service" "$root" \
    >"$root.log" 2>&1 &
  server=$!
  http_wait "http://127.0.0.1:$port" "$server" || { cat "$root.log" >&2; fail "the server did not start"; }
}
stop_server() {
  # As systemctl stop: SIGTERM, and the orderly stop ends with status 0, which
  # Restart=on-failure leaves alone.
  local i status=0
  kill -TERM "$server"
  for i in $(seq 1 500); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$server" 2>/dev/null && fail "the server did not stop on SIGTERM within 50 s"
  wait "$server" || status=$?
  server=""
  [ "$status" = 0 ] || { cat "$root.log" >&2; fail "the server ended with status $status on SIGTERM"; }
}

start_server
head -n 1 "$root.log"
http_check "http://127.0.0.1:$port" "$root/var/lib/sendarbor/uploads/public"
stored="/var/lib/sendarbor/uploads/public/$STORED_NAME"
[ "$(in_root stat -c '%U:%G %a' "$stored")" = "sendarbor:sendarbor 640" ] ||
  fail "$stored: $(in_root stat -c '%U:%G %a' "$stored")"
stop_server

step "dpkg -r: the program goes, the uploads and the edited configuration stay"
in_root dpkg -r sendarbor || fail "dpkg -r"
[ ! -e "$root/usr/bin/sendarbor" ] || fail "/usr/bin/sendarbor is still there"
[ -f "$root$stored" ] || fail "dpkg -r removed the upload"
grep -qx "PORT=$port" "$root/etc/sendarbor/config.conf" || fail "dpkg -r changed the configuration"

step "dpkg -i again: the uploads and the edited configuration are kept, and served"
in_root dpkg -i /tmp/sendarbor.deb </dev/null || fail "dpkg -i after dpkg -r"
grep -qx "PORT=$port" "$root/etc/sendarbor/config.conf" || fail "reinstalling replaced the configuration"
step "dpkg -i over the installed package, as an upgrade does: the configuration is kept"
in_root dpkg -i /tmp/sendarbor.deb </dev/null || fail "dpkg -i over the installed package"
grep -qx "PORT=$port" "$root/etc/sendarbor/config.conf" || fail "the upgrade replaced the configuration"
start_server
curl -sS --fail-with-body -G --data-urlencode "file=$STORED_NAME" -o /dev/null "http://127.0.0.1:$port/download" ||
  fail "the kept upload is not served"
stop_server

step "dpkg --purge: nothing of the package is left"
in_root dpkg --purge sendarbor || fail "dpkg --purge"
rm -f "$root/tmp/sendarbor.deb"
snapshot after
if ! diff -u "$root.before.paths" "$root.after.paths"; then fail "purge left files behind (diff above)"; fi
if ! diff -u "$root.before.accounts" "$root.after.accounts"; then fail "purge left accounts behind (diff above)"; fi
step "PASS"
