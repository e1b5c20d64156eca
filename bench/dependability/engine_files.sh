#!/usr/bin/env bash
# Replays the file, option and thread-memory faults once found in the engine
# and prints one line per item ("E1  ok    ..." or "E1  FAIL  ..."); exits
# non-zero if any item fails. Builds nothing: give the engine as $1 (default
# build/native/varnok). Bad files are made in a temporary folder; tables come
# from ${VARNOK_SYZYGY_PATH:-../shared/syzygy} (beside the checkout), and the
# table item checks only the bad files without them.
#
#   bench/dependability/engine_files.sh [ENGINE]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
engine=${1:-$repo/build/native/varnok}
[ -x "$engine" ] || { echo "no engine at $engine (build it first)" >&2; exit 2; }
engine=$(cd "$(dirname "$engine")" && pwd)/$(basename "$engine")
tables=${VARNOK_SYZYGY_PATH:-$repo/../shared/syzygy}
work=$(mktemp -d "${TMPDIR:-/tmp}/engine_files.XXXXXX")
trap 'rm -rf "$work"' EXIT

exec python3 - "$engine" "$work" "$tables" <<'PY'
import hashlib, os, queue, subprocess, sys, threading, time

engine_path, work, tables = sys.argv[1:4]
failures = 0

def report(item, ok, what):
    global failures
    failures += not ok
    print(f"{item:<4}{'ok' if ok else 'FAIL':<6}{what}", flush=True)

class Engine:
    """The engine on pipes; a reader thread collects its lines while we write."""
    def __init__(self, cwd=work):
        self.p = subprocess.Popen([engine_path], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, errors="replace")
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.marker = 0
        self.until("Varnok ", timeout=10)  # the identity line

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, line):
        try:
            self.p.stdin.write(line + "\n")
            self.p.stdin.flush()
        except (BrokenPipeError, OSError):
            pass

    def ask(self, line, timeout=10):
        """The lines answering one command, or None if no answer came in time."""
        self.marker += 1
        end = f"Unknown command: end-of-answer-{self.marker}"
        self.send(line)
        self.send(f"end-of-answer-{self.marker}")
        got, how = self._collect(lambda l: l == end, timeout)
        if how == "timeout":
            return None
        return got[:-1] if how == "line" else got

    def until(self, prefix, timeout=30):
        got, how = self._collect(lambda l: l.startswith(prefix), timeout)
        return got, how == "line"

    def _collect(self, last, timeout):
        """The lines up to the first that last() accepts, that one included, and how
        the wait ended: "line", "exit" (the output closed) or "timeout"."""
        got, deadline = [], time.time() + timeout
        while time.time() < deadline:
            try:
                l = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if l is None:
                return got, "exit"
            got.append(l)
            if last(l):
                return got, "line"
        return got, "timeout"

    def finish(self, timeout=10):
        """Waits for the exit (killing the engine if it does not come); the status."""
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            return self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            return None

    def rss_kib(self):
        for l in open(f"/proc/{self.p.pid}/status"):
            if l.startswith("VmRSS:"):
                return int(l.split()[1])
        return 0

def path(name):
    return os.path.join(work, name)

def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)

# The network in use at start, written out by the engine itself.
e = Engine()
e.ask("export_net " + path("good.nnue"))
e.finish()
good = open(path("good.nnue"), "rb").read()
default_name = "nn-" + hashlib.sha256(good).hexdigest()[:12] + ".nnue"

# ---------------------------------------------------------------- H2
os.mkfifo(path("fifo.nnue"))
os.makedirs(path("fifo_tables"))
os.mkfifo(path("fifo_tables/KQvK.rtbw"))
blocked = []
for option, value in [("EvalFile", path("fifo.nnue")), ("EvalFile", "/dev/stdin"),
                      ("SyzygyPath", path("fifo_tables"))]:
    e = Engine()
    if e.ask(f"setoption name {option} value {value}", timeout=5) is None:
        blocked.append(f"{option} {os.path.basename(value)}")
    e.p.kill()
    e.finish()
report("H2", not blocked, "a FIFO or /dev/stdin as EvalFile, a FIFO named like a table: setoption answers"
       if not blocked else "setoption blocked: " + ", ".join(blocked))

