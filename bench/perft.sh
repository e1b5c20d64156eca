#!/usr/bin/env bash
# Deep perft: every position of the perft suites in tests/data/perft to every listed depth,
# on the native and the portable build, with nodes and Mnps per file; then the
# two headline figures (start position perft 6, the second standard position
# perft 5), single-threaded, beside the peer engine ethereal-chess when it is
# installed (its own "perft" command, timed from outside).
# Usage: bench/perft.sh [-d max_depth] [native|portable]...   (default: both builds, every depth)
set -euo pipefail
cd "$(dirname "$0")/.."

max_depth=99
if [ "${1:-}" = "-d" ]; then max_depth=$2; shift 2; fi
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native portable)
data=tests/data/perft

startpos="rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
kiwipete="r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"

for v in "${variants[@]}"; do
    cmake -S . -B "build/$v" -DVARNOK_VARIANT="$v" >/dev/null
    cmake --build "build/$v" --target perft -j "${JOBS:-$(nproc)}" >/dev/null
done

for v in "${variants[@]}"; do
    echo "=== $v"
    for f in standard6.epd suite.epd chess960.epd; do
        chess960=0
        [ "$f" = chess960.epd ] && chess960=1
        "build/$v/perft" "$data/$f" "$max_depth" "$chess960" | tail -1
    done
done

# Other work on the machine lowers every figure: each headline figure is the
# best of a few runs, printed with the load average.
best_of() {
    for _ in 1 2 3 4 5; do "$@"; done | awk '{ for (i = 1; i <= NF; ++i) if ($i == "Mnps") print $(i - 1), $0 }' \
        | sort -rn | head -1 | cut -d' ' -f2-
}
echo "=== headline figures (single thread, best of 5; load $(cut -d' ' -f1-3 /proc/loadavg))"
for v in "${variants[@]}"; do
    echo "$v startpos:  $(best_of "build/$v/perft" fen "$startpos" 6)"
    echo "$v kiwipete:  $(best_of "build/$v/perft" fen "$kiwipete" 5)"
done
if command -v ethereal-chess >/dev/null; then
    peer_perft() {
        local fen=$1 depth=$2 start end nodes
        start=$(date +%s.%N)
        nodes=$(printf 'position fen %s\nperft %s\nquit\n' "$fen" "$depth" | ethereal-chess | grep -E '^[0-9]+$' | tail -1)
        end=$(date +%s.%N)
        awk -v n="$nodes" -v s="$start" -v e="$end" -v d="$depth" \
            'BEGIN { printf "perft %d: %d nodes, %.3f s, %.1f Mnps (wall clock, start-up included)\n", d, n, e - s, n / (e - s) / 1e6 }'
    }
    echo "ethereal-chess startpos:  $(peer_perft "$startpos" 6)"
    echo "ethereal-chess kiwipete:  $(peer_perft "$kiwipete" 5)"
fi
