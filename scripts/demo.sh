#!/usr/bin/env bash
# Shows the library at work against a local emulator that it starts and
# stops itself: the three C++ programs of examples/, then the whole wallet
# and VPN flow with the `vantrel` command line, a transfer included.
#
#   scripts/demo.sh          run against a fresh emulator (the usual way: ./run demo,
#                            which builds what this needs first)
#   scripts/demo.sh URL      run against the service at URL instead; the VPN
#                            steps then use the wallet's login token, and the
#                            emulator-only transfer is left out
#
# It expects a built tree in build/ (or $VANTREL_BUILD_DIR), the examples in
# $VANTREL_EXAMPLES_DIR (default build/demo-examples; skipped when missing) and
# exits non-zero as soon as a step does not give the result it should.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
cli=$build/cli/vantrel
emulator=$build/emulator/vantrel-emulator
examples=${VANTREL_EXAMPLES_DIR:-$build/demo-examples}
regions=(USA-EAST SINGAPORE FRANKFURT LONDON USA-WEST)

if [ $# -gt 1 ]; then
    echo "usage: $0 [URL]" >&2
    exit 2
fi
[ -x "$cli" ] || { echo "demo: $cli is not built (run ./run build)" >&2; exit 1; }

workdir=$(mktemp -d)
emulator_pid=
cleanup() {
    local status=$?
    if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
        kill "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
    rm -rf "$workdir"
    exit "$status"
}
trap cleanup EXIT

fail() {
    echo "demo: $*" >&2
    exit 1
}

heading() {
    printf '\n== %s\n' "$*"
}

random_token() {
    if command -v openssl >/dev/null 2>&1; then
        openssl rand -hex 16
    else
        od -An -tx1 -N16 /dev/urandom | tr -d ' \n'
    fi
}

# Runs vantrel with standard input from $stdin_text (empty: none) and checks
# its exit status; what it printed is in $out and $err, and is shown.
stdin_text=
vantrel_expect() {
    local want=$1
    shift
    local status=0
    printf '$ vantrel %s' "$*"
    if [ -n "$stdin_text" ]; then
        printf '   (password on standard input)'
        printf '%s\n' "$stdin_text" | "$cli" "$@" >"$workdir/out" 2>"$workdir/err" || status=$?
    else
        "$cli" "$@" </dev/null >"$workdir/out" 2>"$workdir/err" || status=$?
    fi
    printf '\n'
    stdin_text=
    out=$(cat "$workdir/out")
    err=$(cat "$workdir/err")
    [ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/    /'
    [ -z "$err" ] || printf '%s\n' "$err" | sed 's/^/    (stderr) /'
    [ "$status" -eq "$want" ] || fail "exit status $status, expected $want"
}

with_password() {
    stdin_text=$1
}

# The value of "Label: value" in the readable output $out.
field() {
    printf '%s\n' "$out" | sed -n "s/^$1: *//p"
}

# A string or number member of the one-line JSON object in $out.
json_string() {
    printf '%s\n' "$out" | sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"
}
json_number() {
    printf '%s\n' "$out" | sed -n "s/.*\"$1\":\([-+.eE0-9]*\).*/\1/p"
}

# POST PATH with a JSON body and a token to the emulator at $url, over bash's
# own /dev/tcp (the emulator's transfer endpoint is not part of the library).
# The answer's status line and body are in $out.
emulator_post() {
    local hostport=${url#http://}
    hostport=${hostport%%/*}
    local reply
    exec 3<>"/dev/tcp/${hostport%:*}/${hostport##*:}"
    printf 'POST %s HTTP/1.1\r\nHost: %s\r\nAuthorization: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
        "$1" "$hostport" "$2" "${#3}" "$3" >&3
    reply=$(timeout 10 cat <&3 | tr -d '\r')
    exec 3<&-
    out="$(printf '%s\n' "$reply" | head -n1)
$(printf '%s\n' "$reply" | sed '1,/^$/d')"
    printf '$ POST %s %s\n' "$1" "$3"
    printf '%s\n' "$out" | sed 's/^/    /'
}

# Runs a built example (its folder/program under $examples) and shows what it
# printed.
run_example() {
    local program=$1
    shift
    printf '$ %s %s\n' "examples/$program" "$*"
    local status=0
    "$examples/$program" "$@" >"$workdir/out" 2>&1 || status=$?
    sed 's/^/    /' "$workdir/out"
    [ "$status" -eq 0 ] || fail "examples/$program exited with $status"
}

# --- the service -----------------------------------------------------------
own_emulator=false
if [ $# -eq 1 ]; then
    heading "Using the service at $1"
    url=$1
    vpn_token=
else
    heading "Starting the emulator"
    [ -x "$emulator" ] || fail "$emulator is not built (run ./run build)"
    vpn_token=$(random_token)
    "$emulator" --port 0 --quiet --vpn-token "$vpn_token" \
        >"$workdir/emulator.out" 2>"$workdir/emulator.err" &
    emulator_pid=$!
    first_line=
    for _ in $(seq 1 100); do
        # read succeeds only once a whole line is there
        if IFS= read -r first_line <"$workdir/emulator.out"; then
            break
        fi
        kill -0 "$emulator_pid" 2>/dev/null ||
            fail "the emulator exited: $(cat "$workdir/emulator.err")"
        sleep 0.1
    done
    case $first_line in
        "Listening on "*) url=${first_line#Listening on } ;;
        *) fail "the emulator did not say where it listens (got: '$first_line')" ;;
    esac
    own_emulator=true
    echo "emulator (pid $emulator_pid) listening on $url, VPN token $vpn_token"
fi
export VANTREL_URL=$url
unset VANTREL_TOKEN VANTREL_WALLET_URL VANTREL_VPN_URL
echo "VANTREL_URL=$url"

# --- the C++ API ------------------------------------------------------------
if [ -x "$examples/first/first-call" ] && [ -x "$examples/wallet/wallet-quickstart" ] &&
    [ -x "$examples/vpn/vpn-quickstart" ]; then
    heading "The C++ API: examples/first/main.cpp, the README's first program, creates a wallet at \$VANTREL_URL"
    run_example first/first-call
    heading "The C++ API: examples/wallet/main.cpp creates a wallet, logs in, reads it, changes its password"
    run_example wallet/wallet-quickstart "$url"
    if [ -n "$vpn_token" ]; then
        heading "The C++ API: examples/vpn/main.cpp gets LONDON's credentials and the active clients"
        run_example vpn/vpn-quickstart "$vpn_token" LONDON "$url"
    fi
else
    heading "The C++ examples are not built ($examples): skipped"
fi

# --- wallets ----------------------------------------------------------------
heading "Create two wallets"
vantrel_expect 0 wallet create
wallet_a=$(field "Wallet id")
password_a=$(field "Password")
vantrel_expect 0 wallet create --json
wallet_b=$(json_string walletId)
password_b=$(json_string password)
if [ -z "$wallet_a" ] || [ -z "$password_a" ] || [ -z "$wallet_b" ] || [ -z "$password_b" ]; then
    fail "could not read the new wallets"
fi
[ "$wallet_a" != "$wallet_b" ] || fail "both wallets have the id $wallet_a"

heading "Log in to both wallets"
with_password "$password_a"
vantrel_expect 0 wallet login --id "$wallet_a"
token_a=$(field "Token")
with_password "$password_b"
vantrel_expect 0 wallet login --id "$wallet_b" --json
token_b=$(json_string token)
if [ -z "$token_a" ] || [ -z "$token_b" ]; then
    fail "could not read the tokens"
fi

if $own_emulator; then
    heading "Wallet B sends 25 to wallet A (the emulator's own POST /transfer)"
    emulator_post /transfer "$token_b" "{\"walletTo\":\"$wallet_a\",\"amount\":25}"
    case $out in
        "HTTP/1.1 200"*) ;;
        *) fail "the transfer was refused" ;;
    esac
fi

# Tokens go to vantrel through VANTREL_TOKEN, never on its command line,
# where any user's process list would show them.
heading "Status of wallet A"
export VANTREL_TOKEN=$token_a
vantrel_expect 0 wallet status
vantrel_expect 0 wallet status --json
balance=$(json_number balance)
[ -n "$balance" ] || fail "no balance in the status"
if $own_emulator; then
    # 100 to start with, 25 received; 1% of what came in is earned.
    [ "$balance" = 125 ] || fail "wallet A's balance is $balance, expected 125"
    [ "$(json_number earningBalance)" = 0.25 ] || fail "wallet A earned $(json_number earningBalance), expected 0.25"
fi

heading "Status of wallet B"
VANTREL_TOKEN=$token_b
vantrel_expect 0 wallet status
VANTREL_TOKEN=$token_a

heading "Transactions history of wallet A"
vantrel_expect 0 wallet history
vantrel_expect 0 wallet history --json
case $out in
    *"\"walletTo\":\"$wallet_a\""*) ;;
    *) fail "the history does not show the credit of wallet A" ;;
esac
if $own_emulator; then
    case $out in
        *"\"walletFrom\":\"$wallet_b\""*) ;;
        *) fail "the history does not show the transfer from wallet B" ;;
    esac
fi

heading "A new password that is too short is refused"
with_password "short"
vantrel_expect 1 wallet set-password
case $err in
    *"refused the new password"*) ;;
    *) fail "no refusal message" ;;
esac

heading "Change the password of wallet A"
new_password="demo-$(random_token)"
echo "(a random new password, given on standard input only)"
with_password "$new_password"
vantrel_expect 0 wallet set-password

heading "Logging in with the old password is refused"
with_password "$password_a"
vantrel_expect 1 wallet login --id "$wallet_a"

heading "Logging in with the new password works"
with_password "$new_password"
vantrel_expect 0 wallet login --id "$wallet_a" --json
[ "$(json_string walletId)" = "$wallet_a" ] || fail "logged in to another wallet"

# --- VPN ----------------------------------------------------------------------
VANTREL_TOKEN=${vpn_token:-$token_a}
heading "VPN credentials for every region"
for region in "${regions[@]}"; do
    vantrel_expect 0 vpn credentials "$region"
    [ "$(field Region)" = "$region" ] || fail "credentials for another region"
    if [ -z "$(field Server)" ] || [ -z "$(field Port)" ]; then
        fail "incomplete credentials"
    fi
done

heading "Active clients per region"
vantrel_expect 0 vpn regions
vantrel_expect 0 vpn regions --json
for region in "${regions[@]}"; do
    count=$(printf '%s\n' "$out" | sed -n "s/.*\"$region\":\([0-9]*\).*/\1/p")
    [ -n "$count" ] || fail "no count for $region"
    # On a fresh emulator only the VPN token above has fetched anything.
    if $own_emulator && [ "$count" -ne 1 ]; then
        fail "$region has $count active clients, expected 1"
    fi
done

if $own_emulator; then
    heading "Stopping the emulator"
    kill "$emulator_pid"
    wait "$emulator_pid" || fail "the emulator did not stop cleanly"
    emulator_pid=
fi
heading "Every step gave the expected result"
