"""Running the program: the Linux build directly (as another user, traced,
limited) and the Windows builds under Wine. Both have the same run()."""

import os
import re
import shutil
import subprocess
import tempfile

from .fixtures import BAK, DAT, MSG_OK, MSG_UP_TO_DATE, TMP, UPD, read


# A wait past a second, said before the outcome on a line of its own.
WAIT_NOTICE = re.compile(r"^ravarirada: (Die Datei \S+ wird von einem anderen Programm benutzt|Im selben Ordner "
                         r"läuft schon ein anderer ravarirada); es wird bis zu zehn Sekunden gewartet, bis "
                         r"(es sie freigibt|er fertig ist)\.\n", re.M)


def headline(text):
    """A message as shown: (its headline with the line break after it, the
    detail below the blank line), after any wait it announced. Anything
    else on stderr stays the first."""
    text = WAIT_NOTICE.sub("", text)
    # A run with nothing to change has a headline of its own; the figures
    # count it with the updates, and its detail says which it was.
    if text.startswith(MSG_UP_TO_DATE + "\n"):
        text = MSG_OK + text[len(MSG_UP_TO_DATE):]
    head, sep, detail = text.partition("\n\n")
    if not sep:
        return text, ""
    return head + "\n", detail.rstrip("\n")

RELIABILITY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(os.path.dirname(RELIABILITY))
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run")


