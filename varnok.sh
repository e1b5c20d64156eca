#!/usr/bin/env bash
# Builds the engine if needed and starts it; arguments are passed on (they run
# as one command). Build messages go to standard error, so a GUI can start this
# script directly. The native variant is chosen when the processor has POPCNT,
# BMI2 and AVX2; VARNOK_VARIANT=portable forces the other one.
set -euo pipefail
cd "$(dirname "$0")"
source tools/build-deps.sh

variant=${VARNOK_VARIANT:-}
if [ -z "$variant" ]; then
    if grep -qw bmi2 /proc/cpuinfo && grep -qw avx2 /proc/cpuinfo && grep -qw popcnt /proc/cpuinfo; then
        variant=native
    else
        variant=portable
    fi
fi

# The folder is configured as ./test.sh configures it, so neither rebuilds
# the other's work; the build shows its progress on standard error. A start
# with nothing to build is silent: the lines that only say a target is up to
# date are left out.
{
    install_packages $(missing_build_tools)
    [ -f "build/$variant/CMakeCache.txt" ] || configure_variant "$variant"
    cmake --build "build/$variant" --target varnok -j "$(nproc)" |
        { grep --line-buffered -v -E '^\[ *[0-9]+%\] Built target |^Consolidate compiler generated dependencies|^ninja: no work to do' || true; }
} 1>&2

exec "build/$variant/varnok" "$@"
