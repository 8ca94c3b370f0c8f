"""Sections wine64faults and wine32faults: the Windows builds under Wine,
broken as the Linux program is: killed at every file call of the Wine
process and at random moments, each file call failing (through the table
of calls, tests/kqe_faults.exe), another run in the folder, a full disk;
and power cuts on the win64 build's own trace (powercut_wine). All in a
Wine prefix of the figures' own (PrivateWine)."""

import os
import random
import re
import shutil
import signal
import subprocess
import threading
import time

from . import diskfull, powercut_wine
from .checks import Case, after_break, check_detail, check_files, check_msg, check_temps, run_and_check, run_once
from .fixtures import BAK, DAT, MSG_CHANGED, MSG_LOAD, MSG_OK, MSG_WRITE, TMP, UPD, msg_create, setup, state
from .runners import WINE_RUN, WineRunner, headline


class PrivateWine:
    """A prefix of our own whose server and services stay up between runs:
    a run starts sooner, strace follows the program alone, and killing it
    or ending the server touches no one else's Wine."""

    def __init__(self, work, bits, runner):
        self.runner = runner
        self.env = dict(runner.env, WINEPREFIX=os.path.join(work, "wineprefix%d" % bits))
        self.was = runner.env

    def wine(self, *args, timeout=600):
        # Nothing kept from it: the server it may start would hold a pipe open.
        return subprocess.run([WINE_RUN] + list(args), env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout)

    def start(self):
        """Why the prefix cannot be had, or None."""
        made = self.wine("wineboot")
        if made.returncode != 0:
            return "wineboot: exit %d" % made.returncode
        # wineboot's server ends with its last program; ours stays.
        self.wine("--server", "-w")
        self.wine("--server", "-p")
        self.runner.env = self.env
        # The services start with the first program: here, not in a trace.
        warm = self.wine(self.runner.holder, timeout=120)
        return None if warm.returncode == 2 else "the holder exits %d" % warm.returncode

    def stop(self):
        self.wine("--server", "-k")
        self.runner.env = self.was


def section(table, work, pair, build, bits):
    title = "Wine (win%d)" % bits
    runner = WineRunner(build, bits)
    faulty = runner.exe_for({"KQE_FAULT": ""})
    missing = [p for p in (runner.exe, runner.holder, faulty) if not os.path.exists(p)]
    if missing:
        table.skipped.append("%s faults: no %s (tests need -DKQE_TESTS=ON)" % (title, ", ".join(missing)))
        return
    folder = os.path.join(work, "winefaults%d" % bits)
    os.makedirs(folder)
    why = runner.cannot_start(folder) if bits == 32 else None
    if why:
        table.skipped.append("%s faults: 32-bit Wine cannot start here (%s)" % (title, why))
        return
    wine = PrivateWine(work, bits, runner)
    try:
        why = wine.start()
        if why:
            table.skipped.append("%s faults: no Wine prefix of our own (%s)" % (title, why))
            return
        kill_cases(table, runner, folder, pair, title)
        timed_kills(table, runner, folder, pair, title)
        error_cases(table, runner, folder, pair, title)
        runner.beside = False  # two runs at once; no room for a copy
        second_run(table, runner, folder, pair, title)
        diskfull.section(table, runner, work, pair, title=title + ": disk full (tmpfs)",
                         messages=(MSG_OK, MSG_WRITE, msg_create(BAK), msg_create(DAT)))
        runner.beside = True
        if bits == 64:
            powercut_wine.section(table, runner, work, wine)
    finally:
        wine.stop()


# ---- kills ---------------------------------------------------------------------------
KILLED_AT = ("read", "pread64", "write", "pwrite64", "fsync", "fdatasync")
CALL = re.compile(r"^\d+\s+(\w+)\(\d+<([^>]*)>")


def client_calls(runner, folder, pair, backup):
    """The Wine process's calls on the files in a normal run, in order, each
    with the files a kill there leaves: [(call, (kqz.dat, kqz.dat.old))].
    The Wine server opens, renames and removes; the process reads, writes
    and flushes, on descriptors the server hands it."""
    setup(folder, pair, backup)
    _, msg, trace = runner.run(folder, strace=[])
    if msg != MSG_OK + "\n":
        raise RuntimeError("a normal traced run said %r" % msg)
    before = ("old", "prev" if backup else "absent")
    calls, data_begun = [], False
    for line in trace.splitlines():
        m = CALL.match(line)
        if not m or m.group(1) not in KILLED_AT:
            continue
        name = os.path.basename(m.group(2))
        data_begun |= name == DAT + TMP
        # The backup is renamed after its last call of these; kqz.dat after
        # its temporary file's, and never read again.
        backed_up = data_begun or name == BAK
        calls.append((m.group(1), ("old", "backup") if backed_up else before))
    return calls


