"""The file calls of one real run, recorded with strace and turned into
operations on the folder (create, a write cut at 4 KiB, truncate, rename,
unlink, flush of a file, of the folder, of everything); the record is whole
only if replaying it gives the folder the run left."""

import os
import re
import subprocess

from .powercut_disk import BLOCK, Disk


class CannotCheck(Exception):
    pass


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
        yield pid, head.group(1), args, ret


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


def record(cmd, folder, env, recorder=Recorder):
    """Runs cmd in folder under strace; returns (operations, initial names,
    the program's stderr). Raises CannotCheck when the record is not whole."""
    initial = snapshot(folder)
    tracefile = os.path.join(os.path.dirname(os.path.realpath(folder)), "powerloss-trace.txt")
    p = subprocess.run(STRACE + ["-o", tracefile, "--"] + cmd, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=120)
    with open(tracefile, "rb") as f:
        text = f.read().decode("latin-1")
    os.unlink(tracefile)
    rec = recorder(folder, initial)
    for pid, name, args, ret in trace_lines(text):
        rec.pid = pid
        rec.call(name, args, ret)
    ops = rec.ops
    replayed = Disk(initial, rec.initial_names)
    for op in ops:
        replayed.apply(op)
    if replayed.folder() != snapshot(folder):
        raise CannotCheck("replaying the %d recorded operations does not give the folder the run left" % len(ops))
    # Bytes that are no UTF-8 kept, for a caller that knows the charset.
    return ops, initial, rec.initial_names, p.stderr.decode(errors="surrogateescape")


def snapshot(folder):
    out = {}
    for n in sorted(os.listdir(folder)):
        p = os.path.join(folder, n)
        if os.path.islink(p) or not os.path.isfile(p):
            raise CannotCheck("%s is no regular file" % n)
        with open(p, "rb") as f:
            out[n] = f.read()
    return out
