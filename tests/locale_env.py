#!/usr/bin/env python3
"""Which locale decides what, on the real program: each row runs it in a
fresh folder with a bare environment and checks the rebuilt kqz.dat and the
message on standard error. Every pair holds keys whose values must be kept
and keys that must not match.

  locale_env.py PROGRAM
"""

import os
import shutil
import subprocess
import sys
import tempfile

# The headlines; a blank line and the detail follow each.
OK = "Die Datei kqz.dat wurde aktualisiert.\n\n"
MISSING = "Die Dateien kqz.dat und kqz.upd müssen sich im selben\nVerzeichnis wie der kqeupdater befinden!\n\n"

# Umlauts in UTF-8: "Ärger" takes "ärger"'s value only where the files are
# read as UTF-8 text; "Ba" never matches "Bä" (accents count).
UTF8 = (b"\xc3\x84rger,D1\r\nNAME,D2\r\nBa,D3\r\n",
        b"\xc3\xa4rger,u,t1\r\nname,u,t2\r\nB\xc3\xa4,u,t3\r\n")
UTF8_KEPT = b"\xc3\xa4rger,D1,t1\r\nname,D2,t2\r\nB\xc3\xa4,u,t3\r\n"
UTF8_BYTES = b"\xc3\xa4rger,u,t1\r\nname,D2,t2\r\nB\xc3\xa4,u,t3\r\n"  # umlauts not text: bytes only
# The same in Latin-1.
LATIN1 = (b"\xc4rger,D1\r\nNAME,D2\r\nBa,D3\r\n", b"\xe4rger,u,t1\r\nname,u,t2\r\nB\xe4,u,t3\r\n")
LATIN1_KEPT = b"\xe4rger,D1,t1\r\nname,D2,t2\r\nB\xe4,u,t3\r\n"
# Turkish in ISO-8859-9: dotless I pairs with I, dotted with i.
TURKISH = (b"I,D1\r\n\xdd,D2\r\n", b"\xfd,u,t1\r\ni,u,t2\r\n")
TURKISH_KEPT = b"\xfd,D1,t1\r\ni,D2,t2\r\n"
# A byte-order mark before the first data key, and one before the update's.
BOM_DAT = (b"\xef\xbb\xbfname,Alice\r\ncolor,blue\r\nx,1\r\n", b"name,default,d\r\ncolor,red,c\r\nX-,2,e\r\n")
BOM_DAT_KEPT = b"name,Alice,d\r\ncolor,blue,c\r\nX-,2,e\r\n"
BOM_UPD = (b"NAME,Alice\r\n", b"\xef\xbb\xbfname,default,d\r\nnam,x,e\r\n")
BOM_UPD_KEPT = b"\xef\xbb\xbfname,Alice,d\r\nnam,x,e\r\n"

# Charsets ICU has no converter for, read through the C library's iconv: a
# letter in other case keeps its value, the message comes in the charset.
def case_pair(upper, lower):
    return ((b"K" + upper + b",V\r\nz,Z\r\n", b"k" + lower + b",u,t\r\nZ" + lower + b",u,s\r\n"),
            b"k" + lower + b",V,t\r\nZ" + lower + b",u,s\r\n")

ARMENIAN, ARMENIAN_KEPT = case_pair(b"\xb2", b"\xb3")   # ARMSCII-8: Ա ա
TAJIK, TAJIK_KEPT = case_pair(b"\x83", b"\x81")         # KOI8-T: Ғ ғ
KAZAKH, KAZAKH_KEPT = case_pair(b"\xc6", b"\xe6")        # PT154: Ж ж
GEORGIAN, GEORGIAN_KEPT = case_pair(b"\x8a", b"\x9a")    # GEORGIAN-PS: Š š

