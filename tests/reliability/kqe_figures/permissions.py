"""Section permissions: odd modes, owners and targets, as root and as uid
65534; links and backups of another user (links.py); access lists and
attributes; a uid without a passwd entry; few descriptors."""

import dataclasses
import os
import pwd
import shutil
import stat
import subprocess
from typing import Callable

from .checks import Case, run_and_check
from .fixtures import BAK, DAT, MSG_LOAD, MSG_OK, NOBODY, UPD, msg_create, setup, write
from .links import PLANTER, backup_rights_problems, foreign_cases, own_link_cases, owner_of, planted_cases
from .mounts import mount_tmpfs, remount

ACL = ["user::rw-", "user:%d:rw-" % PLANTER, "group::---", "mask::rw-", "other::---"]
SYSCTL = "/proc/sys/fs/protected_symlinks"


def nothing(folder):
    pass


@dataclasses.dataclass(frozen=True)
class PermCase:
    """Per user (None: any user), the message and {file: version}; a user
    missing (and no None) does not run the case."""
    name: str
    prepare: Callable[[str], None]  # on the fresh folder
    expect: dict[int | None, tuple[str, dict[str, str | None]]]
    ro_mount: bool = False  # the folder on a read-only mount
    check: Callable[[str], list[str]] | None = None  # folder -> problems
    sysctl: int | None = None  # fs.protected_symlinks for the run
    run_as: int | None = None  # instead of the section's user
    env: dict[str, str] | None = None  # instead of the usual environment
    umask: int | None = None
    nofile: int | None = None
    tools: tuple[str, ...] = ()  # needed on PATH
    backup_rights: bool = False  # kqz.dat.old was someone else's: it takes kqz.dat's owner, group, mode


