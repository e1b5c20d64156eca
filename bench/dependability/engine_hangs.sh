#!/usr/bin/env bash
# Replays the engine's former hangs and silent misreadings against a built
# engine and prints one line per item:
#   H1  a fatal error on a search thread ends the process at once (input left open)
#   H3  "stop" ends a long "go perft" and "quit" exits during one
#   H4  unreadable "go" words are answered; "searchmoves" ends at a word that is no move
#   H5  a "go" during a search stops it: "isready" is answered at once
#   W1  "searchmoves" naming only illegal moves searches every legal move
# Usage: bench/dependability/engine_hangs.sh [engine]   (default build/native/varnok; it is not built)
# Exit status 1 if any item fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
engine=${1:-build/native/varnok}
[ -x "$engine" ] || { echo "no engine binary at $engine (build it first: ./test.sh native)" >&2; exit 2; }

python3 - "$engine" <<'EOF'
import os, select, shutil, subprocess, sys, tempfile, time

ENGINE = sys.argv[1]


class Engine:
    """The engine on pipes; output is read while commands are written."""

    def __init__(self, cwd=None):
        self.proc = subprocess.Popen([ENGINE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd)
        self.lines, self.errors = [], ""
        self.pending = {self.proc.stdout.fileno(): b"", self.proc.stderr.fileno(): b""}
        self.seen = 0  # lines already looked at by wait_for

    def send(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def _pump(self, deadline):
        # Unbuffered reads: a buffered reader could hold lines that select() never reports.
        open_fds = [fd for fd in self.pending]
        left = deadline - time.monotonic()
        if left <= 0 or not open_fds:
            return False
        ready = select.select(open_fds, [], [], left)[0]
        for fd in ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                if fd == self.proc.stderr.fileno():
                    self.errors += self.pending.pop(fd).decode(errors="replace")
                else:
                    rest = self.pending.pop(fd)
                    if rest:
                        self.lines.append(rest.decode(errors="replace"))
                continue
            if fd == self.proc.stderr.fileno():
                self.errors += chunk.decode(errors="replace")
                continue
            data = self.pending[fd] + chunk
            *complete, self.pending[fd] = data.split(b"\n")
            self.lines += [c.decode(errors="replace") for c in complete]
        return bool(ready)

    def wait_for(self, match, timeout):
        """The first line not looked at yet that satisfies match, or None after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            while self.seen < len(self.lines):
                line = self.lines[self.seen]
                self.seen += 1
                if match(line):
                    return line
            if self.proc.stdout.fileno() not in self.pending and self.seen >= len(self.lines):
                return None
            if not self._pump(deadline) and time.monotonic() >= deadline:
                return None

    def prefix(self, text, timeout=10.0):
        return self.wait_for(lambda l: l.startswith(text), timeout)

    def count(self, text):
        return sum(1 for l in self.lines if l.startswith(text))

    def wait_exit(self, timeout):
        """The exit status, or None if the engine is still running after timeout."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            if self.pending:
                self._pump(min(deadline, time.monotonic() + 0.05))
            else:
                time.sleep(0.01)
        while self.pending and self._pump(time.monotonic() + 0.2):
            pass
        return self.proc.poll()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *error):
        self.close()


def run(check):
    try:
        return check()
    except Exception as error:  # a broken driver is a failed item, not a crash of the script
        return False, f"driver error: {error!r}"


def is_move(word):
    return len(word) in (4, 5) and word[0] in "abcdefgh" and word[1] in "12345678" \
        and word[2] in "abcdefgh" and word[3] in "12345678"


def fatal_exit_is_prompt(setup, position, error_text):
    """After the setup, a search either ends the engine at once with status 1 (the
    fatal path), or, if the setup was refused already, the engine answers on."""
    with Engine() as e:
        for line in setup:
            e.send(line)
        e.send(position)
        e.send("go depth 3")
        t0 = time.monotonic()
        # The input stays open: the exit must not wait for another line.
        status = e.wait_exit(5.0)
        took = time.monotonic() - t0
        if status is None:
            if e.count("bestmove ") == 0:
                return False, f"no exit {took:.1f} s after the go (input open), no bestmove: hung"
            e.send("isready")
            if e.prefix("readyok", 5.0) is None:
                return False, "bestmove, then no readyok"
            return True, "setup refused before the search: the engine answers on (no fatal path)"
        seen = error_text in e.errors or any(error_text in l for l in e.lines)
        if status != 1 or not seen:
            return False, f"exit status {status}, message {'seen' if seen else 'missing'}"
        return True, f"status 1 after {took:.2f} s"


def check_h1():
    tables = tempfile.mkdtemp(prefix="engine_hangs_")
    try:
        for name in ("KRvK.rtbw", "KRvK.rtbz"):
            open(os.path.join(tables, name), "wb").close()
        ok_net, net = fatal_exit_is_prompt(["setoption name EvalFile value /nonexistent.nnue"], "position startpos",
                                           "info string ERROR: The engine will be terminated now.")
        ok_tb, tb = fatal_exit_is_prompt([f"setoption name SyzygyPath value {tables}"],
                                         "position fen 8/8/8/4k3/8/8/8/KR6 w - - 0 1", "Corrupt tablebase file")
    finally:
        shutil.rmtree(tables, ignore_errors=True)
    return ok_net and ok_tb, f"missing EvalFile: {net}; zero-length table: {tb}"


def check_h3():
    with Engine() as e:
        e.send("position startpos")
        e.send("go perft 8")
        time.sleep(0.3)
        t0 = time.monotonic()
        e.send("stop")
        total = e.prefix("Nodes searched: ", 5.0)
        took = time.monotonic() - t0
        if total is None:
            return False, "go perft 8: no 'Nodes searched' within 5 s of stop"
        note = [l for l in e.lines if l.startswith("info string perft stopped")]
        if not note:
            return False, f"stopped perft gave no note that the count is partial ({total})"
        counted = sum(int(l.split(": ")[1]) for l in e.lines if len(l) > 6 and l[4:6] == ": ")
        if total != f"Nodes searched: {counted}":
            return False, f"'{total}' is not the sum {counted} of the listed moves"
        e.send("go perft 8")
        time.sleep(0.3)
        e.send("quit")
        status = e.wait_exit(5.0)
        if status != 0:
            return False, f"quit during go perft 8: exit status {status} within 5 s"
        return True, f"stop ended go perft 8 in {took * 1000:.0f} ms ({note[0][12:]}); quit exited"


def check_h4():
    with Engine() as e:
        e.send("position startpos")
        for go, word in (("go depth abc", "abc"), ("go depth", "depth"), ("go dpeth 5", "dpeth")):
            first = len(e.lines)
            e.send(go)
            e.send("isready")
            if e.prefix("readyok", 5.0) is None:
                return False, f"'{go}': no readyok"
            answers = [l for l in e.lines[first:] if l.startswith("info string") and word in l]
            e.send("stop")
            if e.prefix("bestmove ", 5.0) is None:
                return False, f"'{go}': no bestmove after stop"
            if not answers:
                return False, f"'{go}': no info string line naming '{word}'"
        # The limit after the move list is read: the search ends by itself with that move.
        e.send("go searchmoves a2a3 depth 3")
        best = e.prefix("bestmove ", 20.0)
        if best is None:
            return False, "'go searchmoves a2a3 depth 3' did not end by itself"
        if best.split()[1] != "a2a3":
            return False, f"'go searchmoves a2a3 depth 3' answered {best}"
        return True, "depth abc / depth / dpeth 5 answered by info string; searchmoves a2a3 depth 3 ends at depth 3 with a2a3"


def check_h5():
    with Engine() as e:
        e.send("position startpos")
        e.send("go depth 60")
        if e.prefix("info depth 2 ", 20.0) is None:
            return False, "go depth 60 printed no depth 2"
        t0 = time.monotonic()
        e.send("go depth 5")
        e.send("isready")
        if e.prefix("readyok", 5.0) is None:
            return False, "go depth 60, then go depth 5: isready unanswered for 5 s"
        took = time.monotonic() - t0
        deadline = time.monotonic() + 20.0
        while e.count("bestmove ") < 2 and time.monotonic() < deadline:
            e.wait_for(lambda l: l.startswith("bestmove "), deadline - time.monotonic())
        if e.count("bestmove ") != 2:
            return False, f"{e.count('bestmove ')} bestmove lines for two searches"
        return True, f"second go stopped the first: readyok after {took * 1000:.0f} ms, two bestmoves"


def check_w1():
    with Engine() as e:
        e.send("position startpos")
        seen = []
        for go, word in (("go depth 4 searchmoves e2e5 a1a8", "e2e5"), ("go depth 4 searchmoves 0000", "0000")):
            first = len(e.lines)
            e.send(go)
            best = e.prefix("bestmove ", 20.0)
            if best is None:
                return False, f"'{go}': no bestmove"
            move = best.split()[1]
            if not is_move(move):
                return False, f"'{go}' answered {best}"
            if not any(l.startswith("info string") and word in l for l in e.lines[first:]):
                return False, f"'{go}': the illegal word {word} was not reported"
            seen.append(move)
        return True, f"only illegal searchmoves: every move searched (bestmove {' / '.join(seen)}), words reported"


failed = 0
for item, check in (("H1", check_h1), ("H3", check_h3), ("H4", check_h4), ("H5", check_h5), ("W1", check_w1)):
    ok, what = run(check)
    failed += not ok
    print(f"{item:<4}{'ok' if ok else 'FAIL':<6}{what}", flush=True)
sys.exit(1 if failed else 0)
EOF
