#!/usr/bin/env bash
# Self-play data rate (positions per second) and a label-quality hint for a few
# node budgets: each budget runs for a fixed time into a temporary folder, then
# `datagen stats` compares the scores with the game results (lower MSE: the
# scores foretell the results better). Reported, not asserted: run it on idle
# cores, and mind that a background data run takes cores too.
# Usage: bench/datagen_rate.sh [seconds] [workers] [node budgets...]
#   defaults: 60, 15, 2000 8000; OPENINGS defaults to the shared openings file.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-15}
shift $(( $# > 2 ? 2 : $# ))
budgets=("$@")
[ ${#budgets[@]} -gt 0 ] || budgets=(2000 8000)
datagen=${DATAGEN:-build/native/tools/datagen}
openings=${OPENINGS:-../shared/data/openings.epd}
[ -x "$datagen" ] || { echo "no datagen at $datagen (build it first: ./test.sh native)" >&2; exit 1; }
[ -f "$openings" ] || { echo "no openings file $openings (set OPENINGS)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), $workers workers, $seconds s per budget"
for nodes in "${budgets[@]}"; do
    timeout -s INT "$seconds" "$datagen" --openings "$openings" --out "$work/$nodes" --workers "$workers" \
        --nodes "$nodes" --positions 1000000000 --seed 7 --progress "$seconds" 2> "$work/$nodes.log" || true
    rate=$(grep '^stopped:' "$work/$nodes.log" | sed 's/.*, \([0-9]*\) positions\/s.*/\1/')
    "$datagen" merge "$work/$nodes.vtd" "$work/$nodes"/*.vtd 2>/dev/null
    echo "nodes $nodes: ${rate:-?} positions/s"
    "$datagen" stats "$work/$nodes.vtd" | sed 's/^[^:]*: /  /'
done
