#!/usr/bin/env bash
# What the service says about itself at start-up, with no display and no
# D-Bus at all: --version and --help, a missing settings file or a misread
# post (it stops, with status 4), a missing
# password (where one can come from), a clear password= line it ignores, a
# credential it cannot read, hand edits it takes with a word; and the status
# of a second copy in one folder.
# Usage: headless_messages.sh <tavrel executable> <version>   (under run-test)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
exe=$1 version=$2
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
trap 'e2e_stop_all; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS CREDENTIALS_DIRECTORY

# --version and --help need no display.
e2e_program_dir "$exe" "$work/plain"
out=$("$work/plain/tavrel" --version 2>&1) || e2e_fail "--version failed ($?): $out"
[ "$out" = "Tavrel $version" ] || e2e_fail "--version printed: $out"
out=$("$work/plain/tavrel" --help 2>&1) || e2e_fail "--help failed ($?): $out"
grep -qF "$work/plain/tavrel.ini" <<<"$out" || e2e_fail "--help does not name the settings file: $out"
grep -qF "_recordings/" <<<"$out" || e2e_fail "--help does not name the records of the recordings: $out"
e2e_log "--version and --help without a display"

# run <folder>: starts the service there until it monitors, then ends it by
# SIGTERM; its journal is <folder>/journal.log.
run() {
    (cd "$1" && exec ./tavrel --headless) 2>"$1/journal.log" &
    APP_PID=$!
    e2e_track "$APP_PID"
    e2e_wait_for 20 grep -q "state: Active  : Waiting" "$1/journal.log" ||
        e2e_fail "the service did not start monitoring: $(cat "$1/journal.log")"
}
stop() {
    kill "$APP_PID"
    e2e_wait_exit "$APP_PID" 20
    e2e_untrack "$APP_PID"
    [ "$EXIT_STATUS" = 0 ] || e2e_fail "the service ended with status '$EXIT_STATUS'"
}
said() { grep -F "notice: " "$1/journal.log" | grep -qF -- "$2"; }
# What depends on the password is said once the secret service has answered,
# which may be after monitoring began.
says() { e2e_wait_for 10 said "$@"; }
journal() { sed 's/^/    /' "$1/journal.log" >&2; }

# Nothing sound to monitor: no settings file, or a post the window would
# refuse. It says what it read and where, and ends within seconds with the
# status of its own that the unit does not restart on.
refuses() { # <folder> <text the journal must hold>
    local started=$SECONDS
    (cd "$1" && exec ./tavrel --headless) 2>"$1/journal.log" &
    local pid=$!
    e2e_track "$pid"
    e2e_wait_exit "$pid" 30
    e2e_untrack "$pid"
    [ "$EXIT_STATUS" = 4 ] || { journal "$1"; e2e_fail "$1: ended with status '$EXIT_STATUS', not 4"; }
    ((SECONDS - started <= 30)) || e2e_fail "$1: took $((SECONDS - started)) s to stop"
    grep -F "error: " "$1/journal.log" | grep -qF -- "$2" ||
        { journal "$1"; e2e_fail "$1: the journal does not say: $2"; }
    if grep -q "state: Active" "$1/journal.log"; then
        journal "$1"
        e2e_fail "$1: it monitored what it should have refused"
    fi
}
refuses "$work/plain" "There is no settings file \"$work/plain/tavrel.ini\""
[ ! -e "$work/plain/tavrel.ini" ] || e2e_fail "the refusing service wrote a settings file"
e2e_program_dir "$exe" "$work/badpost"
e2e_settings "$work/badpost" Bad 20070101 06:00 0 10
cp "$work/badpost/tavrel.ini" "$work/badpost.before"
refuses "$work/badpost" \
    "The settings file \"$work/badpost/tavrel.ini\", [program1] startTime: From holds \"06:00\"; it takes four digits HHMM"
cmp -s "$work/badpost/tavrel.ini" "$work/badpost.before" || e2e_fail "the refusing service changed its settings file"
e2e_program_dir "$exe" "$work/empty"
: >"$work/empty/tavrel.ini"
refuses "$work/empty" "The settings file \"$work/empty/tavrel.ini\" sets no programme"
"$work/plain/tavrel" --help 2>&1 | grep -qF "RestartPreventExitStatus=3 4" ||
    e2e_fail "--help does not name the exit statuses the unit must not restart on"
