#!/usr/bin/env python3
"""The command line and the exit status of the real program, in a table of
runs, each in a fresh folder with a bare environment.

Linux: --help and --version answer on standard output, any other argument is
a usage error (status 2); none of them touches a file: strace sees no name
of the tool's files, and the folder stays as it was. --dry-run (-n) reads
the two files and prints what an update would do, or fails with the
update's message and status; strace sees no call that writes, creates,
renames or removes one of the tool's files. With no arguments the
status tells the outcome: 0 updated or nothing to change, 1 otherwise. With
--man, the rendered manual page must quote every message the runs showed,
every message text of app/Messages.cpp (--messages), the version, and list
exactly the exit statuses seen.

Windows (--runner, the Wine launcher): arguments are ignored, and the exit
status is 0 on every path.

  command_line.py PROGRAM [--man PAGE --messages MESSAGES_CPP]
  command_line.py PROGRAM.exe --runner cmake/wine-run
"""

import argparse
import ast
import email.utils
import os
import re
import shutil
import subprocess
import sys
import tempfile

# A message: its headline, byte for byte, and the detail below it after a
# blank line (a pattern: the folder searched differs from run to run).
OK = ("Die Datei kqz.dat wurde aktualisiert.",
      re.escape("1 Eintrag behält seinen Wert, 1 ist neu, 1 alter Eintrag entfällt (er steht noch in kqz.dat.old)."))
UP_TO_DATE = ("Die Datei kqz.dat ist schon auf dem neuesten Stand.",
              re.escape("Es wurde nichts geschrieben; kqz.dat.old blieb, wie sie war."))
LOAD = "Die Dateien kqz.dat und kqz.upd müssen sich im selben\nVerzeichnis wie der kqeupdater befinden!"
MISSING_HINT = re.escape("Legen Sie die Datei in den Ordner, in dem der kqeupdater gestartet wird.")
MISSING_UPD = (LOAD, r"Die Datei kqz\.upd im Ordner „.+“ wurde nicht gefunden \(Systemfehler 2\)\.\n" + MISSING_HINT)
MISSING_DAT = (LOAD, r"Die Datei kqz\.dat im Ordner „.+“ wurde nicht gefunden \(Systemfehler 2\)\.\n" + MISSING_HINT)
ONE_COMMA = ("Der Index der Liste überschreitet das Maximum (2)",
             re.escape("Die Datei kqz.upd, Zeile 2: „b,2“\n"
                       "Hier fehlt das zweite Komma: Jede Zeile muss die Form Schlüssel,Wert,Beschreibung haben."))
OLD_READ_ONLY = ("Datei kqz.dat.old kann nicht erstellt werden.",
                 re.escape("Die Datei kqz.dat.old ist schreibgeschützt.\n"
                           "Heben Sie den Schreibschutz der Datei auf und starten Sie noch einmal."))
DAT_READ_ONLY = ("Datei kqz.dat kann nicht erstellt werden.",
                 re.escape("Die Datei kqz.dat ist schreibgeschützt.\n"
                           "Heben Sie den Schreibschutz der Datei auf und starten Sie noch einmal."))
NUL_UPD = ("Datei kqz.upd enthält ein Nullzeichen und kann nicht verarbeitet werden.",
           re.escape("Die Datei kqz.upd enthält ein Nullzeichen (ein Byte 0) und ist damit keine reine Textdatei.\n"
                     "Entfernen Sie das Nullzeichen mit einem Editor oder nehmen Sie die Datei aus einer Sicherung."))
NO_ENTRIES = ("Die Datei kqz.upd enthält keine Einträge.",
              re.escape("Die Datei kqz.upd enthält keine Zeile mit einem Eintrag.\n") + ".+")

DAT = b"K,alt\r\nweg,1\r\n"
UPD = b"k,neu,Beschreibung\r\n---\r\nneu,2,x\r\n"
NEW = b"k,alt,Beschreibung\r\n---\r\nneu,2,x\r\n"

