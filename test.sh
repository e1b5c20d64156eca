#!/usr/bin/env bash
# Builds both variants (native and portable) and runs every test on each.
# Usage: ./test.sh [native|portable]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")"

need_install=()
command -v cmake >/dev/null || need_install+=(cmake)
command -v g++ >/dev/null || need_install+=(g++)
[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || [ -f /usr/lib/cmake/GTest/GTestConfig.cmake ] || need_install+=(libgtest-dev)
if [ ${#need_install[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && apt-get install -y -qq "${need_install[@]}"
    else
        echo "Missing build dependencies; install them with: sudo apt-get install ${need_install[*]}" >&2
        exit 1
    fi
fi

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native portable)
jobs=${JOBS:-$(nproc)}
for v in "${variants[@]}"; do
    echo "=== $v build"
    cmake -S . -B "build/$v" -DVARNOK_VARIANT="$v" -DVARNOK_WERROR=ON -DVARNOK_BUILD_TESTS=ON >/dev/null
    cmake --build "build/$v" -j "$jobs"
    echo "=== $v tests"
    (cd "build/$v" && ctest --output-on-failure -j "$jobs" --timeout 600)
done
