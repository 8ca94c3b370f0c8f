"""Section locks: a file locked with flock by another process; another run
of the program in the same folder, which is waited for."""

import os
import signal
import subprocess
import threading
import time
from typing import NamedTuple

from .checks import Case, after_break, check_detail, check_files, check_msg, check_temps, run_and_check
from .fixtures import BAK, DAT, MSG_LOAD, MSG_OK, TMP, UPD, msg_create, read, setup, write
from .runners import headline

class Lock(NamedTuple):
    name: str
    mode: str  # flock's -s or -x
    message: str
    files: dict[str, str]


LOCK_CASES = [
    Lock(DAT, "-s", msg_create(DAT), {DAT: "old", BAK: "backup"}),
    Lock(DAT, "-x", MSG_LOAD, {DAT: "old", BAK: "prev"}),
    Lock(UPD, "-s", MSG_OK, {DAT: "new", BAK: "backup"}),
    Lock(UPD, "-x", MSG_LOAD, {DAT: "old", BAK: "prev"}),
    Lock(BAK, "-s", msg_create(BAK), {DAT: "old", BAK: "prev"}),
    Lock(BAK, "-x", msg_create(BAK), {DAT: "old", BAK: "prev"}),
    Lock(DAT + TMP, "-x", msg_create(DAT), {DAT: "old", BAK: "backup"}),
]

OTHER_RUN = b"half written by another run"


def section(table, runner, work, pair):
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
            run_and_check(row, runner, folder, pair, Case(
                name + " " + mode, (want_msg,), files=want_files, leftovers=(name,) if other else (),
                check=untouched if other else None, follow_up=True, end_break=let_go))
        finally:
            let_go()
    other_runs(table, runner, folder, pair)


# How long a run waits for another one in its folder, about; it may take
# a little longer in all.
PATIENCE_S = 10


def other_runs(table, runner, folder, pair):
    """The folder locked as another run locks it, let go after a second or
    held on; and a real second run started while the first one works."""
    row = table.row("locks (flock by another process)", "another run holds the folder: let go after 1 s; held on "
                    "(the run goes on after about %d s, and nothing else stops it)" % PATIENCE_S)
    for hold_s, at_least, at_most in ((1, 0.9, PATIENCE_S), (60, PATIENCE_S - 1, PATIENCE_S + 5)):
        setup(folder, pair, True)
        holder = subprocess.Popen(["flock", "-x", folder, "sleep", str(hold_s)], start_new_session=True)
        try:
            time.sleep(0.2)
            started = time.monotonic()
            run_and_check(row, runner, folder, pair, Case("folder held %d s" % hold_s, (MSG_OK,),
                                                          files={DAT: "new", BAK: "backup"}))
            took = time.monotonic() - started
            if not at_least <= took <= at_most:
                row.wrong += 1
                row.note("folder held %d s: the run took %.1f s" % (hold_s, took))
        finally:
            os.killpg(holder.pid, signal.SIGKILL)
            holder.wait()

    # The first run is held up 1.5 s at each flush; the second one starts
    # while the first writes its backup, waits, and runs on its result.
    row = table.row("locks (flock by another process)", "a second run started while the first writes its backup: "
                    "it waits, then runs on the first one's result")
    setup(folder, pair, True)
    first = []
    t = threading.Thread(target=lambda: first.append(runner.run(
        folder, strace=["-e", "inject=fsync:delay_enter=1500000"])))
    t.start()
    for _ in range(500):
        if os.path.exists(os.path.join(folder, BAK + TMP)):
            break
        time.sleep(0.01)
    # Not through runner.run, which clears the first run's message file.
    second = subprocess.run([runner.bin], cwd=folder, env=runner.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=120)
    rc, (msg, detail) = second.returncode, headline(second.stderr.decode(errors="replace"))
    t.join()
    row.cases += 1
    check_detail(row, first[0][1], runner.detail, "first run")
    check_detail(row, msg, detail, "second run")
    for label, (code, said) in (("first run", first[0][:2]), ("second run", (rc, msg))):
        check_msg(row, said, (MSG_OK,), label)
        if code != 0:
            row.wrong += 1
            row.note("%s: exit %s" % (label, code))
    files = after_break(pair, {DAT: "new", BAK: "backup"})
    check_files(row, folder, pair, files, "after both runs")
    check_temps(row, folder, files, (), "after both runs")