# ---------------------------------------------------------------- E1
desc_len = int.from_bytes(good[8:12], "little")
def flipped(at):
    b = bytearray(good)
    b[at] ^= 0x20
    return bytes(b)
rng = __import__("random").Random(1)
kinds = {
    "missing.nnue": None,
    "folder.nnue": "dir",
    "empty.nnue": b"",
    "header.nnue": good[:12],
    "truncated.nnue": good[:-1],
    "half.nnue": good[:len(good) // 2],
    "onemore.nnue": good + b"\0",
    "random.nnue": bytes(rng.getrandbits(8) for _ in range(len(good))),
    "version.nnue": flipped(0),
    "hash.nnue": flipped(5),
    "inputhash.nnue": flipped(12 + desc_len),
    "text.nnue": b"this is not a network\n" * 100,
    "sparse.nnue": "sparse",
    "/dev/zero": "device",
    "/dev/null": "device",
}
for name, data in kinds.items():
    if data == "dir":
        os.makedirs(path(name))
    elif data == "sparse":
        with open(path(name), "wb") as f:
            f.truncate(4 << 30)
    elif isinstance(data, bytes):
        write(name, data)
problems = []
for name in kinds:
    e = Engine()
    answer = e.ask(f"setoption name EvalFile value {name}", timeout=10)
    if answer is None:
        problems.append(f"{name}: no answer")
        e.p.kill(); e.finish(); continue
    if not any(l.startswith(f"info string Network file {name} not loaded") for l in answer):
        problems.append(f"{name}: accepted silently")
    if os.path.exists(path("copy.nnue")):
        os.remove(path("copy.nnue"))
    saved = e.ask("export_net " + path("copy.nnue"))
    if not (saved and saved[-1].startswith("Network saved successfully")
            and open(path("copy.nnue"), "rb").read() == good):
        problems.append(f"{name}: network in use lost ({saved[-1] if saved else 'no answer'})")
    e.send("go depth 1")
    if e.finish() != 1:
        problems.append(f"{name}: the search did not end the engine")
report("E1", not problems, f"{len(kinds)} unusable EvalFiles answered on setoption, network in use kept, search exits"
       if not problems else "; ".join(problems[:4]))

# ---------------------------------------------------------------- E3
e = Engine()
e.ask("setoption name EvalFile value missing.nnue")
e.send("go depth 1")
lines, _ = e.until("info string ERROR: The engine will be terminated now.")
e.finish()
errors = [l[len("info string ERROR: "):] for l in lines if l.startswith("info string ERROR: ")]
fourth = errors[3] if len(errors) == 5 else ""
ok = (len(errors) == 5 and errors[0].startswith("If the UCI option \"Use NNUE\"")
      and "missing.nnue" in errors[1] and errors[2].startswith("The UCI option EvalFile")
      and errors[4] == "The engine will be terminated now."
      and ".invalid" not in fourth and "built into" in fourth and "export_net" in fourth)
report("E3", ok, "five error lines in order, the fourth: " + fourth[:60] + "..." if ok
       else f"error lines: {errors}")

# ---------------------------------------------------------------- E2
bad_tables = path("tables")
os.makedirs(bad_tables)
have_tables = os.path.isdir(tables) and any(f.endswith(".rtbw") for f in os.listdir(tables))
real = sorted(f for f in os.listdir(tables) if f.endswith((".rtbw", ".rtbz"))) if have_tables else []
for f in real:
    os.symlink(os.path.join(os.path.abspath(tables), f), os.path.join(bad_tables, f))
bad = {"KQvK.rtbw": b"", "KRvK.rtbw": b"\x71\xe8\x23\x5d" + b"\0" * 100,
       "KPvK.rtbw": "dir", "KBvK.rtbw": b"\0" * (64 * 10 + 16)}
for f, data in bad.items():
    target = os.path.join(bad_tables, f)
    if os.path.lexists(target):
        os.remove(target)
    if data == "dir":
        os.makedirs(target)
    else:
        open(target, "wb").write(data)
expected = len({f for f in real if f.endswith(".rtbw")} - set(bad))
e = Engine()
answer = e.ask("setoption name SyzygyPath value " + bad_tables) or []
problems = []
if f"info string Found {expected} tablebases" not in answer:
    problems.append("count: " + (answer[-1] if answer else "no answer") + f" (expected {expected})")
for f in bad:
    if not any(l.startswith("info string") and l.endswith(f) or f + ":" in l for l in answer):
        problems.append(f"{f} not named")
for fen in ["8/8/8/8/8/2k5/8/Q3K3 w - - 0 1", "8/8/8/8/8/2k5/8/R3K3 w - - 0 1",
            "8/8/8/8/8/2k5/4P3/4K3 w - - 0 1", "8/8/8/8/8/2k5/8/B3K3 w - - 0 1"]:
    e.send("position fen " + fen)
    e.send("go depth 6")
    _, done = e.until("bestmove", timeout=30)
    if not done:
        problems.append("no bestmove for " + fen.split()[0])
        break
if e.ask("isready") is None:
    problems.append("the engine ended")
e.finish()
report("E2", not problems, f"4 bad table files named, not counted (Found {expected}), their positions searched"
       if not problems else "; ".join(problems[:4]))

# ---------------------------------------------------------------- W2
digest = hashlib.sha256(good).hexdigest()
wrong = "nn-" + ("0" if digest[0] != "0" else "1") + digest[1:12] + ".nnue"
right = "nn-" + digest[:12] + ".nnue"
write(wrong, good)
write(right, good)
e = Engine()
warned = e.ask("setoption name EvalFile value " + wrong) or []
quiet = e.ask("setoption name EvalFile value " + right)
e.finish()
ok = any("does not match its name" in l for l in warned) and quiet == []
report("W2", ok, "a network named for another SHA-256 is reported, one named for its own is not" if ok
       else f"answers: {warned} / {quiet}")

# ---------------------------------------------------------------- U1
def size(name):
    return os.path.getsize(path(name)) if os.path.exists(path(name)) else -1
problems = []
for off in ["", "<empty>"]:
    e = Engine()
    e.ask("setoption name Debug Log File value " + path("a.log"))
    e.ask("isready")
    answer = e.ask("setoption name Debug Log File value " + off)
    before = size("a.log")
    e.ask("isready")
    e.ask("d")
    e.finish()
    if answer or size("a.log") != before:
        problems.append(f"value '{off}' did not stop the log ({answer})")
e = Engine()
e.ask("setoption name Debug Log File value " + path("b.log"))
e.ask("setoption name Debug Log File value " + path("c.log"))
b_size = size("b.log")
e.ask("isready")
e.finish()
if size("b.log") != b_size or "<< readyok" not in open(path("c.log")).read():
    problems.append("a second name did not move the log")
report("U1", not problems, "an empty value and <empty> stop the log, a new name moves it"
       if not problems else "; ".join(problems))

# ---------------------------------------------------------------- U2
e = Engine()
answer = e.ask("setoption Hash value 32") or []
e.finish()
ok = len(answer) == 1 and answer[0] != "No such option: " and "setoption name" in answer[0]
report("U2", ok, "setoption without name: " + (answer[0] if answer else "no answer"))

# ---------------------------------------------------------------- U3
os.makedirs(path("outdir"), exist_ok=True)
problems = []
e = Engine()
for target in [path("no/such/folder/x.nnue"), path("outdir"), "/dev/full"]:
    answer = e.ask("export_net " + target) or [""]
    line = answer[-1]
    if not line.startswith("Failed to export a net.") or line == "Failed to export a net.":
        problems.append(f"{target}: '{line}'")
e.finish()
report("U3", not problems, "export_net failures give the reason (missing folder, a directory, /dev/full)"
       if not problems else "; ".join(problems))

# ---------------------------------------------------------------- R1
e = Engine()
e.ask("isready")
start = e.rss_kib()
e.ask("setoption name Threads value 32")
many = e.rss_kib()
e.send("go movetime 500")
e.until("bestmove")
e.ask("setoption name Threads value 1")
back = e.rss_kib()
e.finish()
per_thread = (many - start) / 31
ok = back < start + 3 * 21 * 1024
report("R1", ok, f"{per_thread / 1024:.1f} MiB per thread; RSS {start // 1024} MiB, {many // 1024} MiB with 32 "
       f"threads, {back // 1024} MiB back at 1")

sys.exit(1 if failures else 0)
PY
