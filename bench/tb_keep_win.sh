#!/usr/bin/env bash
# Won tablebase positions played out by the engine against itself: from each of
# N won 5-piece positions (bench/tb_bench.cpp "won"), both sides move at a fixed
# node count with the tables on; after every move the position is probed (the
# "d" command's tablebase lines). The winning side must keep the win after each
# move and zero the fifty-move counter (or mate) within the fifty-move rule.
# Usage: bench/tb_keep_win.sh [positions, default 50] [nodes per move, default 10000]
# Tables: $VARNOK_SYZYGY_PATH, else ../shared/syzygy.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-50}
nodes=${2:-10000}
tables=$(realpath "${VARNOK_SYZYGY_PATH:-../shared/syzygy}")
cmake -S . -B build/native -DVARNOK_VARIANT=native >/dev/null
cmake --build build/native --target varnok tb_bench -j "${JOBS:-$(nproc)}" >/dev/null

mapfile -t fens < <(VARNOK_SYZYGY_PATH="$tables" build/native/tb_bench won "$count" 7 | grep -v '^info')

coproc ENGINE { build/native/varnok 2>&1; }
send() { echo "$1" >&"${ENGINE[1]}"; }
# Reads engine lines until one starts with $1; the lines go to the array reply.
read_until() {
    reply=()
    local line
    while IFS= read -r -t 60 line <&"${ENGINE[0]}"; do
        reply+=("$line")
        [[ "$line" == "$1"* ]] && return 0
    done
    echo "engine stopped answering" >&2
    exit 1
}

send "setoption name SyzygyPath value $tables"
send "isready"; read_until readyok

kept=0 failed=0 total_plies=0
for fen in "${fens[@]}"; do
    send "ucinewgame"
    moves=""
    plies=0
    checkers=""
    verdict=""
    while [ -z "$verdict" ]; do
        send "position fen $fen${moves:+ moves$moves}"
        send "go nodes $nodes"
        read_until bestmove
        best=$(echo "${reply[-1]}" | awk '{print $2}')
        if [ "$best" = "(none)" ]; then
            # No legal move: a mate of the losing side is the win; anything else is not.
            if [ $((plies % 2)) = 1 ] && [ -n "$checkers" ]; then verdict=kept; else verdict="stalemate or mate of the winner"; fi
            break
        fi
        moves="$moves $best"
        plies=$((plies + 1))
        send "position fen $fen moves$moves"
        send "d"; send "isready"; read_until readyok
        wdl="" clock="" checkers=""
        for line in "${reply[@]}"; do
            case "$line" in
            "Checkers:"*) checkers=$(echo "${line#Checkers:}" | tr -d ' ') ;;
            # A failed probe (a promotion into a table that is not there) says nothing.
            "Tablebases WDL:"*"(Failed)") wdl="" ;;
            "Tablebases WDL:"*) wdl=$(echo "${line#Tablebases WDL:}" | sed 's/ (.*//; s/^ *//') ;;
            "Fen:"*) clock=$(echo "$line" | awk '{print $6}') ;;
            esac
        done
        # Odd plies: the losing side is to move.
        expected=$([ $((plies % 2)) = 1 ] && echo Loss || echo Win)
        if [ "$wdl" != "$expected" ] && ! { [ "$clock" = 0 ] && [ -z "$wdl" ]; }; then
            verdict="result dropped to '$wdl' after ply $plies"
        elif [ "$clock" = 0 ]; then
            verdict=kept
        elif [ "$plies" -ge 100 ]; then
            verdict="no zeroing move within the fifty-move rule"
        fi
    done
    total_plies=$((total_plies + plies))
    if [ "$verdict" = kept ]; then kept=$((kept + 1)); else failed=$((failed + 1)); echo "FAIL $fen: $verdict (moves$moves)"; fi
done
send quit
echo "won positions: ${#fens[@]}, win kept and zeroed or mated: $kept, failed: $failed, plies played: $total_plies, nodes per move: $nodes"
