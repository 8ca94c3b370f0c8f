#!/bin/sh
# wine-run's choice of Wine and prefix: on made-up PE files in a temporary
# folder and, given EXE and ARCH, on a built program. Runs no Wine.
#   wine_run_test.sh WINE_RUN [EXE ARCH]
set -u
run=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kqe-wine-run.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0

check() {  # check WHAT WANT GOT
    [ "$2" = "$3" ] || { echo "FAIL: $1: want '$2', got '$3'"; failed=1; }
}

byte() { printf "\\$(printf '%03o' "$1")"; }

# pe NAME OFFSET SIGNATURE MACHINE: an exe whose e_lfanew is OFFSET, with
# SIGNATURE (4 chars) and MACHINE (4 hex digits) at that offset.
pe() {
    {
        printf 'MZ'
        head -c 58 /dev/zero
        byte $(($2 & 255)); byte $(($2 >> 8 & 255)); byte $(($2 >> 16 & 255)); byte $(($2 >> 24))
        head -c $(($2 - 64)) /dev/zero
        printf '%s' "$3" | tr _ '\000'
        byte $((0x$4 & 255)); byte $((0x$4 >> 8))
        head -c 200 /dev/zero
    } >"$tmp/$1"
}

pe i386.exe 64 PE__ 014c
pe amd64.exe 128 PE__ 8664
pe far.exe 70000 PE__ 014c        # e_lfanew needs three bytes
pe arm64.exe 64 PE__ aa64
pe nosig.exe 64 PX__ 014c
head -c 66 "$tmp/i386.exe" >"$tmp/cut.exe"   # ends inside the signature
printf 'MZ' >"$tmp/mz.exe"
printf '\177ELF\001\001\001' >"$tmp/elf"

# file: what --arch prints, "no" where it must refuse
for c in i386.exe:win32 amd64.exe:win64 far.exe:win32 arm64.exe:no nosig.exe:no cut.exe:no \
    mz.exe:no elf:no missing.exe:no; do
    f=${c%%:*}
    got=$("$run" --arch "$tmp/$f" 2>/dev/null) || got=no
    check "--arch $f" "${c#*:}" "$got"
done

# A prefix of its own per arch unless the caller gives one.
uid=$(id -u)
check "win32 prefix" "$tmp/kqe-wineprefix-win32-$uid" "$(unset WINEPREFIX; KQE_WINE_ARCH=win32 TMPDIR=$tmp "$run" --prefix)"
check "win64 prefix" "$tmp/kqe-wineprefix-win64-$uid" "$(unset WINEPREFIX; KQE_WINE_ARCH=win64 TMPDIR=$tmp "$run" --prefix)"
check "given prefix" "$tmp/given" "$(KQE_WINE_ARCH=win32 WINEPREFIX=$tmp/given "$run" --prefix)"

# No guessing: a server or a Wine tool without an arch, an unknown arch.
for args in "--server -k" "--prefix" "wineboot"; do
    (unset KQE_WINE_ARCH; "$run" $args >/dev/null 2>&1)
    check "'$args' without KQE_WINE_ARCH: exit status" 2 $?
done
KQE_WINE_ARCH=win16 "$run" --prefix >/dev/null 2>&1
check "KQE_WINE_ARCH=win16: exit status" 2 $?

if [ $# -ge 3 ]; then
    check "--arch $2" "$3" "$("$run" --arch "$2" 2>&1)"
fi
[ $failed = 0 ] && echo "wine-run: all checks passed"
exit $failed
