#!/usr/bin/env bash
# Installs what is needed, builds Trovanix and performs one run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVANIX_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target trovanix
DATA_ROOT="${TROVANIX_ROOT:-$(mktemp -d /tmp/trovanix-demo.XXXXXX)}"
echo "TROVANIX_ROOT=$DATA_ROOT"
TROVANIX_ROOT="$DATA_ROOT" "./$BUILD/src/engine/trovanix" "$@"
