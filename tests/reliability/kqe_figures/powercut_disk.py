"""What a power cut may leave of a folder: the disk models and, for a list
of recorded operations, every folder a cut at any point may give."""

import itertools
import random

BLOCK = 4096

# What a power cut may leave out, per model:
#   dirs:   "in order": the folder's operations persist in the order issued;
#           "unless flushed": any of them not yet made durable by a flush of
#           the folder (or of everything) may be lost, each on its own;
#   sizes:  the file size a crash may show: "as issued", or also "last
#           flushed" (an extending write whose data is lost shows zeros);
#   blocks: "as issued", or "any subset": each 4 KiB block written since the
#           file's last flush is kept or lost on its own.
MODELS = [
    {"name": "in order", "dirs": "in order", "sizes": ("as issued",), "blocks": "as issued",
     "leaves out": "nothing: a prefix of the operations"},
    {"name": "journalled metadata", "dirs": "in order", "sizes": ("as issued",), "blocks": "any subset",
     "leaves out": "data blocks not yet flushed, in any subset; folder operations stay in order"},
    {"name": "weak POSIX", "dirs": "unless flushed", "sizes": ("as issued", "last flushed"), "blocks": "any subset",
     "leaves out": "anything not made durable by a flush of the file or of its folder"},
]

# Folders one crash point may give before they are sampled instead of all
# listed (fixed seed, the extremes always in); the rows say where.
CAP = 2048


class Disk:
    """The folder as the operations leave it, and what of it is durable."""

    def __init__(self, initial, names):
        self.names = dict(names)
        self.data = {ino: bytearray(initial[n]) for n, ino in names.items()}
        self.durable = {ino: bytes(d) for ino, d in self.data.items()}
        self.least = {ino: len(d) for ino, d in self.data.items()}  # smallest size since the last flush
        self.dirty = {ino: set() for ino in self.data}
        self.durable_names = dict(names)
        self.pending = []  # folder operations since the last folder flush

    def flush(self, ino):
        self.durable[ino] = bytes(self.data[ino])
        self.least[ino] = len(self.data[ino])
        self.dirty[ino] = set()

    def apply(self, op):
        kind = op[0]
        if kind == "create":
            _, name, ino = op
            self.names[name] = ino
            self.data[ino] = bytearray()
            self.durable[ino] = b""
            self.least[ino] = 0
            self.dirty[ino] = set()
            self.pending.append(op)
        elif kind == "write":
            _, ino, off, piece = op
            d = self.data[ino]
            if len(d) < off:
                d.extend(bytes(off - len(d)))
            d[off: off + len(piece)] = piece
            self.dirty[ino].add(off // BLOCK)
        elif kind == "truncate":
            _, ino, size = op
            d = self.data[ino]
            del d[size:]
            d.extend(bytes(size - len(d)))
            self.least[ino] = min(self.least[ino], size)
        elif kind == "rename":
            _, src, dst, ino = op
            del self.names[src]
            self.names[dst] = ino
            self.pending.append(op)
        elif kind == "unlink":
            del self.names[op[1]]
            self.pending.append(op)
        elif kind == "fsync":
            self.flush(op[1])
        elif kind == "dirsync":
            self.durable_names = dict(self.names)
            self.pending = []
        elif kind == "syncfs":
            for ino in self.data:
                self.flush(ino)
            self.durable_names = dict(self.names)
            self.pending = []
        else:
            raise ValueError(kind)

    def folder(self):
        return {n: bytes(self.data[i]) for n, i in self.names.items()}

    def name_choices(self, model):
        if model["dirs"] == "in order" or not self.pending:
            return [dict(self.names)]
        out = []
        for keep in itertools.product((False, True), repeat=len(self.pending)):
            names = dict(self.durable_names)
            for op, k in zip(self.pending, keep):
                if not k:
                    continue
                if op[0] == "create":
                    names[op[1]] = op[2]
                elif op[0] == "rename":
                    if names.get(op[1]) == op[3]:
                        del names[op[1]]
                    names[op[2]] = op[3]
                elif op[0] == "unlink" and names.get(op[1]) == op[2]:
                    del names[op[1]]
            out.append(names)
        return out

    def content_choices(self, ino, model):
        now = bytes(self.data[ino])
        if model["blocks"] == "as issued":
            return [now]
        sizes = {len(now)}
        if "last flushed" in model["sizes"]:
            sizes.add(len(self.durable[ino]))
        kept = self.durable[ino][: self.least[ino]]
        dirty = sorted(self.dirty[ino])
        out = set()
        for size in sorted(sizes):
            base = bytearray(kept[:size] + bytes(max(0, size - len(kept))))
            for keep in itertools.product((False, True), repeat=len(dirty)):
                d = bytearray(base)
                for b, k in zip(dirty, keep):
                    if k:
                        lo, hi = b * BLOCK, min(size, (b + 1) * BLOCK)
                        if lo < hi:
                            d[lo:hi] = now[lo:hi]
                out.add(bytes(d))
        return sorted(out)

    def crash_folders(self, model, rng):
        """Every folder a crash now may leave; (folders, sampled?)."""
        folders = set()
        sampled = False
        for names in self.name_choices(model):
            inos = sorted(set(names.values()))
            choices = [self.content_choices(i, model) for i in inos]
            total = 1
            for c in choices:
                total *= len(c)

            def make(pick):
                content = dict(zip(inos, pick))
                return tuple(sorted((n, content[i]) for n, i in names.items()))

            if total <= CAP:
                for pick in itertools.product(*choices):
                    folders.add(make(pick))
            else:
                sampled = True
                folders.add(make([c[0] for c in choices]))
                folders.add(make([c[-1] for c in choices]))
                for _ in range(CAP):
                    folders.add(make([rng.choice(c) for c in choices]))
        return folders, sampled


def crash_states(ops, initial, names, model):
    """All folders a crash at any point may leave under the model, and at how
    many points they were sampled."""
    disk = Disk(initial, names)
    rng = random.Random(1)
    states, sampled = set(), 0
    for k in range(len(ops) + 1):
        if k:
            disk.apply(ops[k - 1])
        got, was_sampled = disk.crash_folders(model, rng)
        states |= got
        sampled += was_sampled
    return states, sampled
