#!/usr/bin/env bash
# Builds both variants (native and portable) and runs every test on each.
# Usage: ./test.sh [native|portable]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")"

source tools/build-deps.sh
install_packages $(missing_build_tools) $(have_gtest || echo libgtest-dev)

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native portable)
jobs=${JOBS:-$(nproc)}
for v in "${variants[@]}"; do
    echo "=== $v build"
    configure_variant "$v" >/dev/null
    cmake --build "build/$v" -j "$jobs"
    echo "=== $v tests"
    (cd "build/$v" && ctest --output-on-failure -j "$jobs" --timeout 600)
done
