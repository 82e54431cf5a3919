#!/usr/bin/env bash
# Runs squashling at -c 0, -c 1 and -c 2 side by side with the peer optimizers on copies of every
# PNG in a folder (default: ../shared/corpus without its broken/ files), checks that every output
# shows exactly the input's pixels, and prints per tool: total output bytes, ratio to the input
# total, ratio to the smallest tool, wall seconds and peak memory.
#
#   bench/compare_peers.sh [FOLDER] [TOOL...]
#
# TOOL names: squashling-c0 squashling-c1 squashling-c2 optipng-o2 optipng-o7 zopflipng
# advpng-z4 oxipng9-o2 oxipng9-o6 (default: all but the oxipng9 ones, which run as WebAssembly
# through node and are slow). Peers come from Debian packages (../shared/peers/install).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$root/../shared/corpus}
shift || true
tools=("$@")
if ((${#tools[@]} == 0)); then
  tools=(squashling-c0 squashling-c1 squashling-c2 optipng-o2 optipng-o7 zopflipng advpng-z4)
fi
build=$root/build/release
oxipng9_script=$root/../shared/peers/oxipng9.mjs

if [[ ! -x $build/src/squashling || ! -x $build/bench/squashling_pixel_check ]]; then
  "$root/scripts/install_deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target squashling squashling_pixel_check >/dev/null
fi
squashling=$build/src/squashling
pixel_check=$build/bench/squashling_pixel_check

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/input"
# Flatten the folder into unique names: NNN-name.png.
n=0
while IFS= read -r -d '' file; do
  n=$((n + 1))
  cp "$file" "$work/input/$(printf '%03d' "$n")-$(basename "$file")"
done < <(find "$folder" -type f -iname '*.png' -not -path '*/broken/*' -print0 | sort -z)
input_bytes=$(du -cb "$work"/input/*.png | tail -1 | cut -f1)
echo "$n PNG files, $input_bytes bytes, from $folder"

# Runs one tool over its own copy of the inputs, in place; a tool that writes elsewhere keeps the
# original when its result is not smaller, as a pipeline would.
run_tool() {
  local tool=$1 dir=$work/$1
  cp -r "$work/input" "$dir"
  local script
  case $tool in
    squashling-c*) script="cd '$dir' && '$squashling' -c ${tool#squashling-c} '*.png' >/dev/null" ;;
    optipng-o*) script="cd '$dir' && optipng -quiet -strip all -${tool#optipng-} *.png" ;;
    advpng-z4) script="cd '$dir' && advpng -q -z -4 *.png 2>/dev/null" ;;
    zopflipng) script="cd '$dir' && for f in *.png; do zopflipng -y \"\$f\" \"\$f.out\" >/dev/null 2>&1 || true; done" ;;
    oxipng9-o*) script="cd '$dir' && for f in *.png; do node '$oxipng9_script' ${tool#oxipng9-o} \"\$f\" \"\$f.out\" >/dev/null 2>&1 || true; done" ;;
    *) echo "unknown tool $tool" >&2; return 1 ;;
  esac
  /usr/bin/time -f '%e %M' -o "$work/$tool.time" bash -c "$script" || true
  for f in "$dir"/*.png; do
    if [[ -f $f.out ]]; then
      if (($(stat -c %s "$f.out") < $(stat -c %s "$f"))); then mv "$f.out" "$f"; else rm "$f.out"; fi
    fi
  done
}

printf '\n%-15s %12s %9s %9s %9s %9s  %s\n' tool bytes /input /best seconds peak-MB pixels
declare -A bytes seconds peak check
for tool in "${tools[@]}"; do
  run_tool "$tool"
  bytes[$tool]=$(du -cb "$work/$tool"/*.png | tail -1 | cut -f1)
  read -r seconds[$tool] peak_kb < <(tail -1 "$work/$tool.time")
  peak[$tool]=$((peak_kb / 1024))
  pairs=()
  for f in "$work/input"/*.png; do pairs+=("$f" "$work/$tool/$(basename "$f")"); done
  if "$pixel_check" "${pairs[@]}" > "$work/$tool.check"; then check[$tool]=identical; else check[$tool]="DIFFERENT ($(wc -l < "$work/$tool.check") files)"; fi
done
best=$(for t in "${tools[@]}"; do echo "${bytes[$t]}"; done | sort -n | head -1)
for tool in "${tools[@]}"; do
  printf '%-15s %12d %9.4f %9.4f %9.1f %9d  %s\n' "$tool" "${bytes[$tool]}" \
    "$(awk "BEGIN { print ${bytes[$tool]} / $input_bytes }")" "$(awk "BEGIN { print ${bytes[$tool]} / $best }")" \
    "${seconds[$tool]}" "${peak[$tool]}" "${check[$tool]}"
done
