#!/usr/bin/env bash
# Installs what is missing, builds everything (the tests, the fuzz targets and the benchmarks
# too), and runs every test through CTest; non-zero on any failure.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${TARUVIO_PACKAGES[@]}" "${TARUVIO_TEST_PACKAGES[@]}"
say "正在编译程序、测试、模糊测试和基准测试(build/);按 Ctrl+C 停止。" \
    "Building the program, the tests, the fuzz targets and the benchmarks into build/; Ctrl+C stops."
# A new warning in our code fails the build here (and so in CI).
TARUVIO_CMAKE_OPTIONS=(-DTARUVIO_WERROR=ON)
build_taruvio
say "正在运行全部测试;按 Ctrl+C 停止。" "Running every test; Ctrl+C stops."
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
