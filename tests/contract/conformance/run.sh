#!/usr/bin/env bash
# The conformance run: types generated from the bundled document, the client compiled
# against them, then run against the emulator. With BREAK (renamed-member, wrong-type)
# the document is changed first, to show that the run sees it.
# Usage: run.sh TOOLS DOCUMENT_JSON EMULATOR WORKDIR [BREAK]
set -euo pipefail
tools=$1 document=$2 emulator=$3 work=$4 break=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cp "$here/conformance.mts" "$here/tsconfig.json" "$work/"
ln -s "$tools/node_modules" "$work/node_modules"
cp "$document" "$work/openapi.json"
if [ -n "$break" ]; then
    node "$here/break.mjs" "$work/openapi.json" "$break"
fi
cd "$work"
"$tools/node_modules/.bin/openapi-typescript" openapi.json -o services.d.ts --silent
# Type errors are reported, and the client still runs, so that both show.
typed=0
"$tools/node_modules/.bin/tsc" -p tsconfig.json || typed=$?
status=0
node out/conformance.mjs openapi.json "$emulator" || status=$?
if [ "$typed" -ne 0 ]; then
    echo "FAILED: the client does not compile against the generated types"
    exit 1
fi
exit "$status"
