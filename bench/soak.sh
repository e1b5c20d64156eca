#!/usr/bin/env bash
# Soak test: many short self-play matches at 1+0.01 through the match runner,
# each engine with randomly chosen options per match, while this script samples
# the engines' resident memory. Reports games, crashes, time losses, illegal
# moves, stalls and the peak resident memory; the target is zero of each fault.
# It also counts the moves whose first "info" line reached the runner over 50 ms
# later than the engine's own clock says: delay outside the search (a busy
# machine, a lagging runner), which shows whether time losses are the engine's.
#
# Usage: bench/soak.sh [games] [concurrency] [games-per-match]
#        (defaults 2000, 3, 10; SEED, ENGINE, TC and TIMEMARGIN override the rest)
# The runner's log and the games of every match with a fault are kept in
# FAULT_DIR (build/soak-faults).
# The match runner is taken from MATCH_DIR, or copied from shared/tools/match
# beside the checkout into build/match (with npm install) on first use.
# Keep the concurrency where the runner keeps up: five games at once already
# delayed its replies beyond the increment on 15 cores.
set -euo pipefail
cd "$(dirname "$0")/.."

games=${1:-2000}
concurrency=${2:-3}
per_match=${3:-10}
seed=${SEED:-$RANDOM}
tc=${TC:-1+0.01}
engine=${ENGINE:-build/native/varnok}
fault_dir=${FAULT_DIR:-build/soak-faults}

source bench/match_runner.sh soak
[ -x "$engine" ] || { echo "soak: build the engine first ($engine)" >&2; exit 1; }

work=$(mktemp -d)
sampler=
trap '[ -n "$sampler" ] && kill "$sampler" 2>/dev/null; rm -rf "$work"' EXIT
# A private copy of the binary, so that the sampler sees our engines only.
cp "$engine" "$work/varnok-soak"
soak_engine="$work/varnok-soak"
syzygy=$shared/syzygy

# Peak resident memory of any of our engine processes, sampled every 0.2 s.
sample_memory() {
    local peak=0 pid rss
    while true; do
        for pid in $(pgrep -f "^$soak_engine" || true); do
            rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
            [ "${rss:-0}" -gt "$peak" ] && peak=$rss && echo "$peak" >"$work/peak_kb"
        done
        sleep 0.2
    done
}
echo 0 >"$work/peak_kb"
sample_memory &
sampler=$!

RANDOM=$seed
pick() { local a=("$@"); echo "${a[RANDOM % ${#a[@]}]}"; }
# Appends one engine's randomly chosen options to the array args.
add_random_options() {
    local path="<empty>"
    [ -d "$syzygy" ] && [ $((RANDOM % 2)) = 1 ] && path=$syzygy
    args+=("option.Hash=$(pick 1 8 16 64)" "option.Threads=$(pick 2 2 1 3)" "option.MultiPV=$(pick 1 1 3)"
           "option.Skill Level=$(pick 20 20 12 4)" "option.Contempt=$(pick 24 0 -40 90)"
           "option.Use NNUE=$(pick true false)" "option.SyzygyPath=$path")
}

totals=(0 0 0 0 0 0)  # games, crashes, time losses, illegal, stalls, start failures
add_pair() { local IFS=,; read -r a b <<<"$1"; echo $((a + b)); }
played=0 match=0 late_total=0 moves_total=0 worst_delay=0
start=$(date +%s)
while [ "$played" -lt "$games" ]; do
    match=$((match + 1))
    n=$((games - played < per_match ? games - played : per_match))
    n=$(( (n + 1) / 2 * 2 ))
    args=()
    for side in A B; do
        args+=(--engine "cmd=$soak_engine" "name=$side")
        add_random_options
    done
    result=$(node "$match_dir/match.mjs" "${args[@]}" --tc "$tc" --games "$n" --concurrency "$concurrency" \
                 --openings "$shared/data/openings.epd" --seed "$((seed + match))" --quiet \
                 ${TIMEMARGIN:+--timemargin "$TIMEMARGIN"} --pgn "$work/soak.pgn" --log "$work/match.log" \
                 2>>"$work/runner.err" \
             | grep '^RESULT' || true)
    if [ -z "$result" ]; then
        echo "soak: match $match gave no result (runner exit); see its errors:" >&2
        tail -5 "$work/runner.err" >&2
        totals[5]=$((totals[5] + 1))
        played=$((played + n))
        continue
    fi
    field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$result"; }
    totals[0]=$((totals[0] + $(field games)))
    totals[1]=$((totals[1] + $(add_pair "$(field crashes)")))
    totals[2]=$((totals[2] + $(add_pair "$(field time_losses)")))
    totals[3]=$((totals[3] + $(add_pair "$(field illegal)")))
    totals[4]=$((totals[4] + $(add_pair "$(field stalls)")))
    totals[5]=$((totals[5] + $(add_pair "$(field start_failures)")))
    played=$((played + n))
    cat "$work/soak.pgn" >>"$work/all.pgn" 2>/dev/null || true  # the runner starts the file afresh for each match
    # Delay outside the search: the first "info" line reaches the runner later
    # than the time the engine itself reports in it (usually 1 ms).
    read -r late moves worst <<<"$(awk '
        / > go / { sent[$2 $3] = $1; first[$2 $3] = 1 }
        / < info depth / && first[$2 $3] {
            first[$2 $3] = 0; moves++
            split($0, a, " time "); split(a[2], b, " ")
            d = ($1 - sent[$2 $3]) * 1000 - b[1]
            if (d > 50) late++
            if (d > worst) worst = d
        }
        END { printf "%d %d %d\n", late, moves, worst }' "$work/match.log")"
    late_total=$((late_total + late)) moves_total=$((moves_total + moves))
    [ "$worst" -gt "$worst_delay" ] && worst_delay=$worst
    faults=$(( $(add_pair "$(field crashes)") + $(add_pair "$(field time_losses)") +
               $(add_pair "$(field illegal)") + $(add_pair "$(field stalls)") ))
    if [ "$faults" -gt 0 ]; then
        # Keep what the runner saw, so that each fault can be traced afterwards.
        mkdir -p "$fault_dir"
        cp "$work/match.log" "$fault_dir/match-$match.log"
        cp "$work/soak.pgn" "$fault_dir/match-$match.pgn"
        echo "soak: match $match (${args[*]}) -> $result; log in $fault_dir/match-$match.log" >&2
    fi
    echo "soak: $played/$games games, $(( $(date +%s) - start )) s, faults so far:" \
         "crashes ${totals[1]} time ${totals[2]} illegal ${totals[3]} stalls ${totals[4]};" \
         "late replies $late_total of $moves_total" >&2
done

peak_kb=$(cat "$work/peak_kb")
[ -n "${KEEP_PGN:-}" ] && cp "$work/all.pgn" "$KEEP_PGN"
echo "games: ${totals[0]}"
echo "crashes: ${totals[1]}"
echo "time losses: ${totals[2]}"
echo "illegal moves: ${totals[3]}"
echo "stalls: ${totals[4]}"
echo "start failures: ${totals[5]}"
echo "peak resident memory: $((peak_kb / 1024)) MiB"
echo "replies delayed outside the engine by over 50 ms: $late_total of $moves_total moves (worst $worst_delay ms)"
echo "time: $(( $(date +%s) - start )) s at concurrency $concurrency, $match matches, seed $seed"
[ "$((totals[1] + totals[2] + totals[3] + totals[4] + totals[5]))" = 0 ]
