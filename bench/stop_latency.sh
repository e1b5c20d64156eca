#!/usr/bin/env bash
# Wall-clock stop latencies of the engine, reported (not asserted):
#   - "go infinite", then "stop" after a pause: time from "stop" to "bestmove";
#   - "go movetime T": time from "go" to "bestmove", and its overshoot beyond T;
#   - "go wtime W": time from "go" to "bestmove" under the clock.
# Usage: bench/stop_latency.sh [engine] [rounds] [threads]
#   engine   path of the binary (default build/native/varnok)
#   rounds   repetitions per measurement (default 10)
#   threads  value of the "Threads" option (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${1:-build/native/varnok}
rounds=${2:-10}
threads=${3:-1}
[ -x "$engine" ] || { echo "no engine binary at $engine (build it first: ./test.sh native)" >&2; exit 1; }

PYTHONPATH=tools/dev python3 - "$engine" "$rounds" "$threads" <<'EOF'
import os, sys, time

from uci_driver import Process

engine, rounds, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3]
e = Process([engine])

def ready():
    e.send("isready")
    e.wait_for("readyok")

def summary(name, samples):
    samples = sorted(samples)
    mean = sum(samples) / len(samples)
    print(f"{name:<34} min {samples[0]:8.1f}  median {samples[len(samples) // 2]:8.1f}  "
          f"mean {mean:8.1f}  max {samples[-1]:8.1f}  ms ({len(samples)} runs)")

e.send("uci")
e.wait_for("uciok")
e.send(f"setoption name Threads value {threads}")
ready()

stop_latency = []
for i in range(rounds):
    e.send("ucinewgame")
    e.send("position startpos")
    ready()
    e.send("go infinite")
    e.pause(0.2 + 0.05 * (i % 5))
    t0 = time.monotonic()
    e.send("stop")
    stop_latency.append((e.wait_for("bestmove")[0] - t0) * 1000)

movetime = {}
for t in (50, 200, 1000):
    movetime[t] = []
    for _ in range(max(1, rounds // (1 if t < 1000 else 2))):
        e.send("position startpos moves e2e4 e7e5 g1f3")
        ready()
        t0 = time.monotonic()
        e.send(f"go movetime {t}")
        movetime[t].append((e.wait_for("bestmove")[0] - t0) * 1000)

clock = []
for _ in range(rounds):
    e.send("position startpos moves d2d4 d7d5")
    ready()
    t0 = time.monotonic()
    e.send("go wtime 1000 btime 1000")
    clock.append((e.wait_for("bestmove")[0] - t0) * 1000)

e.quit(timeout=10)

print(f"engine {engine}, Threads {threads}, {os.cpu_count()} cpus")
summary("stop -> bestmove (go infinite)", stop_latency)
for t, samples in movetime.items():
    summary(f"go movetime {t} -> bestmove", samples)
    summary(f"  overshoot beyond {t} ms", [s - t for s in samples])
summary("go wtime 1000 -> bestmove", clock)
EOF
