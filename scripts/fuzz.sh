#!/usr/bin/env bash
# Builds one reader fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), seeds its corpus from the shared image corpus and fuzzes it for a
# given time on one core. Crash, leak, timeout and out-of-memory inputs are copied into
# tests/corpus/, where the replay tests pick them up: give each a telling name and a line in
# tests/corpus/README.md, and commit it together with the fix.
#   scripts/fuzz.sh bmp 1800     the BMP reader for 30 minutes
#   scripts/fuzz.sh png 600      the PNG reader for 10 minutes
#   scripts/fuzz.sh loader 600   the image loader (both readers and its fallbacks, via a file)
# The working corpus, log and artifacts live outside the repository, in $SQUASHLING_FUZZ_DIR
# (default ${TMPDIR:-/tmp}/squashling-fuzz), and grow from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if (($# != 2)); then
  echo "usage: scripts/fuzz.sh bmp|png|loader SECONDS" >&2
  exit 2
fi
target="${1%_reader_fuzz}_reader_fuzz"
[[ "$1" == loader* ]] && target=loader_fuzz
seconds=$2
case "$target" in
  bmp_reader_fuzz) max_len=8192 ;;
  png_reader_fuzz | loader_fuzz) max_len=32768 ;;
  *) echo "unknown target: $1 (bmp or png)" >&2; exit 2 ;;
esac

scripts/install_deps.sh --fuzz

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSQUASHLING_FUZZ=ON -DSQUASHLING_SANITIZE=address,undefined,fuzzer-no-link \
  -DSQUASHLING_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "$target" -j 2
binary="$repo/$build/tests/fuzz/$target"

shared="${SQUASHLING_CORPUS:-}"
if [[ -z "$shared" ]]; then
  for candidate in /work/shared/corpus "$repo/../shared/corpus"; do
    if [[ -d "$candidate" ]]; then shared=$candidate; break; fi
  done
fi

work="${SQUASHLING_FUZZ_DIR:-${TMPDIR:-/tmp}/squashling-fuzz}/$target"
mkdir -p "$work/corpus" "$work/artifacts"

# Seeds: the corpus images of the target's format, and every kept regression input. A PNG image
# is seeded once with each mode byte appended, since the target reads its mode from the last byte.
seed() {
  local file=$1 name
  name=$(basename "$file")
  if [[ "$target" == png_reader_fuzz ]]; then
    { cat "$file"; printf '\x00'; } >"$work/corpus/strict-$name"
    { cat "$file"; printf '\x01'; } >"$work/corpus/tolerant-$name"
  elif [[ "$target" == loader_fuzz ]]; then
    # named .png, .bmp and .txt in turn, so every order of the readers is tried
    { cat "$file"; printf '\x00'; } >"$work/corpus/png-$name"
    { cat "$file"; printf '\x01'; } >"$work/corpus/bmp-$name"
    { cat "$file"; printf '\x02'; } >"$work/corpus/txt-$name"
  else
    cp "$file" "$work/corpus/$name"
  fi
}
if [[ -n "$shared" ]]; then
  # Seeds longer than max_len are cut by libFuzzer, which still keeps their headers and palettes;
  # the large photos are left out because their first bytes add nothing the small ones lack.
  # The loader target is seeded with both formats.
  small_png=(-name '*.png' -size -100k)
  case "$target" in
    bmp_reader_fuzz) wanted=(-name '*.bmp') ;;
    png_reader_fuzz) wanted=("${small_png[@]}") ;;
    loader_fuzz) wanted=(\( "${small_png[@]}" \) -o -name '*.bmp') ;;
  esac
  while IFS= read -r -d '' file; do seed "$file"; done \
    < <(find "$shared" -type f \( "${wanted[@]}" \) -print0)
else
  echo "warning: no shared corpus found; starting from the regression inputs only" >&2
fi
# Regression inputs are fuzz inputs already (a PNG one carries its mode byte).
find tests/corpus -type f ! -name '*.md' -exec cp {} "$work/corpus/" \;

# One worker process (-fork=1) that carries on after a finding, so one run can collect several.
# A single allocation above 512 MB is reported at once: no input of at most max_len bytes should
# need one, and really making it would leave the worker's memory high for the inputs after it.
log="$work/fuzz-$(date +%Y%m%d-%H%M%S).log"
echo "fuzzing $target for $seconds s; log: $log"
set +e
(cd "$work" && "$binary" corpus -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1) >"$log" 2>&1
status=$?
set -e
grep -E '^#[0-9]+' "$log" | tail -n 1 || true
grep -E 'Done [0-9]+ runs|fuzzed for|stat::number_of_executed_units' "$log" | tail -n 3 || true

# Copy each finding once, by content (a kept input may since have been renamed), then move it
# aside so that a finding deliberately left out of the repository does not come back.
found=0
known=$(find tests/corpus -type f -exec sha1sum {} + | cut -c1-40)
mkdir -p "$work/artifacts/reported"
for artifact in "$work"/artifacts/{crash,leak,timeout,oom}-*; do
  [[ -e "$artifact" ]] || continue
  hash=$(sha1sum "$artifact" | cut -c1-40)
  if ! grep -q "$hash" <<<"$known"; then
    kind=$(basename "$artifact" | cut -d- -f1)
    destination="tests/corpus/${target%_fuzz}-${kind}-${hash:0:12}"
    cp "$artifact" "$destination"
    known+=$'\n'"$hash"
    echo "new finding: $destination"
    found=$((found + 1))
  fi
  mv "$artifact" "$work/artifacts/reported/"
done
echo "fuzzer exit status $status, $found new finding(s) copied into tests/corpus/"
