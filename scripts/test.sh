#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; non-zero on any failure.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${TARUVIO_PACKAGES[@]}" "${TARUVIO_TEST_PACKAGES[@]}"
build_taruvio
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
