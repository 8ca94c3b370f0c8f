#!/bin/sh
# Installs the Debian packages in one clean Debian root, as a user would
# with apt-get (the dependencies come from the mirror), and runs them there.
# First the program alone, as on a machine without a display: no GTK comes
# with it, and it runs (an update, a folder without kqz.upd, --version) with
# the message on standard error. Then the GTK module into the same root:
# every library it needs comes with it, and the program with a display
# named loads it.
#
#   deb_install.sh PROGRAM_PACKAGE GTK_PACKAGE CACHE
#
# CACHE keeps a minbase root of this machine's release, made once with
# debootstrap (1 to 3 minutes) and kept as a tarball, and apt's lists and
# downloads: the run that makes the root uses it as made, every later run
# unpacks a fresh one from the tarball, and a rerun fetches nothing it
# fetched before. One root serves both packages. Needs root (debootstrap, chroot,
# mounts). KQE_DEBIAN_MIRROR overrides the mirror. Exit status 0 passed,
# 1 failed.
set -eu
began=$(date +%s)
[ $# -eq 3 ] || { echo "usage: $0 PROGRAM_PACKAGE GTK_PACKAGE CACHE" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "deb_install: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
deb=$(realpath "$1")
gtk_deb=$(realpath "$2")
mkdir -p "$3"
cache=$(cd "$3" && pwd)
. /etc/os-release
suite=$VERSION_CODENAME
mirror=${KQE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
base=$cache/$suite-minbase.tar
root=$cache/root

fail() {
    echo "FAIL deb_install: $*" >&2
    exit 1
}

# Mounts inside the root, innermost last, and whether any is left.
mounts() { awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts; }
unmount_all() {
    for m in $(mounts | sort -r); do umount "$m" || umount -l "$m"; done
    [ -z "$(mounts)" ]
}
# A root is removed only with nothing mounted in it, and never across into
# another file system.
remove_root() {
    if [ -d "$root" ]; then
        unmount_all || { echo "deb_install: mounts left in $root; not removed" >&2; return 1; }
        rm -rf --one-file-system "$root"
    fi
}
trap 'remove_root' EXIT
trap 'exit 2' INT TERM HUP

if [ ! -f "$base" ]; then
    command -v debootstrap >/dev/null || fail "no debootstrap (package debootstrap)"
    echo "deb_install: making a $suite minbase root, once (cached as $base)"
    remove_root
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap failed (log: $cache/debootstrap.log)"; }
    tar -C "$root" -cf "$base.part" . && mv "$base.part" "$base"
    # The root just made is clean: used as it stands.
else
    remove_root
    mkdir "$root"
    tar -C "$root" -xf "$base"
fi
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
EOF
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$cache/lists/partial" "$cache/archives/partial"
mount -t proc proc "$root/proc"
mount --bind "$cache/lists" "$root/var/lib/apt/lists"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
# install PACKAGE LOG: apt-get installs it and what it depends on, nothing
# it only recommends; says how many packages came.
install() {
    name=$(basename "$1")
    cp "$1" "$root/tmp/$name"
    in_root apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "/tmp/$name" \
        >"$cache/$2" 2>&1 || { tail -n 20 "$cache/$2" >&2; fail "apt-get install $name"; }
    echo "deb_install: $name installed with $(grep -c '^Unpacking ' "$cache/$2") packages"
}
in_root apt-get update -qq || fail "apt-get update in the root"

# ---- the program alone ---------------------------------------------------
install "$deb" install.log
[ "$(in_root sh -c 'command -v ravarirada')" = /usr/bin/ravarirada ] || fail "ravarirada is not /usr/bin/ravarirada"
[ -f "$root/usr/share/man/man1/ravarirada.1.gz" ] || fail "no manual page"
gtk=$(in_root dpkg-query -W -f='${db:Status-Status} ${Package}\n' |
    awk '$1 == "installed" && $2 ~ /^(libgtk|libgdk|libglib|libpango|libcairo)/ { print $2 }')
[ -z "$gtk" ] || fail "the program alone brought GTK: $gtk"
module=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/ravarirada/ravarirada-gtk.so
[ ! -e "$root$module" ] || fail "the program alone brought its GTK module"
version=$(dpkg-deb -f "$deb" Version)
[ "$(in_root ravarirada --version | head -n 1)" = "ravarirada $version" ] ||
    fail "--version: $(in_root ravarirada --version)"

# One update in a folder of its own, then a folder without kqz.upd; with a
# display named, the message still comes on standard error: there is no
# module to load.
work=$root/tmp/work
mkdir "$work"
printf 'K,alt\r\nweg,1\r\n' >"$work/kqz.dat"
printf 'k,neu,Beschreibung\r\nneu,2,x\r\n' >"$work/kqz.upd"
set +e
msg=$(in_root sh -c 'cd /tmp/work && DISPLAY=:31999 exec ravarirada' 2>&1)
rc=$?
set -e
[ $rc -eq 0 ] || fail "update: exit status $rc ($msg)"
[ "$msg" = "Die Datei kqz.dat wurde aktualisiert.

1 Eintrag behält seinen Wert, 1 ist neu, 1 alter Eintrag entfällt (er steht noch in kqz.dat.old)." ] ||
    fail "update: message '$msg'"
[ "$(od -An -c "$work/kqz.dat")" = "$(printf 'k,alt,Beschreibung\r\nneu,2,x\r\n' | od -An -c)" ] ||
    fail "update: kqz.dat is '$(cat "$work/kqz.dat")'"
[ "$(od -An -c "$work/kqz.dat.old")" = "$(printf 'K,alt\r\nweg,1\r\n' | od -An -c)" ] ||
    fail "update: kqz.dat.old is '$(cat "$work/kqz.dat.old")'"
rm "$work/kqz.upd"
set +e
msg=$(in_root sh -c 'cd /tmp/work && exec ravarirada' 2>&1)
rc=$?
set -e
[ $rc -eq 1 ] || fail "without kqz.upd: exit status $rc ($msg)"
echo "deb_install: the program alone: ravarirada $version, no GTK, an update (exit 0) and a missing kqz.upd (exit 1)"

# ---- and the GTK module --------------------------------------------------
install "$gtk_deb" install-gtk.log
[ -f "$root$module" ] || fail "no GTK module at $module"
# Every library the module needs came with its dependencies.
missing=$(in_root ldd "$module" | grep 'not found' || true)
[ -z "$missing" ] || fail "the GTK module lacks: $missing"
# With a display named (none is there, so GTK gives up and the message
# still comes on standard error) the program loads the module.
set +e
loaded=$(in_root sh -c 'cd /tmp/work && DISPLAY=:31999 LD_DEBUG=files exec ravarirada' 2>&1)
set -e
echo "$loaded" | grep -q "file=[^ ]*/ravarirada-gtk\.so \[0\];  generating link map" ||
    fail "the program with a display named does not load $module"
echo "deb_install: and ravarirada-gtk: every library of the module there, loaded where a display is named"
echo "deb_install: passed in $(($(date +%s) - began)) s"
