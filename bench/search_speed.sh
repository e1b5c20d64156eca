#!/usr/bin/env bash
# Search speed, reported (not asserted): nodes per second of "go movetime" from a
# few middlegame positions at 1 and N threads, the N-thread speed-up, and the
# depth reached. The load average is printed alongside, since other work on the
# machine lowers every figure.
# Usage: bench/search_speed.sh [engine] [threads] [movetime_ms]
#   engine       path of the binary (default build/native/varnok)
#   threads      the larger thread count (default 8)
#   movetime_ms  time per search (default 5000)
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${1:-build/native/varnok}
threads=${2:-8}
movetime=${3:-5000}
[ -x "$engine" ] || { echo "no engine binary at $engine (build it first: ./test.sh native)" >&2; exit 1; }

fens=(
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10"
  "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8"
)

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Prints "nodes time depth" of the last complete "info" line of one search.
run() {
  local t=$1 fen=$2
  (printf 'uci\nsetoption name Threads value %s\nsetoption name Hash value 256\nsetoption name Use NNUE value false\nisready\nucinewgame\nposition fen %s\ngo movetime %s\n' \
      "$t" "$fen" "$movetime"
   sleep $(( movetime / 1000 + 2 )); printf 'quit\n') | "$engine" |
    grep '^info depth.* nodes ' | tail -1 |
    awk '{for(i=1;i<NF;i++){if($i=="depth")d=$(i+1);if($i=="nodes")n=$(i+1);if($i=="time")tm=$(i+1)} print n, tm, d}'
}

echo "engine: $engine, cores: $(nproc), load: $(load)"
total1=0; totaln=0
for fen in "${fens[@]}"; do
  read -r n1 t1 d1 < <(run 1 "$fen")
  read -r nn tn dn < <(run "$threads" "$fen")
  nps1=$(( n1 * 1000 / t1 )); npsn=$(( nn * 1000 / tn ))
  total1=$(( total1 + nps1 )); totaln=$(( totaln + npsn ))
  awk -v a="$nps1" -v b="$npsn" -v d1="$d1" -v dn="$dn" -v t="$threads" -v f="$fen" -v l="$(load)" \
    'BEGIN{printf "%s\n  1 thread: %d nps depth %s; %d threads: %d nps depth %s; speed-up %.2f (load %s)\n", f, a, d1, t, b, dn, b/a, l}'
done
awk -v a="$total1" -v b="$totaln" -v t="$threads" -v n="${#fens[@]}" \
  'BEGIN{printf "mean: 1 thread %d nps, %d threads %d nps, speed-up %.2f\n", a/n, t, b/n, b/a}'
