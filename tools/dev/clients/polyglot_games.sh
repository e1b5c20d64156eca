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

python3 - "$polyglot" "$engine" "$games" "$per_move" <<'PY'
import os, re, select, subprocess, sys, time

polyglot, engine, games, per_move = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
proc = subprocess.Popen([polyglot, "-noini", "-ec", engine, "-uci", "Hash=16", "-uci", "Threads=2"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
fd, pending, odd = proc.stdout.fileno(), b"", []

def send(line):
    proc.stdin.write((line + "\n").encode())
    proc.stdin.flush()

# Reads lines (concurrently with the engine's writing) until one matches.
def read_until(pattern, timeout=30.0):
    global pending
    deadline = time.monotonic() + timeout
    while True:
        while b"\n" in pending:
            raw, pending = pending.split(b"\n", 1)
            line = raw.decode(errors="replace").rstrip("\r")
            m = re.match(pattern, line)
            if m:
                return m
            if line and not re.match(r"(feature|tellics|telluser|PolyGlot |\d+ +[-+]?\d+ +\d+ +\d+|#)", line):
                odd.append(line)
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            sys.exit(f"no line matching {pattern!r} within {timeout} s; unexpected lines: {odd[-5:]}")
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            sys.exit(f"polyglot ended; unexpected lines: {odd[-5:]}")
        pending += chunk

send("xboard")
send("protover 2")
read_until(r"feature .*done=1")
results = []
for g in range(games):
    send("new")
    send("random")  # ignored by UCI engines; xboard sends it
    send(f"st {per_move}")
    send("post")
    plies, result = 0, None
    send("go")
    while result is None:
        m = read_until(r"(move (\S+))|((1-0|0-1|1/2-1/2) \{(.*)\})", timeout=60)
        if m.group(1):
            plies += 1
            if plies >= 400:
                result = ("*", "stopped after 400 plies")
                break
            send("go")
        else:
            result = (m.group(4), m.group(5))
    send("force")
    results.append((plies, result))
    print(f"game {g + 1}: {result[0]} {{{result[1]}}} after {plies} plies", flush=True)
send("quit")
try:
    proc.wait(timeout=10)
except subprocess.TimeoutExpired:
    proc.kill()
    sys.exit("polyglot did not end after quit")
print(f"{len(results)} games through polyglot, exit status {proc.returncode}; unexpected lines: {len(odd)}")
for line in odd[:20]:
    print("  unexpected:", line)
sys.exit(0 if proc.returncode == 0 and not odd and all(r[1][0] != "*" for r in results) else 1)
PY
