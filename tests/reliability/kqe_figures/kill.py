"""Section kill: SIGKILL at every call the run makes on the files; killed
while cleaning up; the leftovers of a killed run taken over."""

import os

from .checks import Case, after_break, run_and_check
from .fixtures import BAK, DAT, MSG_OK, TMP, setup, write
from .trace import occurrences, state_before, trace_run

TITLE = "SIGKILL at a call"


def section(table, runner, work, pair):
    folder = os.path.join(work, "kill")
    rows = {}
    counts = {}  # call -> its occurrences without and with a backup
    for backup in (False, True):
        calls, renames = trace_run(runner, folder, pair, backup)
        names = []
        for c in calls:
            if c.name not in names:
                names.append(c.name)
        for name in names:
            occ = occurrences(calls, name)
            if name not in rows:
                rows[name] = table.row(TITLE, "")
                counts[name] = []
            row = rows[name]
            counts[name].append(len(occ))
            for n, index in enumerate(occ, 1):
                setup(folder, pair, backup)
                dat, bak = state_before(index, renames, backup)
                run_and_check(row, runner, folder, pair, Case(
                    "%s #%d%s" % (name, n, " (with backup)" if backup else ""), (),
                    files={DAT: dat, BAK: bak}, inject=("%s:signal=SIGKILL:when=%d" % (name, n),),
                    any_leftovers=True, follow_up=True))
    for name, row in rows.items():
        row.name = "kill at %s (N=1..%s)" % (name, "/".join(str(c) for c in counts[name]))

    # Killed while cleaning up after a write error: the leftover is taken over.
    row = table.row(TITLE, "kill at unlink after a write error")
    for backup in (False, True):
        for n, which in ((1, BAK), (2, DAT)):
            setup(folder, pair, backup)
            dat, bak = ("old", "prev" if backup else "absent") if which == BAK else ("old", "backup")
            run_and_check(row, runner, folder, pair, Case(
                "unlink after write #%d" % n, (), files={DAT: dat, BAK: bak},
                inject=("write:error=ENOSPC:when=%d" % n, "unlinkat:signal=SIGKILL:when=1"),
                leftovers=(which + TMP,), follow_up=True))

    # What a killed run leaves: temporary files, half written, longer than
    # the new content, one without any write bit. The next run takes them over.
    row = table.row(TITLE, "leftover temporary files taken over")
    for backup in (False, True):
        for mode in (0o644, 0o444):
            setup(folder, pair, backup)
            for n in (DAT, BAK):
                write(os.path.join(folder, n + TMP), pair.new[: len(pair.new) // 2] + b"\0" * len(pair.new), mode)
            run_and_check(row, runner, folder, pair, Case(
                "leftovers %o%s" % (mode, " (with backup)" if backup else ""), (MSG_OK,),
                files=after_break(pair, {DAT: "old"})))
