"""Cases of the permissions section on files that are not ours: links
planted by another user in a sticky folder; links and an older backup that
uid 65534 made (through setpriv) in a folder it may write to, run as root;
and links between our own three files."""

import os
import stat
import subprocess

from .fixtures import BAK, DAT, MSG_LOAD, MSG_OK, NOBODY, UPD, msg_create, read, temps, write

PLANTER = 4242  # another user, who plants links; no passwd entry
VICTIM = b"lines of the victim's own file\n"
SECRET = b"password,hunter2\r\n"  # victim/secret: root's, 0600

# The folders another user may write to: (what, owner, group, mode).
FOLDERS = [
    ("group-writable 0775, group 65534", 0, NOBODY, 0o775),
    ("sticky 1777", 0, 0, 0o1777),
    ("65534's own, 0755", NOBODY, NOBODY, 0o755),
]


def as_other(folder, *cmd, data=None):
    """A command run in folder as uid 65534: what it makes is that user's."""
    subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"] + list(cmd),
                   cwd=folder, input=data, check=True, stdout=subprocess.DEVNULL)


def owner_of(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid


def planted_cases(case):
    """Another user plants a link in the folder, made sticky and open to all
    (as /tmp is), to a file of the user's own, or to none yet, with
    fs.protected_symlinks at 1 and at 0. One at kqz.dat stays and is not
    followed; one at kqz.dat.old is replaced by the backup."""
    def planted(name, target="victim/target.txt"):
        dangling = not target.endswith("target.txt")
        saved = {}

        def prepare(f):
            victim = os.path.join(f, "victim")
            os.mkdir(victim)
            os.chown(victim, *owner_of(f))
            if not dangling:
                saved["data"] = read(os.path.join(f, DAT)) if name == DAT else VICTIM
                write(os.path.join(f, target), saved["data"], 0o600)
                os.chown(os.path.join(f, target), *owner_of(f))
            os.unlink(os.path.join(f, name))
            os.symlink(target, os.path.join(f, name))
            os.lchown(os.path.join(f, name), PLANTER, PLANTER)
            os.chmod(f, 0o1777)

        def check(f):
            problems = []
            link, path = os.path.join(f, name), os.path.join(f, target)
            if name == DAT and (not os.path.islink(link) or os.readlink(link) != target):
                problems.append("%s is no longer the planted link" % name)
            if name == BAK and os.path.islink(link):
                problems.append("%s is still the planted link" % name)
            if dangling and os.path.lexists(path):
                problems.append("the link's target %s was created" % target)
            if not dangling and (not os.path.isfile(path) or read(path) != saved["data"]):
                problems.append("the link's target %s was written" % target)
            if temps(os.path.join(f, "victim")):
                problems.append("temporary file beside the link's target")
            return problems
        return prepare, check

    cases = []
    for value in (1, 0):
        prepare, check = planted(BAK)
        cases.append(case("kqz.dat.old a link planted by another user (folder 1777, fs.protected_symlinks=%d)"
                          % value, prepare, {None: (MSG_OK, {DAT: "new", BAK: "backup"})}, check=check, sysctl=value))
        prepare, check = planted(DAT)
        cases.append(case("kqz.dat a link planted by another user (folder 1777, fs.protected_symlinks=%d)" % value,
                          prepare, {None: (MSG_LOAD, {DAT: None, BAK: "prev"})}, check=check, sysctl=value))
    prepare, check = planted(BAK, "victim/none.txt")
    cases.append(case("kqz.dat.old a dangling link planted by another user (folder 1777)", prepare,
                      {None: (MSG_OK, {DAT: "new", BAK: "backup"})}, check=check))
    return cases


def foreign_cases(make_case):
    """As root, in each folder another user may write to."""
    def case(name, prepare, expect, check, **more):
        return make_case(name, prepare, expect, check=check, tools=("setpriv",), **more)

    def in_folder(kind, make):
        _, owner, group, mode = kind

        def prepare(f):
            victim = os.path.join(f, "victim")
            os.mkdir(victim)
            write(os.path.join(victim, "secret"), SECRET, 0o600)
            os.chown(f, owner, group)
            os.chmod(f, mode)
            make(f)
        return prepare

    def untouched(f):
        if read(os.path.join(f, "victim", "secret")) != SECRET:
            return ["victim/secret was written"]
        return [] if os.listdir(os.path.join(f, "victim")) == ["secret"] else ["a file beside victim/secret"]

    def bak_no_link(f):
        return ["kqz.dat.old is still a link"] if os.path.islink(os.path.join(f, BAK)) else []

    def link_at(name, target="victim/secret"):
        def make(f):
            os.unlink(os.path.join(f, name))
            as_other(f, "ln", "-s", target, name)
        return make

    def older_backup(f):
        prev = read(os.path.join(f, BAK))
        os.unlink(os.path.join(f, BAK))
        as_other(f, "sh", "-c", "cat > %s && chmod 666 %s" % (BAK, BAK), data=prev)
        os.chmod(os.path.join(f, DAT), 0o600)  # root's private data

    def link_and_backup(f):
        link_at(DAT)(f)
        older_backup(f)

    def own_file(f):
        old = read(os.path.join(f, DAT))
        os.unlink(os.path.join(f, DAT))
        as_other(f, "sh", "-c", "cat > theirs.dat && ln -s theirs.dat %s" % DAT, data=old)

    def link_stays(f):
        return untouched(f) + ([] if os.path.islink(os.path.join(f, DAT)) else ["kqz.dat is no longer the link"])

    cases = []
    for kind in FOLDERS:
        where = " (folder %s)" % kind[0]
        cases += [
            case("kqz.dat.old 65534's link to a root-only file" + where, in_folder(kind, link_at(BAK)),
                 {0: (MSG_OK, {DAT: "new", BAK: "backup"})}, lambda f: untouched(f) + bak_no_link(f)),
            case("kqz.dat 65534's link to a root-only file" + where, in_folder(kind, link_at(DAT)),
                 {0: (MSG_LOAD, {DAT: None, BAK: "prev"})}, link_stays),
            case("kqz.dat 65534's link to a root-only file, kqz.dat.old 65534's" + where,
                 in_folder(kind, link_and_backup), {0: (MSG_LOAD, {DAT: None, BAK: "prev"})}, link_stays),
            case("kqz.dat.old made by 65534 (0666), root's kqz.dat 0600" + where, in_folder(kind, older_backup),
                 {0: (MSG_OK, {DAT: "new", BAK: "backup"})}, untouched, backup_rights=True),
            case("kqz.dat 65534's link to its own file" + where, in_folder(kind, own_file),
                 {0: (MSG_OK, {DAT: "new", "theirs.dat": "new", BAK: "backup"})}, link_stays, backup_rights=True),
        ]

    def staff_backup(f):
        os.chown(os.path.join(f, BAK), 0, 50)
        os.chmod(os.path.join(f, BAK), 0o640)

    cases.append(case("kqz.dat root:root 0640, kqz.dat.old root:staff 0640", staff_backup,
                      {0: (MSG_OK, {DAT: "new", BAK: "backup"})}, None, backup_rights=True))
    return cases


def own_link_cases(make_case):
    """Links between our own files, made by the folder's owner: kqz.upd is
    never written, the old lines always end in a real backup."""
    saved = {}

    def case(name, prepare, expect, check):
        return make_case(name, prepare, expect, check=check)

    def linked(*links, update_lf=False):
        """links: (name, target) pairs, made in order; with update_lf the
        first target gets the update's lines, in bytes a run rewrites."""
        def prepare(f):
            if update_lf:
                write(os.path.join(f, links[0][1]), read(os.path.join(f, UPD)).replace(b"\r\n", b"\n"))
            for name, target in links:
                if os.path.lexists(os.path.join(f, name)):
                    os.unlink(os.path.join(f, name))
                os.symlink(target, os.path.join(f, name))
                os.lchown(os.path.join(f, name), *owner_of(f))
            saved.update({n: read(os.path.join(f, n)) for n in (DAT, UPD, BAK) if os.path.exists(os.path.join(f, n))})
        return prepare

    def kept(*names, links=()):
        """names keep their bytes; links stay links, and kqz.dat.old is none
        unless named there."""
        def check(f):
            problems = ["%s changed" % n for n in names if read(os.path.join(f, n)) != saved[n]]
            problems += ["%s is %s a link" % (n, "no longer" if n in links else "still") for n in (DAT, UPD, BAK)
                         if os.path.islink(os.path.join(f, n)) != (n in links)]
            return problems
        return check

    refused = {DAT: None, UPD: None, BAK: "upd"}  # the backup holds the update's lines, written back
    return [
        case("kqz.dat.old a link to kqz.upd", linked((BAK, UPD)), {None: (MSG_OK, {DAT: "new", BAK: "backup"})},
             kept(UPD)),
        case("kqz.dat.old a link to kqz.dat", linked((BAK, DAT)), {None: (MSG_OK, {DAT: "new", BAK: "backup"})},
             kept(UPD)),
        case("kqz.dat a link to kqz.upd", linked((DAT, UPD), update_lf=True), {None: (msg_create(DAT), refused)},
             kept(UPD, links=(DAT,))),
        case("kqz.upd a link to kqz.dat", linked((UPD, DAT), update_lf=True), {None: (msg_create(DAT), refused)},
             kept(DAT, links=(UPD,))),
        case("kqz.upd a link to kqz.dat.old", linked((UPD, BAK), update_lf=True),
             {None: (msg_create(BAK), {DAT: "old", UPD: None, BAK: None})}, kept(BAK, links=(UPD,))),
        case("kqz.upd a link to kqz.dat.old, a link to another file",
             linked((BAK, "other.txt"), (UPD, BAK), update_lf=True),
             {None: (msg_create(BAK), {DAT: "old", UPD: None, BAK: None})}, kept(UPD, links=(UPD, BAK))),
    ]


def backup_rights_problems(f):
    """A backup someone else made takes kqz.dat's owner and group (as root)
    and is never more open than kqz.dat."""
    dat, bak = os.stat(os.path.join(f, DAT)), os.lstat(os.path.join(f, BAK))
    extra = stat.S_IMODE(bak.st_mode) & 0o077 & ~dat.st_mode
    if (bak.st_uid, bak.st_gid) != (dat.st_uid, dat.st_gid) or extra:
        return ["kqz.dat.old is %d:%d %o, kqz.dat %d:%d %o" % (bak.st_uid, bak.st_gid, stat.S_IMODE(bak.st_mode),
                                                                dat.st_uid, dat.st_gid, stat.S_IMODE(dat.st_mode))]
    return []
