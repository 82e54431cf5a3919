#!/usr/bin/env bash
# Builds and runs every test: a plain optimised build (warnings are errors), then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer. After each suite the program runs over
# the whole image corpus on scratch copies (scripts/corpus_check.sh).
#   scripts/run_tests.sh            both builds
#   scripts/run_tests.sh --quick    the plain build only
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
jobs=$(nproc)

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DSQUASHLING_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== plain build =="
build_and_test build/release -DCMAKE_BUILD_TYPE=Release
scripts/corpus_check.sh build/release 0
if [[ "${1:-}" != "--quick" ]]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
  build_and_test build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSQUASHLING_SANITIZE=address,undefined -DSQUASHLING_BUILD_BENCH=OFF
  # Built without benchmarks, so it borrows the plain build's pixel checker.
  SQUASHLING_PIXEL_CHECK=build/release/bench/squashling_pixel_check \
    scripts/corpus_check.sh build/sanitize 0 1
fi
echo "All tests passed."