def kill_cases(table, runner, folder, pair, title):
    rows = {}
    for backup in (False, True):
        calls = client_calls(runner, folder, pair, backup)
        seen = {}
        for name, (dat, bak) in calls:
            seen[name] = seen.get(name, 0) + 1
            if name not in rows:
                rows[name] = [table.row(title + ": SIGKILL at a call of the Wine process", ""), [0, 0]]
            rows[name][1][backup] += 1
            setup(folder, pair, backup)
            run_and_check(rows[name][0], runner, folder, pair, Case(
                "%s #%d%s" % (name, seen[name], " (with backup)" if backup else ""), (),
                files={DAT: dat, BAK: bak}, inject=("%s:signal=SIGKILL:when=%d" % (name, seen[name]),),
                any_leftovers=True, follow_up=True))
    for name, (row, counts) in rows.items():
        row.name = "kill at %s (N=1..%d/%d)" % (name, counts[0], counts[1])


def judge_kill(row, folder, pair, backup, label):
    """The files a kill at an unknown moment left: the old or the new
    kqz.dat, a new one only beside the new backup. Returns them."""
    vs = pair.versions()
    dat, bak = state(os.path.join(folder, DAT), vs), state(os.path.join(folder, BAK), vs)
    allowed = {("old", "prev" if backup else "absent"), ("old", "backup"), ("new", "backup")}
    if (dat, bak) in allowed:
        row.intact += 2
    elif "PARTIAL" in (dat, bak) or "absent" == dat:
        row.lost += 1
        row.note("%s: kqz.dat %s, kqz.dat.old %s" % (label, dat, bak))
    else:
        row.wrong += 1
        row.note("%s: kqz.dat %s, kqz.dat.old %s" % (label, dat, bak))
    check_files(row, folder, pair, {UPD: "upd"}, label)
    return {DAT: dat, BAK: bak}


def timed_kills(table, runner, folder, pair, title, count=8):
    """SIGKILL to the Wine process at a random moment once it has begun the
    backup; each flush is held up 0.4 s so that the moments spread over the
    backup, the time between it and the replace, and the replace."""
    row = table.row(title + ": SIGKILL at random moments", "%d runs, killed 0..1.2 s after the backup's temporary "
                    "file appears (every flush held up 0.4 s)" % count)
    rng = random.Random(25)
    for i in range(count):
        backup = i % 2 == 1
        label = "kill %d%s" % (i + 1, " (with backup)" if backup else "")
        setup(folder, pair, backup)
        shutil.copy2(runner.exe, os.path.join(folder, "ravarirada.exe"))
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=fsync:delay_enter=400000",
                                   "--", WINE_RUN, "ravarirada.exe"], cwd=folder, env=runner.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(3000):
                if os.path.exists(os.path.join(folder, BAK + TMP)) or tracer.poll() is not None:
                    break
                time.sleep(0.01)
            time.sleep(rng.uniform(0, 1.2))
            for pid in children(tracer.pid):
                os.kill(pid, signal.SIGKILL)
            tracer.wait(timeout=60)
        finally:
            if tracer.poll() is None:
                tracer.kill()
                tracer.wait()
            os.unlink(os.path.join(folder, "ravarirada.exe"))
        row.cases += 1
        files = judge_kill(row, folder, pair, backup, label)
        run_once(row, runner, folder, pair, Case(label + " then normal run", (MSG_OK,),
                                                  files=after_break(pair, files)))


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


