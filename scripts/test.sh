#!/usr/bin/env bash
# Installs what is needed, builds Trovanix and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

# TROVANIX_TSAN=1: the mailbox browser's tests again in a ThreadSanitizer build.
if [ "${TROVANIX_TSAN:-0}" = 1 ]; then
  cmake -S . -B "$BUILD-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVANIX_TSAN=ON >/dev/null
  cmake --build "$BUILD-tsan" -j"$(nproc)" --target test_console_DlgPop3AdminTest
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir "$BUILD-tsan" --output-on-failure -R '^console\.DlgPop3AdminTest$'
fi
