#!/usr/bin/env bash
# A tactical suite through varnok-analyse and through the engine over UCI
# (tools/dev/wac.mjs), with the same limit per position and the same number of
# engines at once: the two solve counts, whether both missed the same
# positions with the same moves, and varnok-analyse's wall time against the sum
# of its search times divided by the workers. Reported, not asserted: timed
# figures move with the machine's load (a node limit gives equal results).
# Usage: bench/analyse_suite.sh EPD MATCH_DIR [LIMIT] [jobs]
#   MATCH_DIR: a copy of the match runner's folder with chess.js installed
#   LIMIT: milliseconds per position (default 1000), or nodes=N
#   jobs: default 8; binaries from build/native
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: bench/analyse_suite.sh EPD MATCH_DIR [ms | nodes=N] [jobs]"
epd=${1:?$usage}
match_dir=${2:?$usage}
limit=${3:-1000}
jobs=${4:-8}
analyse=build/native/tools/analyse/varnok-analyse
engine=build/native/varnok
for b in "$analyse" "$engine"; do
    [ -x "$b" ] || { echo "no binary at $b (build it first: ./test.sh native)" >&2; exit 1; }
done
case "$limit" in
    nodes=*) limit_args=(--nodes "${limit#nodes=}") ;;
    *) limit_args=(--movetime "$limit") ;;
esac
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), limit: $limit, jobs: $jobs"
start=$(date +%s.%N)
"$analyse" epd "$epd" -o "$out/analyse.jsonl" "${limit_args[@]}" --jobs "$jobs" \
    > "$out/summary.txt" 2> "$out/progress.txt" || true
end=$(date +%s.%N)
search_ms=$(grep -o '"time":[0-9]*' "$out/analyse.jsonl" | cut -d: -f2 | awk '{ s += $1 } END { print s + 0 }')
echo "varnok-analyse: $(head -1 "$out/summary.txt")"
awk -v s="$start" -v e="$end" -v ms="$search_ms" -v j="$jobs" 'BEGIN {
    printf "  wall %.1f s, search time %.1f s, search time / jobs %.1f s, wall / (search / jobs) %.2f\n",
           e - s, ms / 1000, ms / 1000 / j, (e - s) / (ms / 1000 / j) }'

echo "over UCI (tools/dev/wac.mjs, $jobs engines):"
node tools/dev/wac.mjs --engine "$engine" --epd "$epd" --match-dir "$match_dir" "${limit_args[@]}" \
    --concurrency "$jobs" > "$out/uci.txt"
grep -E '^(movetime|nodes|solved)' "$out/uci.txt" | sed 's/^/  /'

# Misses as id:move on both sides.
grep '^missed:' "$out/uci.txt" | tr ' ' '\n' | grep ':' | grep -v '^missed:' | sort > "$out/uci.missed" || true
grep '"solved":false' "$out/analyse.jsonl" | sed 's/.*"id":"\([^"]*\)".*"move":"\([^"]*\)".*/\1:\2/' \
    | sort > "$out/analyse.missed" || true
if cmp -s "$out/uci.missed" "$out/analyse.missed"; then
    echo "misses: the same $(wc -l < "$out/uci.missed") positions with the same moves"
else
    echo "misses differ (< over UCI, > varnok-analyse):"
    diff "$out/uci.missed" "$out/analyse.missed" | grep '^[<>]' | sed 's/^/  /'
fi
