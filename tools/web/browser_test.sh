#!/usr/bin/env bash
# The analysis page in headless chromium (Debian's package; installed when run
# as root): builds the page (tools/web/build.sh), then runs web/test/browser_test.mjs
# twice, cross-origin isolated (the engine with threads) and not (without).
# Screenshots: build/browser-test.png and build/browser-test-single.png.
# Usage: tools/web/browser_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/build-deps.sh
command -v chromium >/dev/null || command -v chromium-browser >/dev/null || install_packages chromium
tools/web/build.sh
node web/test/browser_test.mjs build/web
NO_ISOLATION=1 node web/test/browser_test.mjs build/web
