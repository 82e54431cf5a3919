#!/usr/bin/env bash
# Builds and runs every test: a plain optimised build (warnings are errors), then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer.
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
if [[ "${1:-}" != "--quick" ]]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
  build_and_test build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSQUASHLING_SANITIZE=address,undefined -DSQUASHLING_BUILD_BENCH=OFF
fi
echo "All tests passed."
