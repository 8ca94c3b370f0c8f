"""A tmpfs for the cases that need a full disk or a read-only mount."""

import subprocess


def mount_tmpfs(path, size):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def remount(path, opts):
    subprocess.run(["mount", "-o", "remount," + opts, path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def umount(path):
    subprocess.run(["umount", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
