"""The command line of figures.py: which sections run, on which pairs, and
the table at the end."""

import argparse
import dataclasses
import os
import shutil
import subprocess
import tempfile
import time
from typing import Callable

from . import (diskfull, edits, errors, filesystems, inputs, kill, locks, permissions, powerloss, races, wine,
               wine_faults)
from .cases import print_cases
from .fixtures import Pair, clear
from .runners import ROOT, Runner
from .table import Table, extra_rows


@dataclasses.dataclass(frozen=True)
class Setting:
    """What every section may use."""
    runner: Runner | None  # None without the Linux program
    work: str  # the scratch folder
    pair: Pair  # --lines update lines
    small: Pair  # a tenth of them, at least 50
    small_lines: int
    win64: str  # build folders
    win32: str
    races: int  # runs of the races section
    swap_names: str  # tests/kqe_swap_names of the Linux build


@dataclasses.dataclass(frozen=True)
class Section:
    run: Callable[[Table, Setting], None]
    program: bool = True  # runs the Linux program
    strace: bool = False  # traces it


# In the order they run.
SECTIONS = {
    "kill": Section(lambda t, s: kill.section(t, s.runner, s.work, s.pair), strace=True),
    "errors": Section(lambda t, s: errors.section(t, s.runner, s.work, s.pair), strace=True),
    "diskfull": Section(lambda t, s: diskfull.section(t, s.runner, s.work, s.pair)),
    "filesystems": Section(lambda t, s: filesystems.section(t, s.runner, s.work, s.pair), strace=True),
    "permissions": Section(lambda t, s: permissions.section(t, s.runner, s.work, s.small)),
    "races": Section(lambda t, s: races.section(t, s.runner, s.work, s.small, s.races, s.swap_names)),
    "locks": Section(lambda t, s: locks.section(t, s.runner, s.work, s.small)),
    "inputs": Section(lambda t, s: inputs.section(t, s.runner, s.work, s.small)),
    "edits": Section(lambda t, s: edits.section(t, s.runner, s.work, s.small), strace=True),
    "powerloss": Section(lambda t, s: powerloss.section(t, s.runner, s.work), strace=True),
    "wine64": Section(lambda t, s: wine.section(t, s.work, Pair.random(s.small_lines, 7, ascii_only=True),
                                                s.win64, 64), program=False),
    "wine32": Section(lambda t, s: wine.section(t, s.work, Pair.random(s.small_lines, 7, ascii_only=True),
                                                s.win32, 32), program=False),
    # The Windows builds under the fault tables above (wine_faults).
    "wine64faults": Section(lambda t, s: wine_faults.section(t, s.work, Pair.random(s.small_lines, 7, ascii_only=True),
                                                            s.win64, 64), program=False, strace=True),
    "wine32faults": Section(lambda t, s: wine_faults.section(t, s.work, Pair.random(s.small_lines, 7, ascii_only=True),
                                                            s.win32, 32), program=False, strace=True),
}
ALIASES = {"wine": ["wine64", "wine32", "wine64faults", "wine32faults"]}
# A run without --only: every section, then the scripts in figures.d.
ALL = "kill,errors,diskfull,filesystems,permissions,races,locks,inputs,edits,powerloss,wine"


def main(doc):
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("KQE_BIN", os.path.join(ROOT, "build", "linux", "ravarirada")))
    ap.add_argument("--win64", default=os.environ.get("KQE_WIN64_BUILD", os.path.join(ROOT, "build", "win64")),
                    help="win64 build folder (ravarirada.exe, tests/kqe_hold_file.exe)")
    ap.add_argument("--win32", default=os.environ.get("KQE_WIN32_BUILD", os.path.join(ROOT, "build", "win32")),
                    help="win32 build folder, the shipped exe (same layout)")
    ap.add_argument("--only", help="comma-separated, run these and nothing more (no figures.d either): " +
                    ",".join(SECTIONS) + "; wine = wine64,wine32,wine64faults,wine32faults")
    ap.add_argument("--extra", action="append", default=[], help="file with extra rows")
    ap.add_argument("--no-extra", action="store_true", help="skip the scripts in figures.d")
    ap.add_argument("--lines", type=int, default=3000, help="update lines of the test pair")
    ap.add_argument("--races", type=int, default=2000, help="runs of the races section, over its three exchanges")
    ap.add_argument("--cases", action="store_true", help="print the pinned permission and lock cases and stop")
    a = ap.parse_args()
    if a.cases:
        print_cases()
        return 0
    only = []
    for s in (a.only or ALL).split(","):
        for t in ALIASES.get(s, [s] if s else []):
            if t not in SECTIONS:
                ap.error("unknown section " + t)
            if t not in only:
                only.append(t)
    if any(SECTIONS[s].program for s in only) and not os.path.exists(a.bin):
        ap.error("no program at %s (build it, or give --bin)" % a.bin)
    skipped = []
    traced = [s for s, section in SECTIONS.items() if section.strace]
    if any(s in only for s in traced):
        probe = subprocess.run(["strace", "-o", "/dev/null", "true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL) if shutil.which("strace") else None
        if probe is None or probe.returncode != 0:
            skipped.append("%s: strace cannot trace here" % ", ".join(traced))
            only = [s for s in only if s not in traced]

    started = time.time()
    work = tempfile.mkdtemp(prefix="kqe-figures-")
    os.chmod(work, 0o755)
    table = Table()
    table.skipped += skipped
    try:
        small_lines = max(a.lines // 10, 50)
        setting = Setting(runner=Runner(os.path.abspath(a.bin), work) if os.path.exists(a.bin) else None,
                          work=work, pair=Pair.random(a.lines, 20240601), small=Pair.random(small_lines, 7),
                          small_lines=small_lines, win64=a.win64, win32=a.win32, races=a.races,
                          swap_names=os.path.join(os.path.dirname(os.path.abspath(a.bin)), "tests", "kqe_swap_names"))
        for s in only:
            SECTIONS[s].run(table, setting)
        extra_rows(table, a.extra, not a.no_extra and a.only is None)
    finally:
        for n in os.listdir(work):
            if os.path.isdir(os.path.join(work, n)) and not os.path.ismount(os.path.join(work, n)):
                clear(os.path.join(work, n))
        shutil.rmtree(work, ignore_errors=True)

    pair = setting.pair
    print("Reliability of %s: pair of %d update lines (%d / %d bytes old / new), %.0f s"
          % (a.bin, a.lines, len(pair.old), len(pair.new), time.time() - started))
    total = table.print()
    bad = total.lost or total.wrong or total.badmsg or total.tmpleft
    print("result: %s" % ("FAIL" if bad else "ok, nothing lost"))
    return 1 if bad else 0
