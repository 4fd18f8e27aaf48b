#!/usr/bin/env bash
# Installs the built library into a temporary prefix, then builds and runs a
# consumer once through find_package and once through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")/consumer" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libVantrelRestApiClient.so' | head -n1)")
# Debian's own files (copyright, changelog, lintian overrides) go only into
# the packages, never into a prefix of one's own.
debian=$(find "$work/prefix" -path '*/lintian/*' -o -name copyright -o -name 'changelog.gz')
[ -z "$debian" ] || { echo "Debian's files in a plain install: $debian" >&2; exit 1; }

echo "== find_package"
cmake -S "$source_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer"

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 "$source_dir/main.cpp" -o "$work/pc-consumer" $(pkg-config --cflags --libs VantrelRestApiClient)
LD_LIBRARY_PATH="$libdir" "$work/pc-consumer"
