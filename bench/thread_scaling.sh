#!/usr/bin/env bash
# Search speed (nodes per second) by thread count, and the speed-up over one
# thread, from fixed-time searches of a few middlegame positions. Reported,
# not asserted: run it on otherwise idle cores.
# Usage: bench/thread_scaling.sh [engine] [movetime ms] [thread counts...]
#   defaults: build/native/varnok, 3000, 1 2 4 8
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${1:-build/native/varnok}
movetime=${2:-3000}
shift $(( $# > 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
[ -x "$engine" ] || { echo "no engine binary at $engine (build it first: ./test.sh native)" >&2; exit 1; }

positions=(
    "r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3"
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10"
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8"
)

echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), movetime: $movetime ms"
base=""
for threads in "${counts[@]}"; do
    total=0
    for fen in "${positions[@]}"; do
        nps=$( { echo "setoption name Threads value $threads"; echo "setoption name Hash value 256";
                 echo "position fen $fen"; echo "go movetime $movetime"; sleep $(( movetime / 1000 + 2 ));
                 echo "quit"; } | "$engine" | grep ' nps ' | tail -1 | sed 's/.* nps \([0-9]*\).*/\1/')
        total=$(( total + nps ))
    done
    mean=$(( total / ${#positions[@]} ))
    [ -n "$base" ] || base=$mean
    echo "threads $threads: $mean nps, speed-up $(awk -v a="$mean" -v b="$base" 'BEGIN { printf "%.2f", a / b }')"
done
