"""--cases: the pinned expectations of the permission and lock cases, as
Markdown."""

from .fixtures import NOBODY, UPD
from .locks import LOCK_CASES
from .permissions import perm_cases


def print_cases():
    def files(f):
        f = dict(f)
        f.setdefault(UPD, "upd")
        return ", ".join("%s %s" % (k, "untouched" if v is None else v) for k, v in f.items())

    def msg(m):
        return m.replace("\n", " ")

    print("| case | user | message | files afterwards |")
    print("|---|---|---|---|")
    for case in perm_cases(True, True):
        for user in (0, NOBODY):
            if user not in case.expect and None not in case.expect:
                continue
            m, f = case.expect.get(user, case.expect.get(None))
            print("| %s | %s | %s | %s |" % (case.name, "root" if user == 0 else "65534", msg(m), files(f)))
    for name, mode, m, f in LOCK_CASES:
        print("| flock %s on %s | root | %s | %s |" % ("-s" if mode == "-s" else "-x", name, msg(m), files(f)))
    print()
    print("old = kqz.dat as it was, backup = its lines written back (CR LF), new = the rebuilt data,"
          " prev = the older backup, upd = kqz.upd unchanged (or, as kqz.dat.old, its lines), untouched = stays"
          " as it was: a link stays and its target is neither written nor created. Replaced files keep mode,"
          " owner, access list and attributes; kqz.dat.old takes kqz.dat's mode, owner, group and access list"
          " (an older one, whoever made it, only keeps shut what it kept shut), and a link at its name is"
          " replaced by it.")
