#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one for SECONDS
# seconds (default 5) on a copy of its seed corpus fuzz/corpus/<target>/, so
# that the committed corpus never grows. Prints the executions and crashes of
# every target and fails when any target crashes; a crashing input is kept in
# build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-5}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

# Largest input per target; the others take libFuzzer's default.
declare -A max_len=([config]=70000 [multipart]=16384)

if (($#)); then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzzer.cpp; do
    name="$(basename "$f" _fuzzer.cpp)"
    targets+=("$name")
  done
fi

bash scripts/setup.sh
fuzz_packages=(clang libclang-rt-14-dev)
missing=()
for pkg in "${fuzz_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "== fuzz: build"
flock /tmp/sendarbor-build.lock cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if ! flock /tmp/sendarbor-build.lock cmake --build build-fuzz -j2 >build-fuzz/build.log 2>&1; then
  tail -n 60 build-fuzz/build.log >&2
  echo "fuzz: build failed (log: build-fuzz/build.log)" >&2
  exit 1
fi

work="$(mktemp -d /tmp/sendarbor-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts

failed=()
summary=()
for target in "${targets[@]}"; do
  if [[ ! -x "build-fuzz/$target" ]]; then
    echo "fuzz: no target $target" >&2
    exit 2
  fi
  corpus="$work/$target"
  mkdir -p "$corpus"
  if [[ -d "fuzz/corpus/$target" ]]; then
    cp -r "fuzz/corpus/$target/." "$corpus/"
  fi
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="build-fuzz/artifacts/$target-")
  [[ -n "${max_len[$target]:-}" ]] && args+=(-max_len="${max_len[$target]}")
  [[ -f "fuzz/dict/$target.dict" ]] && args+=(-dict="fuzz/dict/$target.dict")
  log="$work/$target.log"

  echo "== fuzz: $target for ${seconds}s"
  start=$SECONDS
  status=0
  "build-fuzz/$target" "${args[@]}" "$corpus" >"$log" 2>&1 || status=$?
  elapsed=$((SECONDS - start))
  execs="$(awk '/^stat::number_of_executed_units:/ {print $2}' "$log" | tail -n 1)"
  crashes=0
  if ((status != 0)); then
    crashes=1
    failed+=("$target")
    # The report: the sanitizer or check output and the saved input.
    grep -v -E '^(#[0-9]+|INFO:|MS:|base unit:|stat::)' "$log" | tail -n 40 >&2 || true
  fi
  line="$(printf '%-14s %12s execs %5ss %3s crashes' "$target" "${execs:-?}" "$elapsed" "$crashes")"
  echo "$line"
  summary+=("$line")
done

echo "== fuzz: summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: crashes in ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
  exit 1
fi
echo "fuzz: no crashes"
