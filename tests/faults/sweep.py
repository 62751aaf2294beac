#!/usr/bin/env python3
"""Every system call of one run of the real zknew, made to fail in turn.

    sweep.py ZKNEW TEMPLATE [--sanitized]

A clean run under strace lists the calls the process makes from its own
first call on (it ignores SIGXFSZ, then asks for its module path); the
opener that posix_spawn starts is another program and is not traced.  Each
occurrence of each call is then failed on its own, with every errno that
its row in CALLS gives it, and with EINTR where a signal may interrupt it,
in a fresh program folder.  A call of the run that has no row fails the
sweep.  The invariants of every case stand in broken_invariants().

Each case is a job of its own (this script with --case) in a folder of its
own; the jobs run in parallel.  A case writes its verdict at its very end.
A job that ends with a status other than 0, or whose status cannot be had,
or that leaves no verdict, is a broken case, and the summary counts the
cases that reached their verdict against the cases planned.  strace is one
of the tools scripts/install-deps installs: where it cannot trace, the
sweep fails.

--sanitized: the binary carries a sanitizer runtime, which makes system
calls of its own in the run (its allocator's mappings, a pipe it probes
memory through).  Only the calls that are the program's are failed then:
its first call, the module path query, those naming a path in the program
folder, those on a descriptor such a call opened, and the spawn.
LeakSanitizer cannot run under a tracer, so traced runs go without it.

ZKNEW_SWEEP_PLANT, read by this script alone and set only by the test of
the sweep itself (harness.sh), plants faults of the sweep's own making,
each on a case of its own; each of its words plants one:
  unknown  one more case is planned, of a layout the sweep does not know
  exit3    a case ends with status 3 after its verdict
  wait     a case's wait for its run fails
  kill     a case is killed before its verdict
  lost     the sweep's wait never gets a job's status
A sweep with a planted fault must fail, and name each planted case broken.
It runs the planted cases and only a few sound ones beside them.
"""

import hashlib
import json
import os
import re
import select
import shutil
import signal
import stat
import sys
import tempfile
import time
from typing import NamedTuple


class Row(NamedTuple):
    errnos: tuple  # the errnos that fit the call
    eintr: bool  # a signal may interrupt it, and the call is made again
    creating: tuple  # errnos that fit too when it creates a file (O_CREAT)
    why: str  # why it is not swept


def swept(errnos, eintr=False, creating=""):
    return Row(tuple(errnos.split()), eintr, tuple(creating.split()), "")


def not_swept(why):
    return Row((), False, (), why)


# One row per system call.  An injected error stops the call from being
# made at all, as a refused call is; so a close failed with EIO keeps its
# descriptor, and any lock on it, for the rest of the run, where Linux
# releases it: the run then finds the file held, one more fault the
# invariants must survive.  close is not interruptible here: on Linux an
# interrupted close has released the descriptor, and an injected one has
# not.
CALLS = {
    "readlink":        swept("EACCES ENOENT"),
    "newfstatat":      swept("EIO EACCES"),
    "fstat":           swept("EIO EACCES"),
    "stat":            swept("EIO EACCES"),
    "lstat":           swept("EIO EACCES"),
    "statx":           swept("EIO EACCES"),
    "open":            swept("EACCES EIO", eintr=True, creating="ENOSPC"),
    "openat":          swept("EACCES EIO", eintr=True, creating="ENOSPC"),
    # Whether the program folder takes new entries.  EACCES and EROFS are
    # answers, not faults: the run then keeps its counter and new files in
    # the user's data folder, which the native cases show on a real
    # read-only mount and a folder of mode 0555.  Any other failure keeps
    # the program folder.
    "access":          swept("EIO ENOMEM"),
    "faccessat":       swept("EIO ENOMEM"),
    "faccessat2":      swept("EIO ENOMEM"),
    "mkdir":           swept("EACCES ENOSPC"),
    "mkdirat":         swept("EACCES ENOSPC"),
    "read":            swept("EIO", eintr=True),
    "pread64":         swept("EIO", eintr=True),
    "write":           swept("ENOSPC EIO", eintr=True),
    "pwrite64":        swept("ENOSPC EIO", eintr=True),
    # EAGAIN is EWOULDBLOCK: another open holds the lock.
    "flock":           swept("ENOLCK EBADF EOPNOTSUPP EINVAL EAGAIN",
                             eintr=True),
    "copy_file_range": swept("EXDEV EIO ENOSPC", eintr=True),
    "sendfile":        swept("EINVAL EIO ENOSPC", eintr=True),
    "ftruncate":       swept("EIO", eintr=True),
    "fsync":           swept("EIO ENOSPC", eintr=True),
    "fdatasync":       swept("EIO ENOSPC", eintr=True),
    "lseek":           swept("EIO"),
    "close":           swept("EIO"),
    "linkat":          swept("EEXIST EACCES ENOSPC EIO"),
    "unlink":          swept("EACCES EIO"),
    "unlinkat":        swept("EACCES EIO"),
    "chmod":           swept("EPERM EIO"),
    "fchmod":          swept("EPERM EIO"),
    "fchmodat":        swept("EPERM EIO"),
    "fcntl":           swept("EINVAL"),
    "clone":           swept("EAGAIN ENOMEM"),
    "clone3":          swept("EAGAIN ENOMEM"),
    "vfork":           swept("EAGAIN ENOMEM"),
    "fork":            swept("EAGAIN ENOMEM"),
    "mmap":            swept("ENOMEM"),
    "munmap":          swept("ENOMEM"),
    "mremap":          swept("ENOMEM"),
    # A pause fails only when a signal interrupts it.
    "nanosleep":       swept("", eintr=True),
    "clock_nanosleep": swept("", eintr=True),
    "brk":             not_swept("the kernel refuses a break by returning "
                                 "the old one, never with an errno"),
    "rt_sigaction":    not_swept("cannot fail with valid arguments"),
    "rt_sigprocmask":  not_swept("cannot fail with valid arguments"),
    "prlimit64":       not_swept("asks this process's own limits: fails only "
                                 "on a bad address or an unknown limit"),
    "exit_group":      not_swept("does not return"),
    "exit":            not_swept("does not return"),
}
NOT_THE_PROGRAMS = ("under a sanitizer, not recognisably the program's (no "
                    "path of its folder, no descriptor of its own, no spawn)")


