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

import itertools
import os
import random
import re
import subprocess
import sys

from .fixtures import BAK, DAT, MSG_OK, TMP, UPD, Pair

BLOCK = 4096

# What a power cut may leave out, per model:
#   dirs:   "in order": the folder's operations persist in the order issued;
#           "unless flushed": any of them not yet made durable by a flush of
#           the folder (or of everything) may be lost, each on its own;
#   sizes:  the file size a crash may show: "as issued", or also "last
#           flushed" (an extending write whose data is lost shows zeros);
#   blocks: "as issued", or "any subset": each 4 KiB block written since the
#           file's last flush is kept or lost on its own.
MODELS = [
    {"name": "in order", "dirs": "in order", "sizes": ("as issued",), "blocks": "as issued",
     "leaves out": "nothing: a prefix of the operations"},
    {"name": "journalled metadata", "dirs": "in order", "sizes": ("as issued",), "blocks": "any subset",
     "leaves out": "data blocks not yet flushed, in any subset; folder operations stay in order"},
    {"name": "weak POSIX", "dirs": "unless flushed", "sizes": ("as issued", "last flushed"), "blocks": "any subset",
     "leaves out": "anything not made durable by a flush of the file or of its folder"},
]

# Folders one crash point may give before they are sampled instead of all
# listed (fixed seed, the extremes always in); the rows say where.
CAP = 2048


class CannotCheck(Exception):
    pass


# ---- the record ----------------------------------------------------------------------
STRACE = ["strace", "-f", "-y", "-qq", "-xx", "-s", "4194304", "-e", "trace=%file,%desc,sync,syncfs"]

# Calls that change neither names nor bytes (or only what the check ignores:
# modes, owners, locks, attributes).
HARMLESS = {
    "read", "pread64", "readv", "preadv", "preadv2", "newfstatat", "fstat", "fstatat64", "statx", "stat", "lstat",
    "access", "faccessat", "faccessat2", "flock", "fchmod", "fchmodat", "chmod", "fchown", "fchownat", "chown",
    "lchown", "readlink", "readlinkat", "getdents64", "getdents", "fgetxattr", "flistxattr", "fsetxattr",
    "fremovexattr", "getxattr", "lgetxattr", "setxattr", "lsetxattr", "listxattr", "llistxattr", "fadvise64",
    "sync_file_range", "utimensat", "fstatfs", "statfs", "execve", "ioctl", "poll", "ppoll", "select", "pselect6",
}


def unescape(s):
    """An strace -xx string ("\\x61\\x62") as bytes."""
    if not (s.startswith('"') and s.endswith('"')):
        raise CannotCheck("cannot read string %s" % s[:40])
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", s[1:-1]))


def split_args(s):
    out, depth, cur, quoted = [], 0, [], False
    for c in s:
        if c == '"':
            quoted = not quoted
        elif not quoted:
            if c in "([{<":
                depth += 1
            elif c in ")]}>":
                depth -= 1
            elif c == "," and depth == 0:
                out.append("".join(cur).strip())
                cur = []
                continue
        cur.append(c)
    if cur:
        out.append("".join(cur).strip())
    return out


FD = re.compile(r'^(-?\d+|AT_FDCWD)(?:<("?[^>]*"?)>)?')


def fd_arg(a):
    """(number or 'AT_FDCWD', the path strace -y gives or None)."""
    m = FD.match(a)
    if not m:
        return None, None
    path = m.group(2)
    if path is not None:
        path = "".join(chr(int(h, 16)) for h in re.findall(r"\\x([0-9a-f]{2})", path)) if "\\x" in path else path
    return m.group(1), path


