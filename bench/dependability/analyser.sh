#!/usr/bin/env bash
# Replays the analyser's dependability reproductions against built programs and
# prints one line per item: "ID  ok    what was checked" or "ID  FAIL  what was seen".
# Usage: bench/dependability/analyser.sh [BUILD_DIR]   (default build/native)
# It builds nothing; only the F3 item runs ./varnok.sh, and only when the
# build folder is build/native or build/portable of this tree. Exit status 1 if
# any item fails.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${1:-build/native}
case $build in /*) ;; *) build=$root/$build ;; esac
engine=$build/varnok
analyse=$build/tools/analyse/varnok-analyse
datagen=$build/tools/datagen
train=$build/tools/train/train
for p in "$engine" "$analyse" "$datagen" "$train"; do
    [ -x "$p" ] || { echo "missing $p: build it first (./test.sh)" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/varnok-dependability-analyser.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
report() {  # id, ok (0 or 1), text
    if [ "$2" = 1 ]; then
        printf '%-4s%-6s%s\n' "$1" ok "$3"
    else
        printf '%-4s%-6s%s\n' "$1" FAIL "$3"
        failures=$((failures + 1))
    fi
}
first_line() { grep -m1 -E "$1" "$2" | cut -c1-110; }

cat >"$tmp/suite.epd" <<'EPD'
6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - bm Rd8#; id "back rank";
r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - bm Qxf7#; id "scholar";
rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - id "start";
r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - id "open";
EPD

# H1: a fatal engine error must end the run with the worker's words instead
# of hanging: a network file that does not exist (every worker fails, so the
# run stops), and a zero-length table file probed in a search.
mkdir -p "$tmp/tb"
: >"$tmp/tb/KQvK.rtbw"
: >"$tmp/tb/KQvK.rtbz"
echo "8/8/8/8/8/8/1Q6/K6k w - - id \"kqk\";" >"$tmp/kqk.epd"
h1_ok=1 h1_text=""
h1() {  # name, input, expected word in the report, analyser options...
    local name=$1 input=$2 word=$3 status
    shift 3
    SECONDS=0
    timeout 180 "$analyse" epd "$input" -o "$tmp/h1.jsonl" "$@" >/dev/null 2>"$tmp/h1.err"
    status=$?
    rm -f "$tmp/h1.jsonl"
    if [ $status = 124 ]; then
        h1_ok=0 h1_text+="$name: still running after 180 s; "
    elif [ $status = 1 ] && grep -q -- "$word" "$tmp/h1.err"; then
        h1_text+="$name: exit 1 in ${SECONDS} s, reported ($(grep -c -E '^varnok-analyse: (item|the engine)' "$tmp/h1.err")x); "
    elif [ $status = 0 ] && grep -q -- "info string.*$word" "$tmp/h1.err"; then
        # An engine that refuses the file when the path is set never reaches a fatal path.
        h1_text+="$name: exit 0 in ${SECONDS} s, the engine's refusal passed on; "
    else
        h1_ok=0 h1_text+="$name: exit $status, $(head -c 120 "$tmp/h1.err" | tr '\n' ' '); "
    fi
}
h1 "EvalFile=/nonexistent.nnue" "$tmp/suite.epd" nonexistent.nnue --movetime 100 --jobs 2 \
    --option EvalFile=/nonexistent.nnue
h1 "empty KQvK table" "$tmp/kqk.epd" KQvK --movetime 200 --option "SyzygyPath=$tmp/tb"
report H1 $h1_ok "${h1_text%; }"

# A1: a rerun with other limits must not resume the records of the first.
"$analyse" epd "$tmp/suite.epd" -o "$tmp/a1.jsonl" --nodes 100 >/dev/null 2>&1
cp "$tmp/a1.jsonl" "$tmp/a1.before"
"$analyse" epd "$tmp/suite.epd" -o "$tmp/a1.jsonl" --depth 10 >/dev/null 2>"$tmp/a1.err"
status=$?
if [ $status = 1 ] && grep -q "made with other settings" "$tmp/a1.err" && cmp -s "$tmp/a1.jsonl" "$tmp/a1.before"; then
    report A1 1 "--nodes 100 then --depth 10: refused as made with other settings, the file left alone"
else
    report A1 0 "--nodes 100 then --depth 10: exit $status; $(head -c 200 "$tmp/a1.err" | tr '\n' ' ')"
fi

# A2: a value the engine refuses must be shown and fail the run.
a2_ok=1 a2_text=""
for args in "--option Hash=abc" "--hash 1048576"; do
    # shellcheck disable=SC2086
    "$analyse" epd "$tmp/suite.epd" -o "$tmp/a2.jsonl" --nodes 100 $args >/dev/null 2>"$tmp/a2.err"
    status=$?
    if [ $status = 1 ] && grep -q "the engine refused an option" "$tmp/a2.err"; then
        a2_text+="$args: exit 1 ($(grep -m1 -o 'info string [A-Za-z]* [a-z]*' "$tmp/a2.err")); "
    else
        a2_ok=0
        a2_text+="$args: exit $status, no refusal shown; "
    fi
    rm -f "$tmp/a2.jsonl"
done
report A2 $a2_ok "${a2_text%; }"

# A3: one "{" left open must not swallow the games after it.
{
    printf '[Event "1"]\n\n1. e4 {an open comment\ne5 1-0\n\n'
    for i in $(seq 2 13); do printf '[Event "%d"]\n\n1. d4 d5 *\n\n' "$i"; done
} >"$tmp/open.pgn"
"$analyse" replay "$tmp/open.pgn" >"$tmp/a3.out" 2>"$tmp/a3.err"
games=$(grep -c -v ' error ' "$tmp/a3.out")
if grep -q "^1 error .*line 3: comment not closed before the tags at line 6" "$tmp/a3.out" && [ "$games" = 12 ]; then
    report A3 1 "unclosed { in game 1 of 13: error names line 3, the 12 games after it are read"
else
    report A3 0 "unclosed { in game 1 of 13: $games games read; $(head -1 "$tmp/a3.out")"
fi

# A4: a debug log file per worker, each of whole lines.
"$analyse" epd "$tmp/suite.epd" -o "$tmp/a4.jsonl" --nodes 2000 --jobs 2 \
    --option "Debug Log File=$tmp/log" >/dev/null 2>"$tmp/a4.err"
status=$?
if [ $status = 0 ] && [ ! -e "$tmp/log" ] && [ -s "$tmp/log.1" ] && [ -s "$tmp/log.2" ] \
    && ! grep -h -v -E '^(>>|<<) ' "$tmp/log.1" "$tmp/log.2" | grep -q .; then
    report A4 1 "Debug Log File with 2 workers: log.1 and log.2, every line marked >> or <<"
else
    report A4 0 "Debug Log File with 2 workers: exit $status; files: $(cd "$tmp" && echo log*)"
fi

# A5: the default number of workers fits the memory, and too many are named.
"$analyse" epd "$tmp/suite.epd" -o "$tmp/a5.jsonl" --nodes 100 --hash 1048576 >/dev/null 2>"$tmp/a5.err"
"$analyse" epd "$tmp/suite.epd" -o "$tmp/a5b.jsonl" --nodes 100 --hash 1048576 --jobs 3 >/dev/null 2>>"$tmp/a5.err"
if grep -q "warning: 1 worker needs about" "$tmp/a5.err" && grep -q "warning: 3 workers need about" "$tmp/a5.err"; then
    report A5 1 "1 TB hash: default capped to 1 worker, --jobs 3 warned ($(grep -m1 -o 'more than the [0-9]* MB' "$tmp/a5.err"))"
else
    report A5 0 "1 TB hash: $(grep -m2 warning "$tmp/a5.err" | tr '\n' ' ')"
fi

# F1: the README says which command builds the analyser and the other tools.
if grep -q -- '--target varnok-analyse' README.md && grep -q 'built by `./test.sh`' README.md; then
    report F1 1 "README names ./test.sh and cmake --build build/native --target varnok-analyse for the tools"
else
    report F1 0 "README does not say how the analyser is built, or it is not where it says"
fi

# F2: each program answers --help and -h with its usage on standard output.
help_ok=1 help_text=""
for p in "$engine" "$analyse" "$datagen" "$train"; do
    for flag in --help -h; do
        "$p" $flag >"$tmp/help.out" 2>"$tmp/help.err"
        status=$?
        if [ $status = 0 ] && grep -q "usage:" "$tmp/help.out" && [ ! -s "$tmp/help.err" ] \
            && ! grep -q "Unknown command" "$tmp/help.out"; then
            :
        else
            help_ok=0
            help_text+="$(basename "$p") $flag: exit $status; "
        fi
    done
done
report F2 $help_ok "${help_text:-varnok, varnok-analyse, datagen and train: --help and -h give the usage, exit 0}"

# F3: a start of ./varnok.sh with nothing to build prints no build lines.
case $build in
    "$root/build/native" | "$root/build/portable")
        variant=$(basename "$build")
        echo quit | VARNOK_VARIANT=$variant ./varnok.sh >/dev/null 2>&1  # builds what is out of date
        echo quit | VARNOK_VARIANT=$variant ./varnok.sh >"$tmp/q.out" 2>"$tmp/q.err"
        if [ ! -s "$tmp/q.err" ] && [ "$(head -1 "$tmp/q.out" | cut -c1-6)" = Varnok ]; then
            report F3 1 "./varnok.sh with nothing to build: nothing on standard error"
        else
            report F3 0 "./varnok.sh with nothing to build: $(head -2 "$tmp/q.err" | tr '\n' ' ')"
        fi
        ;;
    *) report F3 1 "skipped: $build is not build/native or build/portable of this tree" ;;
esac

[ $failures = 0 ]
