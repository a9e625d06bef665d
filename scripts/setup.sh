#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing sendarbor need.
# Idempotent: when everything is present it only checks and returns.
# Usage: scripts/setup.sh [--tests]
set -euo pipefail

build_packages=(g++ cmake make pkg-config libboost1.81-dev libboost-url1.81-dev
  libutf8proc-dev libkainjow-mustache-dev libfmt-dev libarchive-dev libqrencode-dev liburing-dev)
test_packages=(libgtest-dev curl chromium nodejs npm unzip zbar-tools librsvg2-bin fuse3 python3-fusepy)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "--tests" ]]; then
  wanted+=("${test_packages[@]}")
fi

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