class Layout(NamedTuple):
    described: str
    user_files: tuple  # the user's own files in tempfiles
    counter: bytes  # the counter file's bytes
    template_mode: int


# The program folders swept, each with the count 41 (the run is number 42).
LAYOUTS = {
    # Both the run's own name and that of a run that counts from 1 are
    # taken.
    "taken": Layout(
        "tempfiles holds the user's own zknewapp1.bas and zknewapp42.bas; "
        "the count is 41",
        ("zknewapp1.bas", "zknewapp42.bas"), b" 41\r\n", 0o644),
    # The run makes the scratch folder and copies into a free name.
    "fresh": Layout("no scratch folder yet; the count is 41",
                    (), b" 41\r\n", 0o644),
    # The rewrite is cut after the new line.  The new file gets owner write
    # and no more reading than the template allows.
    "longer": Layout(
        "tempfiles holds the user's own zknewapp1.bas; the count 41 has a "
        "second line after it; the template is read-only to its owner and "
        "group (0440)",
        ("zknewapp1.bas",),
        b" 41\r\na second line, which the rewrite drops\r\n", 0o440),
}
NEW_COUNT = b" 42\r\n"
# The runs' umask.
UMASK = 0o022
# How long a run may take, and how long after that the processes it leaves
# (its opener) may still hold its descriptor.
RUN_SECONDS = 10
LINGER_SECONDS = 5
# The descriptor every process of a run inherits: when the last of them
# has ended, its pipe reads as closed, and the opener's records are whole.
RUN_DESCRIPTOR = 9
PLANTS = ("unknown", "exit3", "wait", "kill", "lost")
# The cases without a plant that a sweep with planted faults runs.
SOUND_BESIDE_PLANTS = 4

COUNTER = "program/files/counter.txt"
NEW_FILE_NAME = re.compile(r"zknewapp[0-9]+\.bas")
COUNT_LINE = re.compile(rb" ([0-9]{1,9})\r\n")


# The invariants.

