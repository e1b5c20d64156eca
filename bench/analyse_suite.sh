#!/usr/bin/env bash
# A tactical suite through varnok-analyse and through the engine over UCI
# (tools/wac.mjs), at the same time per position and the same number of
# engines at once: the two solve counts, and varnok-analyse's wall time
# against the sum of its search times divided by the workers. Reported, not
# asserted: the figures move with the machine's load.
# Usage: bench/analyse_suite.sh EPD MATCH_DIR [movetime ms] [jobs]
#   MATCH_DIR: a copy of the match runner's folder with chess.js installed
#   defaults: 1000 ms, 8 jobs; binaries from build/native
set -euo pipefail
cd "$(dirname "$0")/.."
epd=${1:?usage: bench/analyse_suite.sh EPD MATCH_DIR [movetime] [jobs]}
match_dir=${2:?usage: bench/analyse_suite.sh EPD MATCH_DIR [movetime] [jobs]}
movetime=${3:-1000}
jobs=${4:-8}
analyse=build/native/tools/analyse/varnok-analyse
engine=build/native/varnok
for b in "$analyse" "$engine"; do
    [ -x "$b" ] || { echo "no binary at $b (build it first: ./test.sh native)" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), movetime: $movetime ms, jobs: $jobs"
start=$(date +%s.%N)
"$analyse" epd "$epd" -o "$out/analyse.jsonl" --movetime "$movetime" --jobs "$jobs" \
    > "$out/summary.txt" 2> "$out/progress.txt" || true
end=$(date +%s.%N)
search_ms=$(grep -o '"time":[0-9]*' "$out/analyse.jsonl" | cut -d: -f2 | awk '{ s += $1 } END { print s + 0 }')
echo "varnok-analyse: $(head -1 "$out/summary.txt")"
awk -v s="$start" -v e="$end" -v ms="$search_ms" -v j="$jobs" 'BEGIN {
    printf "  wall %.1f s, search time %.1f s, search time / jobs %.1f s, wall / (search / jobs) %.2f\n",
           e - s, ms / 1000, ms / 1000 / j, (e - s) / (ms / 1000 / j) }'
echo "over UCI (tools/wac.mjs, $jobs engines):"
node tools/wac.mjs --engine "$engine" --epd "$epd" --match-dir "$match_dir" --movetime "$movetime" \
    --concurrency "$jobs" | grep -E '^(movetime|solved)' | sed 's/^/  /'
