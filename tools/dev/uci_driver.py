"""Drives a program that speaks a line protocol (a UCI engine, or polyglot in
xboard) over pipes, for the scripts in bench/ and tools/dev/.

    from uci_driver import Process
    engine = Process(["build/native/varnok"])
    engine.send("isready")
    at, reply = engine.wait_for("readyok")   # time of arrival, re.Match of the line
    engine.quit()

Output is read unbuffered with select() whenever the script waits (wait_for,
pause), so the program never blocks on a full pipe and arrival times are those
of the lines themselves. A reply that does not come in time ends the script
with a message naming the last lines read (NoReply, a SystemExit).

The scripts run from the repository's root and import this file with
PYTHONPATH=tools/dev.
"""

import collections
import os
import re
import select
import subprocess
import time


class NoReply(SystemExit):
    """The expected line did not come in time, or the program ended first."""


class Process:
    def __init__(self, argv, stderr=subprocess.DEVNULL):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr)
        self.fd = self.proc.stdout.fileno()
        self.pending = b""
        self.ended = False
        self.recent = collections.deque(maxlen=5)  # the last lines read, for messages

    @property
    def pid(self):
        return self.proc.pid

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def _next_line(self, deadline):
        """The next line (without its line end), or None at the deadline or the end of output."""
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if self.ended or left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 1 << 16)
            if not chunk:
                self.ended = True
                return None
            self.pending += chunk
        raw, self.pending = self.pending.split(b"\n", 1)
        line = raw.decode(errors="replace").rstrip("\r")
        self.recent.append(line)
        return line

    def wait_for(self, pattern, timeout=60.0, other=None):
        """Reads lines until one matches the regular expression `pattern` at its
        start; returns (arrival time, match). Every line before it goes to
        other(line) when given."""
        deadline = time.monotonic() + timeout
        while True:
            line = self._next_line(deadline)
            if line is None:
                why = "the program ended" if self.ended else f"none within {timeout:g} s"
                raise NoReply(f"no line matching {pattern!r} ({why}); last lines read: {list(self.recent)}")
            m = re.match(pattern, line)
            if m:
                return time.monotonic(), m
            if other:
                other(line)

    def pause(self, seconds, other=None):
        """Waits that long while reading whatever the program writes."""
        deadline = time.monotonic() + seconds
        while (line := self._next_line(deadline)) is not None:
            if other:
                other(line)
        if not self.ended:
            time.sleep(max(0.0, deadline - time.monotonic()))

    def rss_kib(self):
        """Resident memory of the program in KiB (0 once it has gone)."""
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except FileNotFoundError:
            pass
        return 0

    def quit(self, command="quit", timeout=30.0):
        """Sends `command` and waits for the exit; kills the program and ends
        the script if it does not exit in time. Returns the exit status."""
        self.send(command)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise NoReply(f"the program did not exit within {timeout:g} s of {command!r}")
