#!/usr/bin/env bash
# Checks that every code block of README.md and of the pages in docs/ marked
#     <!-- quoted: examples/PATH [NAME] -->
# is, line for line, the snippet of that file between its two "// [NAME]" lines
# ("# [NAME]" in CMake and shell files)
# (less their common indentation), so that the code they show is code that
# builds and runs (run-examples.sh does that); and that each relative link
# of theirs names a file of the repository.
#
#   check-readme.sh REPOSITORY_ROOT
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The snippet NAME of FILE, dedented.
quote() {
    awk -v mark="// [$2]" -v hashed="# [$2]" '
        { line = $0; sub(/^[ \t]+/, "", line) }
        line == mark || line == hashed { inside = !inside; next }
        inside { lines[n++] = $0 }
        END {
            if (n == 0) exit 1
            indent = -1
            for (i = 0; i < n; i++) {
                if (lines[i] ~ /^[ \t]*$/) continue
                match(lines[i], /^ */)
                if (indent < 0 || RLENGTH < indent) indent = RLENGTH
            }
            for (i = 0; i < n; i++) print substr(lines[i], indent + 1)
        }' "$1"
}

count=0
status=0
for page in "$root/README.md" "$root"/docs/*.md; do
    name=${page#"$root"/}
    while IFS= read -r marker; do
        number=${marker%%:*}
        quoted=$(printf '%s\n' "$marker" | sed -n 's/.*<!-- quoted: \([^ ]*\) \[\([^]]*\)\] -->.*/\1 \2/p')
        file=${quoted% *}
        snippet=${quoted#* }
        if ! quote "$root/$file" "$snippet" >"$work/want"; then
            echo "$name:$number: no snippet [$snippet] in $file" >&2
            status=1
            continue
        fi
        # The fenced block that starts on the next line.
        awk -v start=$((number + 1)) 'NR == start { if ($0 !~ /^```/) exit 1; inside = 1; next }
            inside && /^```/ { exit } inside { print }' "$page" >"$work/got" || {
            echo "$name:$number: no code block after the marker" >&2
            status=1
            continue
        }
        if ! diff -u "$work/want" "$work/got" >"$work/diff"; then
            echo "$name:$number: the block differs from $file [$snippet]:" >&2
            cat "$work/diff" >&2
            status=1
        fi
        count=$((count + 1))
    done < <(grep -n '<!-- quoted: ' "$page" || true)

    # Relative links, [text](path) or [text](path#part), outside code blocks.
    while IFS= read -r target; do
        [ -e "$(dirname "$page")/$target" ] || {
            echo "$name: the link to $target names no file" >&2
            status=1
        }
    done < <(awk '/^```/ { code = !code; next } !code' "$page" |
        grep -o '\]([^)]*)' | sed -e 's/^](//' -e 's/)$//' -e 's/#.*//' |
        grep -v -e '^[a-z][a-z+.-]*:' -e '^$' || true)
done

# The README opens with a whole program of examples/.
grep -q '<!-- quoted: examples/' "$root/README.md" || { echo "README.md quotes no example" >&2; exit 1; }
[ $status -eq 0 ] && echo "README.md and docs/: $count quoted blocks match the examples, every link has its file"
exit $status
