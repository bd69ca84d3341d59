# Shared by run.sh and test.sh: install what is missing, then build into build/.
set -euo pipefail

# say CHINESE ENGLISH: one line of what the script is doing, in Chinese, with the English beside
# it where the operator's locale is not Chinese.
say() {
    local locale="${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}"
    if [[ "$locale" == zh* ]]; then
        printf '%s\n' "$1"
    else
        printf '%s / %s\n' "$1" "$2"
    fi
}

TARUVIO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$TARUVIO_ROOT/build"

TARUVIO_PACKAGES=(
    cmake make g++ pkg-config
    qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n libgl-dev
    libsodium-dev mdbtools-dev libsqlite3-dev
    libminizip-dev libxlsxwriter-dev libcups2-dev libpq-dev
    fonts-noto-cjk fonts-liberation2
    fcitx5-frontend-qt6
)
TARUVIO_TEST_PACKAGES=(poppler-utils xvfb xauth xdotool imagemagick clang libclang-rt-14-dev sqlite3
    openbox x11-utils dbus-daemon at-spi2-core python3-pyatspi python3-openpyxl postgresql
    ibus ibus-libpinyin python3-ibus-1.0 fcitx5 fcitx5-pinyin lintian dpkg-dev cups
    libreoffice-calc-nogui openssl)
# What building the Debian package needs beyond the build: dpkg-shlibdeps, and file, with which
# CPack finds the executables to ask it about.
TARUVIO_PACKAGE_PACKAGES=(dpkg-dev file)

install_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "正在安装所需的软件包(${#missing[@]} 个):${missing[*]}" \
        "Installing ${#missing[@]} Debian packages: ${missing[*]}"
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

# build_taruvio [TARGET...]: configures build/ and builds the named targets, or everything (the
# tests, the fuzz targets and the benchmarks too) when none is named. TARUVIO_CMAKE_OPTIONS may
# hold more options for the configuration; build/ keeps them for later runs.
TARUVIO_CMAKE_OPTIONS=()
build_taruvio() {
    local jobs targets=()
    jobs="$(nproc 2>/dev/null || echo 2)"
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake -S "$TARUVIO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${TARUVIO_CMAKE_OPTIONS[@]}" >/dev/null
    cmake --build "$BUILD_DIR" --parallel "$jobs" "${targets[@]}"
}

# build_package: builds what the package holds and the package,
# build/package/taruvio_VERSION_ARCH.deb, and points the link build/taruvio.deb at it; sets
# TARUVIO_DEB to the package's path. The package has a build tree of its own, without the tests:
# build/ keeps Qt's assertions on for them (TARUVIO_ASSERTS), an installed program has them off.
build_package() {
    local jobs dir="$BUILD_DIR/package"
    jobs="$(nproc 2>/dev/null || echo 2)"
    cmake -S "$TARUVIO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DTARUVIO_ASSERTS=OFF "${TARUVIO_CMAKE_OPTIONS[@]}" >/dev/null
    cmake --build "$dir" --parallel "$jobs" \
        --target taruvio taruvio-admin taruvio-mdb-reader taruvio_packaging_files
    local log
    log="$(cd "$dir" && cpack -G DEB)" || { printf '%s\n' "$log" >&2; return 1; }
    TARUVIO_DEB="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$log")"
    if [ ! -f "$TARUVIO_DEB" ]; then
        printf '%s\n' "$log" >&2
        say "CPack 没有说明软件包在哪里。" "CPack did not say where it put the package." >&2
        return 1
    fi
    ln -sfn "package/$(basename "$TARUVIO_DEB")" "$BUILD_DIR/taruvio.deb"
}