def trace_lines(text):
    """Whole calls (pid, name, args, return), with unfinished calls joined."""
    pending = {}
    for line in text.splitlines():
        m = re.match(r"^(\d+)\s+(.*)$", line)
        if not m:
            continue
        pid, rest = m.group(1), m.group(2)
        if rest.startswith("+++") or rest.startswith("---"):
            continue
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        r = re.match(r"^<\.\.\. \w+ resumed>(.*)$", rest)
        if r:
            rest = pending.pop(pid, "") + r.group(1)
        head = re.match(r"^(\w+)\((.*)$", rest)
        if not head or ") = " not in head.group(2):
            continue
        args, _, ret = head.group(2).rpartition(") = ")
        m = re.match(r"-?\d+|\?", ret.strip())
        ret = m.group(0) if m else "?"
        yield head.group(1), args, ret


class Recorder:
    """Turns one traced run in `folder` into operations on the folder."""

    def __init__(self, folder, initial):
        self.folder = os.path.realpath(folder)
        self.names = {}  # name -> inode, as the run goes
        self.size = {}
        self.fds = {}  # fd -> ["dir"] or ["file", inode, position, append]
        self.ops = []
        self.next_ino = 0
        for name, data in sorted(initial.items()):
            self.names[name] = self.new_ino(len(data))
        self.initial_names = dict(self.names)

    def new_ino(self, size=0):
        self.next_ino += 1
        self.size[self.next_ino] = size
        return self.next_ino

    def where(self, path, base=None):
        """'dir' for the folder, a name in it, or None outside it."""
        if path is None:
            return None
        p = os.path.normpath(os.path.join(base or self.folder, path))
        if p == self.folder:
            return "dir"
        if os.path.dirname(p) == self.folder:
            return os.path.basename(p)
        return None

    def at(self, dirfd_arg, path_arg):
        fd, base = fd_arg(dirfd_arg)
        if fd != "AT_FDCWD" and fd is not None and base is None:
            raise CannotCheck("no path for descriptor %s" % dirfd_arg)
        return self.where(unescape(path_arg).decode("latin-1"), base)

    def touches(self, args):
        for a in args:
            if a.startswith('"'):
                try:
                    if self.where(unescape(a).decode("latin-1")) is not None:
                        return True
                except CannotCheck:
                    pass
            else:
                fd, path = fd_arg(a)
                if path is not None and path.startswith("/") and self.where(path) is not None:
                    return True
                if fd not in (None, "AT_FDCWD") and int(fd) in self.fds:
                    return True
        return False

    def write(self, ino, off, data):
        for start in _cuts(off, len(data)):
            piece = data[start - off: min(len(data), (start // BLOCK + 1) * BLOCK - off)]
            self.ops.append(("write", ino, start, bytes(piece)))
        self.size[ino] = max(self.size[ino], off + len(data))

    def open(self, where, flags, ret):
        fd = int(ret)
        if where == "dir":
            self.fds[fd] = ["dir"]
            return
        if "O_TMPFILE" in flags:
            raise CannotCheck("O_TMPFILE is not modelled")
        if where in self.names and "O_EXCL" not in flags:
            ino = self.names[where]
            if "O_TRUNC" in flags and "O_RDONLY" not in flags:
                self.ops.append(("truncate", ino, 0))
                self.size[ino] = 0
        elif where not in self.names and "O_CREAT" in flags:
            ino = self.new_ino()
            self.names[where] = ino
            self.ops.append(("create", where, ino))
        else:
            raise CannotCheck("open of %s does not fit the folder as recorded" % where)
        self.fds[fd] = ["file", ino, 0, "O_APPEND" in flags]

    def file_fd(self, a):
        fd, _ = fd_arg(a)
        entry = self.fds.get(int(fd)) if fd not in (None, "AT_FDCWD") else None
        return entry

    def call(self, name, args, ret):
        if ret == "?" or ret.startswith("-"):
            return  # failed: no effect
        a = split_args(args)
        if name in ("openat", "open", "creat"):
            if name == "openat":
                where, flags = self.at(a[0], a[1]), a[2]
            else:
                where = self.where(unescape(a[0]).decode("latin-1"))
                flags = a[1] if name == "open" else "O_WRONLY|O_CREAT|O_TRUNC"
            if where is not None:
                self.open(where, flags, ret)
            else:
                self.fds.pop(int(ret), None)
            return
        if name in ("close",):
            fd, _ = fd_arg(a[0])
            self.fds.pop(int(fd), None)
            return
        if name in ("dup", "dup2", "dup3") or (name == "fcntl" and a[1].startswith("F_DUPFD")):
            e = self.file_fd(a[0])
            new = int(ret)
            if e is not None:
                self.fds[new] = e  # shares the position
            else:
                self.fds.pop(new, None)
            return
        if name in ("write", "pwrite64", "writev", "pwritev", "pwritev2"):
            e = self.file_fd(a[0])
            if e is None:
                if self.touches(a[:1]):
                    raise CannotCheck("%s on %s" % (name, a[0]))
                return
            if e[0] != "file":
                raise CannotCheck("%s on the folder" % name)
            n = int(ret)
            if name in ("write", "pwrite64"):
                data = unescape(a[1])[:n]
            else:
                data = b"".join(unescape(s) for s in re.findall(r'iov_base=("[^"]*")', a[1]))[:n]
            if len(data) != n:
                raise CannotCheck("%s shows %d of %d bytes" % (name, len(data), n))
            ino = e[1]
            if name in ("write", "writev"):
                off = self.size[ino] if e[3] else e[2]
                e[2] = off + n
            else:
                off = int(a[3])  # pwrite64(fd, buf, count, offset), pwritev(fd, iov, count, offset)
            self.write(ino, off, data)
            return
        if name == "lseek":
            e = self.file_fd(a[0])
            if e is not None and e[0] == "file":
                e[2] = int(ret)
            return
        if name == "ftruncate":
            e = self.file_fd(a[0])
            if e is not None:
                self.ops.append(("truncate", e[1], int(a[1])))
                self.size[e[1]] = int(a[1])
            return
        if name in ("fsync", "fdatasync"):
            e = self.file_fd(a[0])
            if e is not None:
                self.ops.append(("dirsync",) if e[0] == "dir" else ("fsync", e[1]))
            return
        if name in ("syncfs", "sync"):
            if name == "sync" or self.file_fd(a[0]) is not None:
                self.ops.append(("syncfs",))
            return
        if name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                src, dst = self.where(unescape(a[0]).decode("latin-1")), self.where(unescape(a[1]).decode("latin-1"))
            else:
                src, dst = self.at(a[0], a[1]), self.at(a[2], a[3])
                if name == "renameat2" and a[4] != "0":
                    raise CannotCheck("renameat2 with %s" % a[4])
            if src is None and dst is None:
                return
            if src is None or dst is None or src == "dir" or dst == "dir" or src not in self.names:
                raise CannotCheck("rename %s -> %s is not modelled" % (src, dst))
            ino = self.names.pop(src)
            self.names[dst] = ino
            self.ops.append(("rename", src, dst, ino))
            return
        if name in ("unlink", "unlinkat"):
            if name == "unlink":
                where = self.where(unescape(a[0]).decode("latin-1"))
            else:
                where = self.at(a[0], a[1])
                if "AT_REMOVEDIR" in a[2] and where is not None:
                    raise CannotCheck("rmdir in the folder")
            if where is None:
                return
            if where not in self.names:
                raise CannotCheck("unlink of %s, unknown here" % where)
            self.ops.append(("unlink", where, self.names.pop(where)))
            return
        if name == "mmap":
            if self.file_fd(a[4]) is not None and "PROT_WRITE" in a[2] and "MAP_SHARED" in a[3]:
                raise CannotCheck("shared writable mapping of a file")
            return
        if name in HARMLESS or name == "fcntl":
            return
        if self.touches(a):
            raise CannotCheck("unhandled call %s(%s)" % (name, args[:60]))


def _cuts(off, n):
    """Where each 4 KiB piece of a write of n bytes at off starts."""
    starts, p = [], off
    while p < off + n:
        starts.append(p)
        p = (p // BLOCK + 1) * BLOCK
    return starts


def record(cmd, folder, env):
    """Runs cmd in folder under strace; returns (operations, initial names,
    the program's stderr). Raises CannotCheck when the record is not whole."""
    initial = snapshot(folder)
    tracefile = os.path.join(os.path.dirname(os.path.realpath(folder)), "powerloss-trace.txt")
    p = subprocess.run(STRACE + ["-o", tracefile, "--"] + cmd, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=120)
    with open(tracefile, "rb") as f:
        text = f.read().decode("latin-1")
    os.unlink(tracefile)
    rec = Recorder(folder, initial)
    for name, args, ret in trace_lines(text):
        rec.call(name, args, ret)
    ops = rec.ops
    replayed = Disk(initial, rec.initial_names)
    for op in ops:
        replayed.apply(op)
    if replayed.folder() != snapshot(folder):
        raise CannotCheck("replaying the %d recorded operations does not give the folder the run left" % len(ops))
    return ops, initial, rec.initial_names, p.stderr.decode(errors="replace")


def snapshot(folder):
    out = {}
    for n in sorted(os.listdir(folder)):
        p = os.path.join(folder, n)
        if os.path.islink(p) or not os.path.isfile(p):
            raise CannotCheck("%s is no regular file" % n)
        with open(p, "rb") as f:
            out[n] = f.read()
    return out


# ---- what a crash may leave ----------------------------------------------------------
class Disk:
    """The folder as the operations leave it, and what of it is durable."""

    def __init__(self, initial, names):
        self.names = dict(names)
        self.data = {ino: bytearray(initial[n]) for n, ino in names.items()}
        self.durable = {ino: bytes(d) for ino, d in self.data.items()}
        self.least = {ino: len(d) for ino, d in self.data.items()}  # smallest size since the last flush
        self.dirty = {ino: set() for ino in self.data}
        self.durable_names = dict(names)
        self.pending = []  # folder operations since the last folder flush

    def flush(self, ino):
        self.durable[ino] = bytes(self.data[ino])
        self.least[ino] = len(self.data[ino])
        self.dirty[ino] = set()

    def apply(self, op):
        kind = op[0]
        if kind == "create":
            _, name, ino = op
            self.names[name] = ino
            self.data[ino] = bytearray()
            self.durable[ino] = b""
            self.least[ino] = 0
            self.dirty[ino] = set()
            self.pending.append(op)
        elif kind == "write":
            _, ino, off, piece = op
            d = self.data[ino]
            if len(d) < off:
                d.extend(bytes(off - len(d)))
            d[off: off + len(piece)] = piece
            self.dirty[ino].add(off // BLOCK)
        elif kind == "truncate":
            _, ino, size = op
            d = self.data[ino]
            del d[size:]
            d.extend(bytes(size - len(d)))
            self.least[ino] = min(self.least[ino], size)
        elif kind == "rename":
            _, src, dst, ino = op
            del self.names[src]
            self.names[dst] = ino
            self.pending.append(op)
        elif kind == "unlink":
            del self.names[op[1]]
            self.pending.append(op)
        elif kind == "fsync":
            self.flush(op[1])
        elif kind == "dirsync":
            self.durable_names = dict(self.names)
            self.pending = []
        elif kind == "syncfs":
            for ino in self.data:
                self.flush(ino)
            self.durable_names = dict(self.names)
            self.pending = []
        else:
            raise ValueError(kind)

    def folder(self):
        return {n: bytes(self.data[i]) for n, i in self.names.items()}

    def name_choices(self, model):
        if model["dirs"] == "in order" or not self.pending:
            return [dict(self.names)]
        out = []
        for keep in itertools.product((False, True), repeat=len(self.pending)):
            names = dict(self.durable_names)
            for op, k in zip(self.pending, keep):
                if not k:
                    continue
                if op[0] == "create":
                    names[op[1]] = op[2]
                elif op[0] == "rename":
                    if names.get(op[1]) == op[3]:
                        del names[op[1]]
                    names[op[2]] = op[3]
                elif op[0] == "unlink" and names.get(op[1]) == op[2]:
                    del names[op[1]]
            out.append(names)
        return out

    def content_choices(self, ino, model):
        now = bytes(self.data[ino])
        if model["blocks"] == "as issued":
            return [now]
        sizes = {len(now)}
        if "last flushed" in model["sizes"]:
            sizes.add(len(self.durable[ino]))
        kept = self.durable[ino][: self.least[ino]]
        dirty = sorted(self.dirty[ino])
        out = set()
        for size in sorted(sizes):
            base = bytearray(kept[:size] + bytes(max(0, size - len(kept))))
            for keep in itertools.product((False, True), repeat=len(dirty)):
                d = bytearray(base)
                for b, k in zip(dirty, keep):
                    if k:
                        lo, hi = b * BLOCK, min(size, (b + 1) * BLOCK)
                        if lo < hi:
                            d[lo:hi] = now[lo:hi]
                out.add(bytes(d))
        return sorted(out)

    def crash_folders(self, model, rng):
        """Every folder a crash now may leave; (folders, sampled?)."""
        folders = set()
        sampled = False
        for names in self.name_choices(model):
            inos = sorted(set(names.values()))
            choices = [self.content_choices(i, model) for i in inos]
            total = 1
            for c in choices:
                total *= len(c)

            def make(pick):
                content = dict(zip(inos, pick))
                return tuple(sorted((n, content[i]) for n, i in names.items()))

            if total <= CAP:
                for pick in itertools.product(*choices):
                    folders.add(make(pick))
            else:
                sampled = True
                folders.add(make([c[0] for c in choices]))
                folders.add(make([c[-1] for c in choices]))
                for _ in range(CAP):
                    folders.add(make([rng.choice(c) for c in choices]))
        return folders, sampled


def crash_states(ops, initial, names, model):
    """All folders a crash at any point may leave under the model, and at how
    many points they were sampled."""
    disk = Disk(initial, names)
    rng = random.Random(1)
    states, sampled = set(), 0
    for k in range(len(ops) + 1):
        if k:
            disk.apply(ops[k - 1])
        got, was_sampled = disk.crash_folders(model, rng)
        states |= got
        sampled += was_sampled
    return states, sampled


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


def setup_shape(folder, pair, older, leftovers):
    for n in os.listdir(folder):
        os.unlink(os.path.join(folder, n))
    files = {DAT: pair.old, UPD: pair.upd}
    if older:
        files[BAK] = pair.prev
    if leftovers:
        files[DAT + TMP] = pair.new[: len(pair.new) // 2]
        files[BAK + TMP] = pair.old[:7]
    for n, data in files.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)


def section(table, runner, work):
    """Adds the powerloss rows to the table."""
    folder = os.path.join(work, "powerloss")
    again = os.path.join(work, "powerloss-again")
    side = os.path.join(work, "powerloss-side")
    for d in (folder, again, side):
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o755)
    for name, lines, width, older, leftovers in SHAPES:
        pair = shape_pair(lines, width)
        setup_shape(folder, pair, older, leftovers)
        try:
            ops, initial, names, msg = record([runner.bin], folder, runner.env)
        except CannotCheck as e:
            r = table.row("powerloss", "power cut, %s" % name)
            r.wrong += 1
            r.note("cannot check: %s" % e)
            continue
        blocks = max(len(pair.old), len(pair.new)) // BLOCK + 1
        head = "power cut, %s (%d operations, files of up to %d block%s)" % (name, len(ops), blocks,
                                                                             "s" if blocks > 1 else "")
        per_model = []
        for model in MODELS:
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
            title = "%s, %s" % (head, model["name"])
            if sampled:
                title += " (sampled at %d points, %d folders each)" % (sampled, CAP)
            r = table.row("powerloss", title)
            if msg != MSG_OK + "\n":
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
