#!/usr/bin/env bash
# The program directory turns read-only while monitoring (a disk remounted
# read-only after an error, say): the recording file cannot be made. The
# program must say so in a box, make no file that pretends to be a recording,
# and keep running so that a later day can record.
# Usage: dir_readonly.sh <tavrel executable> <screenshot.png>
# (under run-test with-keyring with-pulse|with-pipewire with-xvfb; needs CAP_SYS_ADMIN)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_mounts "$0" "$@"
exe=$1 shot=$2
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
prog="$work/program"
mkdir -p "$prog"
trap 'e2e_stop_all; umount "$prog" 2>/dev/null || true; umount "$prog" 2>/dev/null || true; rm -rf "$work"' EXIT

mount -t tmpfs -o size=64m tavrel-ro "$prog" || e2e_fail "cannot mount a tmpfs here"
e2e_program_dir "$exe" "$prog"
e2e_tone "$work/tone.wav" 120
e2e_feed "$work/tone.wav"
e2e_clock_before_minute 15 # the program's clock: 5 s before the recording
at=$MINUTE
e2e_settings "$prog" ReadOnly "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00
e2e_start_program "$prog"
e2e_click_monitor_start
# A read-only bind mount over the directory: the running program keeps its
# files, but nothing new can be written there.
mount --bind "$prog" "$prog" && mount -o remount,bind,ro "$prog" ||
    e2e_fail "cannot make the program directory read-only"
touch "$prog/probe" 2>/dev/null && e2e_fail "the directory is still writable"
e2e_monitoring_before $((at - 10)) "the recording" # read-only before it
e2e_log "monitoring on a read-only directory; the recording starts at $(date -d "@$((at - 10))" +%T)"

e2e_wait_for $((at - $(e2e_now) + 20)) eval 'e2e_boxes | grep -x Tavrel >/dev/null' ||
    e2e_fail "no box about the recording file"
e2e_log "box: $(e2e_boxes | tr '\n' ' ')"
e2e_shot_screen "$shot"

# Past the end of the window: still running, and no WAV pretends to hold today.
# The next-action line turns from the recording's end to tomorrow's start
# once the recording has stopped; only then is the absence of a WAV news.
e2e_shot_next_action "$work/recording-line.png"
e2e_sleep_until $((at + 10))
e2e_wait_for 60 eval 'e2e_shot_next_action "$work/line.png"; e2e_differs "$work/recording-line.png" "$work/line.png"' ||
    e2e_fail "the recording did not end"
e2e_log "the cycle waits for tomorrow"
kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the program ended"
ls -la "$prog"
if compgen -G "$prog/*.wav" >/dev/null; then e2e_fail "a WAV file appeared on a read-only disk"; fi
e2e_log "directory read-only passed"
