#!/usr/bin/env bash
# Builds the engine with ThreadSanitizer and runs a short 4-thread search
# (plus a stop in the middle of an infinite one). Any race report fails the run.
# Usage: tools/dev/tsan.sh [depth]   (default depth 10)
set -euo pipefail
cd "$(dirname "$0")/../.."
depth=${1:-10}
tables=$(realpath -m "${VARNOK_SYZYGY_PATH:-../shared/syzygy}")
build=build/tsan
cmake -S . -B "$build" -DVARNOK_VARIANT=native -DVARNOK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target varnok >/dev/null

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The sleeps leave room for the slow start-up of an instrumented build; the
# commands queue up meanwhile, and each "go" waits for the search before it.
{
    echo "setoption name Threads value 4"
    echo "setoption name Hash value 8"
    echo "position startpos moves e2e4 e7e5 g1f3"
    echo "go depth $depth"
    echo "isready"
    sleep 8
    echo "position fen r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3"
    echo "go infinite"
    sleep 2
    echo "stop"
    echo "go ponder movetime 200"
    sleep 1
    echo "ponderhit"
    sleep 1
    echo "setoption name MultiPV value 2"
    echo "go depth 6"
    echo "ucinewgame"
    echo "setoption name Threads value 3"
    echo "go nodes 20000"
    sleep 1
    # Tablebases, when there are any: four threads map the files of a 6-piece
    # ending on first use at the same time.
    if [ -f "$tables/KRvK.rtbw" ]; then
        echo "setoption name Threads value 4"
        echo "setoption name SyzygyPath value $tables"
        echo "position fen 8/8/2r5/3k4/8/1P6/2N1K3/7R w - - 0 1"
        echo "go depth $depth"
        echo "isready"
        sleep 8
    fi
    echo "quit"
} | TSAN_OPTIONS="halt_on_error=0 exitcode=66" "$build/varnok" >"$log" 2>&1 || status=$?
status=${status:-0}

# Second session: a burst of protocol commands in random (seeded) order,
# blocking commands right after held searches included, and plain option
# values that a running search reads while "setoption" writes them.
commands=("go depth 3" "go nodes 2000" "go movetime 20" "go infinite" "go ponder depth 2" "stop" "ponderhit"
          "isready" "ucinewgame" "setoption name Hash value 2" "setoption name Threads value 2"
          "setoption name Threads value 4" "setoption name MultiPV value 2" "setoption name MultiPV value 1"
          "setoption name UCI_ShowWDL value true" "setoption name Analysis Contempt value Off"
          "setoption name Contempt value 10" "setoption name Move Overhead value 30" "position startpos moves d2d4"
          "position startpos" "eval")
burst=$(mktemp)
trap 'rm -f "$log" "$burst"' EXIT
RANDOM=20261220
{
    echo "setoption name Threads value 4"
    for _ in $(seq 150); do echo "${commands[RANDOM % ${#commands[@]}]}"; done
    echo "stop"
    echo "quit"
} | TSAN_OPTIONS="halt_on_error=0 exitcode=66" "$build/varnok" >"$burst" 2>&1 || status=$?
cat "$burst" >>"$log"

bestmoves=$(grep -c '^bestmove' "$log" || true)
races=$(grep -c 'WARNING: ThreadSanitizer' "$log" || true)
grep -A30 'WARNING: ThreadSanitizer' "$log" | head -120 || true
echo "tsan: exit status $status, $bestmoves bestmove lines, $races race reports"
[ "$status" = 0 ] && [ "$races" = 0 ] && [ "$bestmoves" -ge 5 ]
