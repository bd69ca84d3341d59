#!/usr/bin/env bash
# bash scripts/package.sh: installs what building the Debian package needs, builds the program,
# the admin tool and the Access reader and packages them; prints the package's path last.
# build/taruvio.deb is a link to the newest package, whatever its version.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${TARUVIO_PACKAGES[@]}" "${TARUVIO_PACKAGE_PACKAGES[@]}"
say "正在编译并打包 taruvio、taruvio-admin 和 Access 读取程序(build/);按 Ctrl+C 停止。" \
    "Building and packaging taruvio, taruvio-admin and the Access reader into build/; Ctrl+C stops."
build_package
say "软件包已建好;安装:sudo apt-get install ./build/taruvio.deb" \
    "The package is ready; install it with: sudo apt-get install ./build/taruvio.deb"
printf '%s\n' "$TARUVIO_DEB"