class Runner:
    def __init__(self, binary, scratch):
        # A copy everyone can run, also the unprivileged user.
        bindir = os.path.join(scratch, "bin")
        os.makedirs(bindir)
        os.chmod(scratch, 0o755)
        os.chmod(bindir, 0o755)
        self.bin = os.path.join(bindir, "ravarirada")
        shutil.copy2(binary, self.bin)
        os.chmod(self.bin, 0o755)
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        os.chmod(self.home, 0o1777)
        self.scratch = scratch
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
                    "HOME": self.home}
        self.status = linux_status
        self.detail = ""  # the last run's detail below its headline

    def run(self, folder, user=None, strace=None, timeout=120, env=None, encoding=None, limit=None,
            nofile=None, fsize=None):
        """Runs once in folder; returns (returncode, message on stderr, trace).
        env: variables instead of the usual ones; encoding: of the message
        (None: UTF-8); limit: the process's address space in bytes; nofile:
        its descriptors; fsize: the largest file it may write, in bytes. A
        run that does not end within the timeout is killed and reported as
        exit "hung"."""
        errfile = os.path.join(self.scratch, "stderr.txt")
        tracefile = os.path.join(self.scratch, "trace.txt")
        for f in (errfile, tracefile):
            if os.path.exists(f):
                os.unlink(f)
        cmd = [self.bin]
        if limit is not None:
            cmd = ["prlimit", "--as=%d" % limit, "--"] + cmd
        if nofile is not None:
            cmd = ["prlimit", "--nofile=%d" % nofile, "--"] + cmd
        if fsize is not None:
            cmd = ["prlimit", "--fsize=%d" % fsize, "--"] + cmd
        if user is not None:
            cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "--"] + cmd
        if strace is not None:
            # The program's own stderr goes to a file, apart from strace's notes.
            cmd = (["strace", "-f", "-y", "-qq", "-o", tracefile] + path_filter(folder) + strace +
                   ["--", "sh", "-c", 'exec "$@" 2>"$0"', errfile] + cmd)
            p = subprocess.run(cmd, cwd=folder, env=env or self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=timeout)
            msg = read(errfile).decode(errors="replace") if os.path.exists(errfile) else ""
            trace = read(tracefile).decode(errors="replace") if os.path.exists(tracefile) else ""
            msg, self.detail = headline(msg)
            return p.returncode, msg, trace
        try:
            p = subprocess.run(cmd, cwd=folder, env=env or self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.detail = ""
            return "hung", "", ""
        msg, self.detail = headline(p.stderr.decode(encoding or "utf-8", errors="replace"))
        return p.returncode, msg, ""


def linux_status(msg):
    """The Linux program's exit status for the message it showed: a script
    must tell an update (or nothing to change) from a failure."""
    return 0 if msg == MSG_OK + "\n" else 1


def path_filter(folder):
    """strace -P for every name the run touches, as given and as resolved."""
    args = []
    for n in (DAT, UPD, BAK, DAT + TMP, BAK + TMP):
        args += ["-P", n, "-P", os.path.join(folder, n)]
    return args + ["-P", ".", "-P", folder]


class WineRunner:
    """A Windows build under Wine, started only through cmake/wine-run, which
    picks the loader and owns the Wine settings. Same run() as Runner."""

    def __init__(self, build, bits):
        self.build = os.path.abspath(build)  # the programs run from another folder
        self.exe = os.path.join(self.build, "ravarirada.exe")
        self.holder = os.path.join(self.build, "tests", "kqe_hold_file.exe")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)  # messages on stderr, no windows
        self.env.pop("WAYLAND_DISPLAY", None)
        # Wine's own tools (attrib) have no exe of ours to tell the Wine by.
        self.env["KQE_WINE_ARCH"] = "win%d" % bits
        # Windows callers have always been given 0, whatever the outcome.
        self.status = lambda msg: 0
        # A copy of the exe beside the files, as shipped; else the build's
        # own (a folder with no room for a copy).
        self.beside = True
        self.detail = ""

    def run(self, folder, user=None, strace=None, timeout=120, env=None, encoding=None, limit=None,
            nofile=None, fsize=None):
        """Runs a copy of ravarirada.exe in folder, next to the files as shipped.
        Its messages on stderr are in the ANSI code page, 1252 for the
        locales the tests use (encoding None). strace follows the Wine
        process (the Wine server does not start with it where it runs
        already: see wine_faults.PrivateWine)."""
        if user is not None or limit is not None or nofile is not None or fsize is not None:
            raise ValueError("Wine runs as the caller and unlimited")
        exe = self.exe_for(env)
        if self.beside:
            shutil.copy2(exe, os.path.join(folder, "ravarirada.exe"))
        cmd = [WINE_RUN, "ravarirada.exe" if self.beside else exe]
        tracefile = os.path.join(tempfile.gettempdir(), "kqe-wine-trace-%d.txt" % os.getpid())
        if strace is not None:
            cmd = ["strace", "-f", "-y", "-qq", "-o", tracefile] + path_filter(folder) + strace + ["--"] + cmd
        try:
            p = subprocess.run(cmd, cwd=folder, env=env or self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.detail = ""
            return "hung", "", ""
        finally:
            if self.beside:
                os.unlink(os.path.join(folder, "ravarirada.exe"))
        trace = ""
        if strace is not None and os.path.exists(tracefile):
            trace = read(tracefile).decode(errors="replace")
            os.unlink(tracefile)
        msg = p.stderr.decode(encoding or "cp1252", errors="replace").replace("\r\n", "\n")
        # strace's own word on a path it resolved is no message of ours.
        msg = "".join(l for l in msg.splitlines(True) if not l.startswith("strace: "))
        msg, self.detail = headline(msg)
        return p.returncode, msg, trace

    def exe_for(self, env):
        """The exe a run with these variables starts: with KQE_FAULT the
        build with a failing file call (tests/kqe_faults.exe)."""
        if env and "KQE_FAULT" in env:
            return os.path.join(self.build, "tests", "kqe_faults.exe")
        return self.exe

    def attrib(self, folder, *args):
        """Wine's own attrib command: sets or shows DOS attributes."""
        p = subprocess.run([WINE_RUN, "attrib"] + list(args), cwd=folder, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=120)
        return p.stdout.decode(errors="replace")

    def hold(self, folder, args):
        """Starts the holder on a file in folder; it says "ready" on stdout."""
        return subprocess.Popen([WINE_RUN, self.holder] + args, cwd=folder, env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, start_new_session=True)

    def cannot_start(self, folder):
        """Why Wine cannot start this build's programs, or None: the holder
        without arguments only prints its usage."""
        try:
            p = subprocess.run([WINE_RUN, self.holder], cwd=folder, env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=600)  # maybe a new prefix first
        except (OSError, subprocess.TimeoutExpired) as e:
            return str(e)
        out = p.stdout.decode(errors="replace")
        if p.returncode == 2 and "usage: kqe_hold_file" in out:
            return None
        lines = [l.strip() for l in out.splitlines() if l.strip()]
        return "%s; exit %d" % (" ".join(lines[-3:]) if lines else "no output", p.returncode)
