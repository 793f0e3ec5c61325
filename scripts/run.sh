#!/usr/bin/env bash
# Installs what is needed, builds Trovanix and performs one run.
# Without TROVANIX_ROOT the run happens under a fresh temporary root whose
# default data folder gets an empty main configuration, so the run is an
# engine pass (a start without any configuration would open the console).
# Options are passed on: scripts/run.sh /recv, scripts/run.sh /?, ...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A build tree of its own, so the test build keeps its tests switched on.
BUILD="${BUILD_DIR:-build-run}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVANIX_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target trovanix
umask 077
if [ -z "${TROVANIX_ROOT:-}" ]; then
  TROVANIX_ROOT="$(mktemp -d /tmp/trovanix-demo.XXXXXX)"
  DATA="$TROVANIX_ROOT/var/lib/brivane/Quorvex Trovanix 2008"
  mkdir -p "$DATA"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<trovx/>\n' >"$DATA/QuorvexTrovanix.xml"
fi
export TROVANIX_ROOT
echo "TROVANIX_ROOT=$TROVANIX_ROOT"
status=0
"./$BUILD/src/engine/trovanix" "$@" || status=$?
echo "trovanix exited with $status; logs:"
find "$TROVANIX_ROOT" -path '*/Logs/*' -name '*.log' -print 2>/dev/null | sort
exit "$status"
