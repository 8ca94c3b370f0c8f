#!/usr/bin/env python3
"""Checks the Debian packages of the Linux build. ravarirada holds the
program in /usr/bin and the manual page in section 1; ravarirada-gtk its GTK
backend module in /usr/lib/<triplet>/ravarirada; each its copyright (machine-readable)
and changelog in /usr/share/doc, and nothing else, with the usual owners and
modes. Their version is the program's, their maintainer the changelog's;
their dependencies came from the shared-library scan (each with the least
version the files need): the program's bring no GTK, and it only
recommends the module, which depends on GTK and on the program of its
version. The program and module are stripped and hardened (PIE, full
RELRO, stack protector, checked calls); the program answers --version and
finds the module from where it lies; the page is the one the build wrote;
and `cmake --install` lays out the same files.

    python3 tests/check_deb.py build/linux

Prints what is wrong and exits 1 then."""
import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Private libraries of one architecture: /usr/lib/<triplet>/<package>.
TRIPLET = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], stdout=subprocess.PIPE, text=True,
                         check=True).stdout.strip()
MODULE = "usr/lib/%s/ravarirada/ravarirada-gtk.so" % TRIPLET
DOC = {"usr/share/doc/%s/copyright": "-rw-r--r-- root/root", "usr/share/doc/%s/changelog.gz": "-rw-r--r-- root/root"}
# Package -> path in it -> mode and owner as dpkg-deb lists them.
WANT = {
    "ravarirada": dict({"usr/bin/ravarirada": "-rwxr-xr-x root/root",
                        "usr/share/man/man1/ravarirada.1.gz": "-rw-r--r-- root/root"},
                       **{p % "ravarirada": m for p, m in DOC.items()}),
    "ravarirada-gtk": dict({MODULE: "-rw-r--r-- root/root"},
                           **{p % "ravarirada-gtk": m for p, m in DOC.items()}),
}
# Libraries each package's files link, by the package that has them
# (patterns), and those it must not bring.
NEEDED = {
    "ravarirada": [re.escape(n) for n in ("libc6", "libstdc++6")] + [r"libicu\d+"],
    "ravarirada-gtk": [re.escape(n) for n in ("libc6", "libgtk-3-0", "libglib2.0-0")],
}
NOT_NEEDED = {"ravarirada": [r"libgtk.*", r"libglib.*", r"libgdk.*", r"libcairo.*", r"libpango.*"],
              "ravarirada-gtk": []}


def run(*cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, check=True, **kw).stdout


def listing_faults(deb, want):
    """The files and folders of a package: the files wanted, and only the
    folders they lie in."""
    faults = []
    files, folders = {}, set()
    for line in run("dpkg-deb", "-c", deb).decode().splitlines():
        perms, owner, _size, _date, _time, path = line.split(None, 5)
        path = path[2:] if path.startswith("./") else path
        if perms.startswith("d"):
            folders.add(path.rstrip("/"))
        else:
            files[path] = "%s %s" % (perms, owner)
    if files != want:
        faults.append("the package holds %s, want %s" % (sorted(files.items()), sorted(want.items())))
    parents = {os.path.dirname(p) for p in want}
    for p in list(parents):
        while "/" in p:
            p = os.path.dirname(p)
            parents.add(p)
    folders.discard("")
    if folders != parents:
        faults.append("the package's folders are %s, want %s" % (sorted(folders), sorted(parents)))
    return faults


def changelog_maintainer():
    with open(os.path.join(ROOT, "packaging", "changelog"), encoding="utf-8") as f:
        trailer = next(l for l in f if l.startswith(" -- "))
    return trailer[4:].split(">")[0] + ">"


