#!/usr/bin/env bash
# Retry now, in the service: the server refuses the first store of the
# recording's MP3; once that is said, SIGUSR1 has the upload made within
# seconds, with the clock standing where it is (the next try was five
# minutes away), and the journal says why. Headless, with the real sound
# server, the converter and an FTP server on port 21 in a network namespace
# of its own, on a shifted clock that starts 4 s before the recording.
# Usage: retry_now.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test DBUS_SESSION_BUS_ADDRESS

e2e_ftp_start "$ftproot" "$work/ftp.log" --reply-once "STOR=553 Could not create file."
e2e_credentials "$work"
e2e_tone "$work/tone.wav" 60
e2e_feed "$work/tone.wav"
e2e_program_dir "$exe" "$work/dir"

e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
at=$MINUTE
e2e_settings "$work/dir" News "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00 \
    "not the password"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-News.mp3"
e2e_start_service "$work/dir" "$work/dir/journal.log"
show() { sed 's/^/    /' "$work/dir/journal.log" >&2; }
e2e_monitoring_before $((at - 10)) "the recording"

e2e_wait_for $((at - $(e2e_now) + 10 + 60)) grep -q "Could not create file" "$work/dir/journal.log" ||
    { show; e2e_fail "the refused store was not said"; }
test -e "$ftproot/$mp3" && e2e_fail "$mp3 reached the server before the retry"
grep -q "next try" "$work/dir/journal.log" || { show; e2e_fail "no next try was named"; }
e2e_log "the refused store: said, with its next try"

kill -USR1 "$APP_PID"
e2e_wait_for 15 test -s "$ftproot/$mp3" || { show; e2e_fail "SIGUSR1 did not upload $mp3 at once"; }
e2e_wait_for 20 cmp -s "$ftproot/$mp3" "$work/dir/$mp3" || e2e_fail "the server's copy differs"
grep -qF "SIGUSR1: trying the 1 waiting recording(s) now" "$work/dir/journal.log" ||
    { show; e2e_fail "the journal does not say why it tried now"; }
kill -0 "$APP_PID" 2>/dev/null || e2e_fail "SIGUSR1 ended the service"
e2e_log "SIGUSR1: uploaded at once, and said"
