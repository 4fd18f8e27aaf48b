#!/usr/bin/env bash
# Installs the built tree into a scratch prefix (as `cmake --install` does for
# a user) and runs the quick starts against it.
#
#   examples.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$(dirname "$0")/run-examples.sh" "$work/prefix" "$build/emulator/vantrel-emulator"
