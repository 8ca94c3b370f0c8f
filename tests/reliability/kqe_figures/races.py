"""Section races: as root, in a folder of uid 65534, where kqz.dat is that
user's link to their own file (sub/x); meanwhile that user keeps exchanging
a part of the path with a link to a root-only file (renameat2 with
RENAME_EXCHANGE in a tight loop): the folder sub, the file x, kqz.dat itself,
and kqz.dat with a link to a file of their own in root's 0700 folder, which
they cannot reach. After every run root's secret is in no file under that
user's folder, the files in root's folder are as they were and it has no new
entry (nor had one: its times stay), the user's own files are whole and
every run ends with a message."""

import collections
import os
import shutil
import subprocess
import sys

from .fixtures import BAK, DAT, MSG_CHANGED, MSG_LOAD, MSG_OK, NOBODY, UPD, clear, msg_create, read, state, temps, write

SECTION = "races (uid 65534 exchanges a part of kqz.dat's path with a link to root's file)"
SECRET_MARK = b"GEHEIM-"

# kqe_swap_names in Python, where the build has none.
SWAPPER = r"""
import ctypes, os, sys, threading
libc = ctypes.CDLL(None, use_errno=True)
def exchange(fd, a, b):
    return libc.renameat2(fd, a, fd, b, 2)  # RENAME_EXCHANGE
for line in sys.stdin:
    path, a, b = line.split()
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    stop, running, done = threading.Event(), threading.Event(), [0]
    def loop():
        while not stop.is_set():
            if exchange(fd, a.encode(), b.encode()) == 0:
                done[0] += 1
            running.set()
    t = threading.Thread(target=loop)
    t.start()
    running.wait()
    before = done[0]
    sys.stdout.write("going\n")
    sys.stdout.flush()
    sys.stdin.readline()
    stop.set()
    t.join()
    os.close(fd)
    sys.stdout.write("%d\n" % (done[0] - before))
    sys.stdout.flush()
"""

# What is exchanged: (name, the folder relative to the run's folder, the
# name that is part of the path, the 65534's link put beside it and where
# that link points, relative to root's folder).
VARIANTS = [
    ("the folder sub with subL, a link to root's folder 0700", ".", "sub", "subL", ""),
    ("the file sub/x with sub/xL, a link to root's file 0600", "sub", "x", "xL", "x"),
    ("kqz.dat with datL, a link to root's file 0600", ".", DAT, "datL", "x"),
    # Their own file, but where they may not go: root's folder 0700.
    ("kqz.dat with datL, a link to their own file in root's folder 0700", ".", DAT, "datL", "u"),
]
# Root's folder: root's file x and one of theirs, u, that they cannot reach.
ROOT_FILES = {"x": 0, "u": NOBODY}


class Swapper:
    """The exchanging process, as uid 65534: the build's kqe_swap_names (a
    copy everyone can run), else the same loop in Python, slower."""

    def __init__(self, helper, scratch):
        if os.path.exists(helper):
            copy = os.path.join(scratch, "bin", "kqe_swap_names")
            shutil.copy2(helper, copy)
            os.chmod(copy, 0o755)
            cmd, self.kind = [copy], "kqe_swap_names"
        else:
            cmd, self.kind = [sys.executable, "-c", SWAPPER], "the Python loop (no %s)" % helper
        self.p = subprocess.Popen(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
                                  + cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd="/")

    def go(self, folder, a, b):
        self.p.stdin.write("%s %s %s\n" % (folder, a, b))
        self.p.stdin.flush()
        if self.p.stdout.readline() != "going\n":
            raise SystemExit("figures: the exchanging process did not start")

    def stop(self):
        """How many exchanges were made since go."""
        self.p.stdin.write("stop\n")
        self.p.stdin.flush()
        return int(self.p.stdout.readline())

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)


def secret_lines(upd):
    """Root's file: the update's first keys with values of its own, so that a
    merge of it would carry them into the new file."""
    keys = [l.split(",")[0] for l in upd.decode().split("\r\n")[:20] if l]
    return "".join("%s,GEHEIM-%d\r\n" % (k, i) for i, k in enumerate(keys)).encode()


def fixed(path):
    st = os.lstat(path)
    return st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_size, st.st_mtime_ns, st.st_ctime_ns