# Folders a run starts in: file name -> (bytes, mode).
PAIR = {"kqz.dat": (DAT, 0o644), "kqz.upd": (UPD, 0o644)}
FOLDERS = {
    "pair": PAIR,
    "up to date": {"kqz.dat": (NEW, 0o644), "kqz.upd": (UPD, 0o644)},
    "no kqz.upd": {"kqz.dat": (DAT, 0o644)},
    "empty": {},
    "one comma": {"kqz.dat": (DAT, 0o644), "kqz.upd": (b"a,1,x\r\nb,2\r\n", 0o644)},
    "read-only kqz.dat.old": dict(PAIR, **{"kqz.dat.old": (b"vorige\r\n", 0o444)}),
    "read-only kqz.dat": dict(PAIR, **{"kqz.dat": (DAT, 0o444)}),
    "NUL in kqz.upd": {"kqz.dat": (DAT, 0o644), "kqz.upd": (b"a,1,x\r\n\0,2,y\r\n", 0o644)},
    "empty kqz.upd": {"kqz.dat": (DAT, 0o644), "kqz.upd": (b"\xef\xbb\xbf", 0o644)},
    # Lines that name no key: separators, blanks and tabs.
    "kqz.upd of separators": {"kqz.dat": (DAT, 0o644), "kqz.upd": (b"---\r\n-----\r\n", 0o644)},
    "kqz.upd of blanks": {"kqz.dat": (DAT, 0o644), "kqz.upd": (b"\xef\xbb\xbf---\r\n \t\r\n\r\n", 0o644)},
    # Dropped keys that would drive a terminal, or are no ASCII.
    "odd dropped keys": {"kqz.dat": (b"K,alt\r\n\x1b]0;x\x07,1\r\ngr\xc3\xb6,2\r\n", 0o644),
                         "kqz.upd": (UPD, 0o644)},
}
DRY = "Probelauf: Es wurde nichts geschrieben.\n"
DRY_PAIR = (DRY + "kqz.dat würde aktualisiert: 1 Eintrag behält seinen Wert, 1 ist neu, 1 alter Eintrag entfällt.\n"
            "Schlüssel der entfallenden Einträge:\nweg\n").encode("utf-8")
DRY_UP_TO_DATE = (DRY + "kqz.dat ist schon auf dem neuesten Stand.\n").encode("utf-8")
DRY_ODD = (DRY + "kqz.dat würde aktualisiert: 1 Eintrag behält seinen Wert, 1 ist neu, 2 alte Einträge "
           "entfallen.\nSchlüssel der entfallenden Einträge:\n\\e]0;x\\a\ngrö\n")
UPDATED = "updated"  # kqz.dat new, kqz.dat.old the old kqz.dat, nothing else
SAME = "same"        # the folder as it was, times and modes too


def usage_error(arg):
    return "ravarirada: unerwartetes Argument „%s“ (Hilfe: ravarirada --help)" % arg


def version_ok(out, version):
    """As GNU programs print it: name and version on the first line, then a
    copyright line with the release's year, then the licence."""
    lines = out.decode("utf-8").split("\n")
    return (len(lines) >= 4 and lines[0] == "ravarirada %s" % version and lines[-1] == ""
            and re.fullmatch(r"Copyright \(C\) 20\d\d kqeupdater team", lines[1]) is not None
            and lines[2] == "Lizenz MIT: <https://opensource.org/licenses/MIT>"
            and "KEINE GARANTIE" in out.decode("utf-8"))


def help_ok(out, version):
    """The help: usage, the three files, the statuses, where to read more."""
    text = out.decode("utf-8")
    needed = ["Aufruf: ravarirada [-n | --dry-run | --no-window | -h | --help | --version]\n", "-n, --dry-run ",
              "aktuellen Ordner", "kqz.dat ", "kqz.upd ", "kqz.dat.old ", "--no-window ", "-h, --help ", "--version ",
              "Exit-Status: 0,", "\n1, wenn nicht; 2 bei", "man ravarirada\n"]
    return text.startswith(needed[0]) and all(n in text for n in needed)


