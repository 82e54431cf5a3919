#!/usr/bin/env bash
# Runs the built program over the whole image corpus, damaged files and BMPs included, on scratch
# copies, once per effort, and checks what every file became:
#   - a PNG is either byte for byte as it was, or a smaller valid PNG showing the same pixels
#     (decoded with libpng by the pixel checker; colours of fully transparent pixels may change);
#   - a BMP is untouched and gets a valid PNG of the same size beside it;
#   - a damaged file ends with "Failed to load image file: NAME" and stays untouched, unless the
#     tolerant reading recovers it: then it is untouched or a valid PNG (such files are listed);
#   - no run reports a failure of a good file, no temporary file is left, nothing goes to
#     standard error but the notice about a damaged input left alone (so no AddressSanitizer,
#     LeakSanitizer or UBSan report either).
#
#   scripts/corpus_check.sh BUILD_DIR [EFFORTS...]      efforts default to 0 1
#
# BUILD_DIR/src/squashling is the program under test. The pixel checker is
# BUILD_DIR/bench/squashling_pixel_check, or $SQUASHLING_PIXEL_CHECK (a sanitizer build made
# without benchmarks can borrow the plain build's). The corpus is $SQUASHLING_CORPUS, else
# ../shared/corpus beside the repository; without one the check is skipped.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

if (($# < 1)); then
  echo "usage: scripts/corpus_check.sh BUILD_DIR [EFFORTS...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
efforts=("$@")
((${#efforts[@]} > 0)) || efforts=(0 1)

program="$build/src/squashling"
checker="${SQUASHLING_PIXEL_CHECK:-$build/bench/squashling_pixel_check}"
corpus="${SQUASHLING_CORPUS:-$repo/../shared/corpus}"
for tool in "$program" "$checker"; do
  [[ -x "$tool" ]] || { echo "corpus check: $tool is missing (build it first)" >&2; exit 2; }
done
if [[ ! -d "$corpus" ]]; then
  echo "corpus check: no corpus at $corpus, skipped"
  exit 0
fi
corpus=$(cd "$corpus" && pwd)

# Any sanitizer report ends the program at once with a status of its own; leaks count too.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:exitcode=86:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
export LSAN_OPTIONS="exitcode=86"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/squashling-corpus.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

problems=0
problem() {
  echo "  PROBLEM: $*"
  problems=$((problems + 1))
}

# The pixel size of a BMP (from its information header) and of a PNG (from IHDR), as "W H".
bmp_size() {
  local w h
  read -r w h < <(od -An -v -t d4 -j 18 -N 8 "$1")
  echo "$w ${h#-}"
}
png_size() {
  local b
  b=($(od -An -v -t u1 -j 16 -N 8 "$1"))
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3])) $(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

# Runs the program on every file of one extension in one directory, in that directory as a user
# would; the output and error text go to files beside the copy. Sets run_status.
run_directory() {
  local dir=$1 pattern=$2 effort=$3 log=$4
  run_status=0
  (cd "$dir" && "$program" "$pattern" -c "$effort") >"$log.out" 2>"$log.err" || run_status=$?
  # The one line the program itself may print there: a damaged input that it leaves alone.
  if grep -qv ': damaged; only part of it could be read, so it is left as it is$' "$log.err"; then
    problem "$pattern in ${dir#$scratch/}: standard error is not empty (status $run_status):"
    head -40 "$log.err"
  fi
}

check_effort() {
  local effort=$1 work="$scratch/c$effort"
  mkdir -p "$work"
  cp -R "$corpus/." "$work/tree"
  chmod -R u+w "$work/tree"
  local start=$SECONDS
  local tolerated=()
  local -a pairs=() valid=()
  local dir sub status name original result
  while IFS= read -r dir; do
    sub=${dir#$work/tree}
    sub=${sub#/}
    local log="$work/log.${sub//\//_}"
    local broken=0
    [[ "$(basename "$dir")" == broken ]] && broken=1
    for ext in png bmp; do
      compgen -G "$dir/*.$ext" >/dev/null || continue
      run_directory "$dir" "*.$ext" "$effort" "$log.$ext"
      status=$run_status
      if ((broken == 0 && status != 0)) || ((broken == 1 && status != 0 && status != 2)); then
        problem "*.$ext in ${sub:-.}: exit status $status"
        tr '\r' '\n' <"$log.$ext.out" | grep -v '^Deflating.*\]' | tail -5
      fi
      for original in "$corpus/$sub"/*."$ext"; do
        name=$(basename "$original")
        result="$dir/$name"
        if ! cmp -s "$original" "$result" && [[ "$ext" == bmp ]]; then
          problem "$sub/$name: the BMP input was changed"
        fi
        if grep -qxF "Failed to load image file: $name" "$log.$ext.out"; then
          ((broken)) || problem "$sub/$name: failed to load"
          cmp -s "$original" "$result" || problem "$sub/$name: changed although it failed to load"
          continue
        fi
        ((broken)) && tolerated+=("$sub/$name")
        if [[ "$ext" == bmp ]]; then
          result="$dir/${name%.*}.png"
          if [[ ! -f "$result" ]]; then
            problem "$sub/$name: no PNG was written"
            continue
          fi
          [[ "$(bmp_size "$original")" == "$(png_size "$result")" ]] ||
            problem "$sub/$name: PNG size $(png_size "$result"), BMP $(bmp_size "$original")"
          valid+=("$result" "$result")
        elif ! cmp -s "$original" "$result"; then
          (($(stat -c %s "$result") < $(stat -c %s "$original"))) ||
            problem "$sub/$name: replaced by a result that is not smaller"
          if ((broken)); then
            valid+=("$result" "$result")  # libpng refuses the original: only validity counts
          else
            pairs+=("$original" "$result")
          fi
        fi
      done
    done
  done < <(find "$work/tree" -type d | sort)

  if grep -lE 'FAILED|Failed to move|Failed to delete' "$work"/log.*.out >/dev/null 2>&1; then
    problem "a failure line was printed:"
    grep -hE 'FAILED|Failed to move|Failed to delete' "$work"/log.*.out | tr '\r' '\n' | head -5
  fi
  local leftovers
  leftovers=$(find "$work/tree" -name 'squashlingtemp*')
  [[ -z "$leftovers" ]] || problem "temporary files left: $leftovers"
  ((${#pairs[@]} == 0)) || "$checker" "${pairs[@]}" || problem "pixels differ (above)"
  ((${#valid[@]} == 0)) || "$checker" "${valid[@]}" || problem "invalid PNG written (above)"

  local files
  files=$(find "$corpus" -type f \( -name '*.png' -o -name '*.bmp' \) | wc -l)
  echo "effort $effort: $files files, $((${#pairs[@]} / 2)) PNGs replaced, $((SECONDS - start)) s" \
    "(tolerant reads of damaged files: ${tolerated[*]:-none})"
  rm -rf "$work"
}

echo "== corpus check of $program =="
for effort in "${efforts[@]}"; do
  check_effort "$effort"
done
if ((problems > 0)); then
  echo "corpus check: $problems problem(s)"
  exit 1
fi
echo "corpus check: passed"
