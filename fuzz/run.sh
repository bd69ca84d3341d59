#!/usr/bin/env bash
# fuzz/run.sh BINARY TARGET SECONDS: replays the target's regression inputs (fuzz/regressions/
# TARGET), then fuzzes it for SECONDS seconds from its seeds. Non-zero when any input crashes it
# or breaks an invariant; the input is then kept in $TARUVIO_FUZZ_ARTIFACTS (default: the current
# directory). The corpus grows in $TARUVIO_FUZZ_CORPUS when set, else in a scratch directory.
# The mdb_reader target's seeds are the sample Access files in $TARUVIO_SHARED_FIXTURES/mdb.
set -euo pipefail

binary="$1" target="$2" seconds="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ ! -x "$binary" ]; then
    echo "fuzz target $binary is not built" >&2
    exit 1
fi
seeds=()
[ -d "$here/corpus/$target" ] && seeds+=("$here/corpus/$target")
if [ "$target" = mdb_reader ]; then
    fixtures="${TARUVIO_SHARED_FIXTURES:-$here/../../shared/fixtures}/mdb"
    if ! ls "$fixtures"/*.mdb >/dev/null 2>&1; then
        echo "SKIP: no sample Access files in $fixtures (../shared/fixtures is absent)"
        exit 77
    fi
    seeds+=("$fixtures")
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/../scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

artifacts="${TARUVIO_FUZZ_ARTIFACTS:-$PWD}"
mkdir -p "$artifacts"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"

# Exit status 1 for every finding, so that 77 keeps meaning "skipped" to CTest.
options=(-timeout=30 -rss_limit_mb=2048 -error_exitcode=1 -timeout_exitcode=1
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-")
fuzz_options=()
if [ "$target" = mdb_reader ]; then
    # libmdb reports every oddity of a damaged file on its own output; libFuzzer keeps its report.
    options+=(-close_fd_mask=3)
fi
if [ "$target" = mdb_reader ] && [ "${TARUVIO_FUZZ_SHORT:-}" = 1 ]; then
    # Among the tests: a fixed number of mutations of the sample files, without leak checks.
    # Longer runs reach libmdb's own faults on damaged files (endless allocation, hangs, a few
    # bytes leaked now and then, fuzz/README.md), which would make a short run fail at random.
    export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
    fuzz_options+=(-seed=1 -runs=400)
elif [ "$target" = mdb_reader ]; then
    # Some damaged files make libmdb allocate without end or loop (fuzz/README.md); the admin
    # tool runs the reader in a child it ends past 2 GiB of memory or after a silent minute.
    # Such inputs are counted, not failures; crashes, leaks and broken invariants still are.
    fuzz_options+=(-fork=1 -ignore_ooms=1 -ignore_timeouts=1 -ignore_crashes=0)
fi

shopt -s nullglob
regressions=("$here/regressions/$target"/*)
if [ ${#regressions[@]} -gt 0 ]; then
    echo "Replaying ${#regressions[@]} regression input(s) of $target"
    "$binary" "${options[@]}" "${regressions[@]}"
fi

corpus="${TARUVIO_FUZZ_CORPUS:-$scratch/corpus}"
mkdir -p "$corpus"
echo "Fuzzing $target for $seconds s"
if [[ " ${fuzz_options[*]} " != *" -fork=1 "* ]]; then
    exec "$binary" "${options[@]}" "${fuzz_options[@]}" -max_total_time="$seconds" "$corpus" "${seeds[@]}"
fi
# In fork mode libFuzzer exits with the status of its last job, so an ignored out-of-memory or
# timeout input there reads as a failure: what counts is whether a crash or leak was saved.
marker="$scratch/started"
touch "$marker"
status=0
"$binary" "${options[@]}" "${fuzz_options[@]}" -max_total_time="$seconds" "$corpus" "${seeds[@]}" ||
    status=$?
found=()
for artifact in "$artifacts/$target"-*; do
    case "$(basename "$artifact")" in
    "$target"-oom-* | "$target"-timeout-* | "$target"-slow-unit-*) ;;
    *) [ "$artifact" -nt "$marker" ] && found+=("$artifact") ;;
    esac
done
if [ ${#found[@]} -gt 0 ]; then
    echo "Failing inputs: ${found[*]}" >&2
    exit 1
fi
[ "$status" -eq 0 ] || echo "Only out-of-memory or timeout inputs of libmdb were found (tolerated)."
exit 0
