#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
#
#   fuzz/run.sh [SECONDS]          (default 60 seconds per target)
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz/ in the repository),
# FUZZ_TARGETS (default "batch_fuzz index_fuzz"), CXX (default clang++).
#
# For each target, in turn (one process at a time, one core):
#   1. every file under fuzz/regressions/<target>/ (inputs that once found a
#      fault) is run once;
#   2. the committed seeds fuzz/corpus/<target>/ are copied into a scratch
#      corpus under the build directory, which keeps what earlier runs
#      found, and the target fuzzes it for SECONDS seconds.
# It prints the executions and seconds per target and exits non-zero on any
# finding (a crash, a leak, a sanitizer report, a failed model check, a
# timeout); the input that found it is kept under <build>/artifacts/<target>/.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: fuzz/run.sh [SECONDS]" >&2
    exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=${FUZZ_TARGETS:-"batch_fuzz index_fuzz"}
cxx=${CXX:-clang++}

mkdir -p "$build"
if ! cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
fi
if ! cmake --build "$build" -j 2 >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
summary=""
for target in $targets; do
    name=${target%_fuzz}
    bin=$build/$target
    seeds=$here/corpus/$name
    regressions=$here/regressions/$name
    corpus=$build/corpus/$name
    artifacts=$build/artifacts/$name/
    log=$build/$target.log
    mkdir -p "$corpus" "$artifacts"

    # Standard output and error of the runs are discarded (the program's
    # messages); libFuzzer's own report still reaches standard error.
    common=(-close_fd_mask=3 -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$artifacts")
    if [ "$name" = batch ]; then
        # A 64 KiB transaction file (about 500 records) and the few bytes of
        # paths and tokens in front of it.
        common+=(-max_len=65600)
    fi

    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        if ! "$bin" "${common[@]}" "$regressions"/* >"$build/$target.regressions.log" 2>&1; then
            echo "$target: a regression input fails again:" >&2
            tail -n 40 "$build/$target.regressions.log" >&2
            failed=1
            summary+="$target: regression inputs FAIL"$'\n'
            continue
        fi
        echo "$target: $(ls "$regressions" | wc -l) regression inputs pass"
    fi

    cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    start=$(date +%s)
    status=0
    "$bin" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 "$corpus" \
        >"$log" 2>&1 || status=$?
    end=$(date +%s)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    line="$target: ${execs:-?} executions in $((end - start)) seconds, corpus $(ls "$corpus" | wc -l) inputs"
    if [ "$status" -ne 0 ]; then
        echo "$target: FINDING (libFuzzer status $status); log $log" >&2
        grep -v '^#[0-9]' "$log" | tail -n 60 >&2
        line+=" -- FINDING, see $artifacts"
        failed=1
    fi
    echo "$line"
    summary+="$line"$'\n'
done

printf '\n%s' "$summary"
exit $failed
