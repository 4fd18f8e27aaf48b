#!/usr/bin/env bash
# Builds build-bench/ in Release, runs each measuring process of the benchmark
# (one per group or mode: the largest history leaves a heap of gigabytes
# behind, the pool can be sized once per process) and hands their results to
# the report process, which prints the one markdown table with every target
# and verdict. Arguments go to the main benchmark processes (for instance
# --history-sizes=1000,10000 or --rounds=5 for a quicker look).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
jobs=$(nproc 2>/dev/null || echo 2)

if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
    echo "Google Benchmark is missing: apt-get install -y libbenchmark-dev" >&2
    exit 1
fi

echo "Building $build (Release)..." >&2
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" -j"$jobs" --target vantrel_bench vantrel_bench_probe vantrel-emulator >/dev/null

bench="$build/bench/vantrel_bench"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
failed=()
echo "started run epoch=$(date +%s)" >>"$results"

for group in ops history threads; do
    echo "Library against raw exchanges: $group..." >&2
    "$bench" --groups=$group "$@" >>"$results" || failed+=("$group")
done

echo "Peak memory of one history call, 100,000 elements, separate processes..." >&2
for _ in 1 2 3; do
    for mode in library raw raw-keep-body; do
        "$bench" --peak-memory=$mode --elements=100000 >>"$results" || failed+=("memory $mode")
    done
done
"$build/bench/vantrel_bench_probe" --elements=100000 >>"$results" || failed+=("probe")

echo "The cpprestsdk pool: default size, then initialize_with_threads(k), one process each..." >&2
for side in library raw; do
    "$bench" --pool-census=$side >>"$results" || failed+=("census $side")
done
for k in 0 1 2 4; do
    "$bench" --pool-threads=$k >>"$results" || failed+=("pool $k")
done

echo "The emulator's health check, idle and under load..." >&2
"$bench" --health-latency="$build/emulator/vantrel-emulator" >>"$results" || failed+=("health")

"$bench" --report="$results"
if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed runs: ${failed[*]} (their messages are above)." >&2
    exit 1
fi
