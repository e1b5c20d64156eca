#!/usr/bin/env bash
# End-to-end session through node-uci, a UCI client library from npm (installed
# here into build/clients-npm on first use): options read and set, moves played
# with their "info" lines parsed, an infinite search stopped.
# Usage: tools/dev/clients/node_uci.sh [engine]   (default build/native/varnok)
set -euo pipefail
cd "$(dirname "$0")/../../.."
engine=$(realpath "${1:-build/native/varnok}")
[ -x "$engine" ] || { echo "no engine binary at $engine" >&2; exit 1; }
lib=build/clients-npm
if [ ! -d "$lib/node_modules/node-uci" ]; then
    mkdir -p "$lib"
    echo '{"private": true}' >"$lib/package.json"
    (cd "$lib" && npm install --silent node-uci@1.3.4 >/dev/null)
fi
NODE_UCI_DIR=$(realpath "$lib") node tools/dev/clients/node_uci_session.mjs "$engine"
