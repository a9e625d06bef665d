#!/usr/bin/env bash
# Checks the service unit with systemd's own tools: `systemd-analyze verify`
# must report nothing, for the unit alone and with the drop-in for machines
# that share an upload folder (deploy/), and `systemd-analyze security` must
# rate its exposure 2.0 or lower ("OK").
# Usage: packaging/check-unit.sh PROGRAM
# PROGRAM stands in for /usr/bin/sendarbor, which verify requires to exist:
# the copy that is verified differs from the unit only in that path.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$(realpath "${1:?usage: check-unit.sh PROGRAM}")"
unit="$here/sendarbor.service"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=/usr/bin/sendarbor\$|ExecStart=$program|" "$unit" >"$work/sendarbor.service"
grep -qx "ExecStart=$program" "$work/sendarbor.service" || { echo "check-unit: no ExecStart=/usr/bin/sendarbor line" >&2; exit 1; }

# verify prints its findings but may still exit 0: any output is a failure.
if ! out="$(systemd-analyze verify --man=no "$work/sendarbor.service" 2>&1)" || [ -n "$out" ]; then
  printf '%s\n' "$out" >&2
  echo "check-unit: systemd-analyze verify found problems" >&2
  exit 1
fi
echo "check-unit: systemd-analyze verify: nothing to report"

# The same with the drop-in for machines that share their upload folder
# (deploy/), which verify reads from the folder beside the unit.
dropin="$here/../deploy/sendarbor.service.d/shared-uploads.conf"
mkdir -p "$work/sendarbor.service.d"
cp "$dropin" "$work/sendarbor.service.d/"
if ! out="$(systemd-analyze verify --man=no "$work/sendarbor.service" 2>&1)" || [ -n "$out" ]; then
  printf '%s\n' "$out" >&2
  echo "check-unit: systemd-analyze verify found problems with $(basename "$dropin")" >&2
  exit 1
fi
echo "check-unit: systemd-analyze verify with $(basename "$dropin"): nothing to report"

# The threshold is on systemd's 0-100 scale: 20 is the rating 2.0.
if ! systemd-analyze security --offline=true --threshold=20 "$unit" >"$work/security" 2>&1; then
  grep -E '✗|Overall' "$work/security" >&2 || cat "$work/security" >&2
  echo "check-unit: the unit is rated above 2.0" >&2
  exit 1
fi
grep 'Overall exposure' "$work/security"
