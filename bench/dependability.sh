#!/usr/bin/env bash
# Replays every reproduction of the dependability passes against a build and
# prints one line per item ("ID  ok    ..." or "ID  FAIL  ..."), then a total.
# The scripts in bench/dependability/ hold the items: engine_hangs.sh (fatal
# exits, perft, go parsing), engine_files.sh (network, table and log files,
# options, thread memory) and analyser.sh (varnok-analyse, --help, varnok.sh).
#
#   bench/dependability.sh [BUILD_DIR]   (default build/native; nothing is built)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
[ -x "$build/varnok" ] || { echo "dependability: no engine in $build (build it first)" >&2; exit 2; }

failed=0
for part in engine_hangs engine_files analyser; do
    case "$part" in
        analyser) arg=$build ;;
        *) arg=$build/varnok ;;
    esac
    bench/dependability/$part.sh "$arg" || failed=$((failed + 1))
done
[ "$failed" -eq 0 ] && echo "dependability: every item ok" || echo "dependability: $failed part(s) with failures"
[ "$failed" -eq 0 ]
