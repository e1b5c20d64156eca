#!/usr/bin/env bash
# The tablebase consistency check on a large sample: every table, both colourings
# and sides to move, each position's probed result and distance checked against
# those of its children (the test TablebaseConsistency with a larger sample).
# Usage: bench/tb_consistency.sh [samples per table and case, default 2000] [native|portable]
# Tables: $VARNOK_SYZYGY_PATH, else ../shared/syzygy.
set -euo pipefail
cd "$(dirname "$0")/.."
samples=${1:-2000}
variant=${2:-native}
cmake -S . -B "build/$variant" -DVARNOK_VARIANT="$variant" -DVARNOK_BUILD_TESTS=ON >/dev/null
cmake --build "build/$variant" --target varnok_tests -j "${JOBS:-$(nproc)}" >/dev/null
start=$(date +%s.%N)
VARNOK_TB_SAMPLES=$samples "build/$variant/tests/varnok_tests" --gtest_filter='TablebaseConsistency.*' \
    | grep -v '^info string'
echo "samples per table and case: $samples, time: $(echo "$(date +%s.%N) - $start" | bc) s"
