#!/usr/bin/env bash
# One whole day's cycle with everything real: the program in an X window, the
# sound server, the converter, an FTP server on port 21 (in a network
# namespace of its own; X, D-Bus and the sound server are reached through
# their path sockets), and the clock (shifted: the program starts 5 s before
# the recording).
# The post starts at a whole minute on the program's clock and lasts
# 0 h 00 min, so with the 10 s margins on either side the recording is 20 s.
# Then the MP3 must be on the server, named for the start instant plus the
# margin, with the tone that was fed into the input, and Play must be heard.
# Usage: daily_cycle.sh <tavrel executable> <screenshot.png>
# (under run-test with-keyring with-pulse|with-pipewire with-xvfb)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1 shot=$2
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
prog="$work/program" ftproot="$work/ftp"
trap 'e2e_stop_all; rm -rf "$work"' EXIT

e2e_ftp_start "$ftproot" "$work/ftp.log"
e2e_program_dir "$exe" "$prog"
e2e_tone "$work/tone.wav" 200
e2e_feed "$work/tone.wav"

e2e_clock_before_minute 15 # the post in 15 s; its recording (10 s earlier) in 5 s
at=$MINUTE
name=Morning
e2e_settings "$prog" "$name" "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00
# Named for the start instant (the post minus the margin) plus the margin.
mp3="$(date -d "@$at" +%y%m%d-%H%M)-$name.mp3"

e2e_start_program "$prog"
e2e_click_monitor_start
e2e_monitoring_before $((at - 10)) "the recording"
e2e_log "monitoring; the post starts at $(date -d "@$at" +%T), expecting $mp3"

# A look at the window while it records: the state line and the input meter.
e2e_wait_for $((at - $(e2e_now) + 10)) test -f "$prog/_capture.wav" || e2e_fail "no recording began"
sleep 3
e2e_shot_window "${shot%.png}-recording.png"

# The recording ends 10 s after the post; conversion and upload follow.
wait_limit=$((at - $(e2e_now) + 10 + 60))
e2e_wait_for "$wait_limit" test -s "$ftproot/$mp3" ||
    { ls -la "$prog" "$ftproot" >&2; cat "$work/ftp.log" >&2; e2e_fail "$mp3 did not reach the server"; }
# The upload is complete when the server's copy matches the local MP3.
e2e_wait_for 20 cmp -s "$ftproot/$mp3" "$prog/$mp3" || e2e_fail "the server's copy differs from the MP3"
e2e_log "on the server: $mp3 ($(stat -c %s "$ftproot/$mp3") bytes)"
sleep 1
e2e_shot_window "$shot"

duration=$(e2e_duration "$ftproot/$mp3")
e2e_log "duration $duration s"
awk -v d="$duration" 'BEGIN { exit !(d >= 19 && d <= 23) }' || e2e_fail "duration $duration s, want 19-23"
e2e_check_tone "$ftproot/$mp3" "the uploaded MP3"
[ ! -e "$prog/_record.wav" ] || e2e_fail "_record.wav is still in the program directory"
[ -f "$prog/$mp3" ] || e2e_fail "the MP3 is not kept in the program directory"
ls "$ftproot" | grep -qv "^$mp3\$" && e2e_fail "the server holds other files: $(ls "$ftproot")"

# Back to idle, then play the MP3 and listen to the output.
kill "$FEED_PID"; wait "$FEED_PID" 2>/dev/null || true; e2e_untrack "$FEED_PID"
e2e_click_monitor_stop
e2e_click_play
sleep 1 # the player takes a moment to start
e2e_listen "$work/heard.wav" 3
e2e_check_tone "$work/heard.wav" "the sound output during Play"
e2e_click_play_stop
kill -0 "$APP_PID" || e2e_fail "the program ended"
e2e_log "daily cycle passed"