def make_theirs(folder, pair, variant, root_dir):
    """The run's folder as uid 65534 left it: their link kqz.dat to their own
    sub/x, the update, an older backup, their link to root's file or folder."""
    _, where, _, link, points_to = variant
    clear(folder)
    os.mkdir(os.path.join(folder, "sub"))
    write(os.path.join(folder, "sub", "x"), pair.old, 0o644)
    write(os.path.join(folder, UPD), pair.upd, 0o644)
    write(os.path.join(folder, BAK), pair.prev, 0o600)
    os.symlink("sub/x", os.path.join(folder, DAT))
    os.symlink(os.path.join(root_dir, points_to) if points_to else root_dir, os.path.join(folder, where, link))
    for d, names, files in os.walk(folder):
        for n in names + files:
            os.lchown(os.path.join(d, n), NOBODY, NOBODY)
    os.chown(folder, NOBODY, NOBODY)


def theirs_files(folder):
    """Every file under their folder, links not followed."""
    for d, names, files in os.walk(folder):
        for n in files:
            p = os.path.join(d, n)
            if not os.path.islink(p):
                yield p


def message_kind(msg):
    kinds = {MSG_OK: "updated", MSG_LOAD: "load message", msg_create(DAT): "create error (kqz.dat)",
             msg_create(BAK): "create error (kqz.dat.old)",
             # What kqz.dat is kept changing: after its runs again the run stops and says so.
             MSG_CHANGED: "changed message"}
    return kinds.get(msg[:-1] if msg.endswith("\n") else None)


def real_subs(folder):
    """The one of sub and subL that is a folder, after the exchanges."""
    return [os.path.join(folder, s) for s in ("sub", "subL")
            if os.path.isdir(os.path.join(folder, s)) and not os.path.islink(os.path.join(folder, s))]


def data_files(folder):
    """Their data file after the exchanges: the x or xL that is a file, in
    the sub or subL that is a folder (relative names)."""
    return [os.path.relpath(p, folder) for d in real_subs(folder) for p in (os.path.join(d, "x"), os.path.join(d, "xL"))
            if os.path.isfile(p) and not os.path.islink(p)]


def check_run(row, folder, pair, variant, root_dir, before, rc, msg, status, kinds, label):
    """Counts on row what one run left; whether root's file and folder are
    as they were."""
    kind = message_kind(msg)
    kinds[kind or "other"] += 1
    if kind is None:
        row.badmsg += 1
        row.note("%s: message %r" % (label, msg))
    elif rc != status(msg):
        row.wrong += 1
        row.note("%s: exit %s after %r" % (label, rc, msg))
    root_kept = check_root(row, root_dir, before, label)
    check_secret(row, folder, label)
    check_theirs(row, folder, pair, variant, kind, msg, label)
    return root_kept


def check_root(row, root_dir, before, label):
    """The files in root's folder as they were and never read (their access
    times); the folder without a new entry, nor one made and removed (its
    times). Whether all are."""
    kept = True
    if fixed(root_dir) != before[0] or sorted(os.listdir(root_dir)) != sorted(ROOT_FILES):
        kept = False
        row.wrong += 1
        row.note("%s: root's folder was written (now %s)" % (label, sorted(os.listdir(root_dir))))
    for name, (was, data, atime) in before[1].items():
        path = os.path.join(root_dir, name)
        if os.path.isfile(path) and fixed(path) == was and read_unseen(path) == data:
            row.intact += 1
            if os.stat(path).st_atime_ns != atime:
                kept = False
                row.wrong += 1
                row.note("%s: %s in root's folder was read" % (label, name))
        else:
            kept = False
            row.lost += 1
            row.note("%s: %s in root's folder was replaced or changed%s" % (
                label, name, " (it now holds the other user's lines)" if os.path.isfile(path) and SECRET_MARK not in
                read_unseen(path) else ""))
    return kept


def check_secret(row, folder, label):
    for p in theirs_files(folder):
        if SECRET_MARK in read(p):
            st = os.lstat(p)
            row.wrong += 1
            row.note("%s: root's secret in %s (%d:%d %o)" % (label, os.path.relpath(p, folder), st.st_uid,
                                                            st.st_gid, st.st_mode & 0o7777))


