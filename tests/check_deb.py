#!/usr/bin/env python3
"""Checks the Debian package of the Linux build: it holds the program in
/usr/bin, its GTK backend module in /usr/lib/ravarirada and the manual page
in section 1 and nothing else, with the usual owners and modes; its version
is the program's; its dependencies came from the shared-library scan (each
with the least version the program or the module needs); its program and
module are stripped, the program answers --version and finds the module
from where it lies (the module's entry is there); its page is the one the
build wrote; and `cmake --install` lays out the same files.

    python3 tests/check_deb.py build/linux

Prints what is wrong and exits 1 then."""
import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile

# Path in the package -> mode and owner as dpkg-deb lists them.
WANT = {
    "usr/bin/ravarirada": "-rwxr-xr-x root/root",
    "usr/lib/ravarirada/ravarirada-gtk.so": "-rw-r--r-- root/root",
    "usr/share/man/man1/ravarirada.1.gz": "-rw-r--r-- root/root",
}
# Libraries the program links, by the package that has them (patterns).
NEEDED = [re.escape(n) for n in ("libc6", "libstdc++6", "libgtk-3-0", "libglib2.0-0")] + [r"libicu\d+"]


def run(*cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, check=True, **kw).stdout


def listing_faults(deb):
    """The files and folders of the package: the two files, and only the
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
    if files != WANT:
        faults.append("the package holds %s, want %s" % (sorted(files.items()), sorted(WANT.items())))
    parents = {os.path.dirname(p) for p in WANT}
    for p in list(parents):
        while "/" in p:
            p = os.path.dirname(p)
            parents.add(p)
    folders.discard("")
    if folders != parents:
        faults.append("the package's folders are %s, want %s" % (sorted(folders), sorted(parents)))
    return faults


def control_faults(deb, version):
    fields = {}
    for line in run("dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends").decode().splitlines():
        key, _, value = line.partition(": ")
        fields[key] = value
    faults = []
    arch = run("dpkg", "--print-architecture").decode().strip()
    for key, want in (("Package", "ravarirada"), ("Version", version), ("Architecture", arch)):
        if fields.get(key) != want:
            faults.append("%s is %r, want %r" % (key, fields.get(key), want))
    depends = [d.strip() for d in fields.get("Depends", "").split(",")]
    for name in NEEDED:
        if not any(re.fullmatch(r"%s \(>= [^)]+\)" % name, d) for d in depends):
            faults.append("Depends %r has no %s with its least version" % (fields.get("Depends"), name))
    return faults


def contents_faults(deb, build):
    faults = []
    with tempfile.TemporaryDirectory() as d:
        run("dpkg-deb", "-x", deb, d)
        program = os.path.join(d, "usr/bin/ravarirada")
        module = os.path.join(d, "usr/lib/ravarirada/ravarirada-gtk.so")
        for path in (program, module):
            sections = run("readelf", "-S", "-W", path).decode()
            if ".symtab" in sections or ".debug_info" in sections:
                faults.append("the packaged %s is not stripped" % os.path.basename(path))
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
    """`cmake --install` under a prefix: the same files as the package."""
    with tempfile.TemporaryDirectory() as d:
        run("cmake", "--install", build, "--prefix", os.path.join(d, "usr"))
        got = sorted(os.path.relpath(os.path.join(r, f), d) for r, _, fs in os.walk(d) for f in fs)
    return [] if got == sorted(WANT) else ["cmake --install gives %s, want %s" % (got, sorted(WANT))]


def main():
    if len(sys.argv) != 2:
        print("usage: check_deb.py BUILD_DIR", file=sys.stderr)
        return 2
    build = sys.argv[1]
    debs = glob.glob(os.path.join(build, "ravarirada_*.deb"))
    if len(debs) != 1:
        print("want one ravarirada_*.deb in %s, found %s" % (build, debs), file=sys.stderr)
        return 1
    deb = debs[0]
    version = run(os.path.join(build, "ravarirada"), "--version").decode().split()[-1]
    faults = listing_faults(deb) + control_faults(deb, version) + contents_faults(deb, build) + install_faults(build)
    for f in faults:
        print("%s: %s" % (deb, f), file=sys.stderr)
    if not faults:
        print("%s: %s; version %s; dependencies from the scan; as cmake --install lays it out" % (
            deb, ", ".join("/" + p for p in sorted(WANT)), version))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
