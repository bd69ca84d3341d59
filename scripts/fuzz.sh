#!/usr/bin/env bash
# bash scripts/fuzz.sh [SECONDS]: builds the fuzz targets with clang into build-fuzz/ and runs
# each for SECONDS seconds (default 300), keeping the grown corpus in build-fuzz/corpus/ and any
# input that crashes a target in build-fuzz/artifacts/. Non-zero when any target fails.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-300}"
install_packages "${TARUVIO_PACKAGES[@]}" clang libclang-rt-14-dev

FUZZ_BUILD_DIR="$TARUVIO_ROOT/build-fuzz"
cmake -S "$TARUVIO_ROOT/fuzz" -B "$FUZZ_BUILD_DIR" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$FUZZ_BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)"

status=0
for target in connection_text values reader_output mdb_reader sheet_xlsx sheet_ods sheet_xls sheet_csv; do
    TARUVIO_FUZZ_CORPUS="$FUZZ_BUILD_DIR/corpus/$target" \
        TARUVIO_FUZZ_ARTIFACTS="$FUZZ_BUILD_DIR/artifacts" \
        bash "$TARUVIO_ROOT/fuzz/run.sh" "$FUZZ_BUILD_DIR/fuzz_$target" "$target" "$seconds" ||
        { rc=$?; [ "$rc" -eq 77 ] || status=1; }
done
[ "$status" -eq 0 ] && echo "No target failed." || echo "A target failed: see build-fuzz/artifacts/."
exit "$status"
