"""The file calls of a normal run, read from strace, and what breaking each
of them must end in."""

import dataclasses
import re

from .fixtures import BAK, DAT, MSG_LOAD, MSG_OK, MSG_WRITE, TMP, UPD, msg_create, setup

CALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")


@dataclasses.dataclass(frozen=True)
class Call:
    name: str
    args: str
    ret: str
    path: str | None  # first string argument
    fd: int | None  # first argument, if a descriptor
    load: bool  # made while the inputs are read
    tmp_fd: bool  # on a temporary file's descriptor


def parse_calls(trace):
    """The calls in strace's output, in order."""
    calls = []
    tmp_fds = set()
    loading = True  # until the first file is opened for writing
    for line in trace.splitlines():
        m = CALL.match(line)
        if not m:
            continue
        name, args, ret = m.group(1), m.group(2), m.group(3)
        s = re.search(r'"([^"]*)"', args)
        path = s.group(1) if s else None
        d = re.match(r"(\d+)<([^>]*)>", args)
        fd = int(d.group(1)) if d else None
        if name == "openat" and path and (path == BAK or path.endswith(TMP)):
            loading = False
        if name == "openat" and path and path.endswith(TMP) and ret.isdigit():
            tmp_fds.add(int(ret))
        tmp_fd = fd in tmp_fds
        if tmp_fd and name == "close":
            tmp_fds.discard(fd)
        calls.append(Call(name, args, ret, path, fd, loading, tmp_fd))
    return calls


def trace_run(runner, folder, pair, backup):
    """The file calls of a normal run, in order, and where each name was
    renamed to: (calls, {target: index})."""
    setup(folder, pair, backup)
    rc, msg, trace = runner.run(folder, strace=[])
    if rc != 0 or msg != MSG_OK + "\n":
        raise SystemExit("figures: a normal run failed (%s, %r)" % (rc, msg))
    calls = parse_calls(trace)
    renames = {}
    for i, c in enumerate(calls):
        if c.name in ("rename", "renameat"):
            target = re.findall(r'"([^"]*)"', c.args)[1]
            renames[target] = i
    if BAK not in renames or DAT not in renames:
        raise SystemExit("figures: the trace shows no renames")
    return calls, renames


def state_before(index, renames, backup):
    """kqz.dat and kqz.dat.old when the run stops before call `index`."""
    if index <= renames[BAK]:
        return "old", ("prev" if backup else "absent")
    if index <= renames[DAT]:
        return "old", "backup"
    return "new", "backup"


def effect(c, err):
    """What a failure of this call with err must end in: a message, or None
    if the run rightly goes on (closing a file that was only read; a folder
    it may not list is flushed another way; a folder it cannot open to lock
    against another run is not locked)."""
    if c.name == "openat":
        if c.path == "." and c.load:  # the run's lock on the folder: without it the run goes on
            return None
        if c.path == ".":  # flushing the folder after the rename
            return None if err == "EACCES" else MSG_WRITE
        if c.path in (DAT, UPD) and c.load:
            return MSG_LOAD
        return msg_create(c.path[:-len(TMP)] if c.path.endswith(TMP) else c.path)
    if c.name in ("write", "fsync", "fdatasync"):
        return MSG_WRITE
    if c.name == "close":
        return MSG_WRITE if c.tmp_fd else None
    if c.name in ("rename", "renameat"):
        return msg_create(re.findall(r'"([^"]*)"', c.args)[1])
    raise ValueError(c.name)


def occurrences(calls, name):
    return [i for i, c in enumerate(calls) if c.name == name]
