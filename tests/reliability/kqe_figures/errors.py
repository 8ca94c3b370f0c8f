"""Section errors: an I/O error injected at every occurrence of the file
calls, once and lasting."""

import os

from .checks import Case, run_and_check
from .fixtures import BAK, DAT, MSG_OK, setup
from .trace import effect, occurrences, state_before, trace_run

ERRORS = [("write", ["ENOSPC", "EIO"]), ("fsync", ["ENOSPC", "EIO"]), ("close", ["ENOSPC", "EIO"]),
          ("openat", ["EACCES", "EROFS"]), ("renameat", ["EXDEV", "EBUSY"])]


def section(table, runner, work, pair):
    folder = os.path.join(work, "errors")
    traces = {b: trace_run(runner, folder, pair, b) for b in (False, True)}
    for name, errs in ERRORS:
        for err in errs:
            for lasting in (False, True):
                counts = []
                row = table.row("injected error", "")
                for backup in (False, True):
                    calls, renames = traces[backup]
                    occ = occurrences(calls, name)
                    counts.append(len(occ))
                    for n in range(1, len(occ) + 1):
                        # The first failure that is not shrugged off decides.
                        want, at = MSG_OK, None
                        for index in (occ[n - 1:] if lasting else [occ[n - 1]]):
                            e = effect(calls[index], err)
                            if e is not None:
                                want, at = e, index
                                break
                        dat, bak = ("new", "backup") if at is None else state_before(at, renames, backup)
                        when = "%d%s" % (n, "+" if lasting else "")
                        setup(folder, pair, backup)
                        run_and_check(row, runner, folder, pair, Case(
                            "%s=%s when=%s%s" % (name, err, when, " (with backup)" if backup else ""), (want,),
                            files={DAT: dat, BAK: bak},
                            inject=("%s:error=%s:when=%s" % (name, err, when),),
                            follow_up=True))
                row.name = "%s %s %s (N=1..%s)" % (name, err, "lasting" if lasting else "once",
                                                   "/".join(str(c) for c in counts))
