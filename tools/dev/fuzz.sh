#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, ASan, UBSan) and runs it.
# Usage: tools/dev/fuzz.sh TARGET [seconds]      run for that long (default 60), random seed;
#                                                a long run: nice -n 10 tools/dev/fuzz.sh uci 36000
#        tools/dev/fuzz.sh TARGET --runs N       a fixed seed and N inputs, from the seeds alone, as CI does
# Targets:
#   uci      whole UCI sessions with real searches at small limits (tests/fuzz/uci_fuzz.cpp);
#            seeds in tests/fuzz/corpus
#   network  mutated network files through the loader (tests/fuzz/network_fuzz.cpp); seeds are
#            the built-in network and damaged copies of it, made at run time, and the short
#            pieces in tests/fuzz/network_corpus
#   tables   mutated tablebase files through the parser and decoder (tests/fuzz/tb_fuzz.cpp);
#            seeds made at run time from the tables in $VARNOK_SYZYGY_PATH (default
#            ../shared/syzygy): no table file is kept in the repository
# New interesting inputs of a timed run are kept in build/fuzz/corpus-TARGET; the final "stat::"
# lines give the executions and their rate. Crashes are written to build/fuzz/ as crash-* files
# (replay one with: build/fuzz/<binary> <file>); each becomes a regression test in tests/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

target=${1:?usage: tools/dev/fuzz.sh uci|network|tables [seconds | --runs N]}
shift
case $target in
    uci) binary=uci_fuzz ;;
    network) binary=network_fuzz ;;
    tables) binary=tb_fuzz ;;
    *) echo "Unknown fuzz target $target: uci, network or tables" >&2; exit 1 ;;
esac

tables=""
if [ "$target" = tables ]; then
    tables=$(realpath "${VARNOK_SYZYGY_PATH:-../shared/syzygy}")
    [ -f "$tables/KRvK.rtbw" ] || { echo "No tables in $tables; set VARNOK_SYZYGY_PATH" >&2; exit 1; }
fi

missing=()
command -v clang++ >/dev/null || missing+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "The fuzzer's compiler is missing; install it with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mode_args=(-max_total_time="${1:-60}")
corpus=$root/build/fuzz/corpus-$target
if [ "${1:-}" = "--runs" ]; then
    # Start from the seeds alone, so that the result does not depend on earlier runs.
    mode_args=(-seed=1 -runs="${2:?--runs needs a count}")
    corpus=$scratch/corpus
fi
mkdir -p "$corpus" "$scratch/seeds"

cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVARNOK_VARIANT=portable -DVARNOK_FUZZ=ON -DVARNOK_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz --target "$binary" -j "${JOBS:-$(nproc)}"

# The first directory receives new inputs; the seeds are only read.
seeds=("$scratch/seeds")
case $target in
    uci)
        seeds=("$root/tests/fuzz/corpus")
        target_args=(-dict="$root/tests/fuzz/uci.dict" -max_len=4096)
        ;;
    network)
        # The built-in network (the file the build embeds), cut at each part, one byte short
        # and one too many, and with a damaged word in each part of the header and layers.
        net=$(ls "$root"/nets/nn-*.nnue)
        size=$(stat -c %s "$net")
        hidden=$((size - 17704))  # the hidden layers' hash word
        cp "$net" "$scratch/seeds/whole"
        for cut in 193 1000 $((hidden + 4)) $((size - 1)); do
            head -c "$cut" "$net" > "$scratch/seeds/cut-$cut"
        done
        { cat "$net"; printf 'x'; } > "$scratch/seeds/extra-byte"
        damage() {  # name, offset, four bytes
            cp "$net" "$scratch/seeds/$1"
            printf "$3" | dd of="$scratch/seeds/$1" bs=1 seek="$2" conv=notrunc status=none
        }
        damage description-length 8 '\xff\xff\xff\xff'
        damage input-hash 189 '\x00\x00\x00\x00'
        damage hidden-hash "$hidden" '\x00\x00\x00\x00'
        damage output-bias $((size - 36)) '\xff\xff\xff\x7f'
        seeds+=("$root/tests/fuzz/network_corpus")
        target_args=(-max_len=$((size + 4096)) -len_control=0)
        ;;
    tables)
        # A seed is the selector byte of the target's material list, then the file without its magic.
        selector=0
        for file in KQvKR.rtbw KBBvK.rtbw KPvKP.rtbw KRvK.rtbz; do
            { printf "\\x0$selector"; tail -c +5 "$tables/$file"; } > "$scratch/seeds/$file"
            selector=$((selector + 1))
        done
        target_args=(-max_len=300000)
        ;;
esac

cd build/fuzz
env ${tables:+VARNOK_SYZYGY_PATH="$tables"} "./$binary" "$corpus" "${seeds[@]}" "${target_args[@]}" \
    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "${mode_args[@]}"