e2e_log "no settings file, an empty one, a misread post: refused with status 4"

# No password: where one can come from, in a service's terms.
e2e_settings "$work/plain" Plain 20070101 1200 0 10
sed -i '/^password=/d' "$work/plain/tavrel.ini"
run "$work/plain"
for what in 'credential "tavrel-password"' "LoadCredential=tavrel-password:" "secret service"; do
    says "$work/plain" "$what" || { journal "$work/plain"; e2e_fail "the missing password's notice lacks $what"; }
done
if grep -q "kept for this run only" "$work/plain/journal.log"; then
    journal "$work/plain"
    e2e_fail "the service repeats the window's secret-storage text"
fi

# A second copy in the same folder ends at once, with the status that the
# unit does not restart.
(cd "$work/plain" && exec ./tavrel --headless) >"$work/second.log" 2>&1 &
second=$!
e2e_track "$second"
e2e_wait_exit "$second" 20
e2e_untrack "$second"
[ "$EXIT_STATUS" = 3 ] || e2e_fail "a second copy ended with status '$EXIT_STATUS': $(cat "$work/second.log")"
grep -q "already running from this folder" "$work/second.log" || e2e_fail "the second copy did not say why"
grep -qE "^RestartPreventExitStatus=([0-9 ]* )?3( [0-9 ]*)?$" "$TAVREL_SOURCE_DIR/dist/tavrel.service" ||
    e2e_fail "the unit restarts a copy that found another one running"
stop
e2e_log "no password, second copy: said"

# A clear password= line, and a credential that cannot be read.
e2e_program_dir "$exe" "$work/clear"
e2e_settings "$work/clear" Clear 20070101 1200 0 10 "in the clear"
mkdir -p "$work/credentials/tavrel-password" # a folder, not a file: unreadable
CREDENTIALS_DIRECTORY="$work/credentials" run "$work/clear"
says "$work/clear" "holds a clear password= line. The service does not use it" ||
    { journal "$work/clear"; e2e_fail "no word about the ignored password= line"; }
says "$work/clear" "The credential \"tavrel-password\" ($work/credentials/tavrel-password) cannot be read" ||
    { journal "$work/clear"; e2e_fail "no word about the unreadable credential"; }
stop

# Hand edits it takes with a word, each named by its line in the journal: a
# web address no feed can be made for (the programme is monitored all the
# same, without its feed) and a key file that others may read (used).
e2e_program_dir "$exe" "$work/hand"
e2e_settings "$work/hand" Hand 20070101 1200 0 10 ""
sed -i -e '/^password=/d' -e 's|^server=.*|server=sftp://127.0.0.1|' "$work/hand/tavrel.ini"
printf 'webAddress=javascript:alert(1)//\nkeyFile=%s\n' "$work/hand/id_ed25519" >>"$work/hand/tavrel.ini"
printf -- '-----BEGIN OPENSSH PRIVATE KEY-----\n' >"$work/hand/id_ed25519"
chmod 644 "$work/hand/id_ed25519"
run "$work/hand"
line="The settings file \"$work/hand/tavrel.ini\", [program1]"
grep -F "error: " "$work/hand/journal.log" |
    grep -qF "$line webAddress: Web holds \"javascript:alert(1)//\"; it takes an http or https address" ||
    { journal "$work/hand"; e2e_fail "no word about the refused web address"; }
says "$work/hand" "$line keyFile: the private key file \"$work/hand/id_ed25519\" is open to other users of this computer (its permissions are 0644)" ||
    { journal "$work/hand"; e2e_fail "no word about the key file others may read"; }
stop
grep -qxF 'webAddress=javascript:alert(1)//' "$work/hand/tavrel.ini" ||
    e2e_fail "the service changed the web address it refused"
e2e_log "a refused web address and a key file open to others: said"

# A readable credential: the password is there, nothing to say about it.
rmdir "$work/credentials/tavrel-password"
printf 'from the credential\n' >"$work/credentials/tavrel-password"
e2e_program_dir "$exe" "$work/good"
e2e_settings "$work/good" Good 20070101 1200 0 10 ""
sed -i '/^password=/d' "$work/good/tavrel.ini"
CREDENTIALS_DIRECTORY="$work/credentials" run "$work/good"
if grep -q "notice: " "$work/good/journal.log"; then
    journal "$work/good"
    e2e_fail "a complete set-up still gets notices"
fi
stop
e2e_log "headless messages passed"
