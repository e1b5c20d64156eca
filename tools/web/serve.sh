#!/usr/bin/env bash
# Builds the wasm variant and the page (tools/web/build.sh), then serves it on
# http://127.0.0.1:8080/ (PORT=... for another port) until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/web/build.sh
exec node web/serve.mjs build/web "${PORT:-8080}"
