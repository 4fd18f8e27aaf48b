#!/usr/bin/env bash
# Builds build-bench/ in Release, runs each group of the benchmark in a
# process of its own (the largest history leaves a heap of gigabytes behind;
# each peak-memory figure needs a fresh process), profiles library calls with
# perf when it can, and prints the one table that bench/verdicts.py makes from
# the JSON output. Arguments go to every timing process (for instance
# --rounds=3 --scale=0.3 for a quicker look). The JSON files stay in
# build-bench/bench/results/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
    echo "Google Benchmark is missing: apt-get install -y libbenchmark-dev" >&2
    exit 1
fi

echo "Building $build (Release)..." >&2
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" -j"$jobs" --target vantrel_bench vantrel_bench_probe >/dev/null

bench="$build/bench/vantrel_bench"
results="$build/bench/results"
rm -rf "$results"
mkdir -p "$results"
failed=()
run() {  # name, arguments...
    local name=$1
    shift
    echo "  $name" >&2
    "$@" --benchmark_out="$results/$name.json" --benchmark_out_format=json \
        >"$results/$name.log" 2>&1 || {
        failed+=("$name")
        tail -n 20 "$results/$name.log" >&2
    }
}

echo "Running (about five minutes)..." >&2
# Copies of one handle: each thread count in a process of its own, so that
# the many connections a 64-thread run leaves behind do not weigh on the next.
for threads in 4 16 64; do
    run "copies-$threads" "$bench" --group=copies "--benchmark_filter=^copies/$threads/" "$@"
done
for group in ops history threads tls peers async; do
    run "$group" "$bench" --group=$group "$@"
done
for round in 1 2 3; do
    for side in library cpprest-string cpprest-json; do
        run "memory-$side-$round" "$bench" --group=memory --side=$side --records=100000
    done
done
for round in 1 2 3; do
    run "async-memory-$round" "$bench" --group=async-memory
done
run probe "$build/bench/vantrel_bench_probe" --records=100000
run emulator "$bench" --group=emulator --records=100000

# The library's share of a small call's CPU time: a profile of library
# GetWalletStatus calls alone, by thread name and shared object.
perf_report=()
if command -v perf >/dev/null 2>&1 &&
    perf record -q -F 4999 -o "$results/perf.data" -- "$bench" --group=ops --rounds=1 --scale=40 \
        --benchmark_filter='^op/GetWalletStatus/library/' >"$results/perf.log" 2>&1 &&
    perf report -i "$results/perf.data" --sort comm,dso --stdio >"$results/perf.txt" 2>/dev/null; then
    perf_report=(--perf "$results/perf.txt")
else
    echo "  (perf is not usable here: no CPU share row)" >&2
fi

python3 "$root/bench/verdicts.py" "${perf_report[@]}" "$results"/*.json || failed+=("verdicts")
if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed: ${failed[*]} (logs in $results)." >&2
    exit 1
fi
