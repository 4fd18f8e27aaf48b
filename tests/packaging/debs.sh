#!/usr/bin/env bash
# Checks the Debian packages that ./run package made: unpacks them into a
# scratch folder (dpkg -x), checks their declared dependencies (dpkg-deb -I),
# their man pages, copyright files and HTML reference, runs the unpacked
# tools, and builds and runs the quick starts against the unpacked library.
#
#   debs.sh PACKAGE_DIR
set -euo pipefail
packages=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

fail() {
    echo "debs: $*" >&2
    exit 1
}

deb() {  # package name -> its file
    local file
    file=$(ls "$packages/$1"_*.deb 2>/dev/null | head -n1)
    [ -n "$file" ] || fail "no package $1 in $packages"
    printf '%s\n' "$file"
}

runtime=$(deb libvantrelrestapiclient1)
development=$(deb libvantrelrestapiclient-dev)
tools=$(deb vantrel-tools)
version=$(dpkg-deb -f "$runtime" Version)

depends() { dpkg-deb -I "$1" | sed -n 's/^ Depends: //p'; }
expect_depends() {  # file, text
    depends "$1" | grep -qF -- "$2" || fail "$(basename "$1") does not depend on '$2': $(depends "$1")"
}
expect_depends "$runtime" "libcpprest2.10"
expect_depends "$runtime" "libc6"
expect_depends "$development" "libvantrelrestapiclient1 (= $version)"
expect_depends "$tools" "libvantrelrestapiclient1 (= $version)"
expect_depends "$tools" "libssl3"
# The library keeps cpprestsdk private: its users need no cpprestsdk headers.
if depends "$development" | grep -q libcpprest-dev; then
    fail "the development package should not need libcpprest-dev"
fi
dpkg-deb -I "$runtime" shlibs >/dev/null 2>&1 || fail "the runtime package has no shlibs file"

for file in "$runtime" "$development" "$tools"; do
    dpkg -x "$file" "$root"
done
for path in usr/bin/vantrel usr/bin/vantrel-emulator usr/share/man/man1/vantrel.1 \
    usr/share/man/man1/vantrel-emulator.1 usr/include/VantrelRestApiClient/Version.h; do
    [ -e "$root/$path" ] || fail "$path is in no package"
done
source_root=$(cd "$(dirname "$0")/../.." && pwd)
# The services' documents ship with the files to build against the library.
development_files=$(dpkg -c "$development")
for document in openapi.yaml emulator-control.yaml; do
    printf '%s\n' "$development_files" | grep -q "\./usr/share/VantrelRestApiClient/$document\$" ||
        fail "the development package lacks usr/share/VantrelRestApiClient/$document"
    cmp -s "$root/usr/share/VantrelRestApiClient/$document" "$source_root/api/$document" ||
        fail "usr/share/VantrelRestApiClient/$document differs from api/$document"
done
"$(dirname "$0")/check-man-pages.sh" "$root/usr/share/man/man1" "$root/usr/bin/vantrel" \
    "$source_root/emulator/README.md"

# Each package carries the licence as a machine-readable copyright file whose
# text is LICENSE's (less its title and copyright line).
sed '1,/^Copyright (c)/d' "$source_root/LICENSE" | sed '/./,$!d' >"$work/licence"
for package in libvantrelrestapiclient1 libvantrelrestapiclient-dev vantrel-tools; do
    copyright=$root/usr/share/doc/$package/copyright
    [ -f "$copyright" ] || fail "$package has no /usr/share/doc/$package/copyright"
    head -n1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
        fail "$package's copyright file is not in the machine-readable format"
    grep -qx "Copyright: 2026 The VantrelRestApiClient authors" "$copyright" || fail "$package: no Copyright field"
    grep -qx "License: Expat" "$copyright" || fail "$package: no License field"
    # The second "License: Expat" opens the licence paragraph.
    diff -u "$work/licence" <(awk '/^License: Expat$/ { n++; next } n == 2' "$copyright" |
        sed -e 's/^ //' -e 's/^\.$//') >&2 || fail "$package's licence text differs from LICENSE"
done

# The reference is installed with the development package, and its main page
# shows the quick starts' code.
html=$root/usr/share/doc/libvantrelrestapiclient-dev/html
[ -f "$html/index.html" ] || fail "the development package has no HTML reference"
grep -q 'class="fragment"' "$html/index.html" || fail "the reference's main page shows no code"
grep -qF "CreateWallet" "$html/index.html" || fail "the reference's main page lacks the wallet quick start"
grep -qF "GetServerParameters" "$html/index.html" || fail "the reference's main page lacks the VPN quick start"
[ -f "$html/readme.html" ] || fail "the reference has no README page"

# The unpacked tools find the unpacked library through their run path.
shown=$("$root/usr/bin/vantrel" --version)
[ "$shown" = "$version" ] || fail "vantrel --version printed '$shown', the package is $version"
"$root/usr/bin/vantrel-emulator" --help >/dev/null || fail "vantrel-emulator --help failed"

"$(dirname "$0")/run-examples.sh" "$root/usr" "$root/usr/bin/vantrel-emulator"
echo "debs ok: $(basename "$runtime") $(basename "$development") $(basename "$tools")"
