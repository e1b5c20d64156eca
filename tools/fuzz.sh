#!/usr/bin/env bash
# Builds the command-loop fuzz target with clang (libFuzzer, ASan, UBSan) and runs it:
# whole UCI sessions with real searches at small limits (see tests/fuzz/uci_fuzz.cpp).
# Usage: tools/fuzz.sh [seconds]      run for that long (default 60), random seed;
#                                     a long run: nice -n 10 tools/fuzz.sh 36000
#        tools/fuzz.sh --runs N       a fixed seed and N inputs, as CI does
# New interesting inputs are kept in build/fuzz/corpus; crashes are written to
# build/fuzz/ as crash-* files (replay one with: build/fuzz/uci_fuzz <file>).
set -euo pipefail
cd "$(dirname "$0")/.."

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

mode_args=(-max_total_time="${1:-60}")
corpus=corpus
if [ "${1:-}" = "--runs" ]; then
    # Start from the committed seeds alone, so the result does not depend on earlier runs.
    mode_args=(-seed=1 -runs="${2:?--runs needs a count}")
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' EXIT
fi

cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVARNOK_VARIANT=portable -DVARNOK_FUZZ=ON -DVARNOK_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz --target uci_fuzz -j "${JOBS:-$(nproc)}"

mkdir -p build/fuzz/corpus
cd build/fuzz
# The first directory receives new inputs; the committed seeds are only read.
./uci_fuzz "$corpus" ../../tests/fuzz/corpus -dict=../../tests/fuzz/uci.dict \
    -max_len=4096 -timeout=10 -rss_limit_mb=4096 "${mode_args[@]}"
