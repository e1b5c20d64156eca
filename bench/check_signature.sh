#!/usr/bin/env bash
# Checks the single-threaded bench node counts kept in bench/signature.txt: its
# first line is the default bench ("mixed": the positions alternately with
# "Use NNUE" false and true), the line "classical <nodes>" the bench with
# "Use NNUE" false throughout (the classical evaluation alone), and the line
# "NNUE <nodes>" the bench with "Use NNUE" true throughout (the hybrid
# evaluation: the network, and the classical one where the rule picks it).
# Every built variant must print all three counts.
# The wasm variant runs under Node through build/wasm/varnok-node.js.
# Usage: bench/check_signature.sh [variant...]   (default: native portable; builds under build/<variant>)
set -euo pipefail
cd "$(dirname "$0")/.."
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native portable)

bench_nodes() {  # bench arguments...
    local out
    out=$("${engine[@]}" bench "$@" 2>&1 >/dev/null) || { echo "${engine[*]} bench $* failed" >&2; return 1; }
    sed -n 's/^Nodes searched  *: *\([0-9][0-9]*\)$/\1/p' <<<"$out" | tail -n 1
}

expected=$(head -n 1 bench/signature.txt | tr -dc '0-9')
expected_classical=$(sed -n 's/^classical  *\([0-9][0-9]*\)$/\1/p' bench/signature.txt)
expected_network=$(sed -n 's/^NNUE  *\([0-9][0-9]*\)$/\1/p' bench/signature.txt)
[ -n "$expected" ] && [ -n "$expected_classical" ] && [ -n "$expected_network" ] \
    || { echo "bench/signature.txt needs the default count, a classical line and an NNUE line" >&2; exit 1; }

status=0
check() {  # variant, what, nodes, expected
    if [ "$3" != "$4" ]; then
        echo "$1: $2 bench node count $3 differs from bench/signature.txt ($4)" >&2
        status=1
    fi
}
for v in "${variants[@]}"; do
    if [ "$v" = wasm ]; then
        [ -f build/wasm/varnok.wasm ] || { echo "missing build/wasm/varnok.wasm" >&2; exit 1; }
        engine=(node build/wasm/varnok-node.js)
    else
        [ -x "build/$v/varnok" ] || { echo "missing build/$v/varnok" >&2; exit 1; }
        engine=("build/$v/varnok")
    fi
    nodes=$(bench_nodes)
    classical=$(bench_nodes 16 1 13 default depth classical)
    network=$(bench_nodes 16 1 13 default depth NNUE)
    echo "$v: bench $nodes (signature $expected), classical $classical ($expected_classical), NNUE $network ($expected_network)"
    check "$v" default "$nodes" "$expected"
    check "$v" classical "$classical" "$expected_classical"
    check "$v" NNUE "$network" "$expected_network"
done
exit $status
