#!/usr/bin/env bash
# A recording cut by a crash: the program is killed (-9) a few seconds into a
# recording. The audio captured until then must be readable in "_capture.wav",
# and the next start must make it the recording's own WAV (named after the
# programme, as its record says), convert it to its MP3, say so in a box, and
# resume monitoring, which records the rest of the programme. The program
# runs on a shifted clock that starts 5 s before the recording; its second
# run continues the same clock, which later jumps to the programme's end.
# Usage: crash_recovery.sh <tavrel executable> <screenshot.png>
# (under run-test with-keyring with-pulse|with-pipewire with-xvfb)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
exe=$1 shot=$2
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
prog="$work/program"
trap 'e2e_stop_all; rm -rf "$work"' EXIT

e2e_program_dir "$exe" "$prog"
e2e_tone "$work/tone.wav" 120
e2e_feed "$work/tone.wav"
e2e_clock_before_minute 15
e2e_clock_movable "$work/clock"
at=$MINUTE # the recording starts 10 s before this
e2e_settings "$prog" Crash "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 01
e2e_start_program "$prog"
e2e_click_monitor_start
e2e_monitoring_before $((at - 10)) "the recording"
e2e_log "monitoring; the recording starts at $(date -d "@$((at - 10))" +%T)"

capture="$prog/_capture.wav"
e2e_wait_for $((at - $(e2e_now) + 20)) test -f "$capture" || e2e_fail "no _capture.wav appeared"
e2e_log "capturing"
four_seconds=$((80 + 4 * 44100 * 4)) # the header is 80 bytes
e2e_wait_for 15 eval '[ "$(stat -c %s "$capture")" -ge $four_seconds ]' ||
    e2e_fail "_capture.wav did not grow to 4 s of audio"
kill -9 "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
e2e_untrack "$APP_PID"
e2e_log "killed at $(stat -c %s "$capture") bytes"

duration=$(e2e_duration "$capture") || e2e_fail "ffprobe cannot read _capture.wav"
e2e_log "_capture.wav after the crash: $duration s"
awk -v d="$duration" 'BEGIN { exit !(d >= 3) }' || e2e_fail "_capture.wav holds $duration s, want 3 s or more"
cp "$capture" "$work/crashed.wav"

stem="$(date -d "@$at" +%y%m%d-%H%M)-Crash"
grep -q '"stage":"capturing"' "$prog"/_recordings/*.json ||
    e2e_fail "no record of the recording under way: $(cat "$prog"/_recordings/*.json)"
e2e_start_program "$prog"
kept="$prog/$stem.wav"
[ -f "$kept" ] || e2e_fail "the capture did not become $stem.wav: $(ls "$prog")"
# The audio the crash left, to its last whole frame, under a header that now
# counts all of it (the crashed header was up to a second behind).
audio=$(( ($(stat -c %s "$work/crashed.wav") - 80) / 4 * 4 ))
[ "$(stat -c %s "$kept")" -eq $((80 + audio)) ] ||
    e2e_fail "$kept holds $(stat -c %s "$kept") bytes, not the 80 + $audio the crash left"
cmp -s <(tail -c +81 "$kept") <(tail -c +81 "$work/crashed.wav" | head -c "$audio") ||
    e2e_fail "$kept is not the audio the crash left"
awk -v d="$(e2e_duration "$kept")" -v s="$((audio / 4))" 'BEGIN { exit !(d * 44100 >= s - 1) }' ||
    e2e_fail "the header of $kept does not count all its audio"
e2e_check_tone "$kept" "the kept recording"
[ -z "$(ls "$prog"/_unsaved-*.wav 2>/dev/null)" ] || e2e_fail "the capture was set aside unconverted"
e2e_log "kept as $(basename "$kept")"

# The run ended without the user's say: monitoring resumes by itself, and
# the programme, still on, is recorded again into a new capture file.
e2e_wait_for 10 test -f "$capture" || e2e_fail "monitoring did not resume after the crash"
e2e_log "monitoring resumed; recording again"

boxes=$(e2e_boxes)
echo "$boxes" | grep -x Tavrel >/dev/null || e2e_fail "no message box about the kept recording"
e2e_log "box: $boxes"
e2e_shot_screen "$shot"
kill -0 "$APP_PID" || e2e_fail "the program ended"
# The rest of the programme need not be sat out: the program's clock moves
# on 45 s (less than a pause that counts as sleep).
e2e_clock_jump 45

# Once the rest of the programme is recorded, the cut part is converted in
# the background (nothing runs beside a recording); there is no FTP server
# here, so its upload waits. The MP3 appears whole under its own name.
e2e_wait_for $((at + 70 - $(e2e_now) + 60)) test -s "$prog/$stem.mp3" ||
    e2e_fail "$stem.mp3 was not made: $(ls "$prog")"
e2e_check_tone "$prog/$stem.mp3" "the MP3 of the cut recording"
e2e_log "converted to $stem.mp3"
e2e_log "crash recovery passed"
