# Shared by run.sh and test.sh: install what is missing, then build into build/.
set -euo pipefail

TARUVIO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$TARUVIO_ROOT/build"

TARUVIO_PACKAGES=(
    cmake make g++ pkg-config
    qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n libgl-dev
    libsodium-dev mdbtools-dev libsqlite3-dev
    libminizip-dev libxlsxwriter-dev libcups2-dev
    fonts-noto-cjk fonts-liberation2
    fcitx5-frontend-qt6
)
TARUVIO_TEST_PACKAGES=(poppler-utils xvfb xauth xdotool imagemagick clang libclang-rt-14-dev sqlite3
    openbox x11-utils dbus-daemon at-spi2-core python3-pyatspi python3-openpyxl postgresql
    ibus ibus-libpinyin python3-ibus-1.0 lintian dpkg-dev cups
    libreoffice-calc-nogui openssl)

install_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo=(sudo)
        else
            echo "Taruvio needs these Debian packages, and installing them needs root:" >&2
            echo "    sudo apt-get install ${missing[*]}" >&2
            echo "Run that (or run this command as root), then run this command again." >&2
            exit 1
        fi
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_taruvio() {
    local jobs
    jobs="$(nproc 2>/dev/null || echo 2)"
    cmake -S "$TARUVIO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD_DIR" --parallel "$jobs"
}
