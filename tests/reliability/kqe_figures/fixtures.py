"""The files a case starts from and what they may hold afterwards."""

import os
import random
import shutil
import subprocess

DAT, UPD, BAK = "kqz.dat", "kqz.upd", "kqz.dat.old"
TMP = ".kqe-tmp"
MSG_OK = "Die Datei kqz.dat wurde aktualisiert."
MSG_UP_TO_DATE = "Die Datei kqz.dat ist schon auf dem neuesten Stand."
MSG_LOAD = ("Die Dateien kqz.dat und kqz.upd müssen sich im selben\n"
            "Verzeichnis wie der kqeupdater befinden!")
MSG_WRITE = "Stream-Write-Fehler."
MSG_OOM = "Zu wenig Arbeitsspeicher."
MSG_CHANGED = ("Datei kqz.dat wurde während der Aktualisierung von einem anderen Programm\n"
               "geändert. Die Änderung bleibt erhalten; bitte starten Sie noch einmal.")


def msg_create(name):
    return "Datei %s kann nicht erstellt werden." % name


NOBODY = 65534


class Pair:
    """A kqz.dat/kqz.upd pair with the expected result worked out here, not
    taken from the program: keys in the update's order, the data file's value
    where it has the key (case ignored), the update's third field."""

    WORDS = ["Fenster", "Tabelle", "Kunde", "Rechnung", "Artikel", "Lager", "Zahlung", "Adresse",
             "Äpfel", "Übersicht", "Öffnung"]

    def __init__(self, dat, upd):
        """A pair of these very lines."""
        new = self.merge(dat, upd)
        self.old = ("\n".join(dat) + "\n").encode()  # LF: tells old from new
        self.backup = self.join(dat)  # the old lines, written back
        self.upd = self.join(upd)
        self.new = self.join(new)
        # A second run on the new file: an empty value leaves "key,tail",
        # whose tail then reads as the value.
        self.again = self.join(self.merge(new, upd))
        self.prev = b"an older backup\r\nnot the current data\r\n"

    @classmethod
    def random(cls, lines, seed, ascii_only=False):
        """Keys in mixed case, some missing from kqz.dat, some only there."""
        rng = random.Random(seed)
        # The Windows build compares in the ANSI code page, where UTF-8
        # umlauts have no case partners: ASCII keys there.
        words = [w for w in cls.WORDS if w.isascii()] if ascii_only else cls.WORDS
        keys = ["%s%05d" % (rng.choice(words), i) for i in range(lines)]
        dat = []
        for k in keys:
            if rng.random() < 0.9:
                v = "" if rng.random() < 0.1 else "wert-%d" % rng.randrange(10 ** 6)
                spelled = "".join(c.upper() if rng.random() < 0.3 else c.lower() for c in k)
                extra = ",alter Text" if rng.random() < 0.2 else ""
                dat.append(spelled + "," + v + extra)
        for i in range(lines // 10):
            dat.append("Entfallen%05d,weg-%d" % (i, i))
        rng.shuffle(dat)
        upd = ["%s,std%d,Beschreibung %s mit Text" % (k, rng.randrange(1000), k) for k in keys]
        return cls(dat, upd)

    @staticmethod
    def join(lines):
        return ("\r\n".join(lines) + "\r\n").encode()

    @staticmethod
    def merge(dat, upd):
        first = {}
        rows = []
        for line in upd:
            f = line.split(",")
            first.setdefault(f[0].lower(), len(rows))
            rows.append([f[0], f[1], f[2]])
        for line in dat:
            f = line.split(",")
            i = first.get(f[0].lower())
            if i is not None:
                rows[i][1] = f[1] if len(f) > 1 else ""
        return [k + "," + v + "," + t for k, v, t in rows]

    def versions(self):
        return {"old": self.old, "backup": self.backup, "new": self.new, "again": self.again,
                "prev": self.prev, "upd": self.upd}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def setup(folder, pair, backup, owner=None):
    """Fresh folder with kqz.dat (0640), kqz.upd and maybe an older backup (0600)."""
    clear(folder)
    write(os.path.join(folder, DAT), pair.old, 0o640)
    write(os.path.join(folder, UPD), pair.upd, 0o644)
    if backup:
        write(os.path.join(folder, BAK), pair.prev, 0o600)
    if owner is not None:
        os.chown(folder, owner, owner)
        for n in os.listdir(folder):
            os.lchown(os.path.join(folder, n), owner, owner)


def clear(folder):
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    for n in os.listdir(folder):
        p = os.path.join(folder, n)
        for attempt in (0, 1):
            try:
                if os.path.isdir(p) and not os.path.islink(p):
                    shutil.rmtree(p)
                else:
                    os.unlink(p)
                break
            except PermissionError:
                if attempt:
                    raise
                # An immutable file from a permission case.
                subprocess.run(["chattr", "-i", p], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def state(path, versions):
    """Which whole version a file holds: a version name, 'absent', 'dir',
    'unreadable' (a link to nothing, or one the kernel does not follow for
    us) or 'PARTIAL' (anything else: the data is lost)."""
    if not os.path.lexists(path):
        return "absent"
    if os.path.isdir(path):
        return "dir"
    try:
        data = read(path)
    except OSError:
        return "unreadable"
    for name, v in versions.items():
        if data == v:
            return name
    return "PARTIAL"


def temps(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(TMP))


def setup_shape(folder, pair, older, leftovers):
    """Empties folder and writes the pair's kqz.dat and kqz.upd, with an
    older backup and half-written temporary files where asked."""
    for n in os.listdir(folder):
        os.unlink(os.path.join(folder, n))
    files = {DAT: pair.old, UPD: pair.upd}
    if older:
        files[BAK] = pair.prev
    if leftovers:
        files[DAT + TMP] = pair.new[: len(pair.new) // 2]
        files[BAK + TMP] = pair.old[:7]
    for n, data in files.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)
