#!/usr/bin/env python3
"""Reliability figures for ravarirada.

Runs the program on real files in temporary folders and breaks it on the way:
SIGKILL at every system call it makes on the files, injected I/O errors
(once and lasting), a full disk, odd permissions and targets, another user
exchanging names along kqz.dat's path (root's file never read, written or
replaced), locks held and saves made by other processes; power cuts (every folder a cut could leave, under three
models of the disk); under Wine (the win64 and the shipped win32
build), files held by another Windows process. After every run each file must be whole
(the old or the new version, never partial), the message must be the right
one and no temporary file may be left. Prints one table; exits 1 if anything
is lost or wrong.

  tests/reliability/figures.py [--bin PATH] [--win64 DIR] [--win32 DIR]
                               [--only SECTIONS] [--extra FILE] [--races RUNS]

Extra rows (e.g. fuzzing) come from lines "NAME: N executions, F failures",
read from --extra files and from the output of every executable in
tests/reliability/figures.d/.

The code is in tests/reliability/kqe_figures/, one module per section.
"""

import sys

from kqe_figures.main import main

if __name__ == "__main__":
    sys.exit(main(__doc__))
