"""Section diskfull: the folder on a tmpfs whose free space grows in 4 KiB
steps from nothing to more than the output."""

import os

from .checks import Case, run_and_check
from .fixtures import BAK, DAT, MSG_OK, MSG_WRITE, setup, state
from .mounts import mount_tmpfs, remount, umount


def used_bytes(path):
    s = os.statvfs(path)
    return (s.f_blocks - s.f_bfree) * s.f_frsize


def section(table, runner, work, pair, title="disk full (tmpfs)", messages=(MSG_OK, MSG_WRITE)):
    """messages: those a run may give (the Windows builds may also find no
    room to create a file)."""
    mnt = os.path.join(work, "tmpfs-" + "".join(c for c in title if c.isalnum()))
    os.makedirs(mnt)
    if os.geteuid() != 0 or not mount_tmpfs(mnt, 64 << 20):
        table.skipped.append("%s: cannot mount a tmpfs here (needs root and mount rights)" % title)
        return
    page = 4096
    try:
        need = -(-len(pair.old) // page) + -(-len(pair.new) // page)
        for backup in (False, True):
            row = table.row(title, "")
            sizes = []
            outcomes = []

            def expect(msg):
                # Whole files only, and the backup is made before the data file changes.
                if msg == MSG_OK + "\n":
                    return {DAT: "new", BAK: "backup"}
                if state(os.path.join(mnt, BAK), pair.versions()) == "backup":
                    return {DAT: "old", BAK: "backup"}
                return {DAT: "old", BAK: "prev" if backup else "absent"}

            for free in range(0, (need + 2) * page, page):
                remount(mnt, "size=%d" % (64 << 20))
                setup(mnt, pair, backup)
                used = used_bytes(mnt)
                remount(mnt, "size=%d" % (used + free))
                sizes.append(used + free)
                # Room again for the next run, which finishes the job.
                _, msg = run_and_check(row, runner, mnt, pair, Case(
                    "tmpfs %d KiB, %d KiB free%s" % ((used + free) // 1024, free // 1024,
                                                     " (with backup)" if backup else ""),
                    messages, files_of_msg=expect, follow_up=True,
                    end_break=lambda: remount(mnt, "size=%d" % (64 << 20))))
                outcomes.append(msg == MSG_OK + "\n")
            if outcomes[0] or not outcomes[-1] or outcomes != sorted(outcomes):
                row.wrong += 1
                row.note("success should start at one size and hold above it: %s" % outcomes)
            first_ok = outcomes.index(True) if True in outcomes else -1
            row.name = "%s: %d..%d KiB in 4 KiB steps (ok from %d KiB)" % (
                "with backup" if backup else "first run", sizes[0] // 1024, sizes[-1] // 1024,
                sizes[first_ok] // 1024 if first_ok >= 0 else -1)
    finally:
        umount(mnt)