def broken_invariants(case, layout, before, faulted, trace, after, counter,
                      next_run, after_next, clean):
    """Every invariant of a case, as (invariant, detail) for each it broke.

    The faulted run (the clean run under strace when the case has no
    fault) and the clean run after it each
      - end within 10 s, their opener too, and print nothing;
      - end with status 0 when the new file is at the opened name (made by
        the run, or the user's own file kept) and the opener was started,
        and with 1 when not (or when the fault hid that file from the
        query that looks for it); the opener is asked for at most one file, a
        zknewappN.bas in tempfiles;
      - leave nothing open: the opener holds no descriptor of the tree,
        and its standard streams are the null device;
      - never change the user's own files in tempfiles;
      - make no file but a new one in tempfiles: a whole copy of the
        template, with the template's permission bits plus owner read and
        write, under the umask;
      - change nothing else, inside the program folder or beside it, and
        write nothing below their HOME: in a program folder they may
        write, the user's own data folder is not theirs to use.
    The faulted run
      - fails the call the case means, and no other;
      - leaves the counter file the same file, holding the old count or the
        new one, each as its whole line with CR LF (where the old text is
        longer, a failed cut may leave the rest of it after the new line);
      - where the call was interrupted (EINTR), leaves exactly the result
        of a clean run: the same files with the same bytes and modes, and
        the same open request.
    The run after it goes on from a count stored as a whole first line: it
    stores the count plus one, leaves that number's file a copy of the
    template (or the user's own file as it was), and asks the opener for
    it.  After a counter that starts otherwise (a fault already reported)
    only what both runs must do is judged.
    """
    prog = case["prog"]
    tree = os.path.dirname(prog)
    users = layout.user_files
    with open(case["template"], "rb") as file:
        template = file.read()
    template_digest = hashlib.sha256(template).hexdigest()
    new_mode = (layout.template_mode | 0o600) & ~UMASK

    if case["fault"]:
        failed = [call_key(line, prog) for line in trace
                  if line.endswith("(INJECTED)")]
        if not failed:
            yield "fault reached", "the call was not made"
        elif failed != [case["fault"]["key"]]:
            yield "fault reached", "another call failed: " + "; ".join(failed)

    for run, earlier, now, when in ((faulted, before, after, ""),
                                    (next_run, after, after_next,
                                     " (next run)")):
        started = run.opener_fds is not None
        if run.status in (124, 137):
            yield "status", f"no end within {RUN_SECONDS} s{when}"
        elif not run.ended:
            yield "status", (f"a process of the run still ran "
                             f"{LINGER_SECONDS} s after its time{when}")
        else:
            at_name = (now.get(os.path.relpath(run.opened[0], tree))
                       if len(run.opened) == 1 else None)
            there = started and at_name is not None and at_name.kind == "f"
            # A fault in the very query that looks for a file at the name
            # hides that file from the run, which may then say it has none.
            hidden = there and when == "" and bool(case["fault"]) and any(
                line.endswith("(INJECTED)") and
                line.startswith(("newfstatat(", "statx(", "stat(")) and
                os.path.basename(run.opened[0]) in line for line in trace)
            if run.status != (0 if there else 1) and not (
                    hidden and run.status == 1):
                left = ("the file at the opened name and the opener started"
                        if there else "no opener started" if not started
                        else "no file at the opened name")
                yield "status", (f"exit status {run.status}, where the run "
                                 f"left {left}{when}")
        if run.output:
            yield "output", f"printed {run.output[:200]!r}{when}"
        for argument in run.opened:
            folder, name = os.path.split(argument)
            if (len(run.opened) > 1 or not NEW_FILE_NAME.fullmatch(name) or
                    folder != os.path.join(prog, "tempfiles")):
                yield "open request", (f"the opener was asked for "
                                       f"{with_prog(argument, prog)}{when}")
        for fd, target in run.opener_fds or []:
            if fd in ("0", "1", "2") and target != os.devnull:
                yield "nothing left open", (f"the opener's descriptor {fd} "
                                            f"is {target}, not the null "
                                            f"device{when}")
            elif target == tree or target.startswith(tree + "/"):
                yield "nothing left open", (f"the opener holds "
                                            f"{with_prog(target, prog)} as "
                                            f"{fd}{when}")

        for sign, path in changes(earlier, now):
            entry = now.get(path)
            folder, name = os.path.split(path)
            if (sign, path) in (("~", COUNTER), ("+", "program/tempfiles")):
                continue  # the counter is judged below
            if folder == "program/tempfiles" and name in users:
                how = ("removed" if entry is None else
                       "replaced by the template"
                       if entry.digest == template_digest else "changed")
                yield "user's files", f"tempfiles/{name} {how}{when}"
            elif folder == "program/tempfiles" and sign == "+":
                if not NEW_FILE_NAME.fullmatch(name) or entry.kind != "f":
                    yield "new file", (f"tempfiles/{name} is not a new file "
                                       f"({entry.kind}){when}")
                elif entry.digest != template_digest:
                    yield "new file", (f"tempfiles/{name} holds "
                                       f"{entry.size} bytes, not the "
                                       f"template's {len(template)}{when}")
                elif entry.mode != new_mode:
                    yield "new file", (f"tempfiles/{name} has mode "
                                       f"{entry.mode:o}, not "
                                       f"{new_mode:o}{when}")
            else:
                was = earlier[path].shown() if path in earlier else "absent"
                is_now = entry.shown() if entry else "absent"
                yield "nothing else", f"{sign}{path}: {was} | {is_now}{when}"

    home = os.path.join(case["folder"], "home")
    if left := sorted(os.listdir(home)):
        yield "data folder", (f"HOME holds {', '.join(left)}, in a program "
                              f"folder the user may write")

    if counter is None:
        yield "counter", "no counter file"
    else:
        uncut = NEW_COUNT + layout.counter[len(NEW_COUNT):]
        if counter not in (layout.counter, NEW_COUNT, uncut):
            yield "counter", f"holds {counter!r}"
        inode = before[COUNTER].inode
        if COUNTER in after and after[COUNTER].inode != inode:
            yield "counter", (f"another file (inode {after[COUNTER].inode}, "
                              f"was {inode})")

    ours = result(case, after, faulted)
    if clean is not None and ours != clean:
        differ = [f"{path}: {clean['files'].get(path)} | "
                  f"{ours['files'].get(path)}"
                  for path in sorted(clean["files"].keys() |
                                     ours["files"].keys())
                  if clean["files"].get(path) != ours["files"].get(path)]
        if clean["opened"] != ours["opened"]:
            differ.append(f"opened {clean['opened']} | {ours['opened']}")
        yield "EINTR", ("the result differs from a clean run's "
                        "(clean | this run): " + "; ".join(differ))

    stored = COUNT_LINE.match(counter or b"")
    if stored:
        count = int(stored[1]) + 1
        name = f"zknewapp{count}.bas"
        stored_next = read_bytes(os.path.join(tree, COUNTER))
        if stored_next != (wanted := f" {count}\r\n".encode()):
            yield "next run", (f"stored {stored_next!r} after "
                               f"{stored[0]!r}, not {wanted!r}")
        entry = after_next.get(f"program/tempfiles/{name}")
        if name not in users and (entry is None or
                                  entry.digest != template_digest):
            yield "next run", f"tempfiles/{name} is not a copy of the template"
        if next_run.opened != [os.path.join(prog, "tempfiles", name)]:
            asked = [with_prog(line, prog) for line in next_run.opened]
            yield "next run", (f"the opener was asked for {asked}, not for "
                               f"tempfiles/{name}")


