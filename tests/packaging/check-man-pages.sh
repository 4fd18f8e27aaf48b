#!/usr/bin/env bash
# Checks the installed man pages against the tools they describe: vantrel(1)
# names every command that `vantrel wallet|vpn --help` lists, with every
# option that command's --help lists, and the sections a reader looks for;
# vantrel-emulator(1) describes every control endpoint and fault kind that
# the emulator's README lists, and gives an example.
#
#   check-man-pages.sh MAN1_DIR VANTREL EMULATOR_README
set -euo pipefail
man1=$1
vantrel=$2
emulator_readme=$3

fail() {
    echo "man pages: $*" >&2
    exit 1
}

# The page's source with the roff escapes of plain text undone (\- and \fX).
plain() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$man1/$1"; }
# The lines of section NAME of page FILE.
section() {  # file, name
    plain "$1" | awk -v name="$2" '
        /^\.SH / { title = $0; sub(/^\.SH +/, "", title); gsub(/"/, "", title); inside = (title == name); next }
        inside { print }'
}
expect_sections() {  # file, names...
    local file=$1 name
    shift
    for name in "$@"; do
        [ -n "$(section "$file" "$name")" ] || fail "$file has no $name section"
    done
}

page=vantrel.1
[ -f "$man1/$page" ] || fail "no $man1/$page"
expect_sections "$page" NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS ENVIRONMENT "EXIT STATUS" FILES EXAMPLES
for variable in VANTREL_URL VANTREL_WALLET_URL VANTREL_VPN_URL VANTREL_TOKEN; do
    section "$page" ENVIRONMENT | grep -qx "\.B $variable" || fail "$page: ENVIRONMENT lacks $variable"
done
for status in 0 1 2; do
    section "$page" "EXIT STATUS" | grep -qx "\.B $status" || fail "$page: EXIT STATUS lacks $status"
done
# Each form of the synopsis that runs a wallet or vpn command shows the
# options before the command and after it, as both are accepted.
section "$page" SYNOPSIS | awk -v page="$page" '
    /^\.br/ { check(); next } { form = form $0 "\n" } END { check() }
    function check(  options) {
        if (form ~ /\.B (wallet|vpn)/) {
            options = gsub(/\.RI \[ OPTIONS \]/, "&", form)
            if (options != 2) { printf "man pages: %s: a synopsis form shows [OPTIONS] %d times, not 2:\n%s", page, options, form; bad = 1 }
        }
        form = ""
    }
    END { exit bad }' >&2 || exit 1
commands=$(section "$page" COMMANDS)
count=0
for group in wallet vpn; do
    subcommands=$("$vantrel" "$group" --help |
        awk '/^Subcommands:/ { inside = 1; next } inside && /^$/ { exit } inside { print $1 }')
    [ -n "$subcommands" ] || fail "vantrel $group --help lists no subcommand"
    for name in $subcommands; do
        printf '%s\n' "$commands" | grep -q "^\.B $group $name\b" ||
            fail "$page: COMMANDS lacks '$group $name'"
        for option in $("$vantrel" "$group" "$name" --help | sed -n 's/^ *\(-[a-z],\)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p'); do
            [ "$option" = "--help" ] && continue
            printf '%s\n' "$commands" | grep -q -- "$option\b" ||
                fail "$page: COMMANDS does not name $option of '$group $name'"
        done
        count=$((count + 1))
    done
done

page=vantrel-emulator.1
[ -f "$man1/$page" ] || fail "no $man1/$page"
expect_sections "$page" NAME SYNOPSIS DESCRIPTION "CONTROL ENDPOINTS" "FAULT RULES" "EXIT STATUS" FILES EXAMPLES
section "$page" SYNOPSIS | grep -qx '\.RI \[ OPTIONS \]' || fail "$page: the synopsis lacks [OPTIONS]"
endpoints=$(sed -n 's/^| `\(GET\|POST\|DELETE\) \(\/_emulator\/[a-z]*\)`.*/\1 \2/p' "$emulator_readme")
[ -n "$endpoints" ] || fail "$emulator_readme lists no control endpoint"
while IFS= read -r endpoint; do
    section "$page" "CONTROL ENDPOINTS" | grep -qx "\.B $endpoint" || fail "$page lacks $endpoint"
done <<<"$endpoints"
kinds=$(awk '/^\| `kind` \|/ { inside = 1; getline; next } inside && !/^\|/ { exit }
    inside { split($0, cell, "`"); print cell[2] }' "$emulator_readme")
[ -n "$kinds" ] || fail "$emulator_readme lists no fault kind"
for kind in $kinds; do
    section "$page" "FAULT RULES" | grep -qx "\.B $kind" || fail "$page lacks the fault kind $kind"
done
section "$page" EXAMPLES | grep -q "/_emulator/faults" || fail "$page: the example adds no fault rule"

echo "man pages ok: $count commands of vantrel, $(wc -l <<<"$endpoints") control endpoints and $(wc -w <<<"$kinds") fault kinds of vantrel-emulator"
