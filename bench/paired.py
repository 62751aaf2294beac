"""Paired timing of whole processes, for bench/run.

Each round runs every side once, the order rotating from round to round,
so that drift and neighbours weigh on all alike.  A side's `before` and
`after` run outside the timed part: they reset what the run changes and
check that it did its work.  A sample is the wall time from the spawn to
the reaped exit, and the processor time (user and system) the kernel
accounts to the process itself; a child it does not wait for (the opener)
is in neither.
"""

import ctypes
import os
import statistics
import sys
import time


class Side:
    """A program to time: `argv` is a list, or a callable that gives the
    list of each run."""

    def __init__(self, name, argv, before=None, after=None):
        self.name = name
        self.argv = argv
        self.before = before
        self.after = after
        self.wall = []
        self.cpu = []


def timed(argv):
    """Runs argv once; returns (wall ns, user+system ns)."""
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter_ns() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{argv[0]} exited with {code}")
    return wall, round((usage.ru_utime + usage.ru_stime) * 1e9)


def measure(sides, rounds, warmup=0):
    """Runs `warmup` rounds untimed, then `rounds` timed ones."""
    for i in range(warmup + rounds):
        for j in range(len(sides)):
            side = sides[(i + j) % len(sides)]
            if side.before:
                side.before()
            argv = side.argv() if callable(side.argv) else side.argv
            wall, cpu = timed(argv)
            if side.after:
                side.after()
            if i >= warmup:
                side.wall.append(wall)
                side.cpu.append(cpu)


def duration(ns):
    if ns >= 10_000_000:
        return f"{ns / 1e6:9.1f} ms"
    return f"{ns / 1e3:9.1f} us"


def verdict(ratio, target):
    return "met" if ratio <= target else "OVER"


def report(sides, targets=None, width=24):
    """Prints each side's medians, then the median of the first side's
    per-round ratios to each other side, wall and processor time.
    `targets` maps a side's name to the wall-time ratio the first side
    must stay within against it."""
    targets = targets or {}
    for side in sides:
        print(f"{side.name:{width}} median wall {duration(statistics.median(side.wall))}"
              f"   processor {duration(statistics.median(side.cpu))}")
    first = sides[0]
    for other in sides[1:]:
        wall = statistics.median(a / b for a, b in zip(first.wall, other.wall))
        cpu = statistics.median(
            a / b for a, b in zip(first.cpu, other.cpu) if b > 0)
        label = f"{first.name}/{other.name}"
        line = f"median ratio {label:{width + 4}} wall {wall:6.3f}   processor {cpu:6.3f}"
        target = targets.get(other.name)
        if target is not None:
            line += f"   (target wall <= {target}: {verdict(wall, target)})"
        print(line)


def syncfs(path):
    """Writes back the file system holding `path`, so that no run's
    leftover writeback weighs on the next."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if libc.syncfs(fd) != 0:
            sys.exit(f"syncfs {path}: {os.strerror(ctypes.get_errno())}")
    finally:
        os.close(fd)
