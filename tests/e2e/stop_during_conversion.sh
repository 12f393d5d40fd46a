#!/usr/bin/env bash
# Two programmes start together in the window: "First" records 20 s and
# "Second" 80 s. The converter is slow (it reads its input no faster than
# it would play).
# "Monitor Stop" is pressed while First is being converted and Second still
# records. First's conversion and upload go on in the background and its MP3,
# on the computer and on the server, holds First's 20 s and nothing of
# Second's; Second's capture is kept as audio on the computer and not
# uploaded; no work file is left behind.
# Usage: stop_during_conversion.sh <tavrel executable> <screenshot.png>
# (under run-test with-keyring with-pulse with-xvfb)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1 shot=$2
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
prog="$work/program" ftproot="$work/ftp"
trap 'e2e_stop_all; rm -rf "$work"' EXIT

e2e_ftp_start "$ftproot" "$work/ftp.log"
e2e_program_dir "$exe" "$prog"
printf '#!/bin/sh\nexec /usr/bin/ffmpeg -readrate 1 "$@"\n' >"$work/slow-ffmpeg"
chmod +x "$work/slow-ffmpeg"
ln -sf "$work/slow-ffmpeg" "$prog/ffmpeg.exe"
e2e_tone "$work/tone.wav" 200
e2e_feed "$work/tone.wav"

e2e_clock_before_minute 15 # the post in 15 s; both recordings (10 s earlier) in 5 s
at=$MINUTE
day=$(date -d "@$at" +%Y%m%d) minute=$(date -d "@$at" +%H%M)
e2e_settings "$prog" First "$day" "$minute" 0 00
cat >>"$prog/tavrel.ini" <<INI

[program2]
active=1
name=Second
server=127.0.0.1
username=$FTP_USER
password=$FTP_PASSWORD
uploadpath=/
startTime=$minute
lengthHour=0
lengthMin=01
startDate=$day
INI
first="$(date -d "@$at" +%y%m%d-%H%M)-First.mp3"

e2e_start_program "$prog"
e2e_click_monitor_start
e2e_monitoring_before $((at - 10)) "the recordings"
e2e_log "monitoring; both programmes start at $(date -d "@$((at - 10))" +%T)"

converting() { compgen -G "$prog/_converting-*.mp3" >/dev/null; }
e2e_wait_for $((at - $(e2e_now) + 10 + 20)) converting ||
    { ls -la "$prog" "$ftproot"; cat "$prog"/_recordings/*.json "$prog/stdout.log" "$work/ftp.log" || true;
      e2e_fail "First's conversion did not begin; other windows: $(e2e_boxes | tr '\n' ' ')"; }
sleep 2 # well into the conversion, Second still recording
e2e_log "First converting, Second recording: Monitor Stop"
e2e_click_monitor_stop
e2e_shot_window "$shot"

e2e_wait_for 90 cmp -s "$ftproot/$first" "$prog/$first" ||
    { ls -la "$prog" "$ftproot"; cat "$work/ftp.log"; e2e_fail "$first did not reach the server whole"; }
for copy in "$prog/$first" "$ftproot/$first"; do
    d=$(e2e_duration "$copy")
    awk -v d="$d" 'BEGIN { exit !(d >= 19 && d <= 23) }' || e2e_fail "$copy lasts $d s, not First's 20 s"
done
e2e_check_tone "$ftproot/$first" "First's MP3"
[ "$(ls "$ftproot")" = "$first" ] || e2e_fail "the server holds more than First's MP3: $(ls "$ftproot")"
kept=$(compgen -G "$prog/_unsaved-*.wav" | head -n1 || true)
[ -n "$kept" ] || { ls -la "$prog"; e2e_fail "Second's stopped capture was not kept"; }
d=$(e2e_duration "$kept")
awk -v d="$d" 'BEGIN { exit !(d >= 10 && d <= 80) }' || e2e_fail "Second's kept audio lasts $d s"
e2e_wait_for 10 eval '! compgen -G "$prog/_convert*" >/dev/null' ||
    e2e_fail "work files left: $(ls "$prog" | grep _convert)"
kill -0 "$APP_PID" || e2e_fail "the program ended"
e2e_log "First: $(e2e_duration "$ftproot/$first") s on the server; Second kept as $(basename "$kept") ($d s)"
