#!/usr/bin/env bash
# Tavrel stopped (SIGSTOP: a debugger, a frozen session, a paused container)
# across a programme's start, with the computer awake all along: once it
# runs again it records the rest of the programme, says that Tavrel was
# stopped (not that the computer slept), and names the part after the
# programme's start, not after its own late one. Headless, with the real
# sound server, the converter and an FTP server on port 21 in a network
# namespace of its own, on a shifted clock that starts 4 s before the
# recording's window. The stop is a real one, just over the minute that a
# pause of the ticks must last to count: the wall clock and the monotonic
# clock both move on, and the computer's time asleep does not. (Jumping the
# program's wall clock alone would be a clock set forward, which it names as
# such.)
# Usage: stopped_process.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test

e2e_headless_world "$work" 240
dir="$work/dir"
e2e_program_dir "$exe" "$dir"

e2e_clock_before_minute 16 # the post in 16 s; its window (10 s earlier) in 6 s
at=$MINUTE
e2e_settings "$dir" Stopped "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 01 \
    "not the password"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-Stopped.mp3"
e2e_start_service "$dir" "$work/journal.log"
e2e_monitoring_before $((at - 12)) "the stop"

# Stopped 2 s before the window opens, for 62 s: it runs again with about
# 20 s of the 80 s window still to come.
e2e_sleep_until $((at - 12))
kill -STOP "$APP_PID"
e2e_log "stopped"
sleep 62
kill -CONT "$APP_PID"
e2e_log "running again at $(date -d "@$(e2e_now)" +%T) on its clock"

e2e_wait_for $((at + 70 - $(e2e_now) + 60)) grep -qF "upload: done $mp3" "$work/journal.log" ||
    { cat "$work/journal.log" >&2; ls "$dir" >&2; e2e_fail "$mp3 did not reach the server"; }
e2e_check_tone "$ftproot/$mp3" "the uploaded MP3"
grep -q "Tavrel was stopped from" "$work/journal.log" ||
    { cat "$work/journal.log" >&2; e2e_fail "the journal does not say that Tavrel was stopped"; }
grep -q "asleep" "$work/journal.log" &&
    { cat "$work/journal.log" >&2; e2e_fail "the journal calls the stop sleep"; }
e2e_log "the stop was named as such; journal:"
sed 's/^/    /' "$work/journal.log" >&2
