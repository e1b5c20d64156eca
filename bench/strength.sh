#!/usr/bin/env bash
# Strength matches of one engine binary through the match runner, with the
# settings the network is judged by: 1 thread, 16 MiB hash, game pairs from the
# shared openings, Elo with its 95 % interval at the end.
#
#   bench/strength.sh nnue    [games] [concurrency]   "Use NNUE" true against false
#   bench/strength.sh peer    [games] [concurrency]   Varnok (defaults) against ethereal-chess
#   bench/strength.sh classic [games] [concurrency]   Varnok with "Use NNUE" false against ethereal-chess
#   bench/strength.sh net     [games] [concurrency]   network EVAL_FILE against the built-in network,
#                                                     or against BASE_EVAL_FILE if set
#
# Settings by environment: ENGINE [build/native/varnok], TC [10+0.1], SEED [7],
# EVAL_FILE (a network for Varnok to load instead of the built-in one), PEER
# [ethereal-chess], SPRT (bounds for the runner's --sprt, such as
# "elo0=0 elo1=10 alpha=0.05 beta=0.05"; games then caps the match), PGN [build/strength-MODE.pgn], MATCH_DIR (a match runner
# with chess.js; default a copy of shared/tools/match in build/match).
# The peers come from shared/tools/match/install-peers.sh only. Each game uses
# about one core (no pondering), so the concurrency can be the number of idle
# cores less one or two for the runner.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:?usage: bench/strength.sh nnue|peer|classic [games] [concurrency]}
games=${2:-800}
concurrency=${3:-6}
engine=${ENGINE:-build/native/varnok}
tc=${TC:-10+0.1}
seed=${SEED:-7}
peer=${PEER:-ethereal-chess}
pgn=${PGN:-build/strength-$mode.pgn}

source bench/match_runner.sh strength
[ -x "$engine" ] || { echo "strength: build the engine first ($engine)" >&2; exit 1; }
engine=$(cd "$(dirname "$engine")" && pwd)/$(basename "$engine")

plain=(cmd="$engine" option.Threads=1 option.Hash=16)  # the built-in network
varnok=("${plain[@]}")
[ -n "${EVAL_FILE:-}" ] && varnok+=("option.EvalFile=$EVAL_FILE")
case "$mode" in
nnue)    first=("${varnok[@]}" name=varnok-nnue "option.Use NNUE=true")
         second=("${varnok[@]}" name=varnok-classical "option.Use NNUE=false") ;;
peer)    first=("${varnok[@]}" name=varnok)
         second=(cmd="$(command -v "$peer")" option.Hash=16) ;;
classic) first=("${varnok[@]}" name=varnok-classical "option.Use NNUE=false")
         second=(cmd="$(command -v "$peer")" option.Hash=16) ;;
net)     [ -n "${EVAL_FILE:-}" ] || { echo "strength: net needs EVAL_FILE, the candidate network" >&2; exit 1; }
         first=("${varnok[@]}" name=candidate-$(basename "$EVAL_FILE" .nnue))
         if [ -n "${BASE_EVAL_FILE:-}" ]; then
             second=("${plain[@]}" "option.EvalFile=$BASE_EVAL_FILE" name=base-$(basename "$BASE_EVAL_FILE" .nnue))
         else
             second=("${plain[@]}" name=built-in)
         fi ;;
*) echo "strength: unknown mode $mode" >&2; exit 1 ;;
esac
case "$mode" in nnue|net) ;; *) command -v "$peer" >/dev/null || { echo "strength: $peer is not installed" >&2; exit 1; } ;; esac

mkdir -p "$(dirname "$pgn")"
rm -f "$pgn"
echo "strength $mode: $games games at $tc, concurrency $concurrency, seed $seed, $(date -u '+%F %T') UTC"
set -x
node "$match_dir/match.mjs" --engine "${first[@]}" --engine "${second[@]}" \
    --tc "$tc" --games "$games" --concurrency "$concurrency" \
    --openings "$shared/data/openings.epd" order=random --seed "$seed" \
    --ratinginterval 50 --quiet --pgn "$pgn" ${SPRT:+--sprt $SPRT}
