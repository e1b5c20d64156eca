#!/usr/bin/env bash
# Network speed figures for each built variant, one after the other in the
# same minutes: incremental evaluations and full refreshes per second
# (bench/network_speed.cpp, which also says whether huge pages were granted),
# then the default bench's nodes per second with only the classical
# evaluation, with only the network, and mixed (the hybrid rule), and the
# network's and the hybrid's share of the classical speed: once as the bench
# prints it (nodes per wall-clock second), once per second of processor
# time, which a busy machine disturbs less, and once as the median of each
# round's own shares, which a drifting machine disturbs least. The three
# benches run in turn RUNS times (default 5), so that a drift of the
# machine's speed touches all three; each figure is the median of its runs.
# Usage: [RUNS=n] [BUILD_ROOT=dir] bench/network_speed.sh [variant...]
#   (default: native portable; binaries under $BUILD_ROOT/<variant>, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native portable)
runs=${RUNS:-5}
root=${BUILD_ROOT:-build}

run() {  # binary, evaluation: prints the bench's nodes per second and nodes per user-time second
    local out
    out=$( { TIMEFORMAT=%U; time "$1" bench 16 1 13 default depth "$2" >/dev/null; } 2>&1 )
    awk '/^Nodes searched/ { n = $NF } /^Nodes\/second/ { w = $NF } END { printf "%d %d\n", w, n / $1 }' <<<"$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)) }'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for v in "${variants[@]}"; do
    dir=$root/$v
    [ -x "$dir/varnok" ] && [ -x "$dir/network_speed" ] || { echo "missing $dir/varnok or $dir/network_speed" >&2; exit 1; }
    echo "=== $v"
    "$dir/network_speed" 20
    results=()  # lines "evaluation wall-nps cpu-nps"
    for _ in $(seq "$runs"); do
        for evaluation in classical NNUE mixed; do
            results+=("$evaluation $(run "$dir/varnok" "$evaluation")")
        done
    done
    figure() {  # evaluation, field (2 wall, 3 cpu)
        printf '%s\n' "${results[@]}" | awk -v e="$1" -v f="$2" '$1 == e { print $f }' | median
    }
    for field in 2 3; do
        classical=$(figure classical $field) network=$(figure NNUE $field) mixed=$(figure mixed $field)
        label=$([ $field = 2 ] && echo "bench nps (wall)" || echo "bench nps (cpu) ")
        echo "$label : classical $classical, NNUE $network ($((100 * network / classical)) % of classical)," \
            "mixed $mixed ($((100 * mixed / classical)) %), median of $runs"
    done
    # Each round's own shares: a machine whose speed drifts between rounds
    # moves the medians above far more than these.
    share() {  # evaluation: the median of its per-round share of the classical cpu speed
        printf '%s\n' "${results[@]}" | awk -v e="$1" '$1 == "classical" { c = $3 } $1 == e { print int(100 * $3 / c + 0.5) }' | median
    }
    echo "paired (cpu)     : NNUE $(share NNUE) % of classical, mixed $(share mixed) %, median of the $runs rounds' shares"
done
