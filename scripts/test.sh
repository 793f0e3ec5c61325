#!/usr/bin/env bash
# Installs what is needed, builds Trovanix and runs every test: the normal
# build (gcc) with its tests, then a second build (clang) with
# AddressSanitizer and UndefinedBehaviorSanitizer whose tests run again, each
# libFuzzer target's corpus included, and a short fuzz run of every target.
# After the first tests it prints the figures of scripts/layer-counts.sh.
# Both builds treat warnings as errors. SANITIZE=0 stops after the first
# part; FUZZ_SECONDS sets the time of each fuzz run (20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS="${JOBS:-$(nproc)}"
BUILD="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVANIX_WERROR=ON >/dev/null
cmake --build "$BUILD" -j"$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
# Where the layers stand: raw system calls, application accessors, fallbacks.
bash scripts/layer-counts.sh

# TROVANIX_TSAN=1: the tests of the console's two workers (the mailbox browser
# and the connection test) again in a ThreadSanitizer build.
if [ "${TROVANIX_TSAN:-0}" = 1 ]; then
  cmake -S . -B "$BUILD-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVANIX_TSAN=ON >/dev/null
  cmake --build "$BUILD-tsan" -j"$JOBS" --target test_console_DlgPop3AdminTest \
    test_console_ConnectionTestPageTest
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir "$BUILD-tsan" --output-on-failure \
    -R '^console\.(DlgPop3AdminTest|ConnectionTestPageTest)\.'
fi

[ "${SANITIZE:-1}" = 0 ] && exit 0
SAN="${SANITIZE_BUILD_DIR:-build-sanitize}"
cmake -S . -B "$SAN" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVANIX_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTROVANIX_SANITIZE=ON -DTROVANIX_FUZZ=ON >/dev/null
cmake --build "$SAN" -j"$JOBS"
# The stuck-scanner test waits out ten minutes of a server's silence and
# checks only timing: the normal build runs it.
ctest --test-dir "$SAN" --output-on-failure -j"$JOBS" -E '^engine\.SendStuckScannerTest\.'
bash scripts/fuzz.sh "$SAN" "${FUZZ_SECONDS:-20}"