# What a run did and left: snapshots of the tree, the runs' records.

class Entry(NamedTuple):
    kind: str  # f, d, l or another file type
    mode: int
    inode: int
    size: int
    mtime: int
    digest: str  # a file's content hash, a link's target

    def shown(self):
        return (f"{self.kind} {self.mode:o} inode {self.inode} "
                f"size {self.size} {self.digest[:16]}")


def snapshot(root):
    """Every path below ROOT, relative to it, with its entry.  A folder's own
    modification time is left out: it changes whenever an entry is added,
    and the entry itself shows that."""
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            mode = stat.S_IMODE(info.st_mode)
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as file:
                    digest = hashlib.sha256(file.read()).hexdigest()
                entry = Entry("f", mode, info.st_ino, info.st_size,
                              info.st_mtime_ns, digest)
            elif stat.S_ISLNK(info.st_mode):
                entry = Entry("l", 0, info.st_ino, 0, 0, os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                entry = Entry("d", mode, info.st_ino, 0, 0, "")
            else:
                kind = f"type {stat.S_IFMT(info.st_mode):o}"
                entry = Entry(kind, mode, info.st_ino, 0, 0, "")
            entries[os.path.relpath(path, root)] = entry
    return entries


def changes(before, after):
    """(sign, path) for every path created (+), removed (-) or changed (~),
    in path order."""
    return sorted([("+", path) for path in after.keys() - before.keys()] +
                  [("-", path) for path in before.keys() - after.keys()] +
                  [("~", path) for path in before.keys() & after.keys()
                   if before[path] != after[path]],
                  key=lambda change: change[1])


def result(case, after, run):
    """What a run left in the program folder, and what it asked the opener
    for, the folder's path written PROG."""
    files = {path: f"{entry.kind} {entry.mode:o} {entry.digest[:16]}"
             for path, entry in after.items() if path.startswith("program/")}
    return {"files": files,
            "opened": [with_prog(line, case["prog"]) for line in run.opened]}


class Run(NamedTuple):
    status: int  # as waitpid gives it, negative for a signal
    ended: bool  # every process of the run ended in time, the opener too
    output: bytes  # what it printed
    opened: list  # the opener's arguments
    opener_fds: list  # (descriptor, what it names); None: no opener ran


def run_zknew(case, name, prefix):
    """One run of the case's zknew, through PREFIX, from the current folder
    with the sweep's opener first on PATH."""
    folder = case["folder"]
    bin_folder = os.path.join(case["root"], "bin")
    env = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"],
               ZKNEW_OPENER_LOG=os.path.join(folder, f"opened.{name}"),
               HOME=os.path.join(folder, "home"))
    env.pop("XDG_DATA_HOME", None)
    if case["sanitized"] and prefix:
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    if case["plant"] == "wait":
        signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    output = os.path.join(folder, f"out.{name}")
    reader, writer = os.pipe()
    pid = spawn(["timeout", "-k", "2", str(RUN_SECONDS), *prefix,
                 case["zknew"]], output, env,
                [(os.POSIX_SPAWN_DUP2, writer, RUN_DESCRIPTOR)])
    os.close(writer)
    ended = False
    deadline = time.monotonic() + RUN_SECONDS + 2 + LINGER_SECONDS
    while ((left := deadline - time.monotonic()) > 0 and
           select.select([reader], [], [], left)[0]):
        if not os.read(reader, 4096):
            ended = True
            break
    os.close(reader)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    opened = read_lines(env["ZKNEW_OPENER_LOG"]) or []
    fds = read_lines(env["ZKNEW_OPENER_LOG"] + ".fds")
    if fds is not None:
        fds = [tuple(line.split(" ", 1)) for line in fds if " " in line]
    return Run(status, ended, read_bytes(output), opened, fds)


