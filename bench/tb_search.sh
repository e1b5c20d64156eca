#!/usr/bin/env bash
# Search speed with and without the tablebases: the "bench" command, one thread,
# fixed depth, once with "SyzygyPath" set and once without, over won 5-piece
# positions (bench/tb_bench.cpp "won"; the root is ranked from the tables) and
# over 6- and 7-piece positions of bench/tb_openings.epd (probes inside the tree).
# Usage: bench/tb_search.sh [depth, default 12] [positions, default 30]
# Tables: $VARNOK_SYZYGY_PATH, else ../shared/syzygy.
set -euo pipefail
cd "$(dirname "$0")/.."
depth=${1:-12}
count=${2:-30}
tables=$(realpath "${VARNOK_SYZYGY_PATH:-../shared/syzygy}")
cmake -S . -B build/native -DVARNOK_VARIANT=native >/dev/null
cmake --build build/native --target varnok tb_bench -j "${JOBS:-$(nproc)}" >/dev/null

won=$(mktemp)
six=$(mktemp)
trap 'rm -f "$won" "$six"' EXIT
VARNOK_SYZYGY_PATH="$tables" build/native/tb_bench won "$count" 11 | grep -v '^info' > "$won"
head -n "$count" bench/tb_openings.epd > "$six"

for set in won six; do
    for path in "$tables" "<empty>"; do
        report=$(printf 'setoption name SyzygyPath value %s\nbench 16 1 %s %s depth\nquit\n' "$path" "$depth" "${!set}" \
                 | build/native/varnok 2>&1 >/dev/null | grep -E 'Nodes searched|Nodes/second|Total time' | tr -s ' ' | tr '\n' ' ')
        echo "$([ "$set" = won ] && echo '5-piece won' || echo '6-7 pieces ') SyzygyPath $([ "$path" = "<empty>" ] && echo '<empty>' || echo 'set    '): $report"
    done
done
