#!/usr/bin/env bash
# Search speed of the wasm variant under Node against the portable build, in
# one run: the single-threaded bench (depth 13) with the network on ("NNUE")
# and off ("classical"), for build/portable, build/wasm (SIMD, threads),
# build/wasm-single (SIMD, no threads: no atomic accesses) and build/wasm-nosimd
# (threads, without -msimd128). Builds what is missing.
# Each figure is the best of RUNS benches (default 2): other work on the
# machine only lowers figures. Prints nodes per second and the share of the
# portable build's speed.
# Usage: bench/wasm_speed.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/build-deps.sh
runs=${RUNS:-2}
jobs=${JOBS:-$(nproc)}

configure_variant portable >/dev/null
cmake --build build/portable --target varnok -j "$jobs" >/dev/null
cmake --preset wasm >/dev/null
cmake --build build/wasm -j "$jobs" >/dev/null
cmake --preset wasm-single >/dev/null
cmake --build build/wasm-single -j "$jobs" >/dev/null
cmake --preset wasm -B build/wasm-nosimd -DVARNOK_WASM_SIMD=OFF >/dev/null
cmake --build build/wasm-nosimd -j "$jobs" >/dev/null

nps() {  # eval, engine command...
    local eval=$1; shift
    local best=0
    for _ in $(seq "$runs"); do
        local n
        n=$("$@" bench 16 1 13 default depth "$eval" 2>&1 >/dev/null | sed -n 's/^Nodes\/second *: *\([0-9]*\)$/\1/p')
        [ "${n:-0}" -gt "$best" ] && best=$n
    done
    echo "$best"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); best of $runs"
printf '%-22s %12s %12s\n' build "NNUE nps" "classical nps"
declare -A figure
for eval in NNUE classical; do
    figure[portable,$eval]=$(nps "$eval" build/portable/varnok)
    figure[wasm,$eval]=$(nps "$eval" node build/wasm/varnok-node.js)
    figure[wasm-single,$eval]=$(nps "$eval" node build/wasm-single/varnok-node.js)
    figure[wasm-nosimd,$eval]=$(nps "$eval" node build/wasm-nosimd/varnok-node.js)
done
for b in portable wasm wasm-single wasm-nosimd; do
    printf '%-22s %12s %12s' "$b" "${figure[$b,NNUE]}" "${figure[$b,classical]}"
    if [ "$b" != portable ]; then
        printf '   (%d%% and %d%% of portable)' $((100 * figure[$b,NNUE] / figure[portable,NNUE])) \
            $((100 * figure[$b,classical] / figure[portable,classical]))
    fi
    echo
done
