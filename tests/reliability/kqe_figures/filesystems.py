"""Section filesystems: file systems that keep no modes, owners or
attributes (FAT over FUSE, and the same answers injected on an ordinary
one), and a file-size limit (ulimit -f) that the new files pass."""

import os
import shutil
import subprocess

from .checks import Case, after_break, run_and_check
from .fixtures import BAK, DAT, MSG_OK, MSG_WRITE, setup, setup_shape, state, write

TITLE = "file systems and limits"


def section(table, runner, work, pair):
    fat_cases(table, runner, work, pair)
    unsupported_cases(table, runner, work, pair)
    size_limit_cases(table, runner, work, pair)


def fat_cases(table, runner, work, pair):
    """A FAT image mounted with fusefat: fchmod says ENOSYS, the attribute
    calls EOPNOTSUPP; creating and renaming files works."""
    tools = [t for t in ("fusefat", "mkfs.vfat", "fusermount") if not shutil.which(t)]
    if tools or not os.path.exists("/dev/fuse") or os.geteuid() != 0:
        table.skipped.append("FAT over FUSE: needs root, /dev/fuse, %s" % (", ".join(tools) or "fusefat"))
        return
    image, mnt = os.path.join(work, "fat.img"), os.path.join(work, "fat")
    os.makedirs(mnt)
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if (subprocess.run(["mkfs.vfat", image], **quiet).returncode != 0 or
            subprocess.run(["fusefat", "-o", "rw+", image, mnt], **quiet).returncode != 0):
        table.skipped.append("FAT over FUSE: fusefat cannot mount here")
        return
    row = table.row(TITLE, "FAT over FUSE (fusefat): first run, with an older backup, leftover temporary files")
    try:
        for name, backup, leftovers in (("first run", False, False), ("older backup", True, False),
                                        ("leftovers", True, True)):
            setup_shape(mnt, pair, backup, leftovers)  # no modes to set here
            run_and_check(row, runner, mnt, pair, Case(name, (MSG_OK,), files={DAT: "new", BAK: "backup"},
                                                       follow_up=True))
    finally:
        subprocess.run(["fusermount", "-u", mnt], **quiet)


def unsupported_cases(table, runner, work, pair):
    """The same answers injected on an ordinary folder: every call of the
    kind says "not supported"."""
    folder = os.path.join(work, "unsupported")
    row = table.row(TITLE, "fchmod ENOSYS/EOPNOTSUPP, fsetxattr EOPNOTSUPP (a user attribute), fremovexattr "
                    "ENOSYS, fchown ENOSYS (another user's kqz.dat, as root)")

    def user_attribute():
        subprocess.run(["setfattr", "-n", "user.note", "-v", "kept", os.path.join(folder, DAT)], check=True)

    def other_owner():
        os.chown(os.path.join(folder, DAT), 65534, 65534)

    cases = [("fchmod:error=ENOSYS", None), ("fchmod:error=EOPNOTSUPP", None),
             ("fsetxattr:error=EOPNOTSUPP", user_attribute), ("fremovexattr:error=ENOSYS", None)]
    if os.geteuid() == 0:
        cases.append(("fchown:error=ENOSYS", other_owner))
    for inject, prepare in cases:
        for backup in (False, True):
            setup(folder, pair, backup)
            if prepare:
                if prepare is user_attribute and not shutil.which("setfattr"):
                    continue
                prepare()
            run_and_check(row, runner, folder, pair, Case(
                "%s%s" % (inject, " (with backup)" if backup else ""), (MSG_OK,),
                files={DAT: "new", BAK: "backup"}, inject=(inject,), follow_up=True))


def size_limit_cases(table, runner, work, pair):
    """prlimit --fsize growing in 4 KiB steps from nothing to more than the
    larger file: below it the write error, whole files and no temporary
    file; from it on, success. The signal (SIGXFSZ) used to end the run."""
    folder = os.path.join(work, "fsize")
    page = 4096
    largest = max(len(pair.backup), len(pair.new))
    for backup in (False, True):
        row = table.row(TITLE, "")
        outcomes = []

        def expect(msg):
            if msg == MSG_OK + "\n":
                return {DAT: "new", BAK: "backup"}
            if state(os.path.join(folder, BAK), pair.versions()) == "backup":
                return {DAT: "old", BAK: "backup"}
            return {DAT: "old", BAK: "prev" if backup else "absent"}

        sizes = list(range(0, largest + 2 * page, page))
        for size in sizes:
            setup(folder, pair, backup)
            _, msg = run_and_check(row, runner, folder, pair, Case(
                "fsize %d KiB%s" % (size // 1024, " (with backup)" if backup else ""), (MSG_OK, MSG_WRITE),
                files_of_msg=expect, fsize=size, follow_up=True))
            outcomes.append(msg == MSG_OK + "\n")
        want = [s >= largest for s in sizes]
        if outcomes != want:
            row.wrong += 1
            row.note("success should start at %d bytes: %s" % (largest, outcomes))
        row.name = "file-size limit (prlimit --fsize), %s: 0..%d KiB in 4 KiB steps" % (
            "with backup" if backup else "first run", sizes[-1] // 1024)
