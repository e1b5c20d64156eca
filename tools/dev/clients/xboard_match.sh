#!/usr/bin/env bash
# A real GUI: xboard in match mode under Xvfb, two Varnok engines attached as
# UCI engines through polyglot, one game, a screenshot of the board with the
# engine's thinking line part-way through (the whole engine output is in the
# debug log), the game saved as PGN and xboard's debug log
# kept. Installs xboard and xvfb when missing (as root, without recommended
# packages: those include other engines, which we must not have).
# Usage: tools/dev/clients/xboard_match.sh [engine] [out folder] [minutes per side]
#   defaults: build/native/varnok, build/xboard, 0:20
set -euo pipefail
cd "$(dirname "$0")/../../.."
engine=$(realpath "${1:-build/native/varnok}")
out=$(mkdir -p "${2:-build/xboard}" && realpath "${2:-build/xboard}")
tc=${3:-0:20}
export PATH=$PATH:/usr/games
if ! command -v xboard >/dev/null || ! command -v Xvfb >/dev/null || ! command -v xwd >/dev/null; then
    [ "$(id -u)" = 0 ] || { echo "install xboard, xvfb and x11-apps (with --no-install-recommends)" >&2; exit 1; }
    apt-get install -y -qq --no-install-recommends xboard xvfb x11-apps >/dev/null
fi
command -v polyglot >/dev/null || { echo "polyglot is missing (shared/tools/match/install-peers.sh)" >&2; exit 1; }

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1100x800x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
sleep 1
rm -f "$out/game.pgn"
DISPLAY=$display xboard -fcp "$engine" -fd "$(dirname "$engine")" -fUCI -scp "$engine" -sd "$(dirname "$engine")" -sUCI \
    -mg 1 -tc "$tc" -inc 0 -thinking -sgf "$out/game.pgn" \
    -debug -nameOfDebugFile "$out/xboard.debug" >"$out/xboard.out" 2>&1 &
gui=$!
sleep 15
DISPLAY=$display xwd -root -silent >"$out/board.xwd"
command -v convert >/dev/null && convert "$out/board.xwd" "$out/board.png" && rm "$out/board.xwd"
# xboard stays open after its match: end it once the game is saved.
for _ in $(seq 600); do
    kill -0 "$gui" 2>/dev/null || break
    grep -q '^\[Result "[^*]' "$out/game.pgn" 2>/dev/null && sleep 2 && break
    sleep 1
done
kill "$gui" 2>/dev/null || true
echo "screenshot: $(ls "$out"/board.*)"
[ -s "$out/game.pgn" ] && grep -E '^\[(Result|Termination)|^\{' "$out/game.pgn" | head -5 || echo "no game saved"
echo "engine moves seen by xboard: $(grep -c '<\(first \|second\): move ' "$out/xboard.debug" || true)"