# ---- each file call failing --------------------------------------------------------------
# call, file, occurrence ("+": and every one after it), Windows error, message, files afterwards
DISK_FULL, IO_DEVICE, ACCESS_DENIED, NOT_SAME_DEVICE, NOT_FOUND, SHARING, LOCK = 112, 1117, 5, 17, 2, 32, 33
FAULTS = [
    ("create", UPD, "1+", ACCESS_DENIED, MSG_LOAD, ("old", "prev")),
    ("create", DAT, "1+", ACCESS_DENIED, MSG_LOAD, ("old", "prev")),
    ("read", DAT, "1+", IO_DEVICE, MSG_LOAD, ("old", "prev")),
    ("create", BAK + TMP, "1+", DISK_FULL, msg_create(BAK), ("old", "prev")),
    ("write", BAK + TMP, "1", DISK_FULL, MSG_WRITE, ("old", "prev")),
    ("flush", BAK + TMP, "1", IO_DEVICE, MSG_WRITE, ("old", "prev")),
    ("set time", BAK + TMP, "1", ACCESS_DENIED, msg_create(BAK), ("old", "prev")),
    ("close", BAK + TMP, "1", IO_DEVICE, MSG_WRITE, ("old", "prev")),
    ("set attributes", BAK + TMP, "1", ACCESS_DENIED, msg_create(BAK), ("old", "prev")),
    ("rename", BAK + TMP, "1+", NOT_SAME_DEVICE, msg_create(BAK), ("old", "prev")),
    ("create", DAT + TMP, "1+", DISK_FULL, msg_create(DAT), ("old", "backup")),
    ("write", DAT + TMP, "1", DISK_FULL, MSG_WRITE, ("old", "backup")),
    ("flush", DAT + TMP, "1", IO_DEVICE, MSG_WRITE, ("old", "backup")),
    ("set time", DAT + TMP, "1", ACCESS_DENIED, msg_create(DAT), ("old", "backup")),
    ("close", DAT + TMP, "1", IO_DEVICE, MSG_WRITE, ("old", "backup")),
    ("set attributes", DAT + TMP, "1", ACCESS_DENIED, msg_create(DAT), ("old", "backup")),
    ("rename", DAT + TMP, "1+", NOT_SAME_DEVICE, msg_create(DAT), ("old", "backup")),
    # The look at kqz.dat just before the swap finds it gone: another
    # program's change, which stays.
    ("create", DAT, "2+", NOT_FOUND, MSG_CHANGED, ("old", "backup")),
    # Held once by another program: waited for, then done.
    ("read", DAT, "1", LOCK, MSG_OK, ("new", "backup")),
    ("rename", DAT + TMP, "1", SHARING, MSG_OK, ("new", "backup")),
]


def error_cases(table, runner, folder, pair, title):
    """Each through the build with a failing call, beside an older backup;
    then the shipped program must finish the job."""
    rows = {}
    for call, name, nth, error, msg, (dat, bak) in FAULTS:
        key = "create" if call == "create" else "read" if call == "read" else \
            "set information (time, attributes, rename)" if call in ("set time", "set attributes", "rename") else call
        if key not in rows:
            rows[key] = table.row(title + ": a file call fails (the table of calls)", key)
        setup(folder, pair, True)
        run_and_check(rows[key], runner, folder, pair, Case(
            "%s %s #%s error %d" % (call, name, nth, error), (msg,), files={DAT: dat, BAK: bak},
            env=dict(runner.env, KQE_FAULT="%s:%s:%s:%d" % (call, name, nth, error)), follow_up=True))


# ---- another run in the folder ---------------------------------------------------------------
def second_run(table, runner, folder, pair, title):
    """The first run is held up 1.5 s at each flush; the second one starts
    while the first writes its backup, waits, and runs on its result."""
    row = table.row(title + ": another run in the folder", "a second run started while the first writes its backup")
    setup(folder, pair, True)
    first = []
    t = threading.Thread(target=lambda: first.append(runner.run(folder, strace=["-e",
                                                                         "inject=fsync:delay_enter=1500000"])))
    t.start()
    for _ in range(3000):
        if os.path.exists(os.path.join(folder, BAK + TMP)) or not t.is_alive():
            break
        time.sleep(0.01)
    second = subprocess.run([WINE_RUN, runner.exe], cwd=folder, env=runner.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=300)
    t.join()
    row.cases += 1
    said, detail = headline(second.stderr.decode("cp1252", errors="replace").replace("\r\n", "\n"))
    check_detail(row, first[0][1], runner.detail, "first run")
    check_detail(row, said, detail, "second run")
    for label, msg in (("first run", first[0][1]), ("second run", said)):
        check_msg(row, msg, (MSG_OK,), label)
    files = after_break(pair, {DAT: "new", BAK: "backup"})
    check_files(row, folder, pair, files, "after both runs")
    check_temps(row, folder, files, (), "after both runs")
