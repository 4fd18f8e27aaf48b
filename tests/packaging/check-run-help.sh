#!/usr/bin/env bash
# Checks that `./run help` gives every command of ./run one line of its own,
# so that a command added to the script's case cannot go unlisted.
#
#   check-run-help.sh REPOSITORY_ROOT
set -euo pipefail
run=$1/run
help=$("$run" help)
commands=$(sed -n 's/^    \([a-z][a-z]*\)\(|[^)]*\)\{0,1\})$/\1/p' "$run")
[ -n "$commands" ] || { echo "run-help: no command found in $run" >&2; exit 1; }
status=0
for command in $commands; do
    lines=$(printf '%s\n' "$help" | grep -c "^  $command\b" || true)
    if [ "$lines" -ne 1 ]; then
        echo "run-help: './run help' has $lines lines for '$command', not 1" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "./run help lists all $(wc -w <<<"$commands") commands"
exit $status
