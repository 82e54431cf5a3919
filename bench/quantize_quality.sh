#!/usr/bin/env bash
# "-256" beside pngquant: runs quantize_bench over the corpus photos and a 4000x3000 picture made
# from one of them, printing for each picture and each program the wall and CPU time, the PSNR
# against the original, the colour count, a checksum of our output (equal checksums before and
# after a speed-up prove that no pixel changed) and the peak memory (extra_MB: what our quantizer
# needed beyond the picture; child_peak_MB: pngquant's own peak, child_cpu_s its CPU time).
#   bench/quantize_quality.sh [build directory, default build/release] [benchmark filter]
# Needs pngquant (apt-get install pngquant) for the comparison rows; they are skipped without it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
filter=${2:-.}
export SQUASHLING_CORPUS=${SQUASHLING_CORPUS:-$(cd .. && pwd)/shared/corpus}
if [[ ! -d "$SQUASHLING_CORPUS/photos" ]]; then
  echo "no corpus photos under $SQUASHLING_CORPUS: set SQUASHLING_CORPUS" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target quantize_bench >/dev/null
"$build/bench/quantize_bench" --benchmark_filter="$filter" --benchmark_counters_tabular=true