# Linux rows: arguments, folder, extra environment, status, standard output
# (bytes, or a check of them), standard error, files afterwards.
def linux_rows(version):
    v = lambda out: version_ok(out, version)
    h = lambda out: help_ok(out, version)
    rows = [
        ([], "pair", {}, 0, b"", OK, UPDATED),
        ([], "up to date", {}, 0, b"", UP_TO_DATE, SAME),
        # No display here: --no-window changes nothing but that it is taken.
        (["--no-window"], "pair", {}, 0, b"", OK, UPDATED),
        (["--no-window"], "no kqz.upd", {}, 1, b"", MISSING_UPD, SAME),
        ([], "no kqz.upd", {}, 1, b"", MISSING_UPD, SAME),
        ([], "empty", {}, 1, b"", MISSING_DAT, SAME),
        ([], "one comma", {}, 1, b"", ONE_COMMA, SAME),
        ([], "read-only kqz.dat.old", {}, 1, b"", OLD_READ_ONLY, SAME),
        ([], "NUL in kqz.upd", {}, 1, b"", NUL_UPD, SAME),
        ([], "empty kqz.upd", {}, 1, b"", NO_ENTRIES, SAME),
        ([], "kqz.upd of separators", {}, 1, b"", NO_ENTRIES, SAME),
        ([], "kqz.upd of blanks", {}, 1, b"", NO_ENTRIES, SAME),
        (["--help"], "pair", {}, 0, h, "", SAME),
        (["--help"], "empty", {}, 0, h, "", SAME),
        (["-h"], "pair", {}, 0, h, "", SAME),
        (["--no-window", "--help"], "pair", {}, 2, b"", usage_error("--help"), SAME),
        (["-h", "--no-window"], "pair", {}, 2, b"", usage_error("--no-window"), SAME),
        (["--version"], "pair", {}, 0, v, "", SAME),
        (["--version"], "one comma", {}, 0, v, "", SAME),
        # Umlauts in the user's charset.
        (["--help"], "pair", {"LANG": "de_DE.ISO-8859-1"}, 0,
         lambda out: b"Eintr\xe4ge" in out and b"\xc3" not in out, "", SAME),
        (["--version"], "pair", {"LANG": "de_DE.ISO-8859-1"}, 0,
         lambda out: b"d\xfcrfen" in out and b"\xc3" not in out, "", SAME),
    ]
    # The dry run: what the update would do, or its failure; nothing written.
    rows += [
        (["--dry-run"], "pair", {}, 0, DRY_PAIR, "", SAME),
        (["-n"], "pair", {}, 0, DRY_PAIR, "", SAME),
        (["--dry-run"], "up to date", {}, 0, DRY_UP_TO_DATE, "", SAME),
        (["--dry-run"], "odd dropped keys", {}, 0, DRY_ODD.encode("utf-8"), "", SAME),
        # Keys are in the user's charset: the UTF-8 bytes of "ö" are two
        # letters of Latin-1, and come back as they stand.
        (["--dry-run"], "odd dropped keys", {"LANG": "de_DE.ISO-8859-1"}, 0,
         DRY_ODD.replace("grö", "gr\u00c3\u00b6").encode("latin-1"), "", SAME),
        (["--dry-run"], "no kqz.upd", {}, 1, b"", MISSING_UPD, SAME),
        (["-n"], "empty", {}, 1, b"", MISSING_DAT, SAME),
        (["--dry-run"], "one comma", {}, 1, b"", ONE_COMMA, SAME),
        (["--dry-run"], "NUL in kqz.upd", {}, 1, b"", NUL_UPD, SAME),
        # A file the update could not replace, seen before a byte is written.
        (["--dry-run"], "read-only kqz.dat.old", {}, 1, b"", OLD_READ_ONLY, SAME),
        (["--dry-run"], "read-only kqz.dat", {}, 1, b"", DAT_READ_ONLY, SAME),
        (["-n"], "kqz.upd of blanks", {}, 1, b"", NO_ENTRIES, SAME),
    ]
    for args, named in [(["--dry-run", "--help"], "--help"), (["-n", "-n"], "-n"), (["--dry-run=1"], "--dry-run=1"),
                        (["-N"], "-N"), (["--bogus"], "--bogus"), (["-H"], "-H"), (["--HELP"], "--HELP"), ([""], ""),
                        (["--help="], "--help="), (["kqz.dat"], "kqz.dat"), (["-x"], "-x"),
                        (["--help", "--version"], "--version"), (["--version", "--version"], "--version"),
                        (["--bogus", "--help"], "--bogus"), (["--grö"], "--grö")]:
        rows.append((args, "pair", {}, 2, b"", usage_error(named), SAME))
    rows.append((["--bogus"], "empty", {}, 2, b"", usage_error("--bogus"), SAME))
    # Control characters never reach the terminal: C0, DEL and C1 (in the
    # user's charset) written out, a byte that is no character as \xNN, a
    # backslash doubled.
    for args, shown in [(["\x1b]0;pwned\x07\x1b[2J"], r"\e]0;pwned\a\e[2J"),
                        (["a\x7fb\x01c\td\ne\r"], r"a\x7fb\x01c\td\ne\r"),
                        (["--x\u009b31m\u0085"], r"--x\u009b31m\u0085"),
                        ([b"--\x9b\xc3"], r"--\x9b\xc3"),
                        (["C:\\neu\\e"], r"C:\\neu\\e"), (["--\U0001f600\u00e9"], "--\U0001f600\u00e9")]:
        rows.append((args, "pair", {}, 2, b"", usage_error(shown), SAME))
    # Where the charset has no „ or “, plain quotes; its own bytes 0x80-0x9F
    # are C1 in Latin-1, letters in KOI8-R.
    plain = lambda shown, charset: ('ravarirada: unerwartetes Argument "%s" (Hilfe: ravarirada --help)\n'
                                    % shown).encode(charset)
    rows += [
        ([b"--gr\xf6\x9b"], "pair", {"LANG": "de_DE.ISO-8859-1"}, 2, b"", plain("--grö\\u009b", "latin-1"), SAME),
        ([b"--\xc1\x9b"], "pair", {"LANG": "ru_RU.KOI8-R"}, 2, b"", plain(b"--\xc1\x9b".decode("koi8-r"), "koi8-r"),
         SAME),
        ([b"--\xa1\x1b"], "pair", {"LANG": "th_TH.TIS-620"}, 2, b"",
         plain(b"--\xa1".decode("tis-620") + "\\e", "tis-620"), SAME),
        (["--x"], "pair", {"LANG": "de_DE.CP1252"}, 2, b"", usage_error("--x").encode("cp1252") + b"\n", SAME),
        # The C locale takes UTF-8 on standard error, and so the argument.
        ([b"--gr\xc3\xb6\xc2\x9b\xff"], "pair", {"LANG": "C"}, 2, b"", usage_error(r"--grö\u009b\xff"), SAME),
    ]
    return rows


