#!/usr/bin/env python3
"""Checks the shipped zip: it holds ravarirada.exe, LIESMICH.txt and the
licence LIZENZ.txt and nothing else; the read-me is UTF-8 with a byte-order mark and CR LF line
ends only, so Notepad shows it right; the exe's first icon group is ours.

    python3 tests/check_zip.py build/win32

Prints what is wrong and exits 1 then."""
import glob
import os
import subprocess
import sys
import tempfile
import zipfile

WANT = {"ravarirada.exe", "LIESMICH.txt", "LIZENZ.txt"}


def readme_faults(data):
    faults = []
    if not data.startswith(b"\xef\xbb\xbf"):
        faults.append("LIESMICH.txt has no UTF-8 byte-order mark")
    try:
        text = data[3:].decode("utf-8")
    except UnicodeDecodeError as e:
        return faults + ["LIESMICH.txt is no UTF-8: %s" % e]
    if not text.endswith("\r\n"):
        faults.append("LIESMICH.txt does not end with CR LF")
    bare_lf = text.count("\n") - text.count("\r\n")
    bare_cr = text.count("\r") - text.count("\r\n")
    if bare_lf or bare_cr:
        faults.append("LIESMICH.txt has %d line feeds and %d carriage returns outside CR LF" % (bare_lf, bare_cr))
    if "\ufeff" in text:
        faults.append("LIESMICH.txt has a second byte-order mark")
    for word in ("kqz.upd", "kqz.dat.old", "ravarirada.exe", "ä"):
        if word not in text:
            faults.append("LIESMICH.txt never says %r" % word)
    return faults + answers_faults(text.replace("\r\n", "\n"))


# What a Windows user asks, and a phrase of each answer that must be there:
# the words Windows itself shows where the answer leads through its dialogs.
ANSWERS = [
    ("unzip first", "Entpacken Sie die ZIP-Datei zuerst"),
    ("SmartScreen's warning", "„Der Computer wurde durch Windows geschützt“"),
    ("SmartScreen's first step", "„Weitere Informationen“"),
    ("SmartScreen's second step", "„Trotzdem ausführen“"),
    ("protected program folders", "„C:\\Programme“"),
    ("running as administrator", "„Als Administrator ausführen“"),
    ("the way back", "benennen Sie kqz.dat.old in kqz.dat um"),
    ("the charset", "ANSI-Codepage"),
    ("the charset on German systems", "Windows-1252"),
    ("the application closed first", "Schließen Sie das Programm, das kqz.dat benutzt"),
    ("where kqz.dat is", "ins Suchfeld „kqz.dat“"),
    ("Smart App Control", "intelligente App-Steuerung (Smart App Control)"),
    ("what may go afterwards", "Danach können Sie ravarirada.exe und kqz.upd löschen"),
    ("the licence", "MIT-Lizenz (LIZENZ.txt)"),
]
# The one place "Verzeichnis" may stand: the program's fixed message.
FIXED = "Verzeichnis wie der kqeupdater befinden!"


def answers_faults(text):
    flat = " ".join(text.split())
    faults = ["LIESMICH.txt does not answer %s (no %r)" % (q, a) for q, a in ANSWERS if a not in flat]
    if text.count("Verzeichnis") != text.count(FIXED):
        faults.append("LIESMICH.txt says \"Verzeichnis\" outside the fixed message; our texts say \"Ordner\"")
    if "»" in text or "«" in text:
        faults.append("LIESMICH.txt quotes with » «; its quotes are „ “")
    if FIXED not in text:
        faults.append("LIESMICH.txt does not quote the message %r" % FIXED)
    return faults


def icon_faults(exe_bytes):
    """The icon groups of the exe in resource order, by icoutils' wrestool."""
    with tempfile.TemporaryDirectory() as d:
        exe = os.path.join(d, "ravarirada.exe")
        with open(exe, "wb") as f:
            f.write(exe_bytes)
        out = subprocess.run(["wrestool", "-l", "--type=14", exe], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
    groups = [l for l in out.splitlines() if l.strip()]
    if not groups or "--name='MAINICON'" not in groups[0]:
        return ["the exe's first icon group is not MAINICON: %r" % groups]
    return []


def licence_faults(data, exe_bytes):
    """The MIT licence whole, and the exe's version resource naming it."""
    faults = []
    text = data.decode("utf-8", "replace")
    for phrase in ("MIT License", "Copyright (c)", "Permission is hereby granted",
                   "The above copyright notice and this permission notice shall be included"):
        if phrase not in text:
            faults.append("LIZENZ.txt lacks %r" % phrase)
    if "Copyright (C) ".encode("utf-16-le") not in exe_bytes or "MIT-Lizenz".encode("utf-16-le") not in exe_bytes:
        faults.append("the exe's version resource has no LegalCopyright naming the licence")
    return faults


def main():
    if len(sys.argv) != 2:
        print("usage: check_zip.py BUILD_DIR", file=sys.stderr)
        return 2
    zips = glob.glob(os.path.join(sys.argv[1], "ravarirada-*.zip"))
    if len(zips) != 1:
        print("want one ravarirada-*.zip in %s, found %s" % (sys.argv[1], zips), file=sys.stderr)
        return 1
    faults = []
    with zipfile.ZipFile(zips[0]) as z:
        names = set(z.namelist())
        if names != WANT:
            faults.append("the zip holds %s, want %s" % (sorted(names), sorted(WANT)))
        if "LIESMICH.txt" in names:
            faults += readme_faults(z.read("LIESMICH.txt"))
        if "ravarirada.exe" in names:
            faults += icon_faults(z.read("ravarirada.exe"))
        if "LIZENZ.txt" in names and "ravarirada.exe" in names:
            faults += licence_faults(z.read("LIZENZ.txt"), z.read("ravarirada.exe"))
    for f in faults:
        print("%s: %s" % (zips[0], f), file=sys.stderr)
    if not faults:
        print("%s: %s; LIESMICH.txt UTF-8 with BOM, CR LF only; icon MAINICON; licence and LegalCopyright" % (
            zips[0], ", ".join(sorted(names))))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
