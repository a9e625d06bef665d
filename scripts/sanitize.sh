#!/usr/bin/env bash
# Builds sendarbor with sanitizers and runs its tests there.
#   asan: AddressSanitizer and UndefinedBehaviorSanitizer (with LeakSanitizer)
#         in build-asan/: every unit, black-box and browser test (ctest) and
#         the concurrency test, but the browser pages over TLS.
#   tsan: ThreadSanitizer in build-tsan/: the server under the concurrency
#         test (tests/concurrency), and the unit tests in which threads meet:
#         uploads during auto-clean passes, the auto-clean task, pages
#         rendered from several threads, the log queue and its writer, and
#         the server answering a client in the same process, and the bounded
#         probe of the health check.
# Any sanitizer report fails the run; reports are printed at the end.
# Usage: scripts/sanitize.sh [asan] [tsan]   (both when none is named)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

stages=("$@")
((${#stages[@]})) || stages=(asan tsan)
for stage in "${stages[@]}"; do
  [[ "$stage" == asan || "$stage" == tsan ]] || { echo "usage: scripts/sanitize.sh [asan] [tsan]" >&2; exit 2; }
done

bash scripts/setup.sh --tests

lock=/tmp/sendarbor-build.lock
reports="$(mktemp -d /tmp/sendarbor-sanitize.XXXXXX)"
trap 'rm -rf "$reports"' EXIT
failed=()
timing=()

# -O1 keeps the sanitized binaries fast enough for the black-box tests.
configure() {  # build dir, sanitizers
  flock "$lock" cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DSENDARBOR_SANITIZE="$2" -DSENDARBOR_TESTS=ON >/dev/null
}

# Builds quietly (ThreadSanitizer warns at length about Asio's fences); the
# compiler output is shown only when the build fails.
build() {  # build dir, targets...
  local dir="$1"
  shift
  local targets=()
  (($#)) && targets=(--target "$@")
  if ! flock "$lock" cmake --build "$dir" -j2 "${targets[@]}" >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log" >&2
    echo "sanitize: build in $dir failed (log: $dir/build.log)" >&2
    exit 1
  fi
}

# Prints the sanitizer reports written to files so far; false when there are any.
check_reports() {  # stage name
  local found=0 f
  for f in "$reports"/*; do
    [[ -e "$f" ]] || continue
    found=1
    echo "---- $1: sanitizer report $(basename "$f")" >&2
    cat "$f" >&2
  done
  rm -f "$reports"/*
  ((found == 0))
}

run_asan() {
  local start=$SECONDS ok=1
  echo "== sanitize: AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)"
  configure build-asan address,undefined
  build build-asan
  local built=$((SECONDS - start))

  echo "== sanitize: tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  # The browser pages over TLS repeat the pages' own test on the TLS code
  # that test_tls and test_testssl already run here; the concurrency test is
  # one of ctest's.
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 900 -LE large -E '^browser\.pages_tls$' || ok=0
  unset ASAN_OPTIONS UBSAN_OPTIONS
  check_reports asan || ok=0

  timing+=("asan: build ${built}s, tests $((SECONDS - start - built))s")
  ((ok)) || failed+=(asan)
}

run_tsan() {
  local start=$SECONDS ok=1
  echo "== sanitize: ThreadSanitizer build (build-tsan/)"
  configure build-tsan thread
  build build-tsan sendarbor unit_tests
  local built=$((SECONDS - start))

  echo "== sanitize: concurrency tests under ThreadSanitizer"
  # The concurrency test reads the server's standard error for reports, so
  # the server writes them there; the unit tests write them to files.
  (cd tests/concurrency && SENDARBOR_BIN="$root/build-tsan/sendarbor" \
    TSAN_OPTIONS="halt_on_error=1:exitcode=66" python3 -m unittest -v test_concurrent) || ok=0
  local threaded='UploadDuringAutoCleanTest.*:AutoCleanTest.*:Pages.SeveralThreadsRenderTheSameSets'
  threaded+=':LineQueue.*:Logger.*:ServerSourceTest.*:ServerBodyTest.*:BoundedProbe.*'
  TSAN_OPTIONS="halt_on_error=1:exitcode=66:log_path=$reports/tsan" \
    build-tsan/tests/unit_tests --gtest_filter="$threaded" || ok=0
  check_reports tsan || ok=0

  timing+=("tsan: build ${built}s, tests $((SECONDS - start - built))s")
  ((ok)) || failed+=(tsan)
}

for stage in "${stages[@]}"; do
  "run_$stage"
done

echo "== sanitize: times"
printf '%s\n' "${timing[@]}"
if ((${#failed[@]})); then
  echo "sanitize: failures in ${failed[*]}" >&2
  exit 1
fi
echo "sanitize: no sanitizer reports, all tests passed"