def spawn(argv, output, env=None, actions=()):
    """Starts ARGV with its standard input on the null device and its output
    and errors to the file OUTPUT, with the signal dispositions a program
    expects (this interpreter ignores SIGPIPE and SIGXFSZ)."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, output,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_DUP2, 1, 2), *actions]
    return os.posix_spawnp(
        argv[0], argv, os.environ if env is None else env,
        file_actions=actions,
        setsigdef=(signal.SIGPIPE, signal.SIGXFSZ, signal.SIGCHLD))


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as file:
            return file.read().splitlines()
    except FileNotFoundError:
        return None


def read_bytes(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError:
        return None


def write_json(path, value):
    # Whole or not at all: a job that dies leaves no part of its verdict.
    with open(path + ".part", "w") as file:
        json.dump(value, file)
    os.replace(path + ".part", path)


# A case: one program folder, one faulted run and the clean run after it.

def lay_out(case, layout):
    prog = case["prog"]
    os.makedirs(os.path.join(prog, "files"))
    # The runs' HOME, outside the tree: empty it stays.
    os.makedirs(os.path.join(case["folder"], "home"))
    try:
        os.link(os.path.join(case["root"], "zknew"), case["zknew"])
    except OSError:
        shutil.copy2(os.path.join(case["root"], "zknew"), case["zknew"])
    template = os.path.join(prog, "files", "zktinytemplate.bas")
    shutil.copyfile(case["template"], template)
    os.chmod(template, layout.template_mode)
    with open(os.path.join(prog, "files", "counter.txt"), "wb") as file:
        file.write(layout.counter)
    for name in layout.user_files:
        os.makedirs(os.path.join(prog, "tempfiles"), exist_ok=True)
        with open(os.path.join(prog, "tempfiles", name), "wb") as file:
            file.write(f"10 REM my own program, kept in {name}\r\n"
                       f'20 PRINT "MINE"\r\n'.encode())


def run_case(folder):
    """The case of FOLDER/case.json, its verdict in FOLDER/verdict.json."""
    with open(os.path.join(folder, "case.json")) as file:
        case = json.load(file)
    layout = LAYOUTS[case["layout"]]
    fault = case["fault"]
    os.umask(UMASK)
    tree = os.path.join(folder, "tree")
    case.update(folder=folder, prog=os.path.join(tree, "program"),
                zknew=os.path.join(tree, "program", "zknew"))
    lay_out(case, layout)
    # The runs start in the tree that holds the program folder, so that
    # anything they make beside it shows too.
    os.chdir(tree)
    facts = {"case": case, "layout": layout, "before": snapshot(tree)}
    trace = os.path.join(folder, "trace")
    tracer = [case["strace"], "-qq", "-s", "4096", "-o", trace]
    if fault:
        call, errno, when = fault["call"], fault["errno"], fault["when"]
        tracer[1:1] = ["-e", "signal=none", "-e", f"trace={call}",
                       "-e", f"inject={call}:error={errno}:when={when}"]
    facts["faulted"] = run_zknew(case, "fault", tracer)
    facts["trace"] = read_lines(trace) or []
    facts["after"] = snapshot(tree)
    facts["counter"] = read_bytes(os.path.join(tree, COUNTER))
    if case["plant"] == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    facts["next_run"] = run_zknew(case, "next", [])
    facts["after_next"] = snapshot(tree)
    facts["clean"] = None
    if fault and fault["errno"] == "EINTR":
        clean = os.path.join(case["root"], f"clean.{case['layout']}.json")
        with open(clean) as file:
            facts["clean"] = json.load(file)
    broken = list(broken_invariants(**facts))
    if not fault:
        # What an interrupted call must leave too.
        write_json(os.path.join(folder, "result.json"),
                   result(case, facts["after"], facts["faulted"]))
    write_json(os.path.join(folder, "verdict.json"),
               {"case": case["index"], "broken": broken})
    if case["plant"] == "exit3":
        sys.exit(3)


# Reading strace's lines.

# A traced call: its name and the rest; an argument of it.
TRACED = re.compile(r"([a-z0-9_]+)\((.*)")
ARGUMENT = re.compile(r'"(?:[^"\\]|\\.)*"(?:\.\.\.)?|[^,)]*')


def with_prog(line, prog):
    """LINE with the program folder's path written PROG."""
    return line.replace(prog, "PROG")


def names_prog(line, prog):
    """Whether the traced LINE names the program folder or a path below it."""
    return f'"{prog}/' in line or f'"{prog}"' in line


