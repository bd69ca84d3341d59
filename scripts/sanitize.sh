#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# and runs every test there; non-zero on any failure, any sanitizer report and any leak in our
# code. Leaks are suppressed only inside third-party libraries (scripts/lsan.supp).
# Extra arguments go to ctest (e.g. -R tst_import).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${TARUVIO_PACKAGES[@]}" "${TARUVIO_TEST_PACKAGES[@]}"

ASAN_BUILD_DIR="$TARUVIO_ROOT/build-asan"
SANITIZE_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
jobs="$(nproc 2>/dev/null || echo 2)"
# The fuzz targets have their own sanitizers; they are not built twice.
cmake -S "$TARUVIO_ROOT" -B "$ASAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTARUVIO_FUZZ=OFF \
    -DCMAKE_C_FLAGS="$SANITIZE_FLAGS" -DCMAKE_CXX_FLAGS="$SANITIZE_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$ASAN_BUILD_DIR" --parallel "$jobs"

# Every process a test starts (the program, the admin tool, the reader) inherits these.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$TARUVIO_ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$ASAN_BUILD_DIR"
start=$SECONDS
status=0
ctest --output-on-failure --parallel "$jobs" "$@" || status=$?
echo "Sanitizer test run: $((SECONDS - start)) s."
exit "$status"
