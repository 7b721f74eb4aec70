#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the same suite
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/test.sh                 both builds
#   TESSERA_NO_SANITIZE=1 scripts/test.sh   the normal build only
# Extra arguments go to ctest (e.g. -R hw.ppu).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
run_suite() {
  local dir=$1; shift
  local cfg_args=("$@")
  echo "== configure $dir"
  cmake -S . -B "$dir" -G Ninja "${cfg_args[@]}" > /dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "${CTEST_ARGS[@]}")
}

CTEST_ARGS=("$@")
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${TESSERA_NO_SANITIZE:-0}" != 1 ]; then
  # The GL drivers and X libraries keep allocations for the process's life;
  # leak reports from them are noise, real faults still abort the test.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSERA_SANITIZE=ON -DTESSERA_BUILD_BENCH=OFF
fi
echo "== all tests passed"