def call_key(line, prog):
    """What tells one call of a run from another in every run of the same
    program folder: its name and first argument (the first two for a call
    relative to a folder descriptor, whose path comes second), addresses
    left out."""
    name, args = TRACED.match(with_prog(line, prog)).groups()
    key = [name]
    relative = name == "statx" or (name.endswith("at") and
                                   not name.endswith("stat"))
    for _ in range(2 if relative else 1):
        argument = ARGUMENT.match(args)
        key.append(re.sub(r"0x[0-9a-f]+", "0x", argument[0]))
        args = args[argument.end() + 2:]
    return " ".join(key)


class Traced(NamedTuple):
    name: str
    when: int  # the calls of that name so far, this one too (strace's when=)
    key: str  # its call_key
    line: str  # the call as traced, shortened, the program folder as PROG
    mine: bool  # the program's own call (always so without a sanitizer)


def traced_calls(lines, prog, sanitized):
    """The calls of the trace LINES from the program's first own call on; None
    when the trace shows no module path query."""
    # The module path query: the last readlink of /proc/self/exe before the
    # first call that names a path in the program folder.
    query = None
    for i, line in enumerate(lines):
        if line.startswith('readlink("/proc/self/exe"'):
            query = i
        elif (names_prog(line, prog) and
              not re.match(r"(execve|read|pread64|write|pwrite64)\(", line)):
            break
    if query is None:
        return None
    # The program's first own call: the ignoring of SIGXFSZ before it.
    start = next((i for i in range(query, -1, -1) if lines[i].startswith(
        "rt_sigaction(SIGXFSZ, {sa_handler=SIG_IGN")), query)
    seen = {}
    own_fds = set()
    calls = []
    for i, line in enumerate(lines):
        match = TRACED.match(line)
        if not match:
            continue
        name = match[1]
        seen[name] = seen.get(name, 0) + 1
        if i < start:
            continue
        mine = True
        if sanitized:
            # The program: its first call, its module path query, its
            # paths, its descriptors, its spawn.
            fd = ARGUMENT.match(match[2])[0]
            mine = (i in (start, query) or names_prog(line, prog) or
                    fd in own_fds or name in ("clone", "clone3", "vfork"))
            opened = re.search(r"= ([0-9]+)$", line)
            if mine and name in ("open", "openat") and opened:
                own_fds.add(opened[1])
            if mine and name == "close":
                own_fds.discard(fd)
        shown = re.sub(r" += .*$", "", with_prog(line, prog))
        if len(shown) > 90:
            shown = shown[:87] + "..."
        calls.append(Traced(name, seen[name], call_key(line, prog), shown,
                            mine))
    return calls


# The sweep: the clean runs, the plan, the jobs, the summary.

def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


class Job:
    def __init__(self, index, layout, fault):
        self.index, self.layout, self.fault = index, layout, fault
        self.plant = self.folder = self.status = self.verdict = None
        self.wait_error = ""
        self.broken = []  # [invariant, detail], the job's own failure first
        self.reached = False  # ended with 0 and its verdict

    def described(self):
        if not self.fault:
            return f"{self.layout}, no fault"
        fault = self.fault
        return (f"{self.layout} {fault['call']}#{fault['when']} "
                f"{fault['errno']}: {fault['shown']}")

    def judge(self):
        problems = []
        if self.status is None:
            problems.append(f"no exit status ({self.wait_error})")
        elif self.status < 0:
            problems.append(f"killed by signal {-self.status}")
        elif self.status != 0:
            problems.append(f"exit status {self.status}")
        if self.verdict is None:
            log = read_lines(os.path.join(self.folder, "job.log")) or []
            problems.append("no verdict" + (f" ({log[-1]})" if log else ""))
        self.reached = not problems
        self.broken = ([["job", "; ".join(problems)]] if problems else []) + (
            self.verdict or [])


def run_jobs(jobs, root, workers, config):
    """Runs each job's case, WORKERS at a time, and judges each job by its
    exit status and its verdict."""
    waiting = list(jobs)
    running = {}
    while waiting or running:
        while waiting and len(running) < workers:
            job = waiting.pop(0)
            job.folder = os.path.join(root, "cases", str(job.index))
            os.makedirs(job.folder)
            write_json(os.path.join(job.folder, "case.json"),
                       dict(config, index=job.index, layout=job.layout,
                            fault=job.fault, plant=job.plant))
            pid = spawn([sys.executable, os.path.abspath(__file__), "--case",
                         job.folder], os.path.join(job.folder, "job.log"))
            running[pid] = job
            if job.plant == "lost":
                os.waitpid(pid, 0)
        try:
            pid, status = os.wait()
        except ChildProcessError as error:
            for job in running.values():
                job.wait_error = f"the wait for it failed: {error.strerror}"
            running.clear()
            continue
        if job := running.pop(pid, None):
            job.status = os.waitstatus_to_exitcode(status)
    for job in jobs:
        try:
            with open(os.path.join(job.folder, "verdict.json")) as file:
                verdict = json.load(file)
            if verdict["case"] == job.index:
                job.verdict = verdict["broken"]
        except (OSError, ValueError, KeyError):
            pass
        job.judge()


