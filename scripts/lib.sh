# Shared by the scripts: install missing Debian packages, as root (name:i386
# ones add that architecture first).
KQE_ROOT=$(cd "$(dirname "$0")/.." && pwd)

kqe_install() {
    missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing" >&2
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    case $missing in
        *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 ;;
    esac
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

KQE_BUILD_PACKAGES="ca-certificates cmake ninja-build g++ make pkg-config libicu-dev libgtk-3-dev"

# The clang of the sanitizer and fuzz builds; its runtime and llvm-symbolizer
# must be of the same version. kqe_use_clang puts them first on PATH.
KQE_CLANG_VERSION=14
KQE_CLANG_PACKAGES="clang-$KQE_CLANG_VERSION libclang-rt-$KQE_CLANG_VERSION-dev llvm-$KQE_CLANG_VERSION"
kqe_use_clang() {
    PATH=/usr/lib/llvm-$KQE_CLANG_VERSION/bin:$PATH
    CC=clang CXX=clang++
    export PATH CC CXX
}

# Whether this kernel runs 32-bit x86 programs (some are built without it):
# a three-instruction exit(0) made with binutils, which needs no i386 packages.
# A probe that cannot be built ends the script: that is no answer.
kqe_runs_32bit() {
    d=$(mktemp -d "${TMPDIR:-/tmp}/kqe-probe.XXXXXX") || exit 1
    printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' >"$d/exit.s"
    if ! { as --32 -o "$d/exit.o" "$d/exit.s" && ld -m elf_i386 -o "$d/exit" "$d/exit.o"; }; then
        rm -rf "$d"
        echo "kqe_runs_32bit: binutils cannot build the 32-bit probe" >&2
        exit 1
    fi
    runs=1
    "$d/exit" 2>/dev/null && runs=0
    rm -rf "$d"
    return $runs
}
