#!/usr/bin/env bash
# The program as a service: `tavrel --headless` with no X server and no
# display at all, the real sound server, the converter and an FTP server on
# port 21, in a network namespace of its own. One copy records a 20 s post
# and must deliver its MP3, with the password from a systemd credential (the
# settings file's clear password is wrong, and must not be used). Beside it,
# a second copy in a folder of its own records a longer post and is ended by
# SIGTERM mid-recording: its audio must be saved as the recording's own WAV,
# for the next run to convert and upload. Both run on a shifted clock that
# starts 4 s before their recordings.
# Usage: headless.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test

e2e_ftp_start "$ftproot" "$work/ftp.log"
e2e_credentials "$work"

e2e_program_dir "$exe" "$work/daily"
e2e_program_dir "$exe" "$work/cut"
e2e_tone "$work/tone.wav" 200
e2e_feed "$work/tone.wav"

e2e_clock_before_minute 14 # the post in 14 s; the recordings (10 s earlier) in 4 s
at=$MINUTE
day=$(date -d "@$at" +%Y%m%d) minute=$(date -d "@$at" +%H%M)
e2e_settings "$work/daily" Service "$day" "$minute" 0 00 "not the password"
e2e_settings "$work/cut" Cut "$day" "$minute" 0 05 "not the password"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-Service.mp3"
e2e_launch_service "$work/cut" "$work/cut/journal.log"
cut_pid=$APP_PID
e2e_start_service "$work/daily" "$work/daily/journal.log"
e2e_monitoring_before $((at - 10)) "the recordings"
e2e_log "two services monitoring; the post starts at $(date -d "@$at" +%T)"

# The second copy: SIGTERM a few seconds into its recording.
e2e_wait_for $((at - $(e2e_now) + 20)) test -f "$work/cut/_capture.wav" ||
    e2e_fail "the second service did not start recording"
sleep 5
kill -TERM "$cut_pid"
e2e_wait_exit "$cut_pid" 10
status=$EXIT_STATUS
e2e_untrack "$cut_pid"
[ "$status" = 0 ] || e2e_fail "SIGTERM did not end the service cleanly (status ${status:-none})"
kept="$work/cut/$(date -d "@$at" +%y%m%d-%H%M)-Cut.wav"
[ -f "$kept" ] || e2e_fail "the recording cut by SIGTERM was not kept: $(ls "$work/cut")"
grep -q '"stage":"captured"' "$work/cut"/_recordings/*.json ||
    e2e_fail "the record does not say the WAV waits: $(cat "$work/cut"/_recordings/*.json)"
duration=$(e2e_duration "$kept")
awk -v d="$duration" 'BEGIN { exit !(d >= 3) }' || e2e_fail "the kept recording holds $duration s"
e2e_check_tone "$kept" "the recording kept at SIGTERM"
grep -q "stop: ending the run" "$work/cut/journal.log" || e2e_fail "no line about the end of the run"
e2e_log "SIGTERM kept $duration s as $(basename "$kept")"

# The first copy: the whole day's cycle.
e2e_wait_for $((at - $(e2e_now) + 10 + 60)) test -s "$ftproot/$mp3" ||
    { cat "$work/daily/journal.log" >&2; e2e_fail "$mp3 did not reach the server"; }
e2e_wait_for 20 cmp -s "$ftproot/$mp3" "$work/daily/$mp3" || e2e_fail "the server's copy differs"
e2e_check_tone "$ftproot/$mp3" "the uploaded MP3"
e2e_wait_for 20 grep -q "upload: done $mp3" "$work/daily/journal.log" ||
    e2e_fail "the journal does not say the upload is done"
for line in "state: Active  : Recording" "record: done $mp3" "state: Active  : Encoding"; do
    grep -qF "$line" "$work/daily/journal.log" || e2e_fail "the journal lacks \"$line\""
done
grep -q "not the password" "$work/ftp.log" && e2e_fail "the settings file's password was used"
e2e_log "headless cycle passed; journal:"
sed 's/^/    /' "$work/daily/journal.log" >&2
