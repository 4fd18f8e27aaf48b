#!/usr/bin/env bash
# Builds the quick starts in examples/ against the library installed under
# PREFIX, once through find_package and once through pkg-config, and runs
# each build against a fresh emulator.
#
#   run-examples.sh PREFIX EMULATOR
set -euo pipefail
prefix=$(cd "$1" && pwd)
emulator=$2
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
work=$(mktemp -d)
emulator_pid=
cleanup() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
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
for example in wallet vpn; do
    # shellcheck disable=SC2046,SC2086
    c++ -std=c++17 $strict "$examples/$example/main.cpp" -o "$work/pc/$example-quickstart" \
        $(pkg-config --cflags --libs VantrelRestApiClient)
done

vpn_token=examples-vpn-token
"$emulator" --port 0 --quiet --vpn-token "$vpn_token" >"$work/emulator.out" 2>&1 &
emulator_pid=$!
url=
for _ in $(seq 1 100); do
    if IFS= read -r line <"$work/emulator.out" && [ -n "$line" ]; then
        url=${line#Listening on }
        break
    fi
    sleep 0.1
done
[ -n "$url" ] || { echo "the emulator did not start: $(cat "$work/emulator.out")" >&2; exit 1; }

expect() {  # output file, text
    grep -qF -- "$2" "$1" || { echo "missing '$2' in:" >&2; cat "$1" >&2; exit 1; }
}
for dir in cmake pc; do
    if [ $dir = cmake ]; then
        wallet=$work/cmake/wallet/wallet-quickstart vpn=$work/cmake/vpn/vpn-quickstart
    else
        wallet=$work/pc/wallet-quickstart vpn=$work/pc/vpn-quickstart
    fi
    echo "== run ($dir build)"
    LD_LIBRARY_PATH="$libdir" "$wallet" "$url" >"$work/wallet.out"
    # Version.h of the install agrees with its .pc file.
    expect "$work/wallet.out" "VantrelRestApiClient $(pkg-config --modversion VantrelRestApiClient)"
    expect "$work/wallet.out" "Created wallet "
    expect "$work/wallet.out" "Balance 100, earning balance 0"
    expect "$work/wallet.out" "external -> "
    expect "$work/wallet.out" "Password changed"
    LD_LIBRARY_PATH="$libdir" "$vpn" "$vpn_token" LONDON "$url" >"$work/vpn.out"
    expect "$work/vpn.out" "LONDON: london.vpn.local:8391"
    expect "$work/vpn.out" "LONDON: 1 active"
    expect "$work/vpn.out" "USA-WEST: 0 active"
    sed 's/^/    /' "$work/wallet.out" "$work/vpn.out"
done
echo "examples ok"