# Windows rows: arguments are no part of its interface; every path exits 0.
WINDOWS_ROWS = [
    ([], "pair", {}, 0, b"", OK, UPDATED),
    (["--help"], "pair", {}, 0, b"", OK, UPDATED),
    (["--version", "--bogus"], "pair", {}, 0, b"", OK, UPDATED),
    (["--dry-run"], "pair", {}, 0, b"", OK, UPDATED),
    ([], "no kqz.upd", {}, 0, b"", MISSING_UPD, SAME),
    (["--help"], "one comma", {}, 0, b"", ONE_COMMA, SAME),
    ([], "empty kqz.upd", {}, 0, b"", NO_ENTRIES, SAME),
    ([], "kqz.upd of separators", {}, 0, b"", NO_ENTRIES, SAME),
    ([], "kqz.upd of blanks", {}, 0, b"", NO_ENTRIES, SAME),
]


def make_folder(folder, files):
    for name, (data, mode) in files.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)


def snapshot(folder):
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        with open(path, "rb") as f:
            state[name] = (f.read(), st.st_mode, st.st_mtime_ns)
    return state


def files_faults(folder, files, expect, before):
    after = snapshot(folder)
    if expect == SAME:
        return [] if after == before else ["folder changed: %s" % sorted(after)]
    want = {"kqz.dat": NEW, "kqz.dat.old": files["kqz.dat"][0], "kqz.upd": files["kqz.upd"][0]}
    got = {n: s[0] for n, s in after.items()}
    return [] if got == want else ["files %r, want %r" % (got, want)]


def err_ok(err, want):
    """A message: the headline byte for byte, a blank line, the detail as
    its pattern says, one line break after it. Any other text: as it is."""
    if isinstance(want, tuple):
        head, detail = want
        return err.startswith(head + "\n\n") and err.endswith("\n") and \
            re.fullmatch(detail, err[len(head) + 2:-1], re.S) is not None
    return err == (want + "\n" if want else "")


