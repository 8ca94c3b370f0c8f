"""Sections wine64 and wine32: the Windows builds under Wine, with files held
by another Windows process, the odd inputs and what a replaced file keeps."""

import os
import signal
import stat
import subprocess
import time
from typing import NamedTuple

from .checks import Case, run_and_check
from .fixtures import BAK, DAT, MSG_LOAD, MSG_OK, TMP, UPD, msg_create, read, setup, write
from .inputs import charset_cases, hard_link_cases, odd_input_cases
from .runners import WineRunner

class Held(NamedTuple):
    name: str
    share_read: bool  # others may read it
    hold_ms: int  # -1: until told
    message: str
    files: dict[str, str]


WINE_CASES = [
    # An input held with no sharing is waited for, then read; held on, it
    # is the load message after the wait.
    Held(DAT, False, -1, MSG_LOAD, {DAT: "old", BAK: "prev"}),
    Held(UPD, False, -1, MSG_LOAD, {DAT: "old", BAK: "prev"}),
    Held(DAT, False, 3000, MSG_OK, {DAT: "new", BAK: "backup"}),
    Held(UPD, False, 3000, MSG_OK, {DAT: "new", BAK: "backup"}),
    Held(BAK, False, -1, msg_create(BAK), {DAT: "old", BAK: "prev"}),
    Held(BAK, False, 200, MSG_OK, {DAT: "new", BAK: "backup"}),
    # A virus scanner or sync client: kqz.dat can be read, not replaced.
    Held(DAT, True, 3000, MSG_OK, {DAT: "new", BAK: "backup"}),
    Held(DAT, True, -1, msg_create(DAT), {DAT: "old", BAK: "backup"}),
]
# How long a replace waits for a held file, about; the run around it may
# take a few seconds more under Wine.
WINE_PATIENCE_S = 10
WINE_GIVE_UP_S = 15


def section(table, work, pair, build, bits):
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
    for held in WINE_CASES:
        held_case(table, runner, folder, pair, title, held)

    odd_input_cases(table, runner, folder, pair, title + ": odd inputs", ["FIFO", "link to /dev/zero", "folder"])
    hard_link_cases(table, runner, folder, pair, title + ": odd inputs")
    charset_cases(table, runner, folder, pair, title + ": odd inputs",
                  [("de_DE.ISO-8859-1", "cp1252"), ("xx_YY.UTF-8", "cp1252")])
    kept_traits_cases(table, runner, folder, pair, title)
    link_cases(table, runner, folder, pair, title)


def held_case(table, runner, folder, pair, title, held):
    """One run while the holder keeps the file open, to the end or for a while."""
    name, share_read, hold_ms, want_msg, want_files = held
    what = "held until the end" if hold_ms < 0 else "let go after %d ms" % hold_ms
    row = table.row("%s: another process holds the file (%s)" % (
        title, "read sharing only" if share_read else "share mode 0"), "%s %s" % (name, what))
    setup(folder, pair, True)
    for n in (UPD, DAT, BAK):
        os.chmod(os.path.join(folder, n), 0o644)
    # A file being replaced is let go once our temporary file waits beside
    # it; an input a while after the start (nothing shows our wait on it).
    read_only = name in (DAT, UPD) and not share_read
    h = runner.hold(folder, (["--share-read"] if share_read else []) + [name] +
                    ([str(hold_ms)] + ([] if read_only else [name + TMP]) if hold_ms >= 0 else []))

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
            return
        started = time.monotonic()
        run_and_check(row, runner, folder, pair, Case(name, (want_msg,), files=want_files,
                                                      check=retried if hold_ms >= 0 and not read_only else None))
        took = time.monotonic() - started
        # Held until the end, a read or a replace gives up after waiting its while.
        if want_msg in (msg_create(name), MSG_LOAD) and not WINE_PATIENCE_S - 1 <= took <= WINE_GIVE_UP_S:
            row.wrong += 1
            row.note("%s: the create error came after %.1f s" % (name, took))
    finally:
        try:
            h.stdin.close()
            h.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(h.pid, signal.SIGKILL)
            h.wait()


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
        run_and_check(row, runner, folder, pair, Case("hidden", (MSG_OK,), files={DAT: "new", BAK: "backup"},
                                                      check=hidden))

    for mode, closed in ((0o600, 0o077 & ~0o070), (0o644, 0o7777)):
        def kept_mode(row, label, mode=mode, closed=closed):
            now = stat.S_IMODE(os.stat(os.path.join(folder, DAT)).st_mode)
            if (closed == 0o7777 and now != mode) or (closed != 0o7777 and now & closed):
                row.wrong += 1
                row.note("%s: kqz.dat has mode %o" % (label, now))

        setup(folder, pair, True)
        os.chmod(os.path.join(folder, DAT), mode)
        run_and_check(row, runner, folder, pair, Case("mode %o" % mode, (MSG_OK,), files={DAT: "new", BAK: "backup"},
                                                      check=kept_mode))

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
        run_and_check(row, runner, folder, pair, Case("new backup", (MSG_OK,), files={DAT: "new", BAK: "backup"},
                                                      check=backup_shut))
    finally:
        os.umask(umask_was)


