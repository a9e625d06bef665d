#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing sendarbor need.
# Idempotent: when everything is present it only checks and returns.
# Usage: scripts/setup.sh [--tests | --package]
#   --package  also what scripts/package.sh needs to make the Debian package
#   --tests    also what the tests need, the package checks included
set -euo pipefail

build_packages=(g++ cmake make pkg-config libboost1.81-dev libboost-url1.81-dev
  libutf8proc-dev libkainjow-mustache-dev libfmt-dev)
# dpkg-buildflags and dpkg-shlibdeps
package_packages=(dpkg-dev)
test_packages=(libgtest-dev curl chromium nodejs npm
  # The package checks: lintian, systemd-analyze, a clean Debian root, file(1),
  # and seccomp for starting the program in the service's sandbox.
  lintian systemd debootstrap file python3-seccomp)

wanted=("${build_packages[@]}")
case "${1:-}" in
  --tests) wanted+=("${package_packages[@]}" "${test_packages[@]}") ;;
  --package) wanted+=("${package_packages[@]}") ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
    # node and npm may come from outside Debian's packages; accept the commands.
    case "$pkg" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
