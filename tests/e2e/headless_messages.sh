#!/usr/bin/env bash
# What the service says about itself at start-up, with no display and no
# D-Bus at all: --version and --help, a missing settings file, a missing
# password (where one can come from), a clear password= line it ignores, a
# credential it cannot read; and the status of a second copy in one folder.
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

# No settings file: it says so and names the path.
run "$work/plain"
says "$work/plain" "There is no settings file \"$work/plain/tavrel.ini\"" ||
    { journal "$work/plain"; e2e_fail "no word about the missing settings file"; }
# No password: where one can come from, in a service's terms.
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
grep -qE "^RestartPreventExitStatus=(.* )?3( .*)?$" "$TAVREL_SOURCE_DIR/dist/tavrel.service" ||
    e2e_fail "the unit restarts a copy that found another one running"
stop
e2e_log "no settings, no password, second copy: said"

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
