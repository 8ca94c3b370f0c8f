"""Section locks: a file locked with flock by another process."""

import os
import signal
import subprocess
import time
from typing import NamedTuple

from .checks import Case, run_and_check
from .fixtures import BAK, DAT, MSG_LOAD, MSG_OK, TMP, UPD, msg_create, read, setup, write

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
