#!/usr/bin/env bash
# Fuzzes every libFuzzer target of tests/fuzz for a fixed time, each starting
# from its seed corpus in tests/fuzz/corpus/<name>/.
#
#   bash scripts/fuzz.sh [build-folder] [seconds-per-target] [target...]
#
# The build folder is one configured with -DTROVANIX_SANITIZE=ON
# -DTROVANIX_FUZZ=ON (scripts/test.sh makes build-sanitize; default), the time
# 20 seconds (FUZZ_SECONDS), the targets all of them. What a run finds (a crash,
# a leak, undefined behaviour, a time-out) fails the script; the input is
# kept in <build-folder>/fuzz-findings/ and printed in Base64, so that it can
# be added to the corpus once the fault is mended. New inputs found on the
# way are dropped; to keep them, run a target by hand with the corpus folder
# first: fuzz_<name> tests/fuzz/corpus/<name> -max_total_time=600.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-sanitize}"
SECONDS_EACH="${2:-${FUZZ_SECONDS:-20}}"
shift 2 2>/dev/null || shift $#
TARGETS=("$@")

if [ ! -f "$BUILD/sanitizer-env.sh" ]; then
  echo "fuzz: $BUILD is no build folder with TROVANIX_FUZZ=ON" >&2
  exit 2
fi
# shellcheck source=/dev/null
. "$BUILD/sanitizer-env.sh"
if [ "${#TARGETS[@]}" -eq 0 ]; then
  for f in "$BUILD"/tests/fuzz/fuzz_*; do
    [[ -x "$f" && "$f" != *.* ]] && TARGETS+=("${f##*/fuzz_}")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$BUILD/fuzz-findings"
mkdir -p "$findings"
passed=0
failed=0
for name in "${TARGETS[@]}"; do
  target="$BUILD/tests/fuzz/fuzz_$name"
  corpus="tests/fuzz/corpus/$name"
  mkdir -p "$work/$name"
  args=(-max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -max_len=16384
        -print_final_stats=1 -artifact_prefix="$findings/$name-")
  [ -f "tests/fuzz/dict/$name.dict" ] && args+=(-dict="tests/fuzz/dict/$name.dict")
  log="$work/$name.log"
  rm -f "$findings/$name"-*
  asan="$ASAN_OPTIONS"
  extra=$(cat "$target.asan" 2>/dev/null || true)
  [ -n "$extra" ] && asan="$asan:$extra"
  if ASAN_OPTIONS="$asan" "$target" "${args[@]}" "$work/$name" "$corpus" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "fuzz $name: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') inputs in ${SECONDS_EACH}s, nothing found"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FAILED"
    grep -v '^#[0-9]' "$log" | tail -n 80
    for f in "$findings/$name"-*; do
      [ -f "$f" ] || continue
      echo "fuzz $name: input $f ($(stat -c %s "$f") bytes), Base64:"
      base64 -w 100 "$f" | head -n 40
    done
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
