"""Section edits: another program writes kqz.dat while the run is slowed
down at its flushes (strace delays fsync). Its edit must be in the new
kqz.dat; one that keeps writing stops the run, and kqz.dat stays as that
program left it."""

import collections
import fcntl
import os
import threading
import time

from .checks import Case, check_msg, check_temps, run_and_check
from .fixtures import BAK, DAT, MSG_CHANGED, MSG_LOAD, MSG_OK, TMP, Pair, read, setup, write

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
    slow_saves(table, runner, folder, pair)


def saved_lines(dat):
    """Another program's save: every value its own."""
    return [l.split(",")[0] + ",SAVED-%d" % i for i, l in enumerate(dat)]


def slow_save(path, data, started, locked=False, open_first=None, pause=1.5):
    """Saves data as a slow editor does: truncates the file, writes half,
    pauses, writes the rest and closes, under flock(LOCK_EX) if locked.
    With open_first (an event), it opens the file for writing once that is
    set and only then starts, `pause` later, writing."""
    if open_first is not None:
        open_first.wait(60)
    fd = os.open(path, os.O_WRONLY)
    try:
        if locked:
            fcntl.flock(fd, fcntl.LOCK_EX)
        if open_first is not None:
            started.set()
            time.sleep(pause)
        os.ftruncate(fd, 0)
        os.write(fd, data[:len(data) // 2])
        if open_first is None:
            started.set()
            time.sleep(pause)
        os.write(fd, data[len(data) // 2:])
    finally:
        os.close(fd)


def check_save_kept(row, folder, pair, saved, rc, msg, outcomes, label, kind=""):
    """The save is whole in kqz.dat: merged into the new kqz.dat (its lines
    in the backup), or kqz.dat is the save itself and the run said it did
    not update."""
    got_dat, got_bak = read(os.path.join(folder, DAT)), read(os.path.join(folder, BAK))
    if msg == MSG_OK + "\n":
        outcomes[kind + "updated on the whole save"] += 1
        want = ((DAT, got_dat, saved.new), (BAK, got_bak, saved.backup))
    else:
        outcomes[kind + "not updated (%s)" % ("load message" if msg == MSG_LOAD + "\n" else msg.strip())] += 1
        # The backup may be the older one or a whole backup of either version.
        backups = (pair.prev, pair.backup, saved.backup)
        want = ((DAT, got_dat, saved.old), (BAK, got_bak, got_bak if got_bak in backups else saved.backup))
        if rc != 1:
            row.wrong += 1
            row.note("%s: exit %s after %r" % (label, rc, msg))
    for name, got, expected in want:
        if got == expected:
            row.intact += 1
        else:
            row.lost += 1
            row.note("%s: %s is not the save as written%s after %r" % (
                label, name, " (a part of it)" if name == DAT and saved.old.startswith(got) else "", msg))


SLOW_RUNS = 3  # of each kind


def slow_saves(table, runner, folder, pair):
    dat, upd = lines_of(pair)
    saved = Pair(saved_lines(dat), upd)
    path = os.path.join(folder, DAT)
    # Another program saves in steps and the run starts halfway through.
    row = table.row(SECTION, "a slow save (truncated, half written, 1.5 s, the rest), the run started in the "
                             "pause: without a lock, under flock -x")
    outcomes = collections.Counter()
    for locked in (False, True):
        for k in range(SLOW_RUNS):
            setup(folder, pair, True)
            started = threading.Event()
            t = threading.Thread(target=slow_save, args=(path, saved.old, started, locked))
            t.start()
            try:
                started.wait(60)
                row.cases += 1
                rc, msg, _ = runner.run(folder)
            finally:
                t.join()
            label = "%s save %d" % ("locked" if locked else "unlocked", k)
            check_msg(row, msg, (MSG_OK, MSG_LOAD, MSG_CHANGED), label)
            check_save_kept(row, folder, pair, saved, rc, msg, outcomes, label,
                            "under flock -x: " if locked else "without a lock: ")
            check_temps(row, folder, {DAT: None, BAK: None}, (), label)
    row.info.append(", ".join("%d %s" % (c, o) for o, c in sorted(outcomes.items())))

    # Another program opens kqz.dat for writing while the run writes its
    # backup (held up 1.5 s) and saves later: before the flush ends, and
    # after the run, had it gone on, would have replaced kqz.dat.
    row = table.row(SECTION, "kqz.dat opened for writing while the backup is flushed (held up 1.5 s), saved "
                             "0.5 s and 2.5 s later and closed: the save is kept")
    outcomes = collections.Counter()
    for pause in (0.5, 2.5):
        for k in range(SLOW_RUNS):
            label = "opened during the run, saved %.1f s later, %d" % (pause, k)
            opened_during_run(row, runner, folder, pair, saved, pause, outcomes, label)
    row.info.append(", ".join("%d %s" % (c, o) for o, c in sorted(outcomes.items())))


def opened_during_run(row, runner, folder, pair, saved, pause, outcomes, label):
    setup(folder, pair, True)
    opened, started, seen = threading.Event(), threading.Event(), []

    def opener():
        if wait_for(os.path.join(folder, BAK + TMP)):
            seen.append(True)
        opened.set()

    watch = threading.Thread(target=opener)
    t = threading.Thread(target=slow_save, args=(os.path.join(folder, DAT), saved.old, started),
                         kwargs={"open_first": opened, "pause": pause})
    watch.start()
    t.start()
    try:
        row.cases += 1
        rc, msg, trace = runner.run(folder, strace=["-e", "inject=fsync:delay_enter=1500000:when=1"], timeout=120)
    finally:
        opened.set()  # a run that never wrote a backup lets the writer go
        watch.join()
        t.join()
    if "(DELAYED)" not in trace:
        row.wrong += 1
        row.note("%s: the flush was never held up" % label)
    if not seen:
        row.wrong += 1
        row.note("%s: the run wrote no backup, so the writer opened kqz.dat after it" % label)
    check_msg(row, msg, (MSG_OK, MSG_LOAD, MSG_CHANGED), label)
    check_save_kept(row, folder, pair, saved, rc, msg, outcomes, label, "saved %.1f s later: " % pause)
    check_temps(row, folder, {DAT: None, BAK: None}, (), label)