def plan_of(clean, sanitized, unknown, not_swept):
    """The faulted cases the trace of the CLEAN job gives; the calls without
    a row go to UNKNOWN, the count of each call not swept, with the reason,
    to NOT_SWEPT."""
    prog = os.path.join(clean.folder, "tree", "program")
    lines = read_lines(os.path.join(clean.folder, "trace")) or []
    calls = traced_calls(lines, prog, sanitized)
    if calls is None:
        fail(f"the trace of the clean run of {clean.layout} shows no module "
             f"path query:\n" + "\n".join(lines)[:3000])
    cases = []
    for call in calls:
        row = CALLS.get(call.name)
        if row is None and call.mine:
            unknown.add(call.name)
            continue
        errnos = ()
        if call.mine:
            # A file made under no name (O_TMPFILE) meets what a created
            # one meets, and a file system that cannot make one.
            unnamed = "O_TMPFILE" in call.line
            errnos = (row.errnos +
                      (row.creating
                       if "O_CREAT" in call.line or unnamed else ()) +
                      (("EOPNOTSUPP",) if unnamed else ()) +
                      (("EINTR",) if row.eintr else ()))
        if not errnos:
            why = row.why if row and row.why else NOT_THE_PROGRAMS
            not_swept[call.name, why] = not_swept.get((call.name, why), 0) + 1
        for errno in errnos:
            cases.append(Job(0, clean.layout, {
                "call": call.name, "when": call.when, "errno": errno,
                "key": call.key, "shown": call.line}))
    return cases


def summary_of(layout, plan, not_swept):
    """The lines that say what was swept in LAYOUT."""
    rows = {}
    cases = [job for job in plan if job.layout == layout and job.fault]
    for job in cases:
        row = rows.setdefault(job.fault["call"],
                              {"occurrences": set(), "errnos": [], "cases": 0})
        row["occurrences"].add(job.fault["when"])
        if job.fault["errno"] not in row["errnos"]:
            row["errnos"].append(job.fault["errno"])
        row["cases"] += 1
    lines = [f"  {'system call':<16} {'occurrences':>11}  {'errnos':<42} "
             f"{'cases':>5}"]
    for call, row in rows.items():
        lines.append(f"  {call:<16} {len(row['occurrences']):>11}  "
                     f"{' '.join(row['errnos']):<42} {row['cases']:>5}")
    errnos = {job.fault["errno"] for job in cases}
    occurrences = sum(len(row["occurrences"]) for row in rows.values())
    eintr = sum(job.fault["errno"] == "EINTR" for job in cases)
    lines.append(f"  {len(rows)} system calls, {len(errnos)} errnos, "
                 f"{occurrences} occurrences: {len(cases)} cases ({eintr} of "
                 f"them EINTR), and the clean run")
    for name, why in sorted(not_swept):
        lines.append(f"  not swept: {name} ×{not_swept[name, why]}: {why}")
    return lines


