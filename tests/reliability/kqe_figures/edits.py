"""Section edits: another program writes kqz.dat while the run is slowed
down at its flushes (strace delays fsync). Its edit must be in the new
kqz.dat; one that keeps writing stops the run, and kqz.dat stays as that
program left it."""

import os
import threading
import time

from .checks import Case, run_and_check
from .fixtures import BAK, DAT, MSG_CHANGED, MSG_OK, TMP, Pair, read, setup, write

SECTION = "another program writes kqz.dat during the run"


def lines_of(pair):
    """The data and update lines a pair was made of."""
    return pair.old.decode().split("\n")[:-1], pair.upd.decode().split("\r\n")[:-1]


def in_place_same_size(path, dat, upd):
    """A value overwritten by as many bytes."""
    i = next(n for n, l in enumerate(dat) if len(l.split(",")) > 1 and l.split(",")[1])
    key, value = dat[i].split(",")[:2]
    at = len("".join(l + "\n" for l in dat[:i]).encode()) + len(key.encode()) + 1
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(b"X" * len(value.encode()))
    edited = list(dat)
    edited[i] = dat[i].replace(key + "," + value, key + "," + "X" * len(value), 1)
    return edited


def edited_first_line(dat, upd, value):
    """The first update key's data line with a new value (a new line if the data lacks it)."""
    key = upd[0].split(",")[0]
    for i, l in enumerate(dat):
        if l.split(",")[0].lower() == key.lower():
            return dat[:i] + [key + "," + value] + dat[i + 1:]
    return dat + [key + "," + value]


def in_place_other_size(path, dat, upd):
    edited = edited_first_line(dat, upd, "EDITED")
    write(path, Pair(edited, upd).old)
    return edited


def by_rename(path, dat, upd, value="EDITED"):
    edited = edited_first_line(dat, upd, value)
    write(path + ".saving", Pair(edited, upd).old)
    os.replace(path + ".saving", path)
    return edited


def appended(path, dat, upd):
    line = upd[0].split(",")[0] + ",APPENDED"
    with open(path, "ab") as f:
        f.write((line + "\n").encode())
    return dat + [line]


def time_only(path, dat, upd):
    t = os.stat(path).st_mtime + 3600
    os.utime(path, (t, t))
    return dat


WAYS = [("in place, same size", in_place_same_size), ("in place, other size", in_place_other_size),
        ("by rename", by_rename), ("appended", appended), ("only its time", time_only)]


def check_edit_kept(row, folder, pair, edited, label):
    """kqz.dat must be the merge of the edited file: anything else has lost
    the edit (without the check, the merge of the file as first read). The
    backup must hold the edited lines, which were replaced."""
    got = read(os.path.join(folder, DAT))
    if got == edited.new:
        row.intact += 1
    else:
        row.lost += 1
        row.note("%s: the edit is not in kqz.dat%s" % (label, " (the unedited merge)" if got == pair.new else ""))
    if read(os.path.join(folder, BAK)) == edited.backup:
        row.intact += 1
    else:
        row.wrong += 1
        row.note("%s: kqz.dat.old does not hold the edited lines" % label)


def wait_for(path, timeout=60):
    end = time.time() + timeout
    while not os.path.lexists(path):
        if time.time() > end:
            return False
        time.sleep(0.005)
    return True


def section(table, runner, work, pair):
    folder = os.path.join(work, "edits")
    dat, upd = lines_of(pair)
    path = os.path.join(folder, DAT)

    # Once, while the backup's flush is held up: the run notices before it
    # replaces kqz.dat and goes again on the edited file.
    row = table.row(SECTION, "edited once while the backup is flushed: in place (same size, other size), "
                             "by rename, appended, only its time")
    for name, edit in WAYS:
        setup(folder, pair, True)
        done = {}

        def editor():
            if wait_for(os.path.join(folder, BAK + TMP)):
                done["lines"] = edit(path, dat, upd)

        t = threading.Thread(target=editor)
        t.start()

        def joined(row, label, t=t, done=done):
            t.join()
            if "lines" not in done:
                row.wrong += 1
                row.note("%s: never edited" % label)

        # What the files must hold is known once the edit is made: checked after.
        run_and_check(row, runner, folder, pair, Case(
            name, (MSG_OK,), files={}, inject=("fsync:delay_enter=1500000:when=1",), check=joined))
        if "lines" in done:
            check_edit_kept(row, folder, pair, Pair(done["lines"], upd), name)

    # Again and again, by rename, all through a run slowed at every flush:
    # three runs, then the run stops and kqz.dat is the last version written.
    row = table.row(SECTION, "edited by rename every 0.3 s while every flush is held up 1 s")
    setup(folder, pair, True)
    stop = threading.Event()
    written = []

    def busy():
        k = 0
        while not stop.is_set():
            k += 1
            written.append(Pair(by_rename(path, dat, upd, "EDIT%d" % k), upd))
            stop.wait(0.3)

    t = threading.Thread(target=busy)

    def stopped(row, label):
        stop.set()
        t.join()
        got_dat, got_bak = read(path), read(os.path.join(folder, BAK))
        for name, got, allowed in ((DAT, got_dat, [written[-1].old]),
                                   (BAK, got_bak, [pair.backup] + [w.backup for w in written])):
            if got in allowed:
                row.intact += 1
            else:
                row.lost += 1
                row.note("%s: %s is none of the versions written" % (label, name))

    t.start()
    try:
        run_and_check(row, runner, folder, pair, Case(
            "edited all through", (MSG_CHANGED,), files={}, inject=("fsync:delay_enter=1000000:when=1+",),
            check=stopped, timeout=300))
    finally:
        stop.set()
        t.join()
