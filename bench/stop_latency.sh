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

python3 - "$engine" "$rounds" "$threads" <<'EOF'
import os, select, subprocess, sys, time

engine, rounds, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3]
proc = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
fd = proc.stdout.fileno()
pending = b""

def send(line):
    proc.stdin.write((line + "\n").encode())
    proc.stdin.flush()

def wait_for(prefix, timeout=60.0):
    # Unbuffered reads: a buffered reader could hold complete lines that select() never reports.
    global pending
    deadline = time.monotonic() + timeout
    while True:
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if line.decode(errors="replace").startswith(prefix):
                return time.monotonic()
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        pending += chunk
    sys.exit(f"engine gave no '{prefix}' line in time")

def ready():
    send("isready")
    wait_for("readyok")

def summary(name, samples):
    samples = sorted(samples)
    mean = sum(samples) / len(samples)
    print(f"{name:<34} min {samples[0]:8.1f}  median {samples[len(samples) // 2]:8.1f}  "
          f"mean {mean:8.1f}  max {samples[-1]:8.1f}  ms ({len(samples)} runs)")

send("uci")
wait_for("uciok")
send(f"setoption name Threads value {threads}")
ready()

stop_latency = []
for i in range(rounds):
    send("ucinewgame")
    send("position startpos")
    ready()
    send("go infinite")
    time.sleep(0.2 + 0.05 * (i % 5))
    t0 = time.monotonic()
    send("stop")
    stop_latency.append((wait_for("bestmove") - t0) * 1000)

movetime = {}
for t in (50, 200, 1000):
    movetime[t] = []
    for _ in range(max(1, rounds // (1 if t < 1000 else 2))):
        send("position startpos moves e2e4 e7e5 g1f3")
        ready()
        t0 = time.monotonic()
        send(f"go movetime {t}")
        movetime[t].append((wait_for("bestmove") - t0) * 1000)

clock = []
for _ in range(rounds):
    send("position startpos moves d2d4 d7d5")
    ready()
    t0 = time.monotonic()
    send("go wtime 1000 btime 1000")
    clock.append((wait_for("bestmove") - t0) * 1000)

send("quit")
proc.wait(timeout=10)

print(f"engine {engine}, Threads {threads}, {os.cpu_count()} cpus")
summary("stop -> bestmove (go infinite)", stop_latency)
for t, samples in movetime.items():
    summary(f"go movetime {t} -> bestmove", samples)
    summary(f"  overshoot beyond {t} ms", [s - t for s in samples])
summary("go wtime 1000 -> bestmove", clock)
EOF