def control_faults(deb, package, version):
    keys = ("Package", "Version", "Architecture", "Maintainer", "Depends", "Recommends")
    fields = {}
    for line in run("dpkg-deb", "-f", deb, *keys).decode().splitlines():
        key, _, value = line.partition(": ")
        fields[key] = value
    faults = []
    arch = run("dpkg", "--print-architecture").decode().strip()
    for key, want in (("Package", package), ("Version", version), ("Architecture", arch),
                      ("Maintainer", changelog_maintainer())):
        if fields.get(key) != want:
            faults.append("%s is %r, want %r" % (key, fields.get(key), want))
    depends = [d.strip() for d in fields.get("Depends", "").split(",")]
    for name in NEEDED[package]:
        if not any(re.fullmatch(r"%s \(>= [^)]+\)" % name, d) for d in depends):
            faults.append("Depends %r has no %s with its least version" % (fields.get("Depends"), name))
    for name in NOT_NEEDED[package]:
        if any(re.match(name, d) for d in depends):
            faults.append("Depends %r brings %s" % (fields.get("Depends"), name))
    other = "ravarirada-gtk" if package == "ravarirada" else "ravarirada"
    relation, key = ("Recommends", "Recommends") if package == "ravarirada" else ("Depends", "Depends")
    if "%s (= %s)" % (other, version) not in [d.strip() for d in fields.get(key, "").split(",")]:
        faults.append("%s %r does not name %s (= %s)" % (relation, fields.get(key), other, version))
    if package == "ravarirada" and any(d.startswith("ravarirada-gtk") for d in depends):
        faults.append("the program depends on its GTK module; it must only recommend it")
    return faults


# Calls that _FORTIFY_SOURCE=2 replaces by checked ones where it cannot
# prove them safe.
FORTIFIED = {"memcpy", "memmove", "mempcpy", "memset", "strcpy", "stpcpy", "strncpy", "strcat", "strncat",
             "sprintf", "snprintf", "vsprintf", "vsnprintf", "printf", "fprintf", "vfprintf", "read", "pread",
             "fgets", "realpath", "getcwd", "readlink", "wcscpy", "wmemcpy"}