def run_row(cmd, row, runner_env, strace, encoding):
    """Returns (faults, standard error as text)."""
    args, folder_name, env, status, want_out, want_err, expect = row
    files = FOLDERS[folder_name]
    with tempfile.TemporaryDirectory() as folder:
        make_folder(folder, files)
        before = snapshot(folder)
        full_env = dict(runner_env, **env)
        p = subprocess.run(cmd + args, cwd=folder, env=full_env, capture_output=True, timeout=300)
        err = p.stderr.decode(encoding, errors="replace").replace("\r\n", "\n")
        faults = []
        if p.returncode != status:
            faults.append("exit status %d, want %d" % (p.returncode, status))
        if callable(want_out) and not want_out(p.stdout) or not callable(want_out) and p.stdout != want_out:
            faults.append("standard output %r" % p.stdout[:200])
        if isinstance(want_err, bytes):  # in a charset of its own: the very bytes
            if p.stderr != want_err:
                faults.append("standard error %r, want %r" % (p.stderr, want_err))
        elif not err_ok(err, want_err):
            faults.append("standard error %r, want %r" % (err, want_err))
        faults += files_faults(folder, files, expect, before)
        if strace and args and args != ["--no-window"]:  # that one updates
            faults += traced_faults(cmd + args, folder, full_env, reads=args[0] in ("--dry-run", "-n"))
    return faults, err


# Calls that change a file or a folder's entries.
WRITING_CALL = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|rename|unlink|link\(|chmod|chown|truncate|utime|"
                          r"setxattr|removexattr|mkdir|rmdir|mknod")


def traced_faults(cmd, folder, env, reads=False):
    """A second run under strace: no file call may name one of the tool's
    files; where the run `reads`, none that writes. (LeakSanitizer cannot
    work under ptrace; the plain run has it.)"""
    with tempfile.TemporaryDirectory() as d:
        trace = os.path.join(d, "trace")
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace] + cmd, cwd=folder,
                       env=dict(env, ASAN_OPTIONS="detect_leaks=0"), capture_output=True, timeout=300)
        with open(trace, encoding="utf-8", errors="replace") as f:
            named = [l.strip() for l in f if "kqz" in l and "execve(" not in l
                     and (not reads or WRITING_CALL.search(l))]
    return ["file calls on the tool's files: %s" % named[:3]] if named else []


def dev_full_row(cmd, env):
    """--help and the dry run whose output cannot be written: status 1, the
    cause on standard error, nothing touched."""
    faults = []
    for args in (["--help"], ["--dry-run"]):
        with tempfile.TemporaryDirectory() as folder:
            make_folder(folder, PAIR)
            before = snapshot(folder)
            with open("/dev/full", "wb") as full:
                p = subprocess.run(cmd + args, cwd=folder, env=env, stdout=full, stderr=subprocess.PIPE, timeout=60)
            if p.returncode != 1:
                faults.append("%s: exit status %d, want 1" % (args[0], p.returncode))
            want = "ravarirada: Die Standardausgabe kann nicht geschrieben werden: "
            err = p.stderr.decode("utf-8", "replace")
            if not err.startswith(want) or "(Systemfehler 28).\n" not in err:
                faults.append("%s: standard error %r" % (args[0], err))
            faults += files_faults(folder, PAIR, SAME, before)
    return faults


def closed_pipe_rows(cmd, env):
    """Standard error and output into a pipe nobody reads any more: the
    status is the outcome's, never the signal's (141)."""
    faults = []
    for folder_name, status, expect in [("pair", 0, UPDATED), ("no kqz.upd", 1, SAME)]:
        files = FOLDERS[folder_name]
        with tempfile.TemporaryDirectory() as folder:
            make_folder(folder, files)
            before = snapshot(folder)
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                p = subprocess.run(cmd, cwd=folder, env=env, stdout=write_end, stderr=write_end, timeout=60)
            finally:
                os.close(write_end)
            if p.returncode != status:
                faults.append("%s: exit status %d, want %d" % (folder_name, p.returncode, status))
            faults += files_faults(folder, files, expect, before)
    return faults


# Outside text (folder names, a bad line, keys) reaches a terminal only as
# the one escape writes it: in the user's charset, what could drive the
# terminal written out, whatever the output.
OUTSIDE_TEXT = [
    # LANG, folder name, kqz.dat, kqz.upd, arguments, what the output must hold
    ("C.UTF-8", b"a\x1b]0;t\x07\xc2\x9b\x7f", None, None, [], b"a\\e]0;t\\a\\u009b\\x7f"),
    ("C.UTF-8", b"M\xfcll", None, None, [], b"M\\xfcll"),
    ("de_DE.ISO-8859-1", b"M\xfcll\x9b\x85", None, None, [], b"M\xfcll\\u009b\\u0085"),
    ("ru_RU.KOI8-R", b"\xc1\x9b\x1b", None, None, [], b"\xc1\x9b\\e"),
    ("th_TH.TIS-620", b"\xa1\xfc", None, None, [], b"\xa1\\xfc"),
    ("de_DE.ISO-8859-1", b"ok", b"k,1\r\n", b"k\x9b\x1b[2J\xe4,1\r\n", [], b"k\\u009b\\e[2J\xe4,1"),
    ("C.UTF-8", b"ok", b"k,1\r\n", b"k\xc2\x9b\xff,1\r\n", ["-n"], b"k\\u009b\\xff,1"),
    ("th_TH.TIS-620", b"ok", b"k\xa1\xfc,1\r\n", b"x,1,t\r\n", ["-n"], b"k\xa1\\xfc"),
    ("de_DE.ISO-8859-1", b"ok", b"k\x9b\x07,1\r\n", b"x,1,t\r\n", ["-n"], b"k\\u009b\\a"),
]


