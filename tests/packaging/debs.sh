#!/usr/bin/env bash
# Checks the Debian packages that ./run package made: unpacks them into a
# scratch folder (dpkg -x), checks their declared dependencies and synopses
# (dpkg-deb -I), their man pages, copyright files and HTML reference, runs the
# unpacked tools, and builds and runs the quick starts against the unpacked
# library; as root, installs and removes them and checks that nothing is left.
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

# dpkg's ldconfig trigger, not maintainer scripts: a postrm would keep the
# package in state "rc" after dpkg -r.
[ "$(dpkg-deb -I "$runtime" triggers 2>/dev/null)" = "activate-noawait ldconfig" ] ||
    fail "the runtime package lacks the trigger 'activate-noawait ldconfig'"
for file in "$runtime" "$development" "$tools"; do
    for script in preinst postinst prerm postrm; do
        if dpkg-deb -I "$file" "$script" >/dev/null 2>&1; then
            fail "$(basename "$file") has a $script script"
        fi
    done
done

# Each package has a synopsis of its own.
synopses=$(for file in "$runtime" "$development" "$tools"; do dpkg-deb -f "$file" Description | head -n1; done)
[ "$(sort -u <<<"$synopses" | wc -l)" -eq 3 ] || fail "the packages share a synopsis: $synopses"

for file in "$runtime" "$development" "$tools"; do
    dpkg -x "$file" "$root"
done
for path in usr/bin/vantrel usr/bin/vantrel-emulator usr/share/man/man1/vantrel.1.gz \
    usr/share/man/man1/vantrel-emulator.1.gz usr/include/VantrelRestApiClient/Version.h; do
    [ -e "$root/$path" ] || fail "$path is in no package"
done
# Man pages as gzip -9n makes them: no name and no time in the header (its
# flags byte 0, its time 0), maximum compression (extra flags 2).
mkdir "$work/man1"
for page in vantrel vantrel-emulator; do
    gz=$root/usr/share/man/man1/$page.1.gz
    [ "$(od -An -tx1 -j3 -N6 "$gz" | tr -d ' ')" = "000000000002" ] ||
        fail "$page.1.gz is not compressed with gzip -9n"
    gzip -dc "$gz" >"$work/man1/$page.1"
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
"$(dirname "$0")/check-man-pages.sh" "$work/man1" "$root/usr/bin/vantrel" \
    "$source_root/emulator/README.md"

# The .pc names the installed prefix itself, not a path through pkgconfig/.
pc=$(ls "$root"/usr/lib/*/pkgconfig/VantrelRestApiClient.pc)
grep -qx 'prefix=/usr' "$pc" || fail "the .pc's prefix is not /usr: $(grep '^prefix=' "$pc")"
grep -qx 'includedir=${prefix}/include' "$pc" || fail "the .pc's includedir: $(grep '^includedir=' "$pc")"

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
for page in api quick_starts linking design reliability performance layout; do
    [ -f "$html/md_docs_$page.html" ] || fail "the reference lacks docs/${page//_/-}.md"
done

# The unpacked tools find the unpacked library through their run path.
shown=$("$root/usr/bin/vantrel" --version)
[ "$shown" = "vantrel $version" ] || fail "vantrel --version printed '$shown', the package is $version"
[ "$("$root/usr/bin/vantrel-emulator" --version)" = "vantrel-emulator $version" ] ||
    fail "vantrel-emulator --version printed '$("$root/usr/bin/vantrel-emulator" --version)'"
"$root/usr/bin/vantrel-emulator" --help >/dev/null || fail "vantrel-emulator --help failed"

# pkg-config reads the unpacked .pc with the unpacked tree as its root.
PKG_CONFIG_SYSROOT_DIR=$root "$(dirname "$0")/run-examples.sh" "$root/usr" "$root/usr/bin/vantrel-emulator"

# Installed and removed for real (as root, and only when none of the three is
# installed already, so as not to take away someone's own install): dpkg's
# trigger makes the library known to the loader and forgets it again, and
# dpkg -r leaves nothing behind, no package in state "rc" either.
names="libvantrelrestapiclient1 libvantrelrestapiclient-dev vantrel-tools"
status_of() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null || true; }
installed=""
for name in $names; do
    [ -z "$(status_of "$name" | tr -d ' ')" ] || [ "$(status_of "$name")" = "un " ] || installed+=" $name"
done
if [ "$(id -u)" -ne 0 ]; then
    echo "debs: not root, so the packages are not installed and removed"
elif [ -n "$installed" ]; then
    echo "debs: already installed here ($installed), so not installed and removed"
else
    dpkg -i "$runtime" "$development" "$tools" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; dpkg -r $names >/dev/null 2>&1 || true; fail "dpkg -i failed"; }
    ldconfig -p | grep -q 'libVantrelRestApiClient\.so\.1 ' ||
        { dpkg -r $names >/dev/null 2>&1 || true; fail "the installed library is unknown to ldconfig"; }
    [ "$(/usr/bin/vantrel --version)" = "vantrel $version" ] ||
        { dpkg -r $names >/dev/null 2>&1 || true; fail "the installed vantrel does not run"; }
    dpkg -r $names >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
    for name in $names; do
        left=$(status_of "$name")
        [ -z "$(tr -d ' ' <<<"$left")" ] || [ "$left" = "un " ] ||
            fail "dpkg -r left $name in state '$left' (dpkg -l: $(dpkg -l "$name" | tail -n1))"
    done
    if ldconfig -p | grep -q 'libVantrelRestApiClient\.so\.1 '; then
        fail "ldconfig still lists the removed library"
    fi
    for path in /usr/lib/x86_64-linux-gnu/libVantrelRestApiClient.so.1 /usr/bin/vantrel \
        /usr/share/doc/vantrel-tools /usr/include/VantrelRestApiClient; do
        [ ! -e "$path" ] || fail "dpkg -r left $path"
    done
    echo "debs: installed, removed, nothing left"
fi
echo "debs ok: $(basename "$runtime") $(basename "$development") $(basename "$tools")"
