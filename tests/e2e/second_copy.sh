#!/usr/bin/env bash
# A second copy started in the same program directory says that Tavrel is
# already running there, touches nothing (not even a capture file that looks
# left over) and ends; the first copy runs on. A copy killed with -9 leaves a
# lock that the next start takes over.
# Usage: second_copy.sh <tavrel executable> <screenshot.png>
# (under run-test with-keyring with-pulse with-xvfb)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
exe=$1 shot=$2
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
prog="$work/program"
trap 'e2e_stop_all; rm -rf "$work"' EXIT

e2e_program_dir "$exe" "$prog"
e2e_settings "$prog" Second 20070101 1200 0 10
e2e_start_program "$prog"
first=$APP_PID
# What a running recording looks like from outside.
head -c 100000 /dev/urandom >"$prog/_capture.wav"
cp "$prog/_capture.wav" "$work/capture.before"

(cd "$prog" && exec ./tavrel) >"$work/second.log" 2>&1 &
second=$!
e2e_track "$second"
box=""
for _ in $(seq 100); do
    box=$(xdotool search --onlyvisible --name "^Tavrel$" 2>/dev/null | head -n1 || true)
    [ -n "$box" ] && break
    kill -0 "$second" 2>/dev/null || break
    sleep 0.1
done
[ -n "$box" ] || e2e_fail "the second copy showed no box"
grep -q "already running from this folder" "$work/second.log" ||
    e2e_fail "the second copy did not say why: $(cat "$work/second.log")"
e2e_shot_screen "$shot"
cmp -s "$prog/_capture.wav" "$work/capture.before" || e2e_fail "the second copy touched _capture.wav"
[ -z "$(ls "$prog"/_unsaved-*.wav 2>/dev/null)" ] || e2e_fail "the second copy kept a capture as unsaved"

# OK ends it.
xdotool mousemove --window "$box" 20 20
xdotool key Return
e2e_wait_exit "$second" 5
status=$EXIT_STATUS
e2e_untrack "$second"
[ -n "$status" ] || e2e_fail "the second copy did not end after OK"
[ "$status" -eq 3 ] || e2e_fail "the second copy ended with status $status, not 3 (already running)"
kill -0 "$first" 2>/dev/null || e2e_fail "the first copy ended"
e2e_log "second copy refused; first copy runs on"

# A copy that dies leaves its lock behind; the next start takes it over.
kill -9 "$first"
wait "$first" 2>/dev/null || true
e2e_untrack "$first"
rm -f "$prog/_capture.wav"
e2e_start_program "$prog"
e2e_log "a stale lock is taken over"