def driving_bytes(out, lang):
    """Bytes that would drive a terminal: C0 but LF, DEL, and C1 (UTF-8's,
    or Latin-1's own bytes)."""
    c1 = re.compile(rb"\xc2[\x80-\x9f]" if "UTF-8" in lang else rb"[\x80-\x9f]" if "8859" in lang else rb"(?!)")
    return re.findall(rb"[\x00-\x09\x0b-\x1f\x7f]", out) + c1.findall(out)


def outside_text_faults(cmd, env):
    faults = []
    for lang, name, dat, upd, args, want in OUTSIDE_TEXT:
        with tempfile.TemporaryDirectory() as top:
            folder = os.path.join(top.encode(), name)
            os.mkdir(folder)
            for file, data in ((b"kqz.dat", dat), (b"kqz.upd", upd)):
                if data is not None:
                    with open(os.path.join(folder, file), "wb") as f:
                        f.write(data)
            p = subprocess.run(cmd + args, cwd=folder, env=dict(env, LANG=lang), capture_output=True, timeout=60)
            out = p.stdout + p.stderr
            if want not in out:
                faults.append("%s %r: %r lacks %r" % (lang, name, out[-300:], want))
            if driving_bytes(out, lang):
                faults.append("%s %r: raw %r" % (lang, name, driving_bytes(out, lang)))
    return faults


def message_texts(messages_cpp):
    """The string constants of app/Messages.cpp, adjacent literals joined."""
    with open(messages_cpp, encoding="utf-8") as f:
        source = f.read()
    texts = []
    for m in re.finditer(r"=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);", source):
        texts.append("".join(ast.literal_eval(lit) for lit in re.findall(r"\"(?:[^\"\\]|\\.)*\"", m.group(1))))
    return texts


# The manual page's sections, in the order Linux pages keep (DIAGNOSE may
# stand between them), and the variables of the environment that count.
MAN_SECTIONS = ["NAME", "ÜBERSICHT", "BESCHREIBUNG", "OPTIONEN", "EXIT-STATUS", "UMGEBUNG", "DATEIEN",
                "BEISPIELE", "SIEHE AUCH"]
MAN_ENVIRONMENT = ["LC_ALL", "LC_CTYPE", "LANG", "DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "XDG_RUNTIME_DIR"]
CHANGELOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "changelog")


def release_date():
    """The date of the top entry of packaging/changelog, YYYY-MM-DD."""
    with open(CHANGELOG, encoding="utf-8") as f:
        trailer = next(l for l in f if l.startswith(" -- "))
    return email.utils.parsedate_to_datetime(trailer.split(">", 1)[1].strip()).strftime("%Y-%m-%d")


def man_form_faults(page, rendered):
    """The sections in order, each once; the release's date in .TH; ragged
    right; every variable in UMGEBUNG; going back to kqz.dat.old among the
    examples."""
    with open(page, encoding="utf-8") as f:
        source = f.read().splitlines()
    faults = []
    th = [l for l in source if l.startswith(".TH ")]
    date = release_date()
    if len(th) != 1 or th[0].split()[3:4] != [date]:
        faults.append("the page's .TH %r has not the release's date %s" % (th, date))
    adjust = [l for l in source if l.startswith(".ad")]
    first_section = next(i for i, l in enumerate(source) if l.startswith(".SH"))
    if adjust != [".ad l"] or source.index(".ad l") > first_section:
        faults.append("the page is not set ragged right (.ad l) before its first section: %r" % adjust)
    # Rendered headings stand at the left edge; the first and last line are
    # the page's head and foot.
    headings = [l for l in rendered[1:-1] if l and not l[0].isspace()]
    sections = {h: [] for h in headings}
    current = None
    for l in rendered[1:-1]:
        if l and not l[0].isspace():
            current = l
        elif current:
            sections[current].append(l.strip())
    listed = [h for h in headings if h in MAN_SECTIONS]
    if listed != MAN_SECTIONS:
        faults.append("the page's sections are %s, want %s in that order" % (headings, MAN_SECTIONS))
    environment = " ".join(sections.get("UMGEBUNG", []))
    for variable in MAN_ENVIRONMENT:
        if not re.search(r"\b%s\b" % variable, environment):
            faults.append("UMGEBUNG never names %s" % variable)
    if "mv kqz.dat.old kqz.dat" not in sections.get("BEISPIELE", []):
        faults.append("BEISPIELE does not show going back to the old lines (mv kqz.dat.old kqz.dat)")
    return faults


