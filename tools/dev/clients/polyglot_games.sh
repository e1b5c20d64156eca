#!/usr/bin/env bash
# Complete games through Debian's polyglot adapter (UCI to the xboard protocol):
# this script speaks xboard to polyglot, which speaks UCI to the engine, and the
# engine plays both sides ("go" after each of its moves) until polyglot reports
# a result. Reports every game's result and move count, and whatever polyglot
# or the engine said that the protocol does not expect.
# polyglot is installed with the peers by shared/tools/match/install-peers.sh.
# Usage: tools/dev/clients/polyglot_games.sh [engine] [games] [seconds per move]
#   defaults: build/native/varnok, 3, 0.05
set -euo pipefail
cd "$(dirname "$0")/../../.."
engine=$(realpath "${1:-build/native/varnok}")
games=${2:-3}
per_move=${3:-0.05}
polyglot=$(command -v polyglot || echo /usr/games/polyglot)
[ -x "$polyglot" ] || { echo "polyglot is missing (shared/tools/match/install-peers.sh installs it)" >&2; exit 1; }
[ -x "$engine" ] || { echo "no engine binary at $engine" >&2; exit 1; }

PYTHONPATH=tools/dev python3 - "$polyglot" "$engine" "$games" "$per_move" <<'PY'
import re, subprocess, sys

from uci_driver import NoReply, Process

polyglot, engine, games, per_move = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
proc = Process([polyglot, "-noini", "-ec", engine, "-uci", "Hash=16", "-uci", "Threads=2"],
               stderr=subprocess.STDOUT)
odd = []

# Lines the xboard protocol does not expect: anything but features, messages, thinking output, comments.
def note_odd(line):
    if line and not re.match(r"(feature|tellics|telluser|PolyGlot |\d+ +[-+]?\d+ +\d+ +\d+|#)", line):
        odd.append(line)

def read_until(pattern, timeout=30.0):
    try:
        return proc.wait_for(pattern, timeout, other=note_odd)[1]
    except NoReply as e:
        sys.exit(f"{e}; unexpected lines: {odd[-5:]}")

proc.send("xboard")
proc.send("protover 2")
read_until(r"feature .*done=1")
results = []
for g in range(games):
    proc.send("new")
    proc.send("random")  # ignored by UCI engines; xboard sends it
    proc.send(f"st {per_move}")
    proc.send("post")
    plies, result = 0, None
    proc.send("go")
    while result is None:
        m = read_until(r"(move (\S+))|((1-0|0-1|1/2-1/2) \{(.*)\})", timeout=60)
        if m.group(1):
            plies += 1
            if plies >= 400:
                result = ("*", "stopped after 400 plies")
                break
            proc.send("go")
        else:
            result = (m.group(4), m.group(5))
    proc.send("force")
    results.append((plies, result))
    print(f"game {g + 1}: {result[0]} {{{result[1]}}} after {plies} plies", flush=True)
status = proc.quit(timeout=10)
print(f"{len(results)} games through polyglot, exit status {status}; unexpected lines: {len(odd)}")
for line in odd[:20]:
    print("  unexpected:", line)
sys.exit(0 if status == 0 and not odd and all(r[1][0] != "*" for r in results) else 1)
PY