ROWS = [
    # environment, files, expected kqz.dat, charset of the message
    ({"LANG": "de_DE.UTF-8"}, UTF8, UTF8_KEPT, "utf-8"),
    ({"LANG": "C.UTF-8"}, UTF8, UTF8_KEPT, "utf-8"),
    ({"LC_COLLATE": "C", "LANG": "de_DE.UTF-8"}, UTF8, UTF8_KEPT, "utf-8"),
    ({"LC_COLLATE": "POSIX", "LANG": "de_DE.UTF-8"}, UTF8, UTF8_KEPT, "utf-8"),
    ({"LC_CTYPE": "de_DE.UTF-8"}, UTF8, UTF8_KEPT, "utf-8"),
    ({"LANG": "C", "LC_CTYPE": "de_DE.UTF-8"}, UTF8, UTF8_KEPT, "utf-8"),
    ({"LC_COLLATE": "de_DE.ISO-8859-1", "LANG": "de_DE.UTF-8"}, UTF8, UTF8_KEPT, "utf-8"),
    ({"LC_ALL": "de_DE.UTF-8", "LC_CTYPE": "C", "LANG": "C"}, UTF8, UTF8_KEPT, "utf-8"),
    ({"LC_ALL": "C", "LC_CTYPE": "de_DE.UTF-8"}, UTF8, UTF8_BYTES, "utf-8"),
    ({"LANG": "C"}, UTF8, UTF8_BYTES, "utf-8"),
    ({}, UTF8, UTF8_BYTES, "utf-8"),
    ({"LANG": "de_DE.ISO-8859-1"}, LATIN1, LATIN1_KEPT, "latin-1"),
    ({"LANG": "german"}, LATIN1, LATIN1_KEPT, "latin-1"),
    ({"LC_ALL": "deutsch"}, LATIN1, LATIN1_KEPT, "latin-1"),
    ({"LANG": "turkish"}, TURKISH, TURKISH_KEPT, "iso8859-9"),
    ({"LANG": "tr_TR.ISO-8859-9"}, TURKISH, TURKISH_KEPT, "iso8859-9"),
    ({"LANG": "C"}, BOM_DAT, BOM_DAT_KEPT, "utf-8"),
    ({"LANG": "de_DE.ISO-8859-1"}, BOM_DAT, BOM_DAT_KEPT, "latin-1"),
    ({"LANG": "de_DE.UTF-8"}, BOM_DAT, BOM_DAT_KEPT, "utf-8"),
    ({"LANG": "hy_AM.armscii8"}, ARMENIAN, ARMENIAN_KEPT, "ARMSCII-8"),
    ({"LANG": "hy_AM.ARMSCII-8"}, ARMENIAN, ARMENIAN_KEPT, "ARMSCII-8"),
    ({"LANG": "tg_TJ.KOI8-T"}, TAJIK, TAJIK_KEPT, "KOI8-T"),
    ({"LANG": "kk_KZ.PT154"}, KAZAKH, KAZAKH_KEPT, "PT154"),
    ({"LANG": "ka_GE.GEORGIAN-PS"}, GEORGIAN, GEORGIAN_KEPT, "GEORGIAN-PS"),
    # Installed locales whose names carry no charset or another spelling of
    # it: the C library names it ("tg_TJ" and "tg_TJ.koi8t" are KOI8-T).
    ({"LANG": "tg_TJ", "LOCPATH": "@locales"}, TAJIK, TAJIK_KEPT, "KOI8-T"),
    ({"LANG": "tg_TJ.koi8t", "LOCPATH": "@locales"}, TAJIK, TAJIK_KEPT, "KOI8-T"),
    ({"LANG": "ka_GE", "LOCPATH": "@locales"}, GEORGIAN, GEORGIAN_KEPT, "GEORGIAN-PS"),
    # No kqz.upd: the message with its umlaut, in the charset.
    ({"LANG": "ka_GE.GEORGIAN-PS"}, (GEORGIAN[0], None), GEORGIAN[0], "GEORGIAN-PS"),
    ({"LANG": "de_DE.ISO-8859-1"}, (LATIN1[0], None), LATIN1[0], "latin-1"),
    ({"LANG": "de_DE.UTF-8"}, (LATIN1[0], None), LATIN1[0], "utf-8"),
    ({"LANG": "C"}, BOM_UPD, BOM_UPD_KEPT, "utf-8"),
    ({"LANG": "de_DE.ISO-8859-1"}, BOM_UPD, BOM_UPD_KEPT, "latin-1"),
]


# Locales made for the rows that name "@locales" as LOCPATH: (name, source,
# charset) as localedef takes them.
MADE_LOCALES = [("tg_TJ", "tg_TJ", "KOI8-T"), ("tg_TJ.koi8t", "tg_TJ", "KOI8-T"), ("ka_GE", "ka_GE", "GEORGIAN-PS")]


def make_locales(folder):
    for name, source, charset in MADE_LOCALES:
        subprocess.run(["localedef", "-i", source, "-f", charset, os.path.join(folder, name)],
                       check=True, capture_output=True)


def encoded(text, charset):
    if charset in ("utf-8", "latin-1", "iso8859-9"):
        return text.encode(charset)
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", charset], input=text.encode(), check=True,
                          capture_output=True).stdout


def run_row(program, env, files, want, charset, locales):
    env = {k: (locales if v == "@locales" else v) for k, v in env.items()}
    with tempfile.TemporaryDirectory() as folder:
        for name, data in zip(("kqz.dat", "kqz.upd"), files):
            if data is not None:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
        bare = {"PATH": "/usr/bin:/bin"}
        # The sanitizers' settings, for a checked build.
        bare.update({k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "LSAN_OPTIONS")})
        bare.update(env)
        p = subprocess.run([program], cwd=folder, env=bare, capture_output=True, timeout=60)
        with open(os.path.join(folder, "kqz.dat"), "rb") as f:
            got = f.read()
        backup_path = os.path.join(folder, "kqz.dat.old")
        backup = open(backup_path, "rb").read() if os.path.exists(backup_path) else None
    faults = []
    if got != want:
        faults.append("kqz.dat %r, want %r" % (got, want))
    updated = files[1] is not None
    if backup != (files[0] if updated else None):
        faults.append("kqz.dat.old %r, want %r" % (backup, files[0] if updated else None))
    head = encoded(OK if updated else MISSING, charset)
    if not p.stderr.startswith(head) or len(p.stderr) <= len(head) + 1 or not p.stderr.endswith(b"\n"):
        faults.append("message %r, want it in %s" % (p.stderr, charset))
    return faults


def main():
    program = os.path.abspath(sys.argv[1])
    if not os.path.exists("/usr/share/locale/locale.alias"):
        print("locale_env: no /usr/share/locale/locale.alias (package locales)")
        return 1
    failed = 0
    locales = tempfile.mkdtemp(prefix="kqe-locales-")
    try:
        make_locales(locales)
        for env, files, want, charset in ROWS:
            failed += report(program, env, files, want, charset, locales)
    finally:
        shutil.rmtree(locales)
    print("%d passed, %d failed" % (len(ROWS) - failed, failed))
    return 1 if failed else 0


def report(program, env, files, want, charset, locales):
    faults = run_row(program, env, files, want, charset, locales)
    label = " ".join("%s=%s" % kv for kv in env.items()) or "(no locale variables)"
    print("%-4s %s" % ("ok" if not faults else "FAIL", label))
    for fault in faults:
        print("     " + fault)
    return bool(faults)


if __name__ == "__main__":
    sys.exit(main())
