# Shared by the scripts: install missing Debian packages, as root.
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
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

KQE_BUILD_PACKAGES="ca-certificates cmake ninja-build g++ make pkg-config libicu-dev libgtk-3-dev"
