"""Power cuts on the win64 build's own trace. Under Wine the file calls of
one run are split between two processes: the Wine server opens, creates,
renames and removes the files (by their names under the prefix's drive
link), and the program's process reads, writes and flushes them on
descriptors the server hands it. Both are traced, each with its own
descriptors, and turned into the same operations as the Linux program's
(powercut_record); the folders a cut could leave are then held against the
promise as in the powerloss section. The models are those NTFS promises:
operations in order, and journalled metadata (the folder's changes in
order, unflushed data may be lost). Wine flushes no folder, so the weak
POSIX model, which NTFS does not stand for, is left out."""

import os
import re
import shutil

from . import powerloss
from .powercut_disk import MODELS
from .powercut_record import CannotCheck, Recorder, fd_arg, record, unescape
from .runners import WINE_RUN

WINE_MODELS = [m for m in MODELS if m["name"] in ("in order", "journalled metadata")]


class WineRecorder(Recorder):
    """Descriptors per process; a descriptor the server handed over is the
    file its path names (strace -y), at the position the file's last
    writer left."""

    def __init__(self, folder, initial):
        super().__init__(folder, initial)
        self.pid = None
        self.per_pid = {}
        self.position = {}  # inode -> where the next write through a handed-over descriptor goes
        self.cwd = {}  # pid -> its folder; the server works in a folder of its own

    def where(self, path, base=None):
        if path is None:
            return None
        p = os.path.normpath(os.path.join(base or self.cwd.get(self.pid, self.folder), path))
        # The prefix's drive is a link to "/": the folder by its real name.
        return super().where(os.path.join(os.path.realpath(os.path.dirname(p)), os.path.basename(p)))

    def file_fd(self, a):
        fd, path = fd_arg(a)
        if fd in (None, "AT_FDCWD"):
            return None
        entry = self.fds.get(int(fd))
        if entry is None and path is not None and path.startswith("/"):
            where = self.where(path)
            if where == "dir":
                entry = ["dir"]
            elif where in self.names:
                ino = self.names[where]
                entry = ["file", ino, self.position.get(ino, 0), False]
            if entry is not None:
                self.fds[int(fd)] = entry
        return entry

    # What a process watches: no change to the folder.
    WATCHING = {"getcwd", "inotify_add_watch", "inotify_rm_watch"}

    def call(self, name, args, ret):
        self.fds = self.per_pid.setdefault(self.pid, {})
        # strace -y shows where a process stands wherever it names its
        # folder; a forked server stands where its parent went.
        here = re.search(r"AT_FDCWD<[^>]*>", args)
        if here:
            self.cwd[self.pid] = fd_arg(here.group(0))[1]
        if name in self.WATCHING:
            return
        if name in ("chdir", "fchdir"):
            # Where its names without a folder lead from now on.
            if ret == "0":
                a = args.split(",")[0].strip()
                path = fd_arg(a)[1] if name == "fchdir" else unescape(a).decode("latin-1")
                here = self.cwd.get(self.pid, self.folder)
                self.cwd[self.pid] = os.path.realpath(os.path.join(here, path)) if path else here
            return
        created = len(self.ops)
        super().call(name, args, ret)
        for op in self.ops[created:]:
            if op[0] in ("create", "truncate"):
                self.position[op[2] if op[0] == "create" else op[1]] = 0
            elif op[0] == "write":
                self.position[op[1]] = max(self.position.get(op[1], 0), op[2] + len(op[3]))


def section(table, runner, work, wine):
    """The powerloss rows for the win64 build. Each run is recorded with a
    Wine server of its own that starts and ends inside the trace; the
    prefix's kept server is stopped for it and started again after."""

    def recorded_once(folder):
        wine.wine("--server", "-k")
        wine.wine("--server", "-w")
        try:
            ops, initial, names, msg = record([WINE_RUN, runner.exe], folder, runner.env, WineRecorder)
            # The Windows program writes its messages in the ANSI code page.
            msg = msg.encode(errors="surrogateescape").decode("cp1252", errors="replace")
            return ops, initial, names, msg.replace("\r\n", "\n")
        finally:
            wine.wine("--server", "-p")
            wine.wine(runner.holder, timeout=120)

    def recorded(folder):
        # Now and then a record misses a call or takes a descriptor for
        # another (seen on the first run after the server starts): each
        # shape is recorded from the same folder until two whole records
        # agree, three times at most, and the fuller kept. A flush the
        # program leaves out is missing from every record.
        pristine = folder + "-pristine"
        shutil.rmtree(pristine, ignore_errors=True)
        shutil.copytree(folder, pristine, symlinks=True)
        records, failure = [], None
        try:
            for attempt in range(3):
                if attempt:
                    shutil.rmtree(folder)
                    shutil.copytree(pristine, folder, symlinks=True)
                try:
                    records.append(recorded_once(folder))
                except CannotCheck as e:
                    failure = e
                if len(records) == 2 and len(records[0][0]) == len(records[1][0]):
                    break
        finally:
            shutil.rmtree(pristine, ignore_errors=True)
        if not records:
            raise failure
        return max(records, key=lambda r: len(r[0]))

    powerloss.section(table, runner, work, recorded=recorded, models=WINE_MODELS,
                      title="Wine (win64): powerloss")

