#!/usr/bin/env python3
"""Which locale decides what, on the real program: each row runs it in a
fresh folder with a bare environment and checks the rebuilt kqz.dat and the
message on standard error. Every pair holds keys whose values must be kept
and keys that must not match.

  locale_env.py PROGRAM
"""

import os
import subprocess
import sys
import tempfile

OK = "Die Datei kqz.dat wurde aktualisiert.\n"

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
    ({"LANG": "C"}, BOM_UPD, BOM_UPD_KEPT, "utf-8"),
    ({"LANG": "de_DE.ISO-8859-1"}, BOM_UPD, BOM_UPD_KEPT, "latin-1"),
]


def run_row(program, env, files, want, charset):
    with tempfile.TemporaryDirectory() as folder:
        for name, data in zip(("kqz.dat", "kqz.upd"), files):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        bare = {"PATH": "/usr/bin:/bin"}
        bare.update(env)
        p = subprocess.run([program], cwd=folder, env=bare, capture_output=True, timeout=60)
        with open(os.path.join(folder, "kqz.dat"), "rb") as f:
            got = f.read()
        with open(os.path.join(folder, "kqz.dat.old"), "rb") as f:
            backup = f.read()
    faults = []
    if got != want:
        faults.append("kqz.dat %r, want %r" % (got, want))
    if backup != files[0]:
        faults.append("kqz.dat.old %r, want %r" % (backup, files[0]))
    if p.stderr != OK.encode(charset):
        faults.append("message %r, want it in %s" % (p.stderr, charset))
    return faults


def main():
    program = os.path.abspath(sys.argv[1])
    if not os.path.exists("/usr/share/locale/locale.alias"):
        print("locale_env: no /usr/share/locale/locale.alias (package locales)")
        return 1
    failed = 0
    for env, files, want, charset in ROWS:
        faults = run_row(program, env, files, want, charset)
        label = " ".join("%s=%s" % kv for kv in env.items()) or "(no locale variables)"
        print("%-4s %s" % ("ok" if not faults else "FAIL", label))
        for fault in faults:
            print("     " + fault)
        failed += bool(faults)
    print("%d passed, %d failed" % (len(ROWS) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