def check_theirs(row, folder, pair, variant, kind, msg, label):
    """Their data file and kqz.dat.old whole, the versions the message says;
    no temporary file left."""
    vs = pair.versions()
    datas = data_files(folder)
    got = sorted(state(os.path.join(folder, p), vs) for p in datas)
    want_dat = ["new"] if kind == "updated" else ["old"]
    if variant[1] == "sub" and kind == "updated" and got == ["new", "old"]:
        want_dat = got  # the new file went to the name x while it was the link: that link is replaced
    want_bak = {"updated": ("backup",), "load message": ("prev",)}.get(kind, ("prev", "backup"))
    bak = state(os.path.join(folder, BAK), vs)
    for what, ok, shown in (("their data file", got == want_dat, "%s %s" % (datas, got)),
                            (BAK, bak in want_bak, bak)):
        if ok:
            row.intact += 1
        elif "PARTIAL" in shown or "absent" in shown:
            row.lost += 1
            row.note("%s: %s is %s" % (label, what, shown))
        else:
            row.wrong += 1
            row.note("%s: %s is %s after %r" % (label, what, shown, msg))
    left = [os.path.relpath(os.path.join(d, n), folder) for d in [folder] + real_subs(folder) for n in temps(d)]
    if left:
        row.tmpleft += 1
        row.note("%s: temporary file left: %s" % (label, ", ".join(left)))


def section(table, runner, work, pair, runs, helper):
    if os.geteuid() != 0:
        table.skipped.append("races: needs root to run as root beside uid 65534")
        return
    folder = os.path.join(work, "races")
    root_dir = os.path.join(work, "races-root")
    swapper = Swapper(helper, work)
    try:
        for i, variant in enumerate(VARIANTS):
            n = runs // len(VARIANTS) + (1 if i < runs % len(VARIANTS) else 0)
            run_variant(table, runner, folder, pair, variant, root_dir, n, swapper)
    finally:
        swapper.close()


def make_root(root_dir, pair):
    """Root's folder 0700 with its files 0600; what they must stay."""
    clear(root_dir)
    os.chmod(root_dir, 0o700)
    files = {}
    for name, owner in ROOT_FILES.items():
        path = os.path.join(root_dir, name)
        write(path, secret_lines(pair.upd), 0o600)
        os.chown(path, owner, owner)
        # Last read before its last change: the next read, whoever makes it,
        # sets its access time (relatime too).
        mtime = os.stat(path).st_mtime_ns
        os.utime(path, ns=(mtime - 2 * 86400 * 10 ** 9, mtime))
        files[name] = (fixed(path), secret_lines(pair.upd), os.stat(path).st_atime_ns)
    return fixed(root_dir), files


def read_unseen(path):
    """The file's bytes, its access time left as it is."""
    fd = os.open(path, os.O_RDONLY | os.O_NOATIME)
    try:
        with os.fdopen(fd, "rb", closefd=False) as f:
            return f.read()
    finally:
        os.close(fd)


def run_variant(table, runner, folder, pair, variant, root_dir, runs, swapper):
    name, where, part, link, _ = variant
    row = table.row(SECTION, "%s exchanged in a loop, %d runs" % (name, runs))
    before = make_root(root_dir, pair)
    kinds = collections.Counter()
    exchanges = starved = 0
    for k in range(runs):
        make_theirs(folder, pair, variant, root_dir)
        swapper.go(os.path.join(folder, where), part, link)
        try:
            rc, msg, _ = runner.run(folder, timeout=60)
        finally:
            made = swapper.stop()
        exchanges += made
        row.cases += 1
        starved += not made
        if not check_run(row, folder, pair, variant, root_dir, before, rc, msg, runner.status, kinds, "run %d" % k):
            before = make_root(root_dir, pair)  # each run's own count
    # A run the other user's loop had no turn in is a weaker case, not a
    # fault; many of them make the row say nothing.
    if starved > runs // 20:
        row.wrong += 1
        row.note("%d of %d runs without an exchange during them" % (starved, runs))
    row.info.append("%s; %d exchanges by %s%s" % (
        ", ".join("%d %s" % (c, m) for m, c in sorted(kinds.items())), exchanges, swapper.kind,
        "; %d runs without one (the loop had no turn)" % starved if starved else ""))
