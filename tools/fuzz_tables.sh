#!/usr/bin/env bash
# Builds the tablebase-parser fuzz target with clang (libFuzzer, ASan, UBSan) and runs it.
# Usage: tools/fuzz_tables.sh [seconds]     run for that long (default 60), random seed
#        tools/fuzz_tables.sh --runs N      a fixed seed and N inputs
# Seeds are made at run time from the real tables in $VARNOK_SYZYGY_PATH (default
# ../shared/syzygy); no table file is kept in the repository. Crashes are written
# to build/fuzz/ as crash-* files (replay one with: build/fuzz/tb_fuzz <file>).
set -euo pipefail
cd "$(dirname "$0")/.."
tables=$(realpath "${VARNOK_SYZYGY_PATH:-../shared/syzygy}")
[ -f "$tables/KRvK.rtbw" ] || { echo "No tables in $tables; set VARNOK_SYZYGY_PATH" >&2; exit 1; }

if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "The libFuzzer runtime is missing; install it with: sudo apt-get install libclang-rt-14-dev" >&2
    exit 1
fi
command -v clang++ >/dev/null || { echo "clang++ is missing; install it with: sudo apt-get install clang" >&2; exit 1; }

mode_args=(-max_total_time="${1:-60}")
[ "${1:-}" = "--runs" ] && mode_args=(-seed=1 -runs="${2:?--runs needs a count}")

cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVARNOK_VARIANT=portable -DVARNOK_FUZZ=ON -DVARNOK_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz --target tb_fuzz -j "${JOBS:-$(nproc)}"

# A seed is the selector byte of the target's material list, then the file without its magic.
seeds=$(mktemp -d)
corpus=$(mktemp -d)
trap 'rm -rf "$seeds" "$corpus"' EXIT
selector=0
for file in KQvKR.rtbw KBBvK.rtbw KPvKP.rtbw KRvK.rtbz; do
    { printf "\\x0$selector"; tail -c +5 "$tables/$file"; } > "$seeds/$file"
    selector=$((selector + 1))
done

cd build/fuzz
VARNOK_SYZYGY_PATH="$tables" ./tb_fuzz "$corpus" "$seeds" -max_len=300000 -timeout=10 -rss_limit_mb=4096 "${mode_args[@]}"
