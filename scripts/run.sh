#!/usr/bin/env bash
# Installs what is missing, builds the program, the admin tool and the Access reader (not the
# tests: scripts/test.sh builds those), creates a demo database beside the program if there is
# none, and starts Taruvio.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${TARUVIO_PACKAGES[@]}"
say "正在编译 taruvio、taruvio-admin 和 Access 读取程序(build/);按 Ctrl+C 停止。" \
    "Building taruvio, taruvio-admin and the Access reader into build/; Ctrl+C stops."
build_taruvio taruvio taruvio-admin taruvio-mdb-reader

DB="$BUILD_DIR/db5.mdb"
if [ ! -e "$DB" ]; then
    say "还没有数据库:正在 build/db5.mdb 建一个演示学校。" \
        "No database yet: making a demo school in build/db5.mdb."
    bash "$TARUVIO_ROOT/scripts/demo-school.sh" "$BUILD_DIR/taruvio-admin" "$DB"
fi
say "正在启动 Taruvio;关闭主窗口或在这里按 Ctrl+C 结束。" \
    "Starting Taruvio; close its main window, or press Ctrl+C here, to stop."
exec "$BUILD_DIR/taruvio"
