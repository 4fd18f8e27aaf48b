#!/usr/bin/env bash
# The HTML reference of the public headers, with README.md as a page of its
# own and the quick starts of examples/ as examples:
#
#   docs.sh OUTPUT_DIR          writes OUTPUT_DIR/html/index.html
#
# Fails on any doxygen warning, an undocumented public member among them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

version=$(sed -n 's/^project(VantrelRestApiClient VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
mkdir -p "$out/include/VantrelRestApiClient"
# The generated header, as a build would make it.
sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@PROJECT_VERSION_MAJOR@/${version%%.*}/" \
    -e "s/@PROJECT_VERSION_MINOR@/$(echo "$version" | cut -d. -f2)/" \
    -e "s/@PROJECT_VERSION_PATCH@/${version##*.}/" \
    "$root/cmake/Version.h.in" >"$out/include/VantrelRestApiClient/Version.h"

# README.md as a page: its title becomes the page's, and each section gets
# the label readme-WORDS (lower case, spaces as dashes) that the main page's
# links name.
awk 'NR == 1 && /^# / { print "# README {#readme}"; next }
     /^##+ / { label = $0; sub(/^#+ +/, "", label); label = tolower(label)
               gsub(/[^a-z0-9]+/, "-", label); sub(/-$/, "", label)
               print $0 " {#readme-" label "}"; next }
     { print }' "$root/README.md" >"$out/README.md"

rm -rf "$out/html"
{
    cat "$root/docs/Doxyfile"
    echo "PROJECT_NUMBER = $version"
    echo "OUTPUT_DIRECTORY = $out"
    echo "INPUT += $out/include/VantrelRestApiClient $out/README.md"
    echo "STRIP_FROM_PATH += $out/include $out"
    echo "STRIP_FROM_INC_PATH += $out/include"
} | (cd "$root" && doxygen - >"$out/doxygen.log" 2>"$out/warnings.log") || {
    cat "$out/warnings.log" >&2
    exit 1
}
# The pages link the services' documents beside them in the repository
# (../api/ from docs/, api/ from the README); in the reference they sit in
# html/api/, one level for every page.
mkdir -p "$out/html/api"
cp "$root/api/openapi.yaml" "$root/api/emulator-control.yaml" "$out/html/api/"
sed -i 's|href="\.\./api/|href="api/|g' "$out"/html/*.html
# Every link to a file of the reference names one that is there.
broken=$(cd "$out/html" && grep -o 'href="[^"#]*' -- *.html | sed 's/:href="/ /' | sort -u |
    while read -r page target; do
        case $target in '' | [a-z]*:*) ;; *) [ -e "$target" ] || echo "$page: $target" ;; esac
    done)
if [ -n "$broken" ]; then
    echo "docs: links to files that the reference lacks:" >&2
    echo "$broken" >&2
    exit 1
fi
if [ -s "$out/warnings.log" ]; then
    echo "docs: doxygen warnings (undocumented or wrongly documented public members):" >&2
    cat "$out/warnings.log" >&2
    exit 1
fi
echo "docs: ${out#"$root"/}/html/index.html"