def hardening_faults(path):
    """As Debian builds: PIE, full RELRO (bind now), stack protector and the
    checked calls of _FORTIFY_SOURCE."""
    name = os.path.basename(path)
    header = run("readelf", "-h", "-W", path).decode()
    dynamic = run("readelf", "-d", "-W", path).decode()
    segments = run("readelf", "-l", "-W", path).decode()
    symbols = run("readelf", "--dyn-syms", "-W", path).decode()
    faults = []
    if "DYN (" not in header:
        faults.append("%s is not position-independent" % name)
    if name == "ravarirada" and not re.search(r"FLAGS_1\)\s+Flags:.*\bPIE\b", dynamic):
        faults.append("%s is no PIE" % name)
    if "GNU_RELRO" not in segments:
        faults.append("%s has no RELRO segment" % name)
    if not re.search(r"\bBIND_NOW\b|FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic):
        faults.append("%s is not bound now (partial RELRO)" % name)
    if "__stack_chk_fail" not in symbols:
        faults.append("%s has no stack protector" % name)
    # As lintian judges it: a file that calls functions _FORTIFY_SOURCE
    # checks must call some of them checked.
    imported = set(re.findall(r"\bUND (\w+)", symbols))
    checked = {f for f in imported if f.endswith("_chk") and f != "__stack_chk_fail"}
    unchecked = imported & FORTIFIED
    if unchecked and not checked:
        faults.append("%s calls %s unchecked and nothing checked (_FORTIFY_SOURCE)" % (name, sorted(unchecked)))
    if name == "ravarirada" and not checked:
        faults.append("ravarirada calls no checked function (_FORTIFY_SOURCE)")
    return faults


def doc_faults(root, package):
    faults = []
    doc = os.path.join(root, "usr/share/doc", package)
    with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
        copyright_ = f.read()
    if not copyright_.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
        faults.append("%s's copyright is not in the machine-readable format" % package)
    if not re.search(r"^License: Expat\n Permission is hereby granted", copyright_, re.M):
        faults.append("%s's copyright gives no MIT (Expat) licence text" % package)
    with open(os.path.join(doc, "changelog.gz"), "rb") as f:
        packed = f.read()
    # gzip -n: no name, no time, so every build packs the same bytes.
    if packed[3] & 0x08 or packed[4:8] != b"\0\0\0\0":
        faults.append("%s's changelog.gz keeps a name or a time" % package)
    with open(os.path.join(ROOT, "packaging", "changelog"), "rb") as f:
        if gzip.decompress(packed) != f.read():
            faults.append("%s's changelog.gz is not packaging/changelog" % package)
    return faults


def contents_faults(debs, build):
    """Both packages unpacked into one tree, as installed together."""
    faults = []
    with tempfile.TemporaryDirectory() as d:
        for deb in debs.values():
            run("dpkg-deb", "-x", deb, d)
        program = os.path.join(d, "usr/bin/ravarirada")
        module = os.path.join(d, MODULE)
        for path in (program, module):
            sections = run("readelf", "-S", "-W", path).decode()
            if ".symtab" in sections or ".debug_info" in sections:
                faults.append("the packaged %s is not stripped" % os.path.basename(path))
            faults += hardening_faults(path)
        if "KqeOpenGtkBackend" not in run("readelf", "--dyn-syms", "-W", module).decode():
            faults.append("the packaged module has no entry KqeOpenGtkBackend")
        faults += module_path_faults(program, module)
        got = run(program, "--version", env={"PATH": "/usr/bin:/bin"})
        want = run(os.path.join(build, "ravarirada"), "--version", env={"PATH": "/usr/bin:/bin"})
        if got != want:
            faults.append("the packaged program says %r, the build's %r" % (got, want))
        with gzip.open(os.path.join(d, "usr/share/man/man1/ravarirada.1.gz")) as f:
            page = f.read()
        with open(os.path.join(build, "generated", "ravarirada.1"), "rb") as f:
            if page != f.read():
                faults.append("the packaged manual page is not the build's")
        for package in debs:
            faults += doc_faults(d, package)
    return faults


def module_path_faults(program, module):
    """The program finds its module from where it lies: run from the
    unpacked package with a display named (one that is not there, so GTK
    gives up and the box goes to standard error), it must load that file."""
    with tempfile.TemporaryDirectory() as work:
        env = {"PATH": "/usr/bin:/bin", "DISPLAY": ":31999", "LD_DEBUG": "files"}
        out = subprocess.run([program], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    loaded = re.findall(r"file=(\S+) \[0\];  generating link map", out.stderr.decode(errors="replace"))
    if os.path.realpath(module) not in {os.path.realpath(f) for f in loaded if f.startswith("/")}:
        return ["the packaged program with a display does not load %s" % module]
    return []


def install_faults(build):
    """`cmake --install` under a prefix: the same files as the packages."""
    want = sorted(p for files in WANT.values() for p in files)
    with tempfile.TemporaryDirectory() as d:
        run("cmake", "--install", build, "--prefix", os.path.join(d, "usr"))
        got = sorted(os.path.relpath(os.path.join(r, f), d) for r, _, fs in os.walk(d) for f in fs)
    return [] if got == want else ["cmake --install gives %s, want %s" % (got, want)]


def main():
    if len(sys.argv) != 2:
        print("usage: check_deb.py BUILD_DIR", file=sys.stderr)
        return 2
    build = sys.argv[1]
    version = run(os.path.join(build, "ravarirada"), "--version").decode().split("\n")[0].split()[-1]
    debs, faults = {}, []
    for package in WANT:
        found = glob.glob(os.path.join(build, "%s_*.deb" % package))
        if len(found) != 1:
            print("want one %s_*.deb in %s, found %s" % (package, build, found), file=sys.stderr)
            return 1
        debs[package] = found[0]
        faults += ["%s: %s" % (found[0], f) for f in listing_faults(found[0], WANT[package]) +
                   control_faults(found[0], package, version)]
    faults += contents_faults(debs, build) + install_faults(build)
    for f in faults:
        print(f, file=sys.stderr)
    if not faults:
        for package, deb in debs.items():
            print("%s: %s" % (deb, ", ".join("/" + p for p in sorted(WANT[package]))))
        print("version %s; dependencies from the scan, no GTK for the program alone; hardened; "
              "as cmake --install lays it out" % version)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