def acl_of(path):
    p = subprocess.run(["getfacl", "-cnp", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return [l for l in p.stdout.splitlines() if l.strip()]


def attribute_of(path, name):
    p = subprocess.run(["getfattr", "--only-values", "-n", name, path], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return p.stdout if p.returncode == 0 else None


def perm_cases(can_immutable, can_mount):
    def chmod(name, mode):
        return lambda f: os.chmod(os.path.join(f, name), mode)

    def immutable(name):
        return lambda f: subprocess.run(["chattr", "+i", os.path.join(f, name)], check=True)

    def folder_ro(f):
        os.chmod(f, 0o555)

    def bak_dir(f):
        os.unlink(os.path.join(f, BAK))
        os.mkdir(os.path.join(f, BAK))

    def symlink(f):
        os.mkdir(os.path.join(f, "real"))
        os.rename(os.path.join(f, DAT), os.path.join(f, "real", "data.txt"))
        os.symlink("real/data.txt", os.path.join(f, DAT))
        os.chown(os.path.join(f, "real"), *owner_of(f))
        os.lchown(os.path.join(f, DAT), *owner_of(f))  # the user's own link

    def hardlink(f):
        os.link(os.path.join(f, DAT), os.path.join(f, "kqz.dat.link"))

    def foreign(f):
        other = 0 if os.stat(f).st_uid == NOBODY else NOBODY
        for n in (DAT, UPD, BAK):
            os.chown(os.path.join(f, n), other, other)
            os.chmod(os.path.join(f, n), 0o644)  # readable by all, writable by the owner

    def no_backup(mode):
        def prepare(f):
            os.unlink(os.path.join(f, BAK))
            os.chmod(os.path.join(f, DAT), mode)

        def check(f):
            dat, bak = os.stat(os.path.join(f, DAT)), os.stat(os.path.join(f, BAK))
            if stat.S_IMODE(bak.st_mode) != mode or (bak.st_uid, bak.st_gid) != (dat.st_uid, dat.st_gid):
                return ["new kqz.dat.old has mode %o owner %d:%d" % (stat.S_IMODE(bak.st_mode), bak.st_uid,
                                                                      bak.st_gid)]
            return []
        return prepare, check

    def acl(f):
        os.unlink(os.path.join(f, BAK))
        subprocess.run(["setfacl", "-m", "u:%d:rw,g::---,m::rw-" % PLANTER, os.path.join(f, DAT)], check=True)
        subprocess.run(["setfattr", "-n", "user.note", "-v", "hello", os.path.join(f, DAT)], check=True)

    def acl_kept(f):
        problems = []
        for n in (DAT, BAK):
            got = acl_of(os.path.join(f, n))
            if got != ACL:
                problems.append("%s has the access list %s" % (n, ",".join(got)))
        if attribute_of(os.path.join(f, DAT), "user.note") != b"hello":
            problems.append("kqz.dat lost its user.note")
        if attribute_of(os.path.join(f, BAK), "user.note") is not None:
            problems.append("kqz.dat.old took kqz.dat's user.note")
        return problems

    def folder_unlisted(f):
        os.chmod(f, 0o300)

    def no_passwd(f):
        for n in [f] + [os.path.join(f, n) for n in os.listdir(f)]:
            os.chown(n, PLANTER, PLANTER)

    ok, both = MSG_OK, None
    cases = [
        PermCase("normal (kqz.dat 0640, kqz.dat.old 0600)", nothing, {both: (ok, {DAT: "new", BAK: "backup"})}),
        PermCase("kqz.dat 0444", chmod(DAT, 0o444), {both: (msg_create(DAT), {DAT: "old", BAK: "backup"})}),
        PermCase("kqz.dat.old 0444", chmod(BAK, 0o444), {both: (msg_create(BAK), {DAT: "old", BAK: "prev"})}),
        PermCase("kqz.dat 0000", chmod(DAT, 0o000),
                 {0: (msg_create(DAT), {DAT: "old", BAK: "backup"}), NOBODY: (MSG_LOAD, {DAT: "old", BAK: "prev"})}),
        PermCase("kqz.upd 0000", chmod(UPD, 0o000),
                 {0: (ok, {DAT: "new", BAK: "backup"}), NOBODY: (MSG_LOAD, {DAT: "old", BAK: "prev"})}),
        PermCase("kqz.upd 0444", chmod(UPD, 0o444), {both: (ok, {DAT: "new", BAK: "backup"})}),
        PermCase("folder 0555", folder_ro,
                 {0: (ok, {DAT: "new", BAK: "backup"}), NOBODY: (msg_create(BAK), {DAT: "old", BAK: "prev"})}),
        PermCase("kqz.dat.old is a folder", bak_dir, {both: (msg_create(BAK), {DAT: "old", BAK: "dir"})}),
        PermCase("kqz.dat symlink to real/data.txt", symlink,
                 {both: (ok, {DAT: "new", "real/data.txt": "new", BAK: "backup"})}),
        PermCase("kqz.dat with a second hard link", hardlink,
                 {both: (ok, {DAT: "new", "kqz.dat.link": "old", BAK: "backup"})}),
        PermCase("files owned by another user", foreign,
                 {0: (ok, {DAT: "new", BAK: "backup"}), NOBODY: (msg_create(BAK), {DAT: "old", BAK: "prev"})}),
    ]
    if can_immutable:
        cases += [
            PermCase("kqz.dat immutable (chattr +i)", immutable(DAT),
                     {both: (msg_create(DAT), {DAT: "old", BAK: "backup"})}),
            PermCase("kqz.dat.old immutable (chattr +i)", immutable(BAK),
                     {both: (msg_create(BAK), {DAT: "old", BAK: "prev"})}),
        ]
    if can_mount:
        cases.append(PermCase("folder on a read-only mount", nothing,
                              {both: (msg_create(BAK), {DAT: "old", BAK: "prev"})}, ro_mount=True))
    cases += planted_cases(PermCase) + foreign_cases(PermCase) + own_link_cases(PermCase)
    prepare, check = no_backup(0o600)
    cases.append(PermCase("kqz.dat 0600, no backup yet (umask 022): new kqz.dat.old 0600, kqz.dat's owner",
                          prepare, {both: (ok, {DAT: "new", BAK: "backup"})}, check=check, umask=0o022))
    cases.append(PermCase("kqz.dat with an access list (u:%d:rw, g::---) and user.note, no backup yet: both kept, "
                          "the new backup takes the list" % PLANTER, acl,
                          {both: (ok, {DAT: "new", BAK: "backup"})},
                          check=acl_kept, tools=("setfacl", "getfacl", "setfattr", "getfattr")))
    cases.append(PermCase("folder 0300 (may write, not list)", folder_unlisted,
                          {both: (ok, {DAT: "new", BAK: "backup"})}))
    cases.append(PermCase("uid %d with no passwd entry, no HOME: stderr only the box text" % PLANTER, no_passwd,
                          {NOBODY: (ok, {DAT: "new", BAK: "backup"})}, run_as=PLANTER, env={"LC_ALL": "C.UTF-8"}))
    cases.append(PermCase("ulimit -n 4, no HOME (GLib keeps the last descriptor): stderr only the box text", nothing,
                          {both: (MSG_LOAD, {DAT: "old", BAK: "prev"})}, nofile=4, env={"LC_ALL": "C.UTF-8"}))
    return cases


def probe_immutable(work):
    p = os.path.join(work, "immutable-probe")
    write(p, b"x")
    ok = subprocess.run(["chattr", "+i", p], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if ok:
        subprocess.run(["chattr", "-i", p], check=True)
    os.unlink(p)
    return ok


def modes(folder, names):
    out = {}
    for n in names:
        p = os.path.join(folder, n)
        if os.path.isfile(p) and not os.path.islink(p):
            st = os.stat(p)
            out[n] = (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid)
    return out


def protected_symlinks(value=None):
    """Sets fs.protected_symlinks (if value is given); returns what it was,
    or None if it cannot be read or set."""
    try:
        with open(SYSCTL) as f:
            was = int(f.read())
        with open(SYSCTL, "w") as f:
            f.write("%d\n" % (was if value is None else value))
        return was
    except (OSError, ValueError):
        return None


def section(table, runner, work, pair):
    can_sysctl = protected_symlinks() is not None
    if not can_sysctl:
        table.skipped.append("fs.protected_symlinks cases: cannot set %s here" % SYSCTL)
    if os.geteuid() != 0:
        table.skipped.append("permissions: needs root to also run as user 65534")
        users = []
    else:
        users = [0, NOBODY]
    can_immutable = os.geteuid() == 0 and probe_immutable(work)
    if not can_immutable:
        table.skipped.append("chattr +i: not supported by the filesystem of %s" % work)
    mnt = os.path.join(work, "perm-mnt")
    os.makedirs(mnt)
    can_mount = os.geteuid() == 0 and mount_tmpfs(mnt, 16 << 20)
    if can_mount:
        subprocess.run(["umount", mnt], check=True)
    else:
        table.skipped.append("read-only mount: cannot mount a tmpfs here")
    try:
        pwd.getpwuid(PLANTER)
        table.skipped.append("uid %d has a passwd entry here: no case without one" % PLANTER)
        no_entry = False
    except KeyError:
        no_entry = True
    noted = set()
    for user in users:
        for case in perm_cases(can_immutable, can_mount):
            if user not in case.expect and None not in case.expect:
                continue
            why = None
            if case.sysctl is not None and not can_sysctl:
                why = "cannot set fs.protected_symlinks"
            missing = [t for t in case.tools if not shutil.which(t)]
            if missing:
                why = "no %s (packages acl, attr)" % ", ".join(missing)
            if case.run_as is not None and not no_entry:
                why = "uid %d has a passwd entry" % PLANTER
            if why:
                if case.name not in noted:
                    table.skipped.append("permissions: %s: %s" % (case.name, why))
                    noted.add(case.name)
                continue
            run_case(table, runner, work, pair, case, user, mnt)


def run_case(table, runner, work, pair, case, user, mnt):
    """One permission case as one user, in a fresh folder (on the mount if
    the case wants it read-only); the sysctl, umask and mount put back."""
    want_msg, want_files = case.expect.get(user, case.expect.get(None))
    row = table.row("permissions as %s" % ("root" if user == 0 else "uid 65534"), case.name)
    folder = mnt if case.ro_mount else os.path.join(work, "perm")
    if case.ro_mount:
        mount_tmpfs(mnt, 16 << 20)
    sysctl_was = None
    umask_was = None
    try:
        setup(folder, pair, True, owner=user)
        if case.ro_mount:
            remount(mnt, "ro")
        else:
            case.prepare(folder)
        before = modes(folder, [DAT, BAK, "real/data.txt"])

        def targets_kept(row, label):
            if case.name.startswith("kqz.dat symlink") and not os.path.islink(os.path.join(folder, DAT)):
                row.wrong += 1
                row.note("%s: kqz.dat is no longer a link" % label)
            if case.name.startswith("kqz.dat with a second hard link") and os.stat(
                    os.path.join(folder, "kqz.dat.link")).st_nlink != 1:
                row.wrong += 1
                row.note("%s: the other link still shares the new file" % label)
            # Replaced files keep their permission bits and owner; a backup
            # someone else made takes kqz.dat's.
            after = modes(folder, [DAT, BAK, "real/data.txt"])
            for n, m in before.items():
                if n in after and after[n] != m and not (n == BAK and case.backup_rights):
                    row.wrong += 1
                    row.note("%s: %s mode/owner %s became %s" % (label, n, m, after[n]))
            problems = backup_rights_problems(folder) if case.backup_rights else []
            if case.check is not None:
                os.chmod(folder, 0o755)  # root looks at what it holds
                problems += case.check(folder)
            for problem in problems:
                row.wrong += 1
                row.note("%s: %s" % (label, problem))

        if case.sysctl is not None:
            sysctl_was = protected_symlinks(case.sysctl)
        if case.umask is not None:
            umask_was = os.umask(case.umask)
        runs_as = case.run_as if case.run_as is not None else user
        run_and_check(row, runner, folder, pair, Case(
            "%s as %d" % (case.name, user), (want_msg,), files=want_files, user=runs_as or None,
            check=targets_kept, nofile=case.nofile,
            env=dict(case.env, PATH=runner.env["PATH"]) if case.env is not None else None))
    finally:
        if sysctl_was is not None:
            protected_symlinks(sysctl_was)
        if umask_was is not None:
            os.umask(umask_was)
        if case.ro_mount:
            subprocess.run(["umount", mnt], check=True)
        else:
            os.chmod(folder, 0o755)
