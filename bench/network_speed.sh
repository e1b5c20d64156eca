#!/usr/bin/env bash
# Network speed figures for each built variant, one after the other in the
# same minutes: incremental evaluations and full refreshes per second
# (bench/network_speed.cpp, which also says whether huge pages were granted),
# then the default bench's nodes per second with only the classical
# evaluation, with only the network, and mixed (best of three runs each), and
# the network's share of the classical speed.
# Usage: bench/network_speed.sh [variant...]   (default: native portable; builds under build/<variant>)
set -euo pipefail
cd "$(dirname "$0")/.."
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native portable)

best_nps() {  # binary, evaluation
    local best=0 nps
    for _ in 1 2 3; do
        nps=$("$1" bench 16 1 13 default depth "$2" 2>&1 >/dev/null | sed -n 's/^Nodes\/second  *: *\([0-9]*\)$/\1/p')
        [ "$nps" -gt "$best" ] && best=$nps
    done
    echo "$best"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for v in "${variants[@]}"; do
    dir=build/$v
    [ -x "$dir/varnok" ] && [ -x "$dir/network_speed" ] || { echo "missing $dir/varnok or $dir/network_speed" >&2; exit 1; }
    echo "=== $v"
    "$dir/network_speed" 20
    classical=$(best_nps "$dir/varnok" classical)
    network=$(best_nps "$dir/varnok" NNUE)
    mixed=$(best_nps "$dir/varnok" mixed)
    echo "bench nps        : classical $classical, NNUE $network ($((100 * network / classical)) % of classical), mixed $mixed ($((100 * mixed / classical)) %)"
done
