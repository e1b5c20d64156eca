#!/usr/bin/env bash
# Network speed figures for each built variant, one after the other in the
# same minutes: incremental evaluations and full refreshes per second
# (bench/network_speed.cpp, which also says whether huge pages were granted),
# then the default bench's nodes per second with only the classical
# evaluation, with only the network, and mixed (the hybrid rule), and the
# network's and the hybrid's share of the classical speed. The three benches
# run in turn RUNS times (default 5), so that a drift of the machine's speed
# touches all three; each figure is the median of its runs.
# Usage: [RUNS=n] [BUILD_ROOT=dir] bench/network_speed.sh [variant...]
#   (default: native portable; binaries under $BUILD_ROOT/<variant>, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native portable)
runs=${RUNS:-5}
root=${BUILD_ROOT:-build}

nps() {  # binary, evaluation
    "$1" bench 16 1 13 default depth "$2" 2>&1 >/dev/null | sed -n 's/^Nodes\/second  *: *\([0-9]*\)$/\1/p'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)) }'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for v in "${variants[@]}"; do
    dir=$root/$v
    [ -x "$dir/varnok" ] && [ -x "$dir/network_speed" ] || { echo "missing $dir/varnok or $dir/network_speed" >&2; exit 1; }
    echo "=== $v"
    "$dir/network_speed" 20
    c=() n=() m=()
    for _ in $(seq "$runs"); do
        c+=("$(nps "$dir/varnok" classical)")
        n+=("$(nps "$dir/varnok" NNUE)")
        m+=("$(nps "$dir/varnok" mixed)")
    done
    classical=$(printf '%s\n' "${c[@]}" | median)
    network=$(printf '%s\n' "${n[@]}" | median)
    mixed=$(printf '%s\n' "${m[@]}" | median)
    echo "bench nps        : classical $classical, NNUE $network ($((100 * network / classical)) % of classical), mixed $mixed ($((100 * mixed / classical)) %), median of $runs"
done
