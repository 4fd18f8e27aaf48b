#!/usr/bin/env bash
# Builds the first program and the quick starts in examples/ against the
# library installed under PREFIX, once through find_package and once through
# pkg-config, and runs each build against a fresh emulator.
#
#   run-examples.sh PREFIX EMULATOR
set -euo pipefail
prefix=$(cd "$1" && pwd)
emulator=$2
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
work=$(mktemp -d)
emulator_pids=()
cleanup() {
    for pid in "${emulator_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

libdir=$(dirname "$(find "$prefix" -name 'libVantrelRestApiClient.so' | head -n1)")
[ -f "$libdir/pkgconfig/VantrelRestApiClient.pc" ] || { echo "no .pc file under $prefix" >&2; exit 1; }
strict="-Wall -Wextra -Wpedantic -Werror"

echo "== find_package"
cmake -S "$examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$strict" >"$work/configure.log" || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
mkdir -p "$work/pc"
for example in first/first-call wallet/wallet-quickstart vpn/vpn-quickstart async/async-quickstart; do
    # shellcheck disable=SC2046,SC2086
    c++ -std=c++17 $strict "$examples/${example%/*}/main.cpp" -o "$work/pc/${example#*/}" \
        $(pkg-config --cflags --libs VantrelRestApiClient)
done

# Starts an emulator with ARGS and sets url to where it listens.
start_emulator() {  # name, args...
    local out=$work/$1.out line=
    shift
    : >"$out"
    "$emulator" --port 0 --quiet "$@" >"$out" 2>&1 &
    emulator_pids+=($!)
    until IFS= read -r line <"$out" && [ -n "$line" ]; do
        kill -0 "${emulator_pids[-1]}" 2>/dev/null || { echo "the emulator exited: $(cat "$out")" >&2; exit 1; }
        sleep 0.1
    done
    case $line in
        "Listening on "*) url=${line#Listening on } ;;
        *) echo "the emulator did not say where it listens: $(cat "$out")" >&2; exit 1 ;;
    esac
}
# Every /createWallet answered with a body that is not JSON.
echo '[{"method": "POST", "path": "/createWallet", "fault": {"kind": "malformed-body"}}]' >"$work/faults.json"
start_emulator faulty --faults "$work/faults.json"
faulty_url=$url
vpn_token=examples-vpn-token
# The asynchronous example on an emulator of its own: the active clients
# that the VPN quick start counts stay its own.
start_emulator async --vpn-token "$vpn_token"
async_url=$url
start_emulator emulator --vpn-token "$vpn_token"
# Where nothing listens: a program that took this URL would fail.
unused_url=http://127.0.0.1:1

expect() {  # output file, text
    grep -qF -- "$2" "$1" || { echo "missing '$2' in:" >&2; cat "$1" >&2; exit 1; }
}
for dir in cmake pc; do
    if [ $dir = cmake ]; then
        first=$work/cmake/first/first-call
        wallet=$work/cmake/wallet/wallet-quickstart vpn=$work/cmake/vpn/vpn-quickstart
        async=$work/cmake/async/async-quickstart
    else
        first=$work/pc/first-call wallet=$work/pc/wallet-quickstart vpn=$work/pc/vpn-quickstart
        async=$work/pc/async-quickstart
    fi
    echo "== run ($dir build)"
    for program in "$wallet" "$vpn" "$async"; do
        for flag in --help -h; do
            LD_LIBRARY_PATH="$libdir" "$program" "$flag" >"$work/help.out" ||
                { echo "${program##*/} $flag failed" >&2; exit 1; }
            expect "$work/help.out" "usage: ${program##*/} "
        done
    done
    # Each quick start takes VANTREL_URL when no argument names a URL, and
    # the argument wins over it: each build runs one program each way.
    if [ $dir = cmake ]; then
        wallet_run=(env VANTREL_URL="$url" "$wallet")
        vpn_run=(env VANTREL_URL="$unused_url" "$vpn" "$vpn_token" LONDON "$url")
    else
        wallet_run=(env VANTREL_URL="$unused_url" "$wallet" "$url")
        vpn_run=(env VANTREL_URL="$url" "$vpn" "$vpn_token" LONDON)
    fi

    VANTREL_URL=$url LD_LIBRARY_PATH="$libdir" "$first" >"$work/first.out"
    expect "$work/first.out" "Created wallet "
    # The handle outlives the try: the catch still reads the kind.
    if VANTREL_URL=$faulty_url LD_LIBRARY_PATH="$libdir" "$first" 2>"$work/first.err"; then
        echo "first-call succeeded against a body that is not JSON" >&2
        exit 1
    fi
    expect "$work/first.err" "CreateWallet failed (malformed-answer): "

    LD_LIBRARY_PATH="$libdir" "${wallet_run[@]}" >"$work/wallet.out"
    # Version.h of the install agrees with its .pc file.
    expect "$work/wallet.out" "VantrelRestApiClient $(pkg-config --modversion VantrelRestApiClient)"
    expect "$work/wallet.out" "Created wallet "
    expect "$work/wallet.out" "Balance 100, earning balance 0"
    expect "$work/wallet.out" "external -> "
    expect "$work/wallet.out" "Password changed"
    LD_LIBRARY_PATH="$libdir" "${vpn_run[@]}" >"$work/vpn.out"
    expect "$work/vpn.out" "LONDON: london.vpn.local:8391"
    expect "$work/vpn.out" "LONDON: 1 active"
    expect "$work/vpn.out" "USA-WEST: 0 active"
    LD_LIBRARY_PATH="$libdir" "$async" "$vpn_token" "$async_url" >"$work/async.out"
    expect "$work/async.out" "LONDON: london.vpn.local:8391"
    expect "$work/async.out" "USA-WEST: "
    expect "$work/async.out" "Created wallet "
    expect "$work/async.out" "Logged in"
    sed 's/^/    /' "$work/first.out" "$work/wallet.out" "$work/vpn.out" "$work/async.out"
done
echo "examples ok"
