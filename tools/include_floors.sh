#!/usr/bin/env bash
# Lists the #include edges of src/ between the engine's floors and fails on
# every edge that points up. Floors, bottom to top:
#   0 ground     types misc bitboard debug_log options output identity search_limits
#   1 board      position fen movegen psqt bitbase
#   2 evaluation evaluate material pawns endgame, the network (src/nnue/)
#   3 search     search movepick skill timeman tt thread
#   4 control    benchmark
#   5 front end  uci startup main
# The one upward edge the design keeps: the position counts nodes for its
# owner thread (position.cpp -> thread.h).
# Usage: tools/include_floors.sh [-v]   (-v also lists the edges that are fine)
set -euo pipefail
cd "$(dirname "$0")/.."

floor_of() {
    case "$1" in
        types|misc|bitboard|debug_log|options|output|identity|search_limits) echo 0 ;;
        position|fen|movegen|psqt|bitbase) echo 1 ;;
        evaluate|material|pawns|endgame|nnue/*) echo 2 ;;
        search|movepick|skill|timeman|tt|thread) echo 3 ;;
        benchmark) echo 4 ;;
        uci|startup|main) echo 5 ;;
        *) echo "?" ;;
    esac
}

verbose=${1:-}
upward=0
for file in src/*.h src/*.cpp src/nnue/*.h src/nnue/*.cpp; do
    from=${file#src/}
    from=${from%.*}
    from_floor=$(floor_of "$from")
    for header in $(grep -o '^#include "[a-z_/]*\.h"' "$file" | sed 's/#include "//; s/\.h"//'); do
        to_floor=$(floor_of "$header")
        if [ "$from_floor" = "?" ] || [ "$to_floor" = "?" ]; then
            echo "no floor: $file -> $header.h"
            upward=$((upward + 1))
        elif [ "$to_floor" -gt "$from_floor" ]; then
            if [ "$file" = src/position.cpp ] && [ "$header" = thread ]; then
                [ -n "$verbose" ] && echo "kept:   $file ($from_floor) -> $header.h ($to_floor)"
            else
                echo "upward: $file ($from_floor) -> $header.h ($to_floor)"
                upward=$((upward + 1))
            fi
        elif [ -n "$verbose" ]; then
            echo "fine:   $file ($from_floor) -> $header.h ($to_floor)"
        fi
    done
done
echo "$upward upward include edges"
[ "$upward" -eq 0 ]
