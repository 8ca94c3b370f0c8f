"""Section inputs: inputs that are no regular file, a hard link at the
temporary names, the message in the locale's charset, memory limits, a huge
key. The first three also run under Wine."""

import os
import socket
import time

from .checks import Case, run_and_check
from .fixtures import BAK, DAT, MSG_LOAD, MSG_OK, MSG_OOM, TMP, UPD, Pair, setup, state

TITLE = "odd inputs and limits"
ODD_INPUTS = ["FIFO", "link to /dev/zero", "link to /dev/urandom", "socket", "folder"]
CHARSETS = [("de_DE.ISO-8859-1", "latin-1"), ("de_DE.UTF-8", "utf-8"), ("xx_YY.UTF-8", "utf-8")]
OOM_KEY_MB = 16
HUGE_KEY_MB = int(os.environ.get("KQE_FIGURES_HUGE_KEY_MB", "64"))


def section(table, runner, work, pair):
    folder = os.path.join(work, "inputs")
    odd_input_cases(table, runner, folder, pair, TITLE, ODD_INPUTS)
    hard_link_cases(table, runner, folder, pair, TITLE)
    charset_cases(table, runner, folder, pair, TITLE, CHARSETS)
    memory_cases(table, runner, folder, pair)
    huge_key_cases(table, runner, folder)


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
                run_and_check(row, runner, folder, pair, Case(
                    "%s as %s" % (kind, name), (MSG_LOAD,), files={DAT: "old", BAK: "prev", name: None},
                    timeout=30))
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
        run_and_check(row, runner, folder, pair, Case(
            "link at " + name + TMP, (MSG_OK,), files={DAT: "new", BAK: "backup"}))


def charset_cases(table, runner, folder, pair, title, cases):
    """The message on stderr in the locale's charset and nothing else."""
    row = table.row(title, "message in the locale's charset: " + ", ".join(c[0] for c in cases))
    for lang, encoding in cases:
        setup(folder, pair, True)
        os.unlink(os.path.join(folder, UPD))
        env = dict(runner.env)
        env.pop("LC_ALL", None)
        env["LANG"] = lang
        run_and_check(row, runner, folder, pair, Case(
            lang, (MSG_LOAD,), files={DAT: "old", BAK: "prev", UPD: "absent"}, env=env, encoding=encoding))


def memory_cases(table, runner, folder, pair):
    """A key of OOM_KEY_MB MiB in both files under address-space limits that
    grow in steps from what the program needs on tiny files: out of memory
    while reading gives the load message and changes nothing, later the stop
    box "Zu wenig Arbeitsspeicher." with each file old or new."""
    row = table.row(TITLE, "out of memory: %d MiB key, limit growing in steps" % OOM_KEY_MB)
    key = "Schl\u00fcssel" * (OOM_KEY_MB * 2 ** 20 // 10)
    big = Pair([key.upper() + ",alt,x"], [key + ",neu,Beschreibung"])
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

        rc, msg = run_and_check(row, runner, folder, big, Case(
            "limit %d MiB" % (limit // step), (MSG_LOAD, MSG_OK, MSG_OOM), files_of_msg=expect, limit=limit))
        if msg == MSG_OK + "\n" or rc != runner.status(msg):
            break
        limit += (OOM_KEY_MB // 2) * step
    for outcome in ("load message", "out of memory", "updated"):
        if not seen.get(outcome):
            row.wrong += 1
            row.note("no limit gave the %s (%s)" % (outcome, seen))
    row.name += " (%s)" % ", ".join("%s %d" % kv for kv in seen.items())


def huge_key_cases(table, runner, folder):
    """A key of HUGE_KEY_MB MiB outside Latin-1 in both files, in other
    letter case, beside a key that must not match: the value is kept, in a
    locale with case and in Thai (prevowels, spaces)."""
    cases = [("de_DE.UTF-8", "\u0416\u0438\u043b\u044c\u0451 ", str.upper),  # Cyrillic
             ("th_TH.UTF-8", "\u0e40\u0e01\u0e21 abc ", str.upper)]  # Thai prevowel, spaces
    row = table.row(TITLE, "%d MiB key outside Latin-1 in other case (%s)" % (HUGE_KEY_MB,
                                                                             ", ".join(c[0] for c in cases)))
    for lang, unit, other in cases:
        key = unit * (HUGE_KEY_MB * 2 ** 20 // len(unit.encode()))
        big = Pair([other(key) + ",alt,x", "Nam,n1"], [key + ",neu,Beschreibung", "name,u,t"])
        setup(folder, big, False)
        env = {"PATH": runner.env["PATH"], "HOME": runner.env["HOME"], "LANG": lang}
        started = time.monotonic()
        run_and_check(row, runner, folder, big, Case(lang, (MSG_OK,), files={DAT: "new", BAK: "backup"}, env=env,
                                                     timeout=600))
        row.name += " %s %.0f s" % (lang, time.monotonic() - started)
