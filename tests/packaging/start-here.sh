#!/usr/bin/env bash
# Runs the README's "Start here" as a script, the way the README says to
# (bash -e), while another program holds 127.0.0.1:8080, the emulator's
# default port. The README's two blocks are what runs, as it has them, less
# the lines of the first that configure and build build-demo/: BUILD_DIR
# stands in for build-demo/, built already.
#
#   start-here.sh REPOSITORY_ROOT BUILD_DIR PORT_HOLDER
set -euo pipefail
source_root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
holder=$3
work=$(mktemp -d)
holder_pid=
script_group=
cleanup() {
    if [ -n "$script_group" ]; then kill -- -"$script_group" 2>/dev/null || true; fi
    if [ -n "$holder_pid" ]; then
        kill "$holder_pid" 2>/dev/null || true
        wait "$holder_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "start-here: $*" >&2
    exit 1
}

block() {  # name: the code block after <!-- start here: NAME -->
    awk -v mark="<!-- start here: $1 -->" '$0 == mark { marker = NR; next }
        marker && NR == marker + 1 { if ($0 !~ /^```/) exit 1; inside = 1; next }
        inside && /^```/ { exit }
        inside { print }' "$source_root/README.md"
}
# The packages line names what ./run demo installs, no more and no less.
words() { tr -d '()\\' | tr ' ' '\n' | grep -v -e '^$' -e '=' | sort; }
wanted=$(awk '/^(compiler|libraries)=\(/ { inside = 1 } inside { print; if (/\)/) inside = 0 }' \
    "$source_root/run" | sed 's/^[a-z_]*=//' | words)
given=$(block packages | sed 's/^sudo apt-get install -y//' | words)
[ -n "$wanted" ] && [ "$wanted" = "$given" ] ||
    fail "README.md's packages block differs from ./run demo's packages: $(diff <(echo "$wanted") <(echo "$given") | tr '\n' ' ')"

block build | grep -v -e '^cmake --preset ' -e '^cmake --build --preset ' >"$work/start-here.sh" ||
    fail "README.md's build block has nothing but configuring and building"
block run >>"$work/start-here.sh" || true
grep -q 'vantrel-emulator' "$work/start-here.sh" ||
    fail "README.md has no run block (<!-- start here: run -->) that starts the emulator"

# 8080 held: by this test when it is free, else by whatever has it already.
"$holder" 8080 >"$work/holder.out" 2>&1 &
holder_pid=$!
until grep -q '^holding' "$work/holder.out" || ! kill -0 "$holder_pid" 2>/dev/null; do sleep 0.05; done
if ! grep -q '^holding' "$work/holder.out"; then
    wait "$holder_pid" || true
    holder_pid=
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null ||
        fail "127.0.0.1:8080 is neither free nor taken: $(cat "$work/holder.out")"
    echo "127.0.0.1:8080 is held by another program already"
fi

mkdir "$work/clone"
cd "$work/clone"
ln -s "$build" build-demo
ln -s "$source_root/examples" examples

# In a process group of its own, so that whatever it leaves running is seen.
set -m
bash -e "$work/start-here.sh" >"$work/out" 2>&1 </dev/null &
script_group=$!
set +m
status=0
wait "$script_group" || status=$?
sed 's/^/    /' "$work/out"
# A step that went to 8080 got the holder's 501 and stopped the block.
[ $status -eq 0 ] || fail "the block stopped with status $status; 127.0.0.1:8080 saw: $(cat "$work/holder.out")"

expect() {  # text
    grep -qF -- "$1" "$work/out" || fail "its output lacks '$1'"
}
expect "Wallet id: "                       # vantrel wallet create
expect "Created wallet "                   # first-call and wallet-quickstart
expect "Password changed"                  # wallet-quickstart ran to its end
expect "LONDON: london.vpn.local:8391"     # vpn-quickstart
expect "USA-WEST: 0 active"

# Its trap stops the emulator once the shell ends.
for _ in $(seq 1 100); do
    kill -0 -- -"$script_group" 2>/dev/null || break
    sleep 0.1
done
! kill -0 -- -"$script_group" 2>/dev/null || fail "the emulator outlived the shell that started it"
script_group=
echo "start here ok"
