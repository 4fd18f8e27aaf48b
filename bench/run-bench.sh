#!/usr/bin/env bash
# Builds build-bench/ in Release and prints one markdown table: the library
# against raw cpprestsdk exchanges of the same requests, on a loopback server
# in the same process. Arguments go to the main benchmark process (for
# instance --history-sizes=1000,10000 or --rounds=5 for a quicker look).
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
cmake --build "$build" -j"$jobs" --target vantrel_bench vantrel_bench_probe >/dev/null

bench="$build/bench/vantrel_bench"
probe="$build/bench/vantrel_bench_probe"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
started=$(date +%s)
failed=()

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p"; }

# One process per group: the largest history leaves a heap of gigabytes behind.
for group in ops history threads; do
    echo "Library against raw exchanges: $group..." >&2
    "$bench" --groups=$group "$@" >>"$rows" || failed+=("$group")
done

echo "Peak memory of one history call, 100,000 elements, separate processes..." >&2
declare -A growth
for _ in 1 2 3; do
    for mode in library raw raw-keep-body; do
        kib=$("$bench" --peak-memory=$mode --elements=100000 | field growth_kib) || failed+=("memory")
        growth[$mode]+="$kib "
    done
done
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
library_kib=$(tr ' ' '\n' <<<"${growth[library]}" | grep . | median)
raw_kib=$(tr ' ' '\n' <<<"${growth[raw]}" | grep . | median)
keep_kib=$(tr ' ' '\n' <<<"${growth[raw-keep-body]}" | grep . | median)
if [ -n "$library_kib" ] && [ "${raw_kib:-0}" != 0 ] && [ "${keep_kib:-0}" != 0 ]; then
    ratio=$(awk -v a="$library_kib" -v b="$raw_kib" 'BEGIN { printf "%.3f", a / b }')
    met=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.05) ? "yes" : "**no**" }')
    echo "| Peak RSS growth of one GetTransactionsHistory call, 100,000 elements (median of 3 processes) | $(mib "$library_kib") | $(mib "$raw_kib") | $ratio |  | ≤ 1.05 | $met |" >>"$rows"
    keep_ratio=$(awk -v a="$library_kib" -v b="$keep_kib" 'BEGIN { printf "%.3f", a / b }')
    echo "| Same, raw keeping the body string until its records are made | $(mib "$library_kib") | $(mib "$keep_kib") | $keep_ratio |  |  |  |" >>"$rows"
else
    echo "| Peak RSS growth of one GetTransactionsHistory call, 100,000 elements | failed | failed |  |  | ≤ 1.05 | **no** |" >>"$rows"
fi
"$probe" --elements=100000 >>"$rows" || failed+=("probe")

echo "The cpprestsdk pool: default size, then initialize_with_threads(k), one process each..." >&2
library_threads=$("$bench" --pool-census=library | field cpprest_threads) || failed+=("census")
raw_threads=$("$bench" --pool-census=raw | field cpprest_threads) || failed+=("census")
same=$([ -n "$library_threads" ] && [ "$library_threads" = "$raw_threads" ] && echo yes || echo "**no**")
echo "| Threads that cpprestsdk starts at the first call (default pool and Asio's resolver), library alone against raw alone | $library_threads | $raw_threads |  |  | the library leaves the pool alone | $same |" >>"$rows"
for k in 0 1 2 4; do
    "$bench" --pool-threads=$k >>"$rows" || failed+=("pool $k")
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo
echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}; $(date -u +%Y-%m-%d); $(($(date +%s) - started)) s of benchmarks."
echo "Library/raw: time ratio (below 1: the library is faster); for calls/s rows, raw calls/s over library calls/s."
echo
echo "| Measurement | Library | Raw cpprestsdk | Library/raw, ratio of medians | Library/raw, median of round ratios | Target | Met |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
cat "$rows"
echo
total=$(grep -c '| \(yes\|\*\*no\*\*\) |$' "$rows" || true)
missed=$(grep -c '| \*\*no\*\* |$' "$rows" || true)
echo "Targets and checks met: $((total - missed)) of $total."
if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed runs: ${failed[*]} (their messages are above)." >&2
    exit 1
fi
