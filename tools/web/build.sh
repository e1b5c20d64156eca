#!/usr/bin/env bash
# Builds the wasm variant twice (build/wasm with search threads, build/wasm-single
# without) and assembles the analysis page in build/web: the page's files from
# web/, the board and rules packages from web/node_modules (versions in
# web/package-lock.json) and both engines. Needs emscripten (Debian's package;
# installed when run as root) and npm.
# Usage: tools/web/build.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/build-deps.sh
install_packages $(missing_build_tools) $(command -v emcc >/dev/null || echo emscripten)
command -v npm >/dev/null || { echo "npm is missing; install Node.js with npm (Debian: sudo apt-get install npm)" >&2; exit 1; }
jobs=${JOBS:-$(nproc)}

for preset in wasm wasm-single; do
    configure_variant "$preset" >/dev/null
    cmake --build "build/$preset" -j "$jobs"
done

# The packages are installed exactly as locked, once per lock file.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi

out=build/web
rm -rf "$out"
mkdir -p "$out/vendor/cm-chessboard" "$out/engine" "$out/engine-single"
cp web/index.html web/app.js web/style.css web/engine-worker.js "$out/"
cp -r web/node_modules/cm-chessboard/src web/node_modules/cm-chessboard/assets web/node_modules/cm-chessboard/LICENSE \
    "$out/vendor/cm-chessboard/"
cp web/node_modules/chess.js/dist/esm/chess.js "$out/vendor/chess.js"
cp web/node_modules/chess.js/LICENSE "$out/vendor/chess.js.LICENSE"
cp build/wasm/varnok.js build/wasm/varnok.wasm build/wasm/varnok.worker.js "$out/engine/"
cp build/wasm-single/varnok.js build/wasm-single/varnok.wasm "$out/engine-single/"
echo "page assembled in $out"
