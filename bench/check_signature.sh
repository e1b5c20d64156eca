#!/usr/bin/env bash
# Checks the single-threaded bench node count: the default bench of every built
# variant must print the count kept in bench/signature.txt, and the bench with
# the classical evaluation must print the same count on every variant.
# Usage: bench/check_signature.sh [variant...]   (default: native portable; builds under build/<variant>)
set -euo pipefail
cd "$(dirname "$0")/.."
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native portable)

bench_nodes() {  # binary, bench arguments...
    local binary=$1; shift
    local out
    out=$("$binary" bench "$@" 2>&1 >/dev/null) || { echo "$binary bench $* failed" >&2; return 1; }
    sed -n 's/^Nodes searched  *: *\([0-9][0-9]*\)$/\1/p' <<<"$out" | tail -n 1
}

expected=$(tr -dc '0-9' < bench/signature.txt)
status=0
classical_ref=""
for v in "${variants[@]}"; do
    binary=build/$v/varnok
    [ -x "$binary" ] || { echo "missing $binary" >&2; exit 1; }
    nodes=$(bench_nodes "$binary")
    classical=$(bench_nodes "$binary" 16 1 13 default depth classical)
    echo "$v: bench $nodes (signature $expected), classical bench $classical"
    if [ "$nodes" != "$expected" ]; then
        echo "$v: bench node count $nodes differs from bench/signature.txt ($expected)" >&2
        status=1
    fi
    if [ -n "$classical_ref" ] && [ "$classical" != "$classical_ref" ]; then
        echo "$v: classical bench $classical differs from ${variants[0]} ($classical_ref)" >&2
        status=1
    fi
    classical_ref=${classical_ref:-$classical}
done
exit $status
