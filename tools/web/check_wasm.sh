#!/usr/bin/env bash
# The wasm variant under Node gives the native results: perft of the suites in
# tests/data/perft (tools/web/perft_check.mjs) and the three bench signatures
# (bench/check_signature.sh wasm), and "Threads" offered and clamped to the
# host's pool (tools/web/threads_check.mjs). Builds build/wasm first.
# Usage: tools/web/check_wasm.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/build-deps.sh
install_packages $(missing_build_tools) $(command -v emcc >/dev/null || echo emscripten)
configure_variant wasm >/dev/null
cmake --build build/wasm -j "${JOBS:-$(nproc)}"
node tools/web/perft_check.mjs
node tools/web/threads_check.mjs
bench/check_signature.sh wasm
