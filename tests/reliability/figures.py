#!/usr/bin/env python3
"""Reliability figures for ravarirada.

Runs the program on real files in temporary folders and breaks it on the way:
SIGKILL at every system call it makes on the files, injected I/O errors
(once and lasting), a full disk, odd permissions and targets, and locks held
by other processes; power cuts (powerloss.py: every folder a cut could leave,
under three models of the disk); under Wine (the win64 and the shipped win32
build), files held by another Windows process. After every run each file must be whole
(the old or the new version, never partial), the message must be the right
one and no temporary file may be left. Prints one table; exits 1 if anything
is lost or wrong.

  tests/reliability/figures.py [--bin PATH] [--win64 DIR] [--win32 DIR]
                               [--only SECTIONS] [--extra FILE]

Extra rows (e.g. fuzzing) come from lines "NAME: N executions, F failures",
read from --extra files and from the output of every executable in
tests/reliability/figures.d/.
"""

import argparse
import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

import powerloss

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

DAT, UPD, BAK = "kqz.dat", "kqz.upd", "kqz.dat.old"
TMP = ".kqe-tmp"
MSG_OK = "Die Datei kqz.dat wurde aktualisiert."
MSG_LOAD = ("Die Dateien kqz.dat und kqz.upd müssen sich im selben\n"
            "Verzeichnis wie der kqeupdater befinden!")
MSG_WRITE = "Stream-Write-Fehler."
MSG_OOM = "Zu wenig Arbeitsspeicher."


def msg_create(name):
    return "Datei %s kann nicht erstellt werden." % name


NOBODY = 65534


