#!/usr/bin/env bash
# Installs what is missing, builds, creates a demo database beside the program if there is
# none, and starts Taruvio.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${TARUVIO_PACKAGES[@]}"
build_taruvio

DB="$BUILD_DIR/db5.mdb"
if [ ! -e "$DB" ]; then
    echo "No database yet: creating a demo database at build/db5.mdb."
    "$BUILD_DIR/taruvio-admin" init --db "$DB"
    "$BUILD_DIR/taruvio-admin" demo --db "$DB"
    name=""
    while [ -z "$name" ]; do
        read -r -p "第一个超级用户的用户名: " name
    done
    if ! "$BUILD_DIR/taruvio-admin" add-user --db "$DB" "$name"; then
        rm -f "$DB"
        exit 1
    fi
fi
exec "$BUILD_DIR/taruvio"
