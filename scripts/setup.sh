#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing sendarbor need.
# Idempotent: when everything is present it only checks and returns.
# Usage: scripts/setup.sh [--tests | --package]
#   --package  also what scripts/package.sh needs for the static program and
#              the Debian package
#   --tests    also what the tests need, the package checks included
set -euo pipefail

build_packages=(g++ cmake make pkg-config libboost1.81-dev libboost-url1.81-dev
  libutf8proc-dev libkainjow-mustache-dev libfmt-dev libarchive-dev libqrencode-dev liburing-dev)
# dpkg-buildflags and dpkg-shlibdeps; the static archives (and link names) of
# what libarchive uses itself.
package_packages=(dpkg-dev nettle-dev libacl1-dev liblzma-dev libzstd-dev liblz4-dev libbz2-dev
  zlib1g-dev)
test_packages=(libgtest-dev curl chromium nodejs npm unzip zbar-tools librsvg2-bin fuse3 python3-fusepy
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

# The package build compiles libqrencode from Debian's source package (Debian
# ships no static archive of it): that needs source entries beside the binary
# ones, made from this machine's own Debian sources.
update=0
if [[ "${1:-}" == --tests || "${1:-}" == --package ]] &&
   ! grep -rqsE '^(Types:.*deb-src|deb-src[[:space:]])' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/sendarbor-deb-src.sources
  else
    sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/sendarbor-deb-src.list
  fi
  echo "setup: added Debian source entries for the package build"
  update=1
fi

if ((${#missing[@]})) || ((update)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
