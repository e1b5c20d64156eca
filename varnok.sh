#!/usr/bin/env bash
# Builds the engine if needed and starts it; arguments are passed on (they run
# as one command). Build messages go to standard error, so a GUI can start this
# script directly. The native variant is chosen when the processor has POPCNT,
# BMI2 and AVX2; VARNOK_VARIANT=portable forces the other one.
set -euo pipefail
cd "$(dirname "$0")"

variant=${VARNOK_VARIANT:-}
if [ -z "$variant" ]; then
    if grep -qw bmi2 /proc/cpuinfo && grep -qw avx2 /proc/cpuinfo && grep -qw popcnt /proc/cpuinfo; then
        variant=native
    else
        variant=portable
    fi
fi

{
    missing=()
    command -v cmake >/dev/null || missing+=(cmake)
    command -v g++ >/dev/null || missing+=(g++)
    if [ ${#missing[@]} -gt 0 ]; then
        if [ "$(id -u)" = 0 ]; then
            apt-get update -qq && apt-get install -y -qq "${missing[@]}"
        else
            echo "Missing build tools; install them with: sudo apt-get install ${missing[*]}" >&2
            exit 1
        fi
    fi
    if [ ! -f "build/$variant/CMakeCache.txt" ]; then
        tests=ON
        [ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || [ -f /usr/lib/cmake/GTest/GTestConfig.cmake ] || tests=OFF
        cmake -S . -B "build/$variant" -DVARNOK_VARIANT="$variant" -DVARNOK_BUILD_TESTS="$tests" >/dev/null
    fi
    cmake --build "build/$variant" --target varnok -j "$(nproc)" >/dev/null
} 1>&2

exec "build/$variant/varnok" "$@"
