#!/usr/bin/env bash
# Shows the program at work: installs what is missing, builds a Release binary, writes a few
# badly compressed pictures into demo/ (recreated on every run) and squashes them there.
#   scripts/demo.sh            default effort
#   scripts/demo.sh -c 1       any options are passed on to squashling
# JOBS sets the build's parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target squashling squashling_make_samples
squashling=$PWD/build/release/src/squashling

rm -rf demo
mkdir demo
build/release/tools/squashling_make_samples demo
cd demo

declare -A before
for f in *; do before[$f]=$(stat -c %s "$f"); done

status=0
echo
echo "\$ squashling '*.png'${*:+ $*}"
"$squashling" '*.png' "$@" || status=$?
echo
echo "\$ squashling picture.bmp${*:+ $*}"
"$squashling" picture.bmp "$@" || status=$?

echo
printf '%-18s %10s %10s\n' file before after
for f in *; do
  printf '%-18s %10s %10s\n' "$f" "${before[$f]:--}" "$(stat -c %s "$f")"
done
if ((status != 0)); then
  echo "squashling reported a failure (exit status $status)" >&2
fi
exit "$status"
