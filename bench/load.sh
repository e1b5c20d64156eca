#!/usr/bin/env bash
# The engine under load, reported (not asserted):
#   - start-up: from starting the process to "readyok" (the first "isready" is
#     sent at once, so the figure includes every table built before the loop);
#   - "isready" -> "readyok" while as many threads as cores search infinitely;
#   - "stop" -> "bestmove" of that search (targets: both under 100 ms);
#   - resident memory over many "position startpos moves ..." + "go nodes 1000"
#     commands, the moves being the engine's own self-play game (restarted at
#     its end): it must stay flat.
# Usage: bench/load.sh [engine] [position+go commands] [threads]
#   defaults: build/native/varnok, 10000, the number of cores
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${1:-build/native/varnok}
commands=${2:-10000}
threads=${3:-$(nproc)}
[ -x "$engine" ] || { echo "no engine binary at $engine (build it first: ./test.sh native)" >&2; exit 1; }

PYTHONPATH=tools/dev python3 - "$engine" "$commands" "$threads" <<'EOF'
import os, sys, time

from uci_driver import Process

engine, commands, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def summary(name, samples, unit="ms"):
    samples = sorted(samples)
    mean = sum(samples) / len(samples)
    print(f"{name:<44} min {samples[0]:8.2f}  median {samples[len(samples) // 2]:8.2f}  "
          f"mean {mean:8.2f}  max {samples[-1]:8.2f}  {unit} ({len(samples)} runs)")

print(f"engine {engine}, {os.cpu_count()} cpus, search threads {threads}, load average {os.getloadavg()[0]:.1f}")

startup = []
for _ in range(20):
    t0 = time.monotonic()
    e = Process([engine])
    e.send("isready")
    startup.append((e.wait_for("readyok")[0] - t0) * 1000)
    e.quit()
summary("start-up -> readyok", startup)

e = Process([engine])
e.send(f"setoption name Threads value {threads}")
e.send("isready")
e.wait_for("readyok")
ready, stop = [], []
for round in range(5):
    e.send("position startpos moves e2e4 c7c5 g1f3 d7d6")
    e.send("go infinite")
    e.pause(0.3)
    for _ in range(20):
        t0 = time.monotonic()
        e.send("isready")
        ready.append((e.wait_for("readyok")[0] - t0) * 1000)
        e.pause(0.02)
    t0 = time.monotonic()
    e.send("stop")
    stop.append((e.wait_for("bestmove")[0] - t0) * 1000)
summary(f"isready -> readyok during a {threads}-thread search", ready)
summary(f"stop -> bestmove of a {threads}-thread search", stop)
e.quit()

e = Process([engine])
e.send("isready")
e.wait_for("readyok")
moves, samples, games = [], [], 1
start = time.monotonic()
for i in range(commands):
    e.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
    e.send("go nodes 1000")
    best = e.wait_for("bestmove")[1].string.split()
    if len(best) < 2 or best[1] == "(none)" or len(moves) >= 300:
        moves, games = [], games + 1
    else:
        moves.append(best[1])
    if i % max(1, commands // 20) == 0 or i == commands - 1:
        samples.append(e.rss_kib())
e.quit()
print(f"resident memory over {commands} position+go nodes 1000 ({games} games, {time.monotonic() - start:.0f} s): "
      f"first {samples[0] / 1024:.1f} MiB, last {samples[-1] / 1024:.1f} MiB, "
      f"max {max(samples) / 1024:.1f} MiB, samples " + " ".join(f"{s // 1024}" for s in samples))
EOF
