#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the check that the
# committed assets match their sources, unit tests, black-box tests against
# the real binary, and browser tests in headless chromium.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh --tests

echo "== assets: committed files equal what the sources regenerate"
bash scripts/gen-assets.sh --check

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSENDARBOR_TESTS=ON >/dev/null
cmake --build build -j2

echo "== tests"
ctest --test-dir build --output-on-failure -j2 --timeout 900
