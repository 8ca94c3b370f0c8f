"""The table of figures: one row per check, printed with a total, and the
extra rows (fuzzing) read from files and from the scripts in figures.d."""

import dataclasses
import os
import re
import subprocess
import sys

from .runners import RELIABILITY


@dataclasses.dataclass
class Row:
    section: str
    name: str
    cases: int = 0
    intact: int | None = 0  # files checked and whole as expected; None: not counted (extra rows)
    lost: int = 0  # files neither the old nor the new version
    wrong: int = 0  # whole, but not the version the case expects
    badmsg: int = 0
    tmpleft: int = 0
    faulted: int = 0    # runs that showed a failure
    explained: int = 0  # of those, the detail named the file and the cause
    notes: list[str] = dataclasses.field(default_factory=list)
    info: list[str] = dataclasses.field(default_factory=list)  # figures of the row, not failures

    def failed(self):
        return self.lost or self.wrong or self.badmsg or self.tmpleft

    def note(self, text):
        if len(self.notes) < 5:
            self.notes.append(text)


class Table:
    def __init__(self):
        self.rows = []
        self.skipped = []

    def row(self, section, name):
        r = Row(section, name)
        self.rows.append(r)
        return r

    def print(self, out=sys.stdout):
        head = ("check", "cases", "intact", "lost", "wrong", "bad msg", "tmp left")
        width = max([len(r.name) for r in self.rows] + [40])
        fmt = "%-" + str(width) + "s %7s %7s %5s %6s %8s %9s"
        out.write(fmt % head + "\n")
        out.write("-" * (width + 50) + "\n")
        section = None
        for r in self.rows:
            if r.section != section:
                section = r.section
                out.write("[%s]\n" % section)
            out.write(fmt % (r.name, r.cases, r.intact if r.intact is not None else "-", r.lost,
                             r.wrong, r.badmsg, r.tmpleft) + "\n")
        total = Row("", "total")
        for r in self.rows:
            if r.section != "extra":  # executions are not cases
                total.cases += r.cases
            total.intact += r.intact or 0
            total.lost += r.lost
            total.wrong += r.wrong
            total.badmsg += r.badmsg
            total.tmpleft += r.tmpleft
            total.faulted += r.faulted
            total.explained += r.explained
        out.write("-" * (width + 50) + "\n")
        out.write(fmt % ("total", total.cases, total.intact, total.lost, total.wrong, total.badmsg,
                         total.tmpleft) + "\n")
        out.write("details: %d of %d failures shown named their file and cause; a failure without them, or an"
                  " update that did not say what it did, counts as bad msg\n" % (total.explained, total.faulted))
        for s in self.skipped:
            out.write("skipped: %s\n" % s)
        for r in self.rows:
            for n in r.info:
                out.write("note %s: %s\n" % (r.name, n))
        for r in self.rows:
            for n in r.notes:
                out.write("FAIL %s: %s\n" % (r.name, n))
        return total


EXTRA = re.compile(r"^(.+?):\s+(\d+) executions?, (\d+) failures?\s*$")


def extra_rows(table, files, run_scripts):
    """Rows from lines "NAME: N executions, F failures" in the files and in
    the output of every executable in figures.d (if run_scripts)."""
    sources = []
    for f in files:
        with open(f) as fh:
            sources.append((f, fh.read()))
    d = os.path.join(RELIABILITY, "figures.d")
    if run_scripts and os.path.isdir(d):
        for n in sorted(os.listdir(d)):
            p = os.path.join(d, n)
            if os.access(p, os.X_OK) and os.path.isfile(p):
                r = subprocess.run([p], stdout=subprocess.PIPE, text=True)
                sources.append((p, r.stdout))
                if r.returncode != 0:
                    row = table.row("extra", n)
                    row.wrong = 1
                    row.note("%s exited %d" % (p, r.returncode))
    for src, text in sources:
        for line in text.splitlines():
            m = EXTRA.match(line.strip())
            if m:
                row = table.row("extra", m.group(1))
                row.cases = int(m.group(2))
                row.intact = None
                row.wrong = int(m.group(3))
                if row.wrong:
                    row.note("%d failures (from %s)" % (row.wrong, src))