def sweep(zknew, template, sanitized):
    plants = os.environ.get("ZKNEW_SWEEP_PLANT", "").split()
    if strange := [plant for plant in plants if plant not in PLANTS]:
        fail(f"ZKNEW_SWEEP_PLANT names no fault the sweep plants: "
             f"{' '.join(strange)}")
    if rows := [name for name, row in CALLS.items()
                if bool(row.why) == bool(row.errnos or row.eintr)]:
        fail(f"a row of CALLS gives errnos (or EINTR) or a reason not to "
             f"sweep, one of them: {' '.join(rows)}")
    root = os.path.realpath(tempfile.mkdtemp(prefix="zknew-sweep."))
    try:
        return sweep_in(root, zknew, template, sanitized, plants)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def sweep_in(root, zknew, template, sanitized, plants):
    # strace must trace here: its run of true must show the execve.
    strace = shutil.which("strace")
    if not strace:
        fail("strace is not installed (scripts/install-deps installs it)")
    probe = os.path.join(root, "probe")
    pid = spawn([strace, "-qq", "-e", "trace=execve", "-o", probe, "true"],
                probe + ".out")
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    if status != 0:
        fail(f"strace cannot trace here (status {status}): "
             f"{' '.join(read_lines(probe + '.out') or [])}")
    if not any(line.startswith("execve(") for line in read_lines(probe) or []):
        fail(f"{strace} ran a program but recorded none of its calls: it "
             f"cannot trace here")

    shutil.copy2(zknew, os.path.join(root, "zknew"))
    # The sweep's opener: the descriptors it was started with, then each of
    # its arguments, one a line.  (A redirection dash makes for a command
    # moves the shell's own descriptors while it runs: the list comes
    # first.)
    os.makedirs(os.path.join(root, "bin"))
    opener = os.path.join(root, "bin", "xdg-open")
    with open(opener, "w") as file:
        file.write('#!/bin/sh\n'
                   'fds=$(find /proc/$$/fd -mindepth 1 -maxdepth 1 '
                   '-printf "%f %l\\n")\n'
                   'printf "%s\\n" "$fds" >"$ZKNEW_OPENER_LOG.fds"\n'
                   'for argument in "$@"; do\n'
                   '  printf "%s\\n" "$argument" >>"$ZKNEW_OPENER_LOG"\n'
                   'done\n')
    os.chmod(opener, 0o755)
    config = {"root": root, "template": template, "sanitized": sanitized,
              "strace": strace}
    workers = len(os.sched_getaffinity(0))
    if plants:
        print(f"Planted faults of the sweep itself (ZKNEW_SWEEP_PLANT): "
              f"{' '.join(plants)}")

    # The clean run of each layout: its trace gives the calls to fail, its
    # result is what an interrupted call must give too.
    plan = [Job(index, layout, None) for index, layout in enumerate(LAYOUTS, 1)]
    run_jobs(plan, root, workers, config)
    unknown = set()
    not_swept = {layout: {} for layout in LAYOUTS}
    cases = []
    for clean in plan:
        if not clean.reached:
            fail(f"the clean run of {clean.layout} did not reach its "
                 f"verdict: {clean.broken[0][1]}")
        shutil.copy(os.path.join(clean.folder, "result.json"),
                    os.path.join(root, f"clean.{clean.layout}.json"))
        cases += plan_of(clean, sanitized, unknown, not_swept[clean.layout])
    for plant, job in zip([plant for plant in plants if plant != "unknown"],
                          cases):
        job.plant = plant
    if plants:
        # The sweep's own guards need the planted cases, and a few sound
        # ones beside them; the rest of the sweep shows nothing more.
        sound = [job for job in cases if not job.plant][:SOUND_BESIDE_PLANTS]
        cases = [job for job in cases if job.plant] + sound
    if "unknown" in plants and cases:
        cases.append(Job(0, "unknown", cases[0].fault))
    for index, job in enumerate(cases, len(plan) + 1):
        job.index = index
    run_jobs(cases, root, workers, config)
    plan += cases

    print(f"Fault sweep of {zknew}")
    for layout in LAYOUTS:
        print(f"{layout}: {LAYOUTS[layout].described}")
        print("\n".join(summary_of(layout, plan, not_swept[layout])))
    failed = False
    if unknown:
        print(f"Calls the errno table does not know (add them): "
              f"{' '.join(sorted(unknown))}")
        failed = True
    broken = [job for job in plan if job.broken]
    if broken:
        print("Broken invariants, by case (layout system call#occurrence "
              "errno: the call as traced):")
        per_invariant = {}
        for job in broken:
            print(job.described())
            for invariant, detail in job.broken:
                print(f"    {invariant}: {detail}")
            for invariant in {invariant for invariant, _ in job.broken}:
                counts = per_invariant.setdefault(invariant, {})
                counts[job.layout] = counts.get(job.layout, 0) + 1
        print("Cases that broke each invariant:")
        columns = list(LAYOUTS) + sorted({job.layout for job in broken} -
                                         LAYOUTS.keys())
        for cells in [["invariant", *columns]] + [
                [invariant, *(per_invariant[invariant].get(column, 0)
                              for column in columns)]
                for invariant in sorted(per_invariant)]:
            print("  " + "".join(f"{cell:<18}" for cell in map(str, cells)))
        failed = True
    reached = [job for job in plan if job.reached]
    print(f"{len(plan)} cases planned, {len(reached)} reached their verdict, "
          f"{len([job for job in reached if job.verdict])} of them broke an "
          f"invariant")
    return 1 if failed or len(reached) != len(plan) else 0


def main():
    # The runs get the standard streams and the run's descriptor alone, not
    # the descriptors this script was given (ctest gives one).
    for fd in map(int, os.listdir("/proc/self/fd")):
        if fd > 2:
            try:
                os.set_inheritable(fd, False)
            except OSError:
                pass  # the listing's own
    if sys.argv[1:2] == ["--case"] and len(sys.argv) == 3:
        run_case(sys.argv[2])
        return 0
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--sanitized"]):
        fail("usage: sweep.py ZKNEW TEMPLATE [--sanitized]")
    zknew, template = (os.path.realpath(path) for path in sys.argv[1:3])
    for path in (zknew, template):
        if not os.path.isfile(path):
            fail(f"no file {path}")
    return sweep(zknew, template, sys.argv[3:] == ["--sanitized"])


if __name__ == "__main__":
    sys.exit(main())