def man_faults(page, shown, version, statuses, messages_cpp):
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "MANWIDTH": "200"}
    if not shutil.which("man"):
        return ["no man command to render %s (package man-db)" % page]
    p = subprocess.run(["man", "--warnings=w", "-l", page], env=env, capture_output=True, timeout=60)
    faults = ["man: %s" % p.stderr.decode(errors="replace").strip()] if p.returncode or p.stderr else []
    faults += man_form_faults(page, p.stdout.decode("utf-8").replace("\u2010", "-").replace("\u2212", "-")
                              .splitlines())
    lines = [l.strip() for l in p.stdout.decode("utf-8").replace("\u2010", "-").replace("\u2212", "-").splitlines()]
    texts = set(shown) | set(message_texts(messages_cpp))
    if len(texts) < 3:
        faults.append("only %d message texts found to look for" % len(texts))
    for text in sorted(texts):
        want = text.split("\n")
        if not any(lines[i:i + len(want)] == want for i in range(len(lines))):
            faults.append("the manual page never quotes %r" % text)
    if not lines or "ravarirada %s" % version not in lines[-1]:
        faults.append("the manual page's foot names no version %s: %r" % (version, lines[-1:]))
    section = lines[lines.index("EXIT-STATUS") + 1:] if "EXIT-STATUS" in lines else []
    end = next((i for i, l in enumerate(section) if l.isupper() and not l[:1].isdigit()), len(section))
    listed = {int(l.split()[0]) for l in section[:end] if re.match(r"\d+\s", l)}
    if listed != statuses:
        faults.append("EXIT-STATUS lists %s, the runs gave %s" % (sorted(listed), sorted(statuses)))
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--runner")
    ap.add_argument("--man")
    ap.add_argument("--messages")
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    if a.runner:
        # Messages on standard error in the ANSI code page, 1252 here.
        cmd, rows, strace, encoding = [a.runner, program], WINDOWS_ROWS, False, "cp1252"
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    else:
        if not shutil.which("strace"):
            print("command_line: no strace (package strace)")
            return 1
        cmd, strace, encoding = [program], True, "utf-8"
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        version = subprocess.run(cmd + ["--version"], capture_output=True, timeout=60).stdout.decode()
        version = version.split("\n")[0].split(" ")[-1]
        rows = linux_rows(version)
    failed = 0
    shown, statuses = [], set()
    for row in rows:
        faults, err = run_row(cmd, row, env, strace, encoding)
        if not row[0] and err:
            shown.append(err.split("\n\n")[0].rstrip("\n"))  # the headline
        if row[0] == ["-x"]:
            shown.append(err.rstrip("\n"))
        statuses.add(row[3])
        label = "%-22s %s %s" % (row[1], " ".join(repr(x) for x in row[0]) or "(no arguments)",
                                 " ".join("%s=%s" % kv for kv in row[2].items()))
        print("%-4s %s" % ("ok" if not faults else "FAIL", label))
        for fault in faults:
            print("     " + fault)
        failed += bool(faults)
    count = len(rows)
    if not a.runner:
        for title, faults in [("--help and --dry-run into /dev/full", dev_full_row(cmd, env)),
                              ("standard error into a closed pipe", closed_pipe_rows(cmd, env)),
                              ("outside text written out on every output", outside_text_faults(cmd, env))] + (
                [("manual page %s" % a.man, man_faults(a.man, shown, version, statuses, a.messages))]
                if a.man else []):
            print("%-4s %s" % ("ok" if not faults else "FAIL", title))
            for fault in faults:
                print("     " + fault)
            failed += bool(faults)
            count += 1
    print("%d passed, %d failed" % (count - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
