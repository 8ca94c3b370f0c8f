"""One run of the program as a case, and the checks of what it left."""

import dataclasses
import os
import re
import signal
from typing import Callable

from .fixtures import BAK, DAT, MSG_OK, UPD, state, temps
from .table import Row


@dataclasses.dataclass(frozen=True)
class Case:
    """What one run is and what it must show.

    Exactly one of files and files_of_msg says which version each file must
    hold afterwards ({path: version name}; None: a path not looked at here);
    kqz.upd must always stay as it is."""
    label: str
    # The messages the run may give (any of them); not looked at after a kill.
    messages: tuple[str, ...]
    files: dict[str, str | None] | None = None
    files_of_msg: Callable[[str], dict[str, str | None]] | None = None
    # strace inject specs: "CALL:signal=SIGKILL:when=N" kills the run,
    # "CALL:error=E:when=N" (or a delay) must really have been injected.
    inject: tuple[str, ...] = ()
    user: int | None = None
    # Temporary files that must still be there.
    leftovers: tuple[str, ...] = ()
    # After a kill anything may be left, for the next run to take over.
    any_leftovers: bool = False
    # What else the case must show, before the temporary files are looked at.
    check: Callable[[Row, str], None] | None = None
    # Then a normal run must finish the job, after end_break (room again, a
    # lock let go) if given.
    follow_up: bool = False
    end_break: Callable[[], None] | None = None
    # For the runner's run(); None: the runner's own.
    env: dict[str, str] | None = None
    encoding: str | None = None
    limit: int | None = None
    nofile: int | None = None
    fsize: int | None = None
    timeout: int = 120

    def __post_init__(self):
        if (self.files is None) == (self.files_of_msg is None):
            raise ValueError("%s: give files or files_of_msg" % self.label)
        if self.end_break is not None and not self.follow_up:
            raise ValueError("%s: end_break without follow_up" % self.label)

    def killed(self):
        return any(":signal=SIGKILL" in s for s in self.inject)


def run_and_check(row, runner, folder, pair, case):
    """Runs the program once in folder and counts on row what went wrong.
    Returns (exit status, message)."""
    row.cases += 1
    return run_once(row, runner, folder, pair, case)


def run_once(row, runner, folder, pair, case):
    strace = [a for s in case.inject for a in ("-e", "inject=" + s)] if case.inject else None
    rc, msg, trace = runner.run(folder, user=case.user, strace=strace, timeout=case.timeout, env=case.env,
                                encoding=case.encoding, limit=case.limit, nofile=case.nofile,
                                fsize=case.fsize)
    label = case.label
    if case.killed():
        if rc != -signal.SIGKILL:
            row.wrong += 1
            row.note("%s: not killed (exit %s)" % (label, rc))
            return rc, msg
    elif case.inject and "(INJECTED)" not in trace and "(DELAYED)" not in trace:
        row.wrong += 1
        row.note("%s: the error was never injected" % label)
        return rc, msg
    else:
        if rc != runner.status(msg):
            row.wrong += 1
            row.note("%s: exit %s after %r" % (label, rc, msg))
        check_msg(row, msg, case.messages, label)
        check_detail(row, msg, getattr(runner, "detail", ""), label)
    files = dict(case.files if case.files is not None else case.files_of_msg(msg))
    files.setdefault(UPD, "upd")
    check_files(row, folder, pair, {n: v for n, v in files.items() if v is not None}, label)
    if case.check is not None:
        case.check(row, label)
    if not case.any_leftovers:
        check_temps(row, folder, files, case.leftovers, label)
    if case.follow_up:
        if case.end_break is not None:
            case.end_break()
        run_once(row, runner, folder, pair, Case(label + " then normal run", (MSG_OK,),
                                                 files=after_break(pair, files)))
    return rc, msg


def after_break(pair, files):
    """The files a normal run gives after a broken one that left these versions."""
    if files[DAT] == "new":
        if pair.again == pair.new:
            return {DAT: "new", BAK: files.get(BAK)}  # nothing to change: nothing written
        return {DAT: "again", BAK: "new"}
    return {DAT: "new", BAK: "backup"}


def check_files(row, folder, pair, expect, label):
    """expect: {relative path: version name}. Counts every file."""
    vs = pair.versions()
    for name, want in expect.items():
        got = state(os.path.join(folder, name), vs)
        if got == want:
            row.intact += 1
        elif got == "PARTIAL" or (want != "absent" and got == "absent"):
            row.lost += 1
            row.note("%s: %s is %s, expected %s" % (label, name, got, want))
        else:
            row.wrong += 1
            row.note("%s: %s is %s, expected %s" % (label, name, got, want))


def check_msg(row, got, allowed, label):
    """allowed: the messages a case allows."""
    if got not in [m + "\n" for m in allowed]:
        row.badmsg += 1
        row.note("%s: message %r, expected %r" % (label, got, " or ".join(allowed)))


# The detail of a failure: its first line names the file (or says memory ran
# out), and a cause follows: what to do on a line of its own, or the
# system's code. An update's: what the run did.
FILE_NAMED = re.compile(r"kqz\.(dat\.old|dat|upd)\b|Arbeitsspeicher")
RUN_SAID = re.compile(r"(1 Eintrag behält seinen Wert|[\d.]+ Einträge behalten ihren Wert), (1 ist|[\d.]+ sind) neu, "
                      r"(1 alter Eintrag entfällt \(er steht|[\d.]+ alte Einträge entfallen \(sie stehen) noch in "
                      r"kqz\.dat\.old\)\.|(1 Eintrag behält seinen Wert|[\d.]+ Einträge behalten ihren Wert), "
                      r"(1 ist|[\d.]+ sind) neu, 0 alte Einträge entfallen\.|"
                      r"Es wurde nichts geschrieben; kqz\.dat\.old blieb, wie sie war\.")


def check_detail(row, msg, detail, label):
    """The lines below the headline: which file and why for a failure, what
    the run did for an update. A message that is none of ours is left to
    check_msg."""
    if msg == MSG_OK + "\n":
        if not RUN_SAID.fullmatch(detail):
            row.badmsg += 1
            row.note("%s: after the update %r, expected what the run did" % (label, detail))
        return
    if not msg:
        return
    row.faulted += 1
    lines = detail.split("\n")
    if FILE_NAMED.search(lines[0]) and (len(lines) >= 2 or "(Systemfehler " in lines[0]):
        row.explained += 1
    else:
        row.badmsg += 1
        row.note("%s: detail %r names no file and cause" % (label, detail))


def check_temps(row, folder, files, leftovers, label):
    """No temporary file next to any of the files, but for the leftovers that
    must still be there (names relative to folder)."""
    for d in sorted({os.path.dirname(n) for n in files}):
        if not os.path.isdir(os.path.join(folder, d)):
            continue
        left = [n for n in (os.path.join(d, t) for t in temps(os.path.join(folder, d))) if n not in leftovers]
        if left:
            row.tmpleft += 1
            row.note("%s: temporary file left: %s" % (label, ", ".join(left)))
    missing = [n for n in leftovers if not os.path.lexists(os.path.join(folder, n))]
    if missing:
        row.wrong += 1
        row.note("%s: expected the leftover %s, found %s" % (label, ", ".join(missing), temps(folder)))

