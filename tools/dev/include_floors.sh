#!/usr/bin/env bash
# Checks the #include edges between the engine's floors (house style) in every
# file under src/, and fails on each edge that points up a floor, on two modules
# that include each other (a knot, even on one floor), and on any file or header
# this script cannot place: a new module or folder gets its floor here first.
# Floors, bottom to top:
#   0 ground      types misc output debug_log identity search_limits root_line sha256,
#                 and the option table (options): every floor reads an option
#                 when it needs it; the front end installs what a change does
#   1 board       position fen movegen bitboard psqt (the position keeps the
#                 piece-square sum incrementally)
#   2 evaluation  evaluate classical material pawns endgame bitbase, the network
#                 (src/nnue/) and the tablebase prober (src/syzygy/)
#   3 search      search movepick tt skill (the search works on a SearchWorker,
#                 the state Thread derives from; stop flag and clock come as hooks)
#   4 control     thread timeman iterate (the iterative-deepening driver, and what
#                 a woken thread runs: it reads the threads, the threads never read it)
#   5 front end   uci startup benchmark main, and wasm/main_wasm (the same front end for a Web Worker)
# A folder (src/nnue/, src/syzygy/) is one module. The edges kept on purpose
# are listed in `kept` below, each with its reason; an entry no longer needed
# fails too.
# Usage: tools/dev/include_floors.sh [-v]   (-v also lists the edges that are fine)
set -euo pipefail
cd "$(dirname "$0")/../.."

floor_of() {
    case "$1" in
        types|misc|output|debug_log|identity|search_limits|root_line|sha256|options) echo 0 ;;
        position|fen|movegen|bitboard|psqt) echo 1 ;;
        evaluate|classical|material|pawns|endgame|bitbase|nnue/*|syzygy/*) echo 2 ;;
        search|movepick|tt|skill) echo 3 ;;
        thread|timeman|iterate) echo 4 ;;
        uci|startup|benchmark|main|wasm/main_wasm) echo 5 ;;
        *) echo "?" ;;
    esac
}

# "from-file header" pairs (or "knot module module") allowed despite the rules.
declare -A kept=(
    # Move generation reads the position, and the position asks it for moves
    # (a legal move left at the fifty-move rule, special moves in
    # is_pseudo_legal): one unit of the board floor.
    ["knot movegen position"]=1
)

module_of() {  # file or header path below src/, without extension
    case "$1" in
        nnue/*) echo nnue ;;
        syzygy/*) echo syzygy ;;
        *) echo "$1" ;;
    esac
}

verbose=${1:-}
faults=0
declare -A edge=() used=()
files=$(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
[ -n "$files" ] || { echo "no sources under src/" >&2; exit 1; }
for file in $files; do
    from=${file#src/}
    from=${from%.*}
    from_floor=$(floor_of "$from")
    if [ "$from_floor" = "?" ]; then
        echo "no floor: $file"
        faults=$((faults + 1))
        continue
    fi
    for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        to=${header%.h}
        to_floor=$(floor_of "$to")
        if [ "$to_floor" = "?" ] || [ "$to" = "$header" ]; then
            echo "no floor: $file -> $header"
            faults=$((faults + 1))
        elif [ "$to_floor" -gt "$from_floor" ]; then
            if [ -n "${kept["$file $header"]:-}" ]; then
                used["$file $header"]=1
                [ -n "$verbose" ] && echo "kept:   $file ($from_floor) -> $header ($to_floor)"
            else
                echo "upward: $file ($from_floor) -> $header ($to_floor)"
                faults=$((faults + 1))
            fi
        else
            [ -n "$verbose" ] && echo "fine:   $file ($from_floor) -> $header ($to_floor)"
        fi
        a=$(module_of "$from") b=$(module_of "$to")
        [ "$a" != "$b" ] && edge["$a $b"]="$file -> $header"
    done
done
for pair in "${!edge[@]}"; do
    read -r a b <<<"$pair"
    if [[ "$a" < "$b" ]] && [ -n "${edge["$b $a"]:-}" ]; then
        if [ -n "${kept["knot $a $b"]:-}" ]; then
            used["knot $a $b"]=1
            [ -n "$verbose" ] && echo "kept:   knot ${edge["$a $b"]}, ${edge["$b $a"]}"
        else
            echo "knot:   ${edge["$a $b"]} and ${edge["$b $a"]}"
            faults=$((faults + 1))
        fi
    fi
done
# A kept edge that is gone must leave the list, so that it cannot come back unseen.
for k in "${!kept[@]}"; do
    if [ -z "${used["$k"]:-}" ]; then
        echo "stale:  \"$k\" is kept but no longer exists"
        faults=$((faults + 1))
    fi
done
echo "$faults include faults"
[ "$faults" -eq 0 ]