def link_cases(table, runner, folder, pair, title):
    """Links made on the Unix side, which Wine follows. Windows puts the new
    file at the name itself, never through a link there: one at kqz.dat.old
    or kqz.dat is replaced by a real file and what it points to stays. Only
    kqz.upd as a link to the file being replaced would show other lines:
    that replace is the create error. And an older backup open to all
    takes kqz.dat's access list."""
    row = table.row(title + ": links and an older backup", "links at kqz.dat.old and kqz.dat replaced, never "
                    "written through; kqz.upd never written; kqz.dat 0600 over a kqz.dat.old 0666")
    saved = {}

    def linked(name, target, update_lf=False):
        def prepare():
            if update_lf:  # the update's lines there, in bytes a run rewrites
                write(os.path.join(folder, target), pair.upd.replace(b"\r\n", b"\n"))
            os.unlink(os.path.join(folder, name))
            os.symlink(target, os.path.join(folder, name))
            saved.update({n: read(os.path.join(folder, n)) for n in (DAT, UPD, "victim")
                          if os.path.exists(os.path.join(folder, n))})
        return prepare

    def to_victim():
        write(os.path.join(folder, "victim"), b"another file's lines\r\n")
        linked(BAK, "victim")()

    def open_backup():
        os.chmod(os.path.join(folder, DAT), 0o600)
        os.chmod(os.path.join(folder, BAK), 0o666)

    def problems(kept=(), links=(), shut=False):
        def check(row, label):
            found = ["%s changed" % n for n in kept if read(os.path.join(folder, n)) != saved[n]]
            found += ["%s is %s a link" % (n, "no longer" if n in links else "still") for n in (DAT, UPD, BAK)
                      if os.path.islink(os.path.join(folder, n)) != (n in links)]
            if shut and stat.S_IMODE(os.stat(os.path.join(folder, BAK)).st_mode) & 0o007:
                found.append("kqz.dat.old is open to others")
            for p in found:
                row.wrong += 1
                row.note("%s: %s" % (label, p))
        return check

    ok = {DAT: "new", BAK: "backup"}
    cases = [
        ("kqz.dat.old -> another file", to_victim, MSG_OK, ok, problems(kept=("victim",))),
        ("kqz.dat.old -> kqz.upd", linked(BAK, UPD), MSG_OK, ok, problems()),
        ("kqz.dat.old -> kqz.dat", linked(BAK, DAT), MSG_OK, ok, problems()),
        ("kqz.dat -> kqz.upd", linked(DAT, UPD, True), MSG_OK, {DAT: "upd", UPD: None, BAK: "upd"},
         problems(kept=(UPD,))),
        ("kqz.upd -> kqz.dat", linked(UPD, DAT, True), msg_create(DAT), {DAT: None, UPD: None, BAK: "upd"},
         problems(kept=(DAT,), links=(UPD,))),
        ("kqz.dat 0600, kqz.dat.old 0666", open_backup, MSG_OK, ok, problems(shut=True)),
    ]
    for name, prepare, msg, files, check in cases:
        setup(folder, pair, True)
        prepare()
        run_and_check(row, runner, folder, pair, Case(name, (msg,), files=files, check=check))
