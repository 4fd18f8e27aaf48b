#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each of them for SECONDS (default 60), side by
# side. Exits non-zero when a target found a crash, a leak or a timeout, and says
# where the input that did it was written.
#
# Usage: fuzz/run-fuzzers.sh [SECONDS]
# Needs: clang, libclang-rt-14-dev (libFuzzer and the sanitizer runtimes).
set -euo pipefail

seconds=${1:-60}
case "$seconds" in
    '' | *[!0-9]*)
        echo "usage: $0 [SECONDS]" >&2
        exit 2
        ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The flags are those of the "fuzz" preset in CMakePresets.json.

echo "Configuring $build with clang..."
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" --preset fuzz >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 1
}

targets=(response history-differential base-url)
# grep reads all of it (no -q): an early exit would break make's pipe under pipefail.
if cmake --build "$build" --target help 2>/dev/null | grep vantrel_emulator_fuzzer >/dev/null; then
    targets+=(emulator session)
else
    echo "warning: no emulator core, so no emulator fuzzer" >&2
fi
executables=()
for name in "${targets[@]}"; do
    executables+=("vantrel_${name//-/_}_fuzzer")
done
echo "Building ${executables[*]}..."
cmake --build "$build" -j"$jobs" --target "${executables[@]}" >"$build/build.log" 2>&1 || {
    tail -n 80 "$build/build.log" >&2
    exit 1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for name in "${targets[@]}"; do
    extra=()
    if [ "$name" = emulator ]; then
        # Its state grows on purpose, which would make libFuzzer scan the heap for leaks
        # after nearly every input (a sixth of the speed). Leaks are still looked for
        # when the run ends.
        extra+=(-detect_leaks=0)
    fi
    # The committed seeds are copied afresh each run (so a seed deleted from fuzz/corpus
    # is gone here too); libFuzzer writes what it finds only to the first directory.
    corpus=$build/corpus/$name
    seeds=$build/seeds/$name
    artifacts=$build/artifacts/$name
    rm -rf "$seeds"
    mkdir -p "$corpus" "$seeds" "$artifacts"
    cp "$root/fuzz/corpus/$name/"* "$seeds/"
    echo "Running vantrel_${name//-/_}_fuzzer for ${seconds}s (log: $build/$name.log)"
    "$build/fuzz/vantrel_${name//-/_}_fuzzer" \
        -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
        -dict="$root/fuzz/$name.dict" -print_final_stats=1 "${extra[@]}" \
        -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$build/$name.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    name=${targets[$i]}
    log=$build/$name.log
    if wait "${pids[$i]}"; then
        summary=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
        echo "vantrel_${name//-/_}_fuzzer: nothing found. ${summary}"
    else
        status=1
        echo "vantrel_${name//-/_}_fuzzer FOUND A PROBLEM; end of $log:" >&2
        grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)' "$log" | tail -n 60 >&2
        written=$(grep -o 'Test unit written to .*' "$log" | sed 's/^Test unit written to //' || true)
        if [ -n "$written" ]; then
            echo "Input that did it: $written" >&2
            echo "Replay: $build/fuzz/vantrel_${name//-/_}_fuzzer $written" >&2
        fi
    fi
done
exit "$status"
