"""Power cuts for the reliability figures (section `powerloss`).

A kill stops the program but keeps everything it wrote; a power cut may lose
what was never flushed, in an order the file system picks. This records the
file-system calls of one real run with strace, turns them into operations
(create, a write cut at 4 KiB, truncate, rename, unlink, flush of a file,
flush of the folder, flush of everything), checks that replaying them gives
exactly the folder the run left, and then lists every folder a power cut could
leave at every point under the models below. Each folder is held against the
promise (kqz.dat old or new; a new kqz.dat only beside the new, whole
kqz.dat.old; kqz.upd untouched; temporary files may be left), and the program
runs again on each acceptable one and must finish the job.

Deliberately wrong writers, run under the same recorder, show that the check
can fail: each must be caught in the models where it is wrong and only there.
"""

import os
import sys

from .checks import check_detail
from .fixtures import BAK, DAT, MSG_OK, TMP, UPD, Pair, setup_shape
from .powercut_disk import BLOCK, CAP, MODELS, crash_states
from .powercut_record import CannotCheck, record, snapshot
from .runners import headline


# ---- the promise ---------------------------------------------------------------------
def judge(state, before, pair):
    """None if the folder keeps the promise, else ('lost' or 'wrong', why)."""
    files = dict(state)
    if files.get(UPD) != pair.upd:
        return "lost", "kqz.upd changed"
    dat = files.get(DAT)
    if dat not in (pair.old, pair.new):
        return "lost", "kqz.dat is %s" % describe(dat)
    bak = files.get(BAK)
    if dat == pair.new and bak != pair.backup:
        return "wrong", "new kqz.dat beside kqz.dat.old that is %s" % describe(bak)
    if dat == pair.old and bak != pair.backup and bak != before.get(BAK):
        return "lost", "kqz.dat.old is %s" % describe(bak)
    stray = [n for n in files if n not in (DAT, UPD, BAK) and not n.endswith(TMP)]
    if stray:
        return "wrong", "stray files %s" % ", ".join(stray)
    return None


def describe(data, pair=None):
    if data is None:
        return "missing"
    if pair is not None:
        for name, v in pair.versions().items():
            if data == v:
                return "the %s version" % name
    if not data.strip(b"\0"):
        return "%d zero bytes" % len(data)
    return "torn or foreign (%d bytes)" % len(data)


def materialize(folder, state):
    for n in os.listdir(folder):
        os.unlink(os.path.join(folder, n))
    for n, data in state:
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)