# ---- fixtures ----------------------------------------------------------------
class Pair:
    """A kqz.dat/kqz.upd pair with the expected result worked out here, not
    taken from the program: keys in the update's order, the data file's value
    where it has the key (case ignored), the update's third field."""

    WORDS = ["Fenster", "Tabelle", "Kunde", "Rechnung", "Artikel", "Lager", "Zahlung", "Adresse",
             "Äpfel", "Übersicht", "Öffnung"]

    @classmethod
    def of(cls, dat, upd):
        """A pair of these very lines."""
        p = cls.__new__(cls)
        p.fill(dat, upd)
        return p

    def __init__(self, lines, seed, ascii_only=False):
        rng = random.Random(seed)
        # The Windows build compares in the ANSI code page, where UTF-8
        # umlauts have no case partners: ASCII keys there.
        words = [w for w in self.WORDS if w.isascii()] if ascii_only else self.WORDS
        keys = ["%s%05d" % (rng.choice(words), i) for i in range(lines)]
        dat = []
        for k in keys:
            if rng.random() < 0.9:
                v = "" if rng.random() < 0.1 else "wert-%d" % rng.randrange(10 ** 6)
                spelled = "".join(c.upper() if rng.random() < 0.3 else c.lower() for c in k)
                extra = ",alter Text" if rng.random() < 0.2 else ""
                dat.append(spelled + "," + v + extra)
        for i in range(lines // 10):
            dat.append("Entfallen%05d,weg-%d" % (i, i))
        rng.shuffle(dat)
        upd = ["%s,std%d,Beschreibung %s mit Text" % (k, rng.randrange(1000), k) for k in keys]
        self.fill(dat, upd)

    def fill(self, dat, upd):
        new = self.merge(dat, upd)
        self.old = ("\n".join(dat) + "\n").encode()  # LF: tells old from new
        self.backup = self.join(dat)  # the old lines, written back
        self.upd = self.join(upd)
        self.new = self.join(new)
        # A second run on the new file: an empty value leaves "key,tail",
        # whose tail then reads as the value.
        self.again = self.join(self.merge(new, upd))
        self.prev = b"an older backup\r\nnot the current data\r\n"

    @staticmethod
    def join(lines):
        return ("\r\n".join(lines) + "\r\n").encode()

    @staticmethod
    def merge(dat, upd):
        first = {}
        rows = []
        for line in upd:
            f = line.split(",")
            first.setdefault(f[0].lower(), len(rows))
            rows.append([f[0], f[1], f[2]])
        for line in dat:
            f = line.split(",")
            i = first.get(f[0].lower())
            if i is not None:
                rows[i][1] = f[1] if len(f) > 1 else ""
        return [k + ("," + v if v else "") + "," + t for k, v, t in rows]

    def versions(self):
        return {"old": self.old, "backup": self.backup, "new": self.new, "again": self.again,
                "prev": self.prev, "upd": self.upd}


# ---- running the program ---------------------------------------------------------
class Runner:
    def __init__(self, binary, scratch):
        # A copy everyone can run, also the unprivileged user.
        bindir = os.path.join(scratch, "bin")
        os.makedirs(bindir)
        os.chmod(scratch, 0o755)
        os.chmod(bindir, 0o755)
        self.bin = os.path.join(bindir, "ravarirada")
        shutil.copy2(binary, self.bin)
        os.chmod(self.bin, 0o755)
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        os.chmod(self.home, 0o1777)
        self.scratch = scratch
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
                    "HOME": self.home}

    def run(self, folder, user=None, strace=None, timeout=120, env=None, encoding="utf-8", limit=None,
            nofile=None):
        """Runs once in folder; returns (returncode, message on stderr, trace).
        env: variables instead of the usual ones; encoding: of the message;
        limit: the process's address space in bytes; nofile: its descriptors.
        A run that does not end within the timeout is killed and reported as
        exit "hung"."""
        errfile = os.path.join(self.scratch, "stderr.txt")
        tracefile = os.path.join(self.scratch, "trace.txt")
        for f in (errfile, tracefile):
            if os.path.exists(f):
                os.unlink(f)
        cmd = [self.bin]
        if limit is not None:
            cmd = ["prlimit", "--as=%d" % limit, "--"] + cmd
        if nofile is not None:
            cmd = ["prlimit", "--nofile=%d" % nofile, "--"] + cmd
        if user is not None:
            cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "--"] + cmd
        if strace is not None:
            # The program's own stderr goes to a file, apart from strace's notes.
            cmd = (["strace", "-f", "-y", "-qq", "-o", tracefile] + path_filter(folder) + strace +
                   ["--", "sh", "-c", 'exec "$@" 2>"$0"', errfile] + cmd)
            p = subprocess.run(cmd, cwd=folder, env=env or self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=timeout)
            msg = read(errfile).decode(errors="replace") if os.path.exists(errfile) else ""
            trace = read(tracefile).decode(errors="replace") if os.path.exists(tracefile) else ""
            return p.returncode, msg, trace
        try:
            p = subprocess.run(cmd, cwd=folder, env=env or self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            return "hung", "", ""
        return p.returncode, p.stderr.decode(encoding, errors="replace"), ""


WINE_RUN = os.path.join(ROOT, "cmake", "wine-run")


class WineRunner:
    """A Windows build under Wine, started only through cmake/wine-run, which
    picks the loader and owns the Wine settings. Same run() as Runner."""

    def __init__(self, build, bits):
        self.build = os.path.abspath(build)  # the programs run from another folder
        self.exe = os.path.join(self.build, "ravarirada.exe")
        self.holder = os.path.join(self.build, "tests", "kqe_hold_file.exe")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)  # messages on stderr, no windows
        self.env.pop("WAYLAND_DISPLAY", None)
        # Wine's own tools (attrib) have no exe of ours to tell the Wine by.
        self.env["KQE_WINE_ARCH"] = "win%d" % bits

    def run(self, folder, user=None, strace=None, timeout=120, env=None, encoding="cp1252", limit=None):
        """Runs a copy of ravarirada.exe in folder, next to the files as shipped.
        Its messages on stderr are in the ANSI code page, 1252 for the
        locales the tests use."""
        if user is not None or strace is not None or limit is not None:
            raise ValueError("Wine runs as the caller, untraced and unlimited")
        shutil.copy2(self.exe, os.path.join(folder, "ravarirada.exe"))
        try:
            p = subprocess.run([WINE_RUN, "ravarirada.exe"], cwd=folder, env=env or self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            return "hung", "", ""
        finally:
            os.unlink(os.path.join(folder, "ravarirada.exe"))
        return p.returncode, p.stderr.decode(encoding, errors="replace").replace("\r\n", "\n"), ""

    def attrib(self, folder, *args):
        """Wine's own attrib command: sets or shows DOS attributes."""
        p = subprocess.run([WINE_RUN, "attrib"] + list(args), cwd=folder, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=120)
        return p.stdout.decode(errors="replace")

    def hold(self, folder, args):
        """Starts the holder on a file in folder; it says "ready" on stdout."""
        return subprocess.Popen([WINE_RUN, self.holder] + args, cwd=folder, env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, start_new_session=True)

    def cannot_start(self, folder):
        """Why Wine cannot start this build's programs, or None: the holder
        without arguments only prints its usage."""
        try:
            p = subprocess.run([WINE_RUN, self.holder], cwd=folder, env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=600)  # maybe a new prefix first
        except (OSError, subprocess.TimeoutExpired) as e:
            return str(e)
        out = p.stdout.decode(errors="replace")
        if p.returncode == 2 and "usage: kqe_hold_file" in out:
            return None
        lines = [l.strip() for l in out.splitlines() if l.strip()]
        return "%s; exit %d" % (" ".join(lines[-3:]) if lines else "no output", p.returncode)


def path_filter(folder):
    """strace -P for every name the run touches, as given and as resolved."""
    args = []
    for n in (DAT, UPD, BAK, DAT + TMP, BAK + TMP):
        args += ["-P", n, "-P", os.path.join(folder, n)]
    return args + ["-P", ".", "-P", folder]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def setup(folder, pair, backup, owner=None):
    """Fresh folder with kqz.dat (0640), kqz.upd and maybe an older backup (0600)."""
    clear(folder)
    write(os.path.join(folder, DAT), pair.old, 0o640)
    write(os.path.join(folder, UPD), pair.upd, 0o644)
    if backup:
        write(os.path.join(folder, BAK), pair.prev, 0o600)
    if owner is not None:
        os.chown(folder, owner, owner)
        for n in os.listdir(folder):
            os.lchown(os.path.join(folder, n), owner, owner)


def clear(folder):
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    for n in os.listdir(folder):
        p = os.path.join(folder, n)
        for attempt in (0, 1):
            try:
                if os.path.isdir(p) and not os.path.islink(p):
                    shutil.rmtree(p)
                else:
                    os.unlink(p)
                break
            except PermissionError:
                if attempt:
                    raise
                # An immutable file from a permission case.
                subprocess.run(["chattr", "-i", p], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def state(path, versions):
    """Which whole version a file holds: a version name, 'absent', 'dir' or
    'PARTIAL' (anything else: the data is lost)."""
    if not os.path.lexists(path):
        return "absent"
    if os.path.isdir(path):
        return "dir"
    data = read(path)
    for name, v in versions.items():
        if data == v:
            return name
    return "PARTIAL"


def temps(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(TMP))


# ---- the table ---------------------------------------------------------------------
class Row:
    def __init__(self, section, name):
        self.section = section
        self.name = name
        self.cases = 0
        self.intact = 0  # files checked and whole as expected
        self.lost = 0  # files neither the old nor the new version
        self.wrong = 0  # whole, but not the version the case expects
        self.badmsg = 0
        self.tmpleft = 0
        self.notes = []

    def failed(self):
        return self.lost or self.wrong or self.badmsg or self.tmpleft

    def note(self, text):
        if len(self.notes) < 5:
            self.notes.append(text)


class Table:
    def __init__(self):
        self.rows = []
        self.skipped = []

    def row(self, section, name):
        r = Row(section, name)
        self.rows.append(r)
        return r

    def print(self, out=sys.stdout):
        head = ("check", "cases", "intact", "lost", "wrong", "bad msg", "tmp left")
        width = max([len(r.name) for r in self.rows] + [40])
        fmt = "%-" + str(width) + "s %7s %7s %5s %6s %8s %9s"
        out.write(fmt % head + "\n")
        out.write("-" * (width + 50) + "\n")
        section = None
        for r in self.rows:
            if r.section != section:
                section = r.section
                out.write("[%s]\n" % section)
            out.write(fmt % (r.name, r.cases, r.intact if r.intact is not None else "-", r.lost,
                             r.wrong, r.badmsg, r.tmpleft) + "\n")
        total = Row("", "total")
        for r in self.rows:
            if r.section != "extra":  # executions are not cases
                total.cases += r.cases
            total.intact += r.intact or 0
            for a in ("lost", "wrong", "badmsg", "tmpleft"):
                setattr(total, a, getattr(total, a) + getattr(r, a))
        out.write("-" * (width + 50) + "\n")
        out.write(fmt % ("total", total.cases, total.intact, total.lost, total.wrong, total.badmsg,
                         total.tmpleft) + "\n")
        for s in self.skipped:
            out.write("skipped: %s\n" % s)
        for r in self.rows:
            for n in r.notes:
                out.write("FAIL %s: %s\n" % (r.name, n))
        return total


def check_files(row, folder, pair, expect, label):
    """expect: {relative path: version name}. Counts every file."""
    vs = pair.versions()
    for name, want in expect.items():
        got = state(os.path.join(folder, name), vs)
        if got == want:
            row.intact += 1
        elif got == "PARTIAL" or (want != "absent" and got == "absent"):
            row.lost += 1
            row.note("%s: %s is %s, expected %s" % (label, name, got, want))
        else:
            row.wrong += 1
            row.note("%s: %s is %s, expected %s" % (label, name, got, want))


def check_msg(row, got, want, label):
    """want: the message, or a tuple of the messages a case allows."""
    allowed = (want,) if isinstance(want, str) else want
    if got not in [m + "\n" for m in allowed]:
        row.badmsg += 1
        row.note("%s: message %r, expected %r" % (label, got, " or ".join(allowed)))


def check_temps(row, folder, files, leftovers, label):
    """No temporary file next to any of the files, but for the leftovers that
    must still be there (names relative to folder)."""
    for d in sorted({os.path.dirname(n) for n in files}):
        if not os.path.isdir(os.path.join(folder, d)):
            continue
        left = [n for n in (os.path.join(d, t) for t in temps(os.path.join(folder, d))) if n not in leftovers]
        if left:
            row.tmpleft += 1
            row.note("%s: temporary file left: %s" % (label, ", ".join(left)))
    missing = [n for n in leftovers if not os.path.lexists(os.path.join(folder, n))]
    if missing:
        row.wrong += 1
        row.note("%s: expected the leftover %s, found %s" % (label, ", ".join(missing), temps(folder)))


# ---- trace of a normal run ---------------------------------------------------------
CALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")


class Call:
    def __init__(self, name, args, ret):
        self.name = name
        self.args = args
        self.ret = ret
        self.path = None  # first string argument
        m = re.search(r'"([^"]*)"', args)
        if m:
            self.path = m.group(1)
        m = re.match(r"(\d+)<([^>]*)>", args)
        self.fd = int(m.group(1)) if m else None
        self.tmp_fd = False  # set for calls on a temporary file's descriptor
        self.load = False  # set for calls while the inputs are read


def trace_run(runner, folder, pair, backup):
    """The file calls of a normal run, in order."""
    setup(folder, pair, backup)
    rc, msg, trace = runner.run(folder, strace=[])
    if rc != 0 or msg != MSG_OK + "\n":
        raise SystemExit("figures: a normal run failed (%s, %r)" % (rc, msg))
    calls = []
    tmp_fds = set()
    loading = True  # until the first file is opened for writing
    for line in trace.splitlines():
        m = CALL.match(line)
        if not m:
            continue
        c = Call(m.group(1), m.group(2), m.group(3))
        if c.name == "openat" and c.path and (c.path == BAK or c.path.endswith(TMP)):
            loading = False
        c.load = loading
        if c.name == "openat" and c.path and c.path.endswith(TMP) and c.ret.isdigit():
            tmp_fds.add(int(c.ret))
        if c.fd in tmp_fds:
            c.tmp_fd = True
            if c.name == "close":
                tmp_fds.discard(c.fd)
        calls.append(c)
    renames = {}
    for i, c in enumerate(calls):
        if c.name == "rename":
            target = re.findall(r'"([^"]*)"', c.args)[1]
            renames[target] = i
    if BAK not in renames or DAT not in renames:
        raise SystemExit("figures: the trace shows no renames")
    return calls, renames


def state_before(index, renames, backup):
    """kqz.dat and kqz.dat.old when the run stops before call `index`."""
    if index <= renames[BAK]:
        return "old", ("prev" if backup else "absent")
    if index <= renames[DAT]:
        return "old", "backup"
    return "new", "backup"


def effect(c, err):
    """What a failure of this call with err must end in: a message, or None
    if the run rightly goes on (closing a file that was only read; a folder
    it may not list is flushed another way)."""
    if c.name == "openat":
        if c.path == ".":  # flushing the folder after the rename
            return None if err == "EACCES" else MSG_WRITE
        if c.path in (DAT, UPD) and c.load:
            return MSG_LOAD
        return msg_create(c.path[:-len(TMP)] if c.path.endswith(TMP) else c.path)
    if c.name in ("write", "fsync", "fdatasync"):
        return MSG_WRITE
    if c.name == "close":
        return MSG_WRITE if c.tmp_fd else None
    if c.name == "rename":
        return msg_create(re.findall(r'"([^"]*)"', c.args)[1])
    raise ValueError(c.name)


def occurrences(calls, name):
    return [i for i, c in enumerate(calls) if c.name == name]


# ---- run and check ---------------------------------------------------------------------
def after_break(pair, files):
    """The files a normal run gives after a broken one that left these versions."""
    if files[DAT] == "new":
        if pair.again == pair.new:
            return {DAT: "new", BAK: files.get(BAK)}  # nothing to change: nothing written
        return {DAT: "again", BAK: "new"}
    return {DAT: "new", BAK: "backup"}


def run_and_check(row, runner, folder, pair, expect_msg, expect_files, label, inject=(), user=None,
                  leftovers=(), check=None, follow_up=False, count=True, run_args=None):
    """Runs the program once in folder and counts on row what went wrong.

    expect_msg: the message (a tuple: any of them); not looked at after a kill.
    expect_files: {path: version}, or a function of the message giving it;
      kqz.upd must always stay as it is (None: a path not looked at here).
    inject: strace inject specs ("CALL:signal=SIGKILL:when=N" kills the run,
      "CALL:error=E:when=N" must really have been injected).
    leftovers: temporary files that must still be there; None after a kill,
      where anything may be left for the next run to take over.
    check(row, label): what else the case must show, before the temporary
      files are looked at.
    follow_up: True, or a function that ends the break first (room again, a
      lock let go); then a normal run must finish the job.
    run_args: more for the runner's run() (env, encoding, limit, timeout).
    Returns (exit status, message)."""
    killed = any(":signal=SIGKILL" in s for s in inject)
    strace = [a for s in inject for a in ("-e", "inject=" + s)] if inject else None
    rc, msg, trace = runner.run(folder, user=user, strace=strace, **(run_args or {}))
    if count:
        row.cases += 1
    if killed:
        if rc != -signal.SIGKILL:
            row.wrong += 1
            row.note("%s: not killed (exit %s)" % (label, rc))
            return rc, msg
    elif inject and "(INJECTED)" not in trace:
        row.wrong += 1
        row.note("%s: the error was never injected" % label)
        return rc, msg
    else:
        if rc != 0:
            row.wrong += 1
            row.note("%s: exit %s" % (label, rc))
        check_msg(row, msg, expect_msg, label)
    files = dict(expect_files(msg) if callable(expect_files) else expect_files)
    files.setdefault(UPD, "upd")
    check_files(row, folder, pair, {n: v for n, v in files.items() if v is not None}, label)
    if check is not None:
        check(row, label)
    if leftovers is not None:
        check_temps(row, folder, files, leftovers, label)
    if follow_up:
        if callable(follow_up):
            follow_up()
        run_and_check(row, runner, folder, pair, MSG_OK, after_break(pair, files), label + " then normal run",
                      count=False)
    return rc, msg


# ---- sections -------------------------------------------------------------------------
def section_kill(table, runner, work, pair):
    folder = os.path.join(work, "kill")
    rows = {}
    for backup in (False, True):
        calls, renames = trace_run(runner, folder, pair, backup)
        names = []
        for c in calls:
            if c.name not in names:
                names.append(c.name)
        for name in names:
            occ = occurrences(calls, name)
            key = name
            if key not in rows:
                rows[key] = table.row("SIGKILL at a call", "")
                rows[key].counts = []
            row = rows[key]
            row.counts.append(len(occ))
            for n, index in enumerate(occ, 1):
                label = "%s #%d%s" % (name, n, " (with backup)" if backup else "")
                setup(folder, pair, backup)
                dat, bak = state_before(index, renames, backup)
                run_and_check(row, runner, folder, pair, None, {DAT: dat, BAK: bak}, label,
                              inject=["%s:signal=SIGKILL:when=%d" % (name, n)], leftovers=None, follow_up=True)
    for name, row in rows.items():
        row.name = "kill at %s (N=1..%s)" % (name, "/".join(str(c) for c in row.counts))

    # Killed while cleaning up after a write error: the leftover is taken over.
    row = table.row("SIGKILL at a call", "kill at unlink after a write error")
    for backup in (False, True):
        for n, which in ((1, BAK), (2, DAT)):
            label = "unlink after write #%d" % n
            setup(folder, pair, backup)
            dat, bak = ("old", "prev" if backup else "absent") if which == BAK else ("old", "backup")
            run_and_check(row, runner, folder, pair, None, {DAT: dat, BAK: bak}, label,
                          inject=["write:error=ENOSPC:when=%d" % n, "unlink:signal=SIGKILL:when=1"],
                          leftovers=[which + TMP], follow_up=True)

    # What a killed run leaves: temporary files, half written, longer than
    # the new content, one without any write bit. The next run takes them over.
    row = table.row("SIGKILL at a call", "leftover temporary files taken over")
    for backup in (False, True):
        for mode in (0o644, 0o444):
            label = "leftovers %o%s" % (mode, " (with backup)" if backup else "")
            setup(folder, pair, backup)
            for n in (DAT, BAK):
                write(os.path.join(folder, n + TMP), pair.new[: len(pair.new) // 2] + b"\0" * len(pair.new), mode)
            run_and_check(row, runner, folder, pair, MSG_OK, after_break(pair, {DAT: "old"}), label)


ERRORS = [("write", ["ENOSPC", "EIO"]), ("fsync", ["ENOSPC", "EIO"]), ("close", ["ENOSPC", "EIO"]),
          ("openat", ["EACCES", "EROFS"]), ("rename", ["EXDEV", "EBUSY"])]


def section_errors(table, runner, work, pair):
    folder = os.path.join(work, "errors")
    traces = {b: trace_run(runner, folder, pair, b) for b in (False, True)}
    for name, errs in ERRORS:
        for err in errs:
            for lasting in (False, True):
                counts = []
                row = table.row("injected error", "")
                for backup in (False, True):
                    calls, renames = traces[backup]
                    occ = occurrences(calls, name)
                    counts.append(len(occ))
                    for n in range(1, len(occ) + 1):
                        label = "%s=%s when=%d%s%s" % (name, err, n, "+" if lasting else "",
                                                       " (with backup)" if backup else "")
                        # The first failure that is not shrugged off decides.
                        want, at = MSG_OK, None
                        for index in (occ[n - 1:] if lasting else [occ[n - 1]]):
                            e = effect(calls[index], err)
                            if e is not None:
                                want, at = e, index
                                break
                        dat, bak = ("new", "backup") if at is None else state_before(at, renames, backup)
                        setup(folder, pair, backup)
                        run_and_check(row, runner, folder, pair, want, {DAT: dat, BAK: bak}, label,
                                      inject=["%s:error=%s:when=%d%s" % (name, err, n, "+" if lasting else "")],
                                      follow_up=True)
                row.name = "%s %s %s (N=1..%s)" % (name, err, "lasting" if lasting else "once",
                                                   "/".join(str(c) for c in counts))


def mount_tmpfs(path, size):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def remount(path, opts):
    subprocess.run(["mount", "-o", "remount," + opts, path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def used_bytes(path):
    s = os.statvfs(path)
    return (s.f_blocks - s.f_bfree) * s.f_frsize


def section_diskfull(table, runner, work, pair):
    mnt = os.path.join(work, "tmpfs")
    os.makedirs(mnt)
    if os.geteuid() != 0 or not mount_tmpfs(mnt, 64 << 20):
        table.skipped.append("disk full: cannot mount a tmpfs here (needs root and mount rights)")
        return
    page = 4096
    try:
        need = -(-len(pair.old) // page) + -(-len(pair.new) // page)
        for backup in (False, True):
            row = table.row("disk full (tmpfs)", "")
            sizes = []
            outcomes = []

            def expect(msg):
                # Whole files only, and the backup is made before the data file changes.
                if msg == MSG_OK + "\n":
                    return {DAT: "new", BAK: "backup"}
                if state(os.path.join(mnt, BAK), pair.versions()) == "backup":
                    return {DAT: "old", BAK: "backup"}
                return {DAT: "old", BAK: "prev" if backup else "absent"}

            for free in range(0, (need + 2) * page, page):
                remount(mnt, "size=%d" % (64 << 20))
                setup(mnt, pair, backup)
                used = used_bytes(mnt)
                remount(mnt, "size=%d" % (used + free))
                sizes.append(used + free)
                label = "tmpfs %d KiB, %d KiB free%s" % ((used + free) // 1024, free // 1024,
                                                         " (with backup)" if backup else "")
                # Room again for the next run, which finishes the job.
                _, msg = run_and_check(row, runner, mnt, pair, (MSG_OK, MSG_WRITE), expect, label,
                                       follow_up=lambda: remount(mnt, "size=%d" % (64 << 20)))
                outcomes.append(msg == MSG_OK + "\n")
            if outcomes[0] or not outcomes[-1] or outcomes != sorted(outcomes):
                row.wrong += 1
                row.note("success should start at one size and hold above it: %s" % outcomes)
            first_ok = outcomes.index(True) if True in outcomes else -1
            row.name = "%s: %d..%d KiB in 4 KiB steps (ok from %d KiB)" % (
                "with backup" if backup else "first run", sizes[0] // 1024, sizes[-1] // 1024,
                sizes[first_ok] // 1024 if first_ok >= 0 else -1)
    finally:
        subprocess.run(["umount", mnt], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


PLANTER = 4242  # another user, who plants links; no passwd entry
VICTIM = b"lines of the victim's own file\n"
ACL = ["user::rw-", "user:%d:rw-" % PLANTER, "group::---", "mask::rw-", "other::---"]


def acl_of(path):
    p = subprocess.run(["getfacl", "-cnp", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return [l for l in p.stdout.splitlines() if l.strip()]


def attribute_of(path, name):
    p = subprocess.run(["getfattr", "--only-values", "-n", name, path], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return p.stdout if p.returncode == 0 else None


# Permission cases: setup(folder) then, per user, (message, {file: version});
# a user missing (and no None) does not run the case. Extra: "check"
# (folder -> problems), "sysctl" (fs.protected_symlinks for the run),
# "run_as" and "env" (instead of the section's user and environment),
# "umask", "nofile", "tools" (needed on PATH).
def perm_cases(can_immutable, can_mount):
    def chmod(name, mode):
        return lambda f: os.chmod(os.path.join(f, name), mode)

    def immutable(name):
        return lambda f: subprocess.run(["chattr", "+i", os.path.join(f, name)], check=True)

    def folder_ro(f):
        os.chmod(f, 0o555)

    def bak_dir(f):
        os.unlink(os.path.join(f, BAK))
        os.mkdir(os.path.join(f, BAK))

    def symlink(f):
        os.mkdir(os.path.join(f, "real"))
        os.rename(os.path.join(f, DAT), os.path.join(f, "real", "data.txt"))
        os.symlink("real/data.txt", os.path.join(f, DAT))
        os.chown(os.path.join(f, "real"), *owner_of(f))

    def hardlink(f):
        os.link(os.path.join(f, DAT), os.path.join(f, "kqz.dat.link"))

    def foreign(f):
        other = 0 if os.stat(f).st_uid == NOBODY else NOBODY
        for n in (DAT, UPD, BAK):
            os.chown(os.path.join(f, n), other, other)
            os.chmod(os.path.join(f, n), 0o644)  # readable by all, writable by the owner

    # Another user plants a link in the folder, made sticky and open to all
    # (as /tmp is), to a file of the user's own, or to none yet.
    def planted(name, target="victim/target.txt"):
        dangling = not target.endswith("target.txt")
        saved = {}

        def prepare(f):
            victim = os.path.join(f, "victim")
            os.mkdir(victim)
            os.chown(victim, *owner_of(f))
            if not dangling:
                saved["data"] = read(os.path.join(f, DAT)) if name == DAT else VICTIM
                write(os.path.join(f, target), saved["data"], 0o600)
                os.chown(os.path.join(f, target), *owner_of(f))
            os.unlink(os.path.join(f, name))
            os.symlink(target, os.path.join(f, name))
            os.lchown(os.path.join(f, name), PLANTER, PLANTER)
            os.chmod(f, 0o1777)

        def check(f):
            problems = []
            link, path = os.path.join(f, name), os.path.join(f, target)
            if not os.path.islink(link) or os.readlink(link) != target:
                problems.append("%s is no longer the planted link" % name)
            if dangling and os.path.lexists(path):
                problems.append("the link's target %s was created" % target)
            if not dangling and (not os.path.isfile(path) or read(path) != saved["data"]):
                problems.append("the link's target %s was written" % target)
            if temps(os.path.join(f, "victim")):
                problems.append("temporary file beside the link's target")
            return problems
        return prepare, check

    def no_backup(mode):
        def prepare(f):
            os.unlink(os.path.join(f, BAK))
            os.chmod(os.path.join(f, DAT), mode)

        def check(f):
            dat, bak = os.stat(os.path.join(f, DAT)), os.stat(os.path.join(f, BAK))
            if stat.S_IMODE(bak.st_mode) != mode or (bak.st_uid, bak.st_gid) != (dat.st_uid, dat.st_gid):
                return ["new kqz.dat.old has mode %o owner %d:%d" % (stat.S_IMODE(bak.st_mode), bak.st_uid,
                                                                      bak.st_gid)]
            return []
        return prepare, check

    def acl(f):
        os.unlink(os.path.join(f, BAK))
        subprocess.run(["setfacl", "-m", "u:%d:rw,g::---,m::rw-" % PLANTER, os.path.join(f, DAT)], check=True)
        subprocess.run(["setfattr", "-n", "user.note", "-v", "hello", os.path.join(f, DAT)], check=True)

    def acl_kept(f):
        problems = []
        for n in (DAT, BAK):
            got = acl_of(os.path.join(f, n))
            if got != ACL:
                problems.append("%s has the access list %s" % (n, ",".join(got)))
        if attribute_of(os.path.join(f, DAT), "user.note") != b"hello":
            problems.append("kqz.dat lost its user.note")
        if attribute_of(os.path.join(f, BAK), "user.note") is not None:
            problems.append("kqz.dat.old took kqz.dat's user.note")
        return problems

    def folder_unlisted(f):
        os.chmod(f, 0o300)

    def no_passwd(f):
        for n in [f] + [os.path.join(f, n) for n in os.listdir(f)]:
            os.chown(n, PLANTER, PLANTER)

    ok, both = MSG_OK, None
    cases = [
        # name, setup, {user: (message, expected files)} with None = same for both
        ("normal (kqz.dat 0640, kqz.dat.old 0600)", lambda f: None,
         {both: (ok, {DAT: "new", BAK: "backup"})}),
        ("kqz.dat 0444", chmod(DAT, 0o444), {both: (msg_create(DAT), {DAT: "old", BAK: "backup"})}),
        ("kqz.dat.old 0444", chmod(BAK, 0o444), {both: (msg_create(BAK), {DAT: "old", BAK: "prev"})}),
        ("kqz.dat 0000", chmod(DAT, 0o000),
         {0: (msg_create(DAT), {DAT: "old", BAK: "backup"}), NOBODY: (MSG_LOAD, {DAT: "old", BAK: "prev"})}),
        ("kqz.upd 0000", chmod(UPD, 0o000),
         {0: (ok, {DAT: "new", BAK: "backup"}), NOBODY: (MSG_LOAD, {DAT: "old", BAK: "prev"})}),
        ("kqz.upd 0444", chmod(UPD, 0o444), {both: (ok, {DAT: "new", BAK: "backup"})}),
        ("folder 0555", folder_ro,
         {0: (ok, {DAT: "new", BAK: "backup"}), NOBODY: (msg_create(BAK), {DAT: "old", BAK: "prev"})}),
        ("kqz.dat.old is a folder", bak_dir, {both: (msg_create(BAK), {DAT: "old", BAK: "dir"})}),
        ("kqz.dat symlink to real/data.txt", symlink,
         {both: (ok, {DAT: "new", "real/data.txt": "new", BAK: "backup"})}),
        ("kqz.dat with a second hard link", hardlink,
         {both: (ok, {DAT: "new", "kqz.dat.link": "old", BAK: "backup"})}),
        ("files owned by another user", foreign,
         {0: (ok, {DAT: "new", BAK: "backup"}), NOBODY: (msg_create(BAK), {DAT: "old", BAK: "prev"})}),
    ]
    if can_immutable:
        cases += [
            ("kqz.dat immutable (chattr +i)", immutable(DAT), {both: (msg_create(DAT), {DAT: "old", BAK: "backup"})}),
            ("kqz.dat.old immutable (chattr +i)", immutable(BAK),
             {both: (msg_create(BAK), {DAT: "old", BAK: "prev"})}),
        ]
    if can_mount:
        cases += [("folder on a read-only mount", "ro-mount",
                   {both: (msg_create(BAK), {DAT: "old", BAK: "prev"})})]
    cases = [c + ({},) for c in cases]
    for value in (1, 0):
        prepare, check = planted(BAK)
        cases.append(("kqz.dat.old a link planted by another user (folder 1777, fs.protected_symlinks=%d)" % value,
                      prepare, {both: (msg_create(BAK), {DAT: "old", BAK: None})},
                      {"check": check, "sysctl": value}))
        prepare, check = planted(DAT)
        cases.append(("kqz.dat a link planted by another user (folder 1777, fs.protected_symlinks=%d)" % value,
                      prepare, {both: (MSG_LOAD, {DAT: None, BAK: "prev"})}, {"check": check, "sysctl": value}))
    prepare, check = planted(BAK, "victim/none.txt")
    cases.append(("kqz.dat.old a dangling link planted by another user (folder 1777)", prepare,
                  {both: (msg_create(BAK), {DAT: "old", BAK: None})}, {"check": check}))
    prepare, check = no_backup(0o600)
    cases.append(("kqz.dat 0600, no backup yet (umask 022): new kqz.dat.old 0600, kqz.dat's owner", prepare,
                  {both: (ok, {DAT: "new", BAK: "backup"})}, {"check": check, "umask": 0o022}))
    cases.append(("kqz.dat with an access list (u:%d:rw, g::---) and user.note, no backup yet: both kept, "
                  "the new backup takes the list" % PLANTER, acl,
                  {both: (ok, {DAT: "new", BAK: "backup"})},
                  {"check": acl_kept, "tools": ["setfacl", "getfacl", "setfattr", "getfattr"]}))
    cases.append(("folder 0300 (may write, not list)", folder_unlisted, {both: (ok, {DAT: "new", BAK: "backup"})}, {}))
    cases.append(("uid %d with no passwd entry, no HOME: stderr only the box text" % PLANTER, no_passwd,
                  {NOBODY: (ok, {DAT: "new", BAK: "backup"})}, {"run_as": PLANTER, "env": {"LC_ALL": "C.UTF-8"}}))
    cases.append(("ulimit -n 4, no HOME (GLib keeps the last descriptor): stderr only the box text", lambda f: None,
                  {both: (MSG_LOAD, {DAT: "old", BAK: "prev"})}, {"nofile": 4, "env": {"LC_ALL": "C.UTF-8"}}))
    return cases


def owner_of(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid


def probe_immutable(work):
    p = os.path.join(work, "immutable-probe")
    write(p, b"x")
    ok = subprocess.run(["chattr", "+i", p], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if ok:
        subprocess.run(["chattr", "-i", p], check=True)
    os.unlink(p)
    return ok


def modes(folder, names):
    out = {}
    for n in names:
        p = os.path.join(folder, n)
        if os.path.isfile(p) and not os.path.islink(p):
            st = os.stat(p)
            out[n] = (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid)
    return out


SYSCTL = "/proc/sys/fs/protected_symlinks"


def protected_symlinks(value=None):
    """Sets fs.protected_symlinks (if value is given); returns what it was,
    or None if it cannot be read or set."""
    try:
        with open(SYSCTL) as f:
            was = int(f.read())
        with open(SYSCTL, "w") as f:
            f.write("%d\n" % (was if value is None else value))
        return was
    except (OSError, ValueError):
        return None


def section_permissions(table, runner, work, pair):
    can_sysctl = protected_symlinks() is not None
    if not can_sysctl:
        table.skipped.append("fs.protected_symlinks cases: cannot set %s here" % SYSCTL)
    if os.geteuid() != 0:
        table.skipped.append("permissions: needs root to also run as user 65534")
        users = []
    else:
        users = [0, NOBODY]
    can_immutable = os.geteuid() == 0 and probe_immutable(work)
    if not can_immutable:
        table.skipped.append("chattr +i: not supported by the filesystem of %s" % work)
    mnt = os.path.join(work, "perm-mnt")
    os.makedirs(mnt)
    can_mount = os.geteuid() == 0 and mount_tmpfs(mnt, 16 << 20)
    if can_mount:
        subprocess.run(["umount", mnt], check=True)
    else:
        table.skipped.append("read-only mount: cannot mount a tmpfs here")
    try:
        import pwd
        pwd.getpwuid(PLANTER)
        table.skipped.append("uid %d has a passwd entry here: no case without one" % PLANTER)
        no_entry = False
    except KeyError:
        no_entry = True
    noted = set()
    for user in users:
        for name, prepare, expect, extra in perm_cases(can_immutable, can_mount):
            if user not in expect and None not in expect:
                continue
            why = None
            if "sysctl" in extra and not can_sysctl:
                why = "cannot set fs.protected_symlinks"
            missing = [t for t in extra.get("tools", []) if not shutil.which(t)]
            if missing:
                why = "no %s (packages acl, attr)" % ", ".join(missing)
            if "run_as" in extra and not no_entry:
                why = "uid %d has a passwd entry" % PLANTER
            if why:
                if name not in noted:
                    table.skipped.append("permissions: %s: %s" % (name, why))
                    noted.add(name)
                continue
            want_msg, want_files = expect.get(user, expect.get(None))
            row = table.row("permissions as %s" % ("root" if user == 0 else "uid 65534"), name)
            label = "%s as %d" % (name, user)
            folder = os.path.join(work, "perm")
            runs_as = extra.get("run_as", user)
            if prepare == "ro-mount":
                mount_tmpfs(mnt, 16 << 20)
                folder = mnt
            sysctl_was = None
            umask_was = None
            try:
                setup(folder, pair, True, owner=user)
                if prepare == "ro-mount":
                    remount(mnt, "ro")
                else:
                    prepare(folder)
                before = modes(folder, [DAT, BAK, "real/data.txt"])

                def targets_kept(row, label):
                    if name.startswith("kqz.dat symlink") and not os.path.islink(os.path.join(folder, DAT)):
                        row.wrong += 1
                        row.note("%s: kqz.dat is no longer a link" % label)
                    if name.startswith("kqz.dat with a second hard link") and os.stat(
                            os.path.join(folder, "kqz.dat.link")).st_nlink != 1:
                        row.wrong += 1
                        row.note("%s: the other link still shares the new file" % label)
                    # Replaced files keep their permission bits and owner.
                    after = modes(folder, [DAT, BAK, "real/data.txt"])
                    for n, m in before.items():
                        if n in after and after[n] != m:
                            row.wrong += 1
                            row.note("%s: %s mode/owner %s became %s" % (label, n, m, after[n]))
                    if "check" in extra:
                        os.chmod(folder, 0o755)  # root looks at what it holds
                        for problem in extra["check"](folder):
                            row.wrong += 1
                            row.note("%s: %s" % (label, problem))

                run_args = {}
                if "env" in extra:
                    run_args["env"] = dict(extra["env"], PATH=runner.env["PATH"])
                if "nofile" in extra:
                    run_args["nofile"] = extra["nofile"]
                if "sysctl" in extra:
                    sysctl_was = protected_symlinks(extra["sysctl"])
                if "umask" in extra:
                    umask_was = os.umask(extra["umask"])
                run_and_check(row, runner, folder, pair, want_msg, want_files, label, user=runs_as or None,
                              check=targets_kept, run_args=run_args)
            finally:
                if sysctl_was is not None:
                    protected_symlinks(sysctl_was)
                if umask_was is not None:
                    os.umask(umask_was)
                if prepare == "ro-mount":
                    subprocess.run(["umount", mnt], check=True)
                else:
                    os.chmod(folder, 0o755)


LOCK_CASES = [
    # file, flock mode, message, expected files
    (DAT, "-s", msg_create(DAT), {DAT: "old", BAK: "backup"}),
    (DAT, "-x", MSG_LOAD, {DAT: "old", BAK: "prev"}),
    (UPD, "-s", MSG_OK, {DAT: "new", BAK: "backup"}),
    (UPD, "-x", MSG_LOAD, {DAT: "old", BAK: "prev"}),
    (BAK, "-s", msg_create(BAK), {DAT: "old", BAK: "prev"}),
    (BAK, "-x", msg_create(BAK), {DAT: "old", BAK: "prev"}),
    (DAT + TMP, "-x", msg_create(DAT), {DAT: "old", BAK: "backup"}),
]

OTHER_RUN = b"half written by another run"


def section_locks(table, runner, work, pair):
    folder = os.path.join(work, "locks")
    for name, mode, want_msg, want_files in LOCK_CASES:
        kind = "shared" if mode == "-s" else "exclusive"
        other = name.endswith(TMP)  # another run's temporary file
        what = "another run's temporary file" if other else name
        row = table.row("locks (flock by another process)", "%s lock on %s" % (kind, what))
        setup(folder, pair, True)
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            write(path, OTHER_RUN)
        holder = subprocess.Popen(["flock", "-o", mode, path, "sleep", "60"], start_new_session=True)

        def let_go():
            if holder.returncode is None:
                os.killpg(holder.pid, signal.SIGKILL)
                holder.wait()
            if other and os.path.lexists(path):
                os.unlink(path)

        def untouched(row, label):
            if not os.path.isfile(path) or read(path) != OTHER_RUN:
                row.lost += 1
                row.note("the other run's temporary file was touched")

        try:
            for _ in range(200):  # until the lock is held
                if subprocess.run(["flock", "-n", "-x", path, "true"]).returncode != 0:
                    break
                time.sleep(0.01)
            run_and_check(row, runner, folder, pair, want_msg, want_files, name + " " + mode,
                          leftovers=[name] if other else (), check=untouched if other else None,
                          follow_up=let_go)
        finally:
            let_go()


# ---- odd inputs, memory limits, the locale's charset --------------------------------
ODD_INPUTS = ["FIFO", "link to /dev/zero", "link to /dev/urandom", "socket", "folder"]


def make_odd(path, kind):
    """Puts something at path that is no regular file; returns what must be
    kept open meanwhile (a listening socket)."""
    if kind == "FIFO":
        os.mkfifo(path)
    elif kind.startswith("link to "):
        os.symlink(kind[len("link to "):], path)
    elif kind == "folder":
        os.mkdir(path)
    elif kind == "socket":
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(path)
        sock.listen(1)
        return sock
    return None


def odd_input_cases(table, runner, folder, pair, title, kinds):
    """Each kind as kqz.upd and as kqz.dat: the load message, at once, and
    nothing written (a FIFO used to hang the run, a device to be read until
    memory ran out)."""
    row = table.row(title, "not a regular file as kqz.upd / kqz.dat: " + ", ".join(kinds))
    for name in (UPD, DAT):
        for kind in kinds:
            setup(folder, pair, True)
            path = os.path.join(folder, name)
            os.unlink(path)
            keep = make_odd(path, kind)
            try:
                run_and_check(row, runner, folder, pair, MSG_LOAD, {DAT: "old", BAK: "prev", name: None},
                              "%s as %s" % (kind, name), run_args={"timeout": 30})
            finally:
                if keep is not None:
                    keep.close()


def hard_link_cases(table, runner, folder, pair, title):
    """A hard link to kqz.upd at a temporary name is removed, not written
    through: kqz.upd keeps its content."""
    row = table.row(title, "hard link to kqz.upd at the temporary names")
    for name in (DAT, BAK):
        setup(folder, pair, True)
        os.link(os.path.join(folder, UPD), os.path.join(folder, name + TMP))
        run_and_check(row, runner, folder, pair, MSG_OK, {DAT: "new", BAK: "backup"}, "link at " + name + TMP)


def charset_cases(table, runner, folder, pair, title, cases):
    """The message on stderr in the locale's charset and nothing else."""
    row = table.row(title, "message in the locale's charset: " + ", ".join(c[0] for c in cases))
    for lang, encoding in cases:
        setup(folder, pair, True)
        os.unlink(os.path.join(folder, UPD))
        env = dict(runner.env)
        env.pop("LC_ALL", None)
        env["LANG"] = lang
        run_and_check(row, runner, folder, pair, MSG_LOAD, {DAT: "old", BAK: "prev", UPD: "absent"}, lang,
                      run_args={"env": env, "encoding": encoding})


OOM_KEY_MB = 16


def memory_cases(table, runner, folder, pair):
    """A key of OOM_KEY_MB MiB in both files under address-space limits that
    grow in steps from what the program needs on tiny files: out of memory
    while reading gives the load message and changes nothing, later the stop
    box "Zu wenig Arbeitsspeicher." with each file old or new."""
    row = table.row("odd inputs and limits", "out of memory: %d MiB key, limit growing in steps" % OOM_KEY_MB)
    key = "Schl\u00fcssel" * (OOM_KEY_MB * 2 ** 20 // 10)
    big = Pair.of([key.upper() + ",alt,x"], [key + ",neu,Beschreibung"])
    step = 2 ** 20
    # The least limit that runs the program on the small pair.
    base = 64 * step
    while True:
        setup(folder, pair, True)
        rc, msg, _ = runner.run(folder, limit=base)
        if rc == 0 and msg == MSG_OK + "\n":
            break
        base += 4 * step
        if base > 4096 * step:
            row.wrong += 1
            row.note("the program does not run under any limit up to 4 GiB")
            return
    seen = {}
    limit = base
    while True:
        setup(folder, big, True)
        label = "limit %d MiB" % (limit // step)

        def expect(msg):
            if msg == MSG_LOAD + "\n":
                seen["load message"] = seen.get("load message", 0) + 1
                return {DAT: "old", BAK: "prev"}
            if msg == MSG_OK + "\n":
                seen["updated"] = seen.get("updated", 0) + 1
                return {DAT: "new", BAK: "backup"}
            seen["out of memory"] = seen.get("out of memory", 0) + 1
            dat = state(os.path.join(folder, DAT), big.versions())
            return {DAT: dat if dat in ("old", "new") else "old", BAK: "backup" if dat == "new" else
                    state(os.path.join(folder, BAK), big.versions())}

        rc, msg = run_and_check(row, runner, folder, big, (MSG_LOAD, MSG_OK, MSG_OOM), expect, label,
                                run_args={"limit": limit})
        if msg == MSG_OK + "\n" or rc != 0:
            break
        limit += (OOM_KEY_MB // 2) * step
    for outcome in ("load message", "out of memory", "updated"):
        if not seen.get(outcome):
            row.wrong += 1
            row.note("no limit gave the %s (%s)" % (outcome, seen))
    row.name += " (%s)" % ", ".join("%s %d" % kv for kv in seen.items())


HUGE_KEY_MB = int(os.environ.get("KQE_FIGURES_HUGE_KEY_MB", "64"))


def huge_key_cases(table, runner, folder):
    """A key of HUGE_KEY_MB MiB outside Latin-1 in both files, in other
    letter case, beside a key that must not match: the value is kept, in a
    locale with case and in one that shifts spaces out (Thai)."""
    cases = [("de_DE.UTF-8", "\u0416\u0438\u043b\u044c\u0451 ", str.upper),  # Cyrillic
             ("th_TH.UTF-8", "\u0e40\u0e01\u0e21 abc ", str.upper)]  # Thai prevowel contraction, spaces
    row = table.row("odd inputs and limits",
                    "%d MiB key outside Latin-1 in other case (%s)" % (HUGE_KEY_MB, ", ".join(c[0] for c in cases)))
    for lang, unit, other in cases:
        key = unit * (HUGE_KEY_MB * 2 ** 20 // len(unit.encode()))
        big = Pair.of([other(key) + ",alt,x", "Nam,n1"], [key + ",neu,Beschreibung", "name,u,t"])
        setup(folder, big, False)
        env = {"PATH": runner.env["PATH"], "HOME": runner.env["HOME"], "LANG": lang}
        started = time.monotonic()
        run_and_check(row, runner, folder, big, MSG_OK, {DAT: "new", BAK: "backup"}, lang,
                      run_args={"env": env, "timeout": 600})
        row.name += " %s %.0f s" % (lang, time.monotonic() - started)


def section_inputs(table, runner, work, pair):
    folder = os.path.join(work, "inputs")
    title = "odd inputs and limits"
    odd_input_cases(table, runner, folder, pair, title, ODD_INPUTS)
    hard_link_cases(table, runner, folder, pair, title)
    charset_cases(table, runner, folder, pair, title,
                  [("de_DE.ISO-8859-1", "latin-1"), ("de_DE.UTF-8", "utf-8"), ("xx_YY.UTF-8", "utf-8")])
    memory_cases(table, runner, folder, pair)
    huge_key_cases(table, runner, folder)


WINE_CASES = [
    # file, others may read it, hold for ms (-1: until told), message, expected files
    (DAT, False, -1, MSG_LOAD, {DAT: "old", BAK: "prev"}),
    (UPD, False, -1, MSG_LOAD, {DAT: "old", BAK: "prev"}),
    (BAK, False, -1, msg_create(BAK), {DAT: "old", BAK: "prev"}),
    (BAK, False, 200, MSG_OK, {DAT: "new", BAK: "backup"}),
    # A virus scanner or sync client: kqz.dat can be read, not replaced.
    (DAT, True, 3000, MSG_OK, {DAT: "new", BAK: "backup"}),
    (DAT, True, -1, msg_create(DAT), {DAT: "old", BAK: "backup"}),
]
# How long a replace waits for a held file, about; the run around it may
# take a few seconds more under Wine.
WINE_PATIENCE_S = 10
WINE_GIVE_UP_S = 15


def section_wine(table, work, pair, build, bits):
    title = "Wine (win%d)" % bits
    runner = WineRunner(build, bits)
    if not (os.path.exists(runner.exe) and os.path.exists(runner.holder)):
        table.skipped.append("%s: no ravarirada.exe / tests/kqe_hold_file.exe in %s%s" % (
            title, runner.build, " (the holder needs -DKQE_TESTS=ON)" if bits == 32 else ""))
        return
    folder = os.path.join(work, "wine%d" % bits)
    os.makedirs(folder)
    if bits == 32:
        # Not every kernel runs 32-bit code; the 64-bit Wine must always work.
        why = runner.cannot_start(folder)
        if why:
            table.skipped.append("%s: 32-bit Wine cannot start here (%s)" % (title, why))
            return
    for name, share_read, hold_ms, want_msg, want_files in WINE_CASES:
        what = "held until the end" if hold_ms < 0 else "let go after %d ms" % hold_ms
        row = table.row("%s: another process holds the file (%s)" % (
            title, "read sharing only" if share_read else "share mode 0"), "%s %s" % (name, what))
        setup(folder, pair, True)
        for n in (UPD, DAT, BAK):
            os.chmod(os.path.join(folder, n), 0o644)
        h = runner.hold(folder, (["--share-read"] if share_read else []) + [name] +
                        ([str(hold_ms), name + TMP] if hold_ms >= 0 else []))

        def retried(row, label):
            # The holder let go while our temporary file still waited: the
            # replace was retried, not merely started late.
            said = h.stdout.readline().decode().strip()
            if said != "let go, trigger still there":
                row.wrong += 1
                row.note("%s: holder said %r" % (label, said))

        try:
            ready = h.stdout.readline().decode().strip()
            if ready != "ready":
                row.wrong += 1
                row.note("%s: the holder did not start (%r)" % (name, ready))
                continue
            started = time.monotonic()
            run_and_check(row, runner, folder, pair, want_msg, want_files, name,
                          check=retried if hold_ms >= 0 else None)
            took = time.monotonic() - started
            # Held until the end, a replace gives up after waiting its while.
            if want_msg == msg_create(name) and not WINE_PATIENCE_S - 1 <= took <= WINE_GIVE_UP_S:
                row.wrong += 1
                row.note("%s: the create error came after %.1f s" % (name, took))
        finally:
            try:
                h.stdin.close()
                h.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(h.pid, signal.SIGKILL)
                h.wait()

    odd_input_cases(table, runner, folder, pair, title + ": odd inputs", ["FIFO", "link to /dev/zero", "folder"])
    hard_link_cases(table, runner, folder, pair, title + ": odd inputs")
    charset_cases(table, runner, folder, pair, title + ": odd inputs",
                  [("de_DE.ISO-8859-1", "cp1252"), ("xx_YY.UTF-8", "cp1252")])
    kept_traits_cases(table, runner, folder, pair, title)


def kept_traits_cases(table, runner, folder, pair, title):
    """What replacing kqz.dat keeps under Wine: the hidden attribute, and on
    the Unix side a mode that shuts others out stays so (Wine maps the
    owner's rights to the group too, so 0600 comes back as 0770), while the
    usual 0644 stays 0644."""
    row = table.row(title + ": the replaced file keeps", "hidden attribute; mode 0600 closed to others, 0644 as is")

    def hidden(row, label):
        shown = runner.attrib(folder, DAT)
        flags = shown.split(":")[0] if ":" in shown else shown
        if "H" not in flags:
            row.wrong += 1
            row.note("%s: kqz.dat no longer hidden (%r)" % (label, shown.strip()))

    setup(folder, pair, True)
    runner.attrib(folder, "+h", DAT)
    if "H" not in runner.attrib(folder, DAT).split(":")[0]:
        table.skipped.append("%s: Wine cannot make kqz.dat hidden here" % title)
    else:
        run_and_check(row, runner, folder, pair, MSG_OK, {DAT: "new", BAK: "backup"}, "hidden", check=hidden)

    for mode, closed in ((0o600, 0o077 & ~0o070), (0o644, 0o7777)):
        def kept_mode(row, label, mode=mode, closed=closed):
            now = stat.S_IMODE(os.stat(os.path.join(folder, DAT)).st_mode)
            if (closed == 0o7777 and now != mode) or (closed != 0o7777 and now & closed):
                row.wrong += 1
                row.note("%s: kqz.dat has mode %o" % (label, now))

        setup(folder, pair, True)
        os.chmod(os.path.join(folder, DAT), mode)
        run_and_check(row, runner, folder, pair, MSG_OK, {DAT: "new", BAK: "backup"}, "mode %o" % mode,
                      check=kept_mode)

    # The backup holds kqz.dat's lines: new, it takes kqz.dat's access list
    # (it used to get the folder's, 0644 under umask 022).
    row = table.row(title + ": the new backup of a private kqz.dat", "kqz.dat 0600, no backup yet (umask 022): "
                    "kqz.dat.old shut to others")

    def backup_shut(row, label):
        now = stat.S_IMODE(os.stat(os.path.join(folder, BAK)).st_mode)
        if now & 0o007:
            row.wrong += 1
            row.note("%s: kqz.dat.old has mode %o" % (label, now))

    setup(folder, pair, False)
    os.chmod(os.path.join(folder, DAT), 0o600)
    umask_was = os.umask(0o022)
    try:
        run_and_check(row, runner, folder, pair, MSG_OK, {DAT: "new", BAK: "backup"}, "new backup",
                      check=backup_shut)
    finally:
        os.umask(umask_was)


EXTRA = re.compile(r"^(.+?):\s+(\d+) executions?, (\d+) failures?\s*$")


def extra_rows(table, files, run_scripts):
    sources = []
    for f in files:
        with open(f) as fh:
            sources.append((f, fh.read()))
    d = os.path.join(HERE, "figures.d")
    if run_scripts and os.path.isdir(d):
        for n in sorted(os.listdir(d)):
            p = os.path.join(d, n)
            if os.access(p, os.X_OK) and os.path.isfile(p):
                r = subprocess.run([p], stdout=subprocess.PIPE, text=True)
                sources.append((p, r.stdout))
                if r.returncode != 0:
                    row = table.row("extra", n)
                    row.wrong = 1
                    row.note("%s exited %d" % (p, r.returncode))
    for src, text in sources:
        for line in text.splitlines():
            m = EXTRA.match(line.strip())
            if m:
                row = table.row("extra", m.group(1))
                row.cases = int(m.group(2))
                row.intact = None
                row.wrong = int(m.group(3))
                if row.wrong:
                    row.note("%d failures (from %s)" % (row.wrong, src))


def print_cases():
    """The pinned expectations of the permission and lock cases, as Markdown."""
    def files(f):
        f = dict(f)
        f.setdefault(UPD, "upd")
        return ", ".join("%s %s" % (k, "untouched link" if v is None else v) for k, v in f.items())

    def msg(m):
        return m.replace("\n", " ")

    print("| case | user | message | files afterwards |")
    print("|---|---|---|---|")
    for name, _, expect, _ in perm_cases(True, True):
        for user in (0, NOBODY):
            if user not in expect and None not in expect:
                continue
            m, f = expect.get(user, expect.get(None))
            print("| %s | %s | %s | %s |" % (name, "root" if user == 0 else "65534", msg(m), files(f)))
    for name, mode, m, f in LOCK_CASES:
        print("| flock %s on %s | root | %s | %s |" % ("-s" if mode == "-s" else "-x", name, msg(m), files(f)))
    print()
    print("old = kqz.dat as it was, backup = its lines written back (CR LF), new = the rebuilt data,"
          " prev = the older backup, upd = kqz.upd unchanged, untouched link = the planted link"
          " stays and its target is neither written nor created. Replaced files keep mode, owner, access"
          " list and attributes; a new kqz.dat.old takes kqz.dat's mode, owner and access list, one"
          " already there loses the group and other rights kqz.dat lacks.")


SECTIONS = ["kill", "errors", "diskfull", "permissions", "locks", "inputs", "powerloss", "wine64", "wine32"]
ALIASES = {"wine": ["wine64", "wine32"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("KQE_BIN", os.path.join(ROOT, "build", "linux", "ravarirada")))
    ap.add_argument("--win64", default=os.environ.get("KQE_WIN64_BUILD", os.path.join(ROOT, "build", "win64")),
                    help="win64 build folder (ravarirada.exe, tests/kqe_hold_file.exe)")
    ap.add_argument("--win32", default=os.environ.get("KQE_WIN32_BUILD", os.path.join(ROOT, "build", "win32")),
                    help="win32 build folder, the shipped exe (same layout)")
    ap.add_argument("--only", default="kill,errors,diskfull,permissions,locks,inputs,powerloss,wine",
                    help="comma-separated: " + ",".join(SECTIONS) + "; wine = wine64,wine32")
    ap.add_argument("--extra", action="append", default=[], help="file with extra rows")
    ap.add_argument("--no-extra", action="store_true", help="skip the scripts in figures.d")
    ap.add_argument("--lines", type=int, default=3000, help="update lines of the test pair")
    ap.add_argument("--cases", action="store_true", help="print the pinned permission and lock cases and stop")
    a = ap.parse_args()
    if a.cases:
        print_cases()
        return 0
    only = []
    for s in a.only.split(","):
        for t in ALIASES.get(s, [s] if s else []):
            if t not in SECTIONS:
                ap.error("unknown section " + t)
            if t not in only:
                only.append(t)
    if any(not s.startswith("wine") for s in only) and not os.path.exists(a.bin):
        ap.error("no program at %s (build it, or give --bin)" % a.bin)
    skipped = []
    if any(s in only for s in ("kill", "errors", "powerloss")):
        probe = subprocess.run(["strace", "-o", "/dev/null", "true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL) if shutil.which("strace") else None
        if probe is None or probe.returncode != 0:
            skipped.append("kill, errors, powerloss: strace cannot trace here")
            only = [s for s in only if s not in ("kill", "errors", "powerloss")]

    started = time.time()
    work = tempfile.mkdtemp(prefix="kqe-figures-")
    os.chmod(work, 0o755)
    table = Table()
    table.skipped += skipped
    try:
        runner = Runner(os.path.abspath(a.bin), work) if os.path.exists(a.bin) else None
        pair = Pair(a.lines, 20240601)
        small_lines = max(a.lines // 10, 50)
        small = Pair(small_lines, 7)
        for s in only:
            if s == "kill":
                section_kill(table, runner, work, pair)
            elif s == "errors":
                section_errors(table, runner, work, pair)
            elif s == "diskfull":
                section_diskfull(table, runner, work, pair)
            elif s == "permissions":
                section_permissions(table, runner, work, small)
            elif s == "locks":
                section_locks(table, runner, work, small)
            elif s == "inputs":
                section_inputs(table, runner, work, small)
            elif s == "powerloss":
                powerloss.section(table, runner, work, Pair.of, MSG_OK)
            elif s == "wine64":
                section_wine(table, work, Pair(small_lines, 7, ascii_only=True), a.win64, 64)
            elif s == "wine32":
                section_wine(table, work, Pair(small_lines, 7, ascii_only=True), a.win32, 32)
        extra_rows(table, a.extra, not a.no_extra)
    finally:
        for n in os.listdir(work):
            if os.path.isdir(os.path.join(work, n)) and not os.path.ismount(os.path.join(work, n)):
                clear(os.path.join(work, n))
        shutil.rmtree(work, ignore_errors=True)

    print("Reliability of %s: pair of %d update lines (%d / %d bytes old / new), %.0f s"
          % (a.bin, a.lines, len(pair.old), len(pair.new), time.time() - started))
    total = table.print()
    bad = total.lost or total.wrong or total.badmsg or total.tmpleft
    print("result: %s" % ("FAIL" if bad else "ok, nothing lost"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
