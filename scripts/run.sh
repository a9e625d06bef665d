#!/usr/bin/env bash
# Installs what is missing, builds sendarbor and starts it in the current
# folder (uploads/ and the optional config.conf live there).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DSENDARBOR_TESTS=OFF >/dev/null
cmake --build "$root/build" -j2 --target sendarbor
exec "$root/build/sendarbor"