# ---- the shapes and the wrong writers ------------------------------------------------
def shape_pair(lines, width):
    """A pair whose second run changes nothing: every value non-empty."""
    keys = ["Schluessel%04d" % i for i in range(lines)]
    pad = "x" * width
    dat = ["%s,wert-%d-%s" % (k.upper() if i % 3 == 0 else k, i, pad) for i, k in enumerate(keys) if i % 5 != 4]
    dat += ["Entfallen%03d,weg" % i for i in range(max(1, lines // 8))]
    upd = ["%s,std%d,Beschreibung %d %s" % (k, i, i, pad) for i, k in enumerate(keys)]
    pair = Pair(dat, upd)
    assert pair.again == pair.new, "the shape's second run would change kqz.dat"
    return pair


SHAPES = [
    # name, update lines, padding, an older backup, leftovers of a killed run
    ("first run", 6, 0, False, False),
    ("with an older kqz.dat.old", 6, 0, True, False),
    ("several 4 KiB blocks", 90, 60, False, False),
    ("leftover temporary files", 6, 0, False, True),
]

WRITER_LIB = r'''
import os, sys
side = sys.argv[1]
def read(name):
    with open(os.path.join(side, name), "rb") as f:
        return f.read()
def flush_folder():
    fd = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)
def replace(name, data, fsync=True, folder=True):
    tmp = name + ".kqe-tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, data)
    if fsync:
        os.fsync(fd)
    os.close(fd)
    os.rename(tmp, name)
    if folder:
        flush_folder()
def rewrite_in_place(name, data):
    fd = os.open(name, os.O_WRONLY | os.O_TRUNC)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
backup, new = read("backup"), read("new")
'''

# name, what it does, the models that must catch it
WRONG_WRITERS = [
    ("in-place rewrite", 'replace("kqz.dat.old", backup)\nrewrite_in_place("kqz.dat", new)',
     {"in order", "journalled metadata", "weak POSIX"}),
    ("rename without an fsync", 'replace("kqz.dat.old", backup)\nreplace("kqz.dat", new, fsync=False)',
     {"journalled metadata", "weak POSIX"}),
    ("kqz.dat replaced before the backup", 'replace("kqz.dat", new)\nreplace("kqz.dat.old", backup)',
     {"in order", "journalled metadata", "weak POSIX"}),
    ("no folder flush after the backup's rename",
     'replace("kqz.dat.old", backup, folder=False)\nreplace("kqz.dat", new)', {"weak POSIX"}),
]


def section(table, runner, work, recorded=None, models=MODELS, title="powerloss"):
    """Adds the powerloss rows to the table. recorded(folder): the record
    of one run there (record's result); the Linux program's by default,
    with the wrong writers after it."""
    folder = os.path.join(work, title.replace(" ", "") + "-folder")
    again = os.path.join(work, title.replace(" ", "") + "-again")
    side = os.path.join(work, "powerloss-side")
    for d in (folder, again, side):
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o755)
    for name, lines, width, older, leftovers in SHAPES:
        pair = shape_pair(lines, width)
        setup_shape(folder, pair, older, leftovers)
        try:
            ops, initial, names, msg = (recorded or (lambda f: record([runner.bin], f, runner.env)))(folder)
        except CannotCheck as e:
            r = table.row(title, "power cut, %s" % name)
            r.wrong += 1
            r.note("cannot check: %s" % e)
            continue
        blocks = max(len(pair.old), len(pair.new)) // BLOCK + 1
        head = "power cut, %s (%d operations, files of up to %d block%s)" % (name, len(ops), blocks,
                                                                             "s" if blocks > 1 else "")
        per_model = []
        for model in models:
            states, sampled = crash_states(ops, initial, names, model)
            per_model.append((model, states, sampled))
        # Each acceptable folder once: the program runs again on it.
        verdicts = {}
        outcome = {}
        for _, states, _ in per_model:
            for s in states:
                if s in verdicts:
                    continue
                verdicts[s] = judge(s, initial, pair)
                if verdicts[s] is None:
                    materialize(again, s)
                    rc, got, _ = runner.run(again)
                    after = snapshot(again)
                    outcome[s] = (got, after)
        for model, states, sampled in per_model:
            name = "%s, %s" % (head, model["name"])
            if sampled:
                name += " (sampled at %d points, %d folders each)" % (sampled, CAP)
            r = table.row(title, name)
            check_detail(r, *headline(msg), "recorded run")
            if headline(msg)[0] != MSG_OK + "\n":
                r.badmsg += 1
                r.note("recorded run: message %r" % msg)
            kept = 0
            for s in sorted(states):
                r.cases += 1
                v = verdicts[s]
                if v is not None:
                    setattr(r, v[0], getattr(r, v[0]) + 1)
                    r.note("%s: %s" % (model["name"], v[1]))
                    continue
                r.intact += 3
                got, after = outcome[s]
                if got != MSG_OK + "\n":
                    r.badmsg += 1
                    r.note("run again: message %r" % got)
                want = {DAT: pair.new, BAK: pair.backup, UPD: pair.upd}
                for n, w in want.items():
                    if after.get(n) == w:
                        r.intact += 1
                    else:
                        r.wrong += 1
                        r.note("run again: %s is %s, expected the finished job" % (n, describe(after.get(n), pair)))
                # A run with nothing to change writes nothing, and so keeps
                # a leftover the power cut kept; any other is left behind.
                before = dict(s)
                unchanged = all(after.get(n) == before.get(n) for n in (DAT, BAK))
                left = [n for n in after if n.endswith(TMP) and not (unchanged and after[n] == before.get(n))]
                kept += any(n.endswith(TMP) for n in after) and not left
                if left:
                    r.tmpleft += 1
                    r.note("run again left %s" % ", ".join(left))
            if kept:
                r.name += "; %d kept a leftover, nothing to change" % kept
    if recorded is None:
        wrong_writers(table, folder, side)


def wrong_writers(table, folder, side):
    pair = shape_pair(6, 0)
    for n, data in (("backup", pair.backup), ("new", pair.new)):
        with open(os.path.join(side, n), "wb") as f:
            f.write(data)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8"}
    for name, body, must in WRONG_WRITERS:
        setup_shape(folder, pair, False, False)
        r = table.row("powerloss", "wrong writer: %s" % name)
        try:
            ops, initial, names, _ = record([sys.executable, "-I", "-S", "-c", WRITER_LIB + body, side], folder, env)
        except CannotCheck as e:
            r.wrong += 1
            r.note("cannot check: %s" % e)
            continue
        caught, passed = [], []
        for model in MODELS:
            states, _ = crash_states(ops, initial, names, model)
            bad = sum(1 for s in states if judge(s, initial, pair) is not None)
            r.cases += 1
            if (bad > 0) == (model["name"] in must):
                r.intact += 1
            else:
                r.wrong += 1
                r.note("%s in %s" % ("caught" if bad else "slipped through", model["name"]))
            if bad:
                caught.append("%s (%d of %d folders)" % (model["name"], bad, len(states)))
            else:
                passed.append("%s (%d)" % (model["name"], len(states)))
        r.name += ": caught in %s" % (", ".join(caught) or "no model")
        if passed:
            r.name += "; not in " + ", ".join(passed)
