#!/usr/bin/env bash
# The program directory fills up during a recording: it lives on a small
# tmpfs (mounted in a private mount namespace, gone with this script) with
# room for about 4 s of High-quality audio. The program must say at start-up
# that the day's recording will not fit, say so again in a box when the disk
# fills, keep the audio it captured before the disk filled, survive the conversion
# that cannot be written, and keep running. When room is made, the record the
# full disk refused reaches the disk, saying that the recording is not whole.
# Usage: dir_full.sh <tavrel executable> <screenshot.png>
# (under run-test with-keyring with-pulse|with-pipewire with-xvfb; needs CAP_SYS_ADMIN)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_mounts "$0" "$@"
exe=$1 shot=$2
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
prog="$work/program"
mkdir -p "$prog"
trap 'e2e_stop_all; umount "$prog" 2>/dev/null || true; rm -rf "$work"' EXIT

# Room for the program, its settings, about 4 s of audio (176400 B/s) and a
# file of the user's that is removed later to make room.
exe_kib=$(( ($(stat -c %s "$exe") + 1023) / 1024 ))
mount -t tmpfs -o size=$((exe_kib + 64 + 700 + 200))k tavrel-full "$prog" ||
    e2e_fail "cannot mount a tmpfs here"
head -c 200k /dev/zero >"$prog/room.bin"
e2e_program_dir "$exe" "$prog"
e2e_tone "$work/tone.wav" 120
e2e_feed "$work/tone.wav"
e2e_clock_before_minute 17 # the program's clock: 7 s before the recording
at=$MINUTE
e2e_settings "$prog" Full "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00
e2e_start_program "$prog"
# Said a day ahead, at start-up: the disk has no room for the recording. OK
# closes the box.
e2e_wait_for 5 eval 'e2e_boxes | grep -x Tavrel >/dev/null' || e2e_fail "no box about the disk at start-up"
box=$(xdotool search --onlyvisible --name '^Tavrel$' | head -n1)
xdotool mousemove --window "$box" 20 20
xdotool key Return
e2e_wait_for 5 eval '! e2e_boxes | grep -x Tavrel >/dev/null' || e2e_fail "the box at start-up did not close"
e2e_click_monitor_start
e2e_monitoring_before $((at - 10)) "the recording"
e2e_log "monitoring; the recording starts at $(date -d "@$((at - 10))" +%T), $(df -k --output=avail "$prog" | tail -1) KiB free"

e2e_wait_for $((at - $(e2e_now) + 20)) test -f "$prog/_capture.wav" || e2e_fail "no recording started"
e2e_log "recording"
# The disk fills about 4 s in; the box must follow while the recording runs.
e2e_wait_for 12 eval 'e2e_boxes | grep -x Tavrel >/dev/null' || e2e_fail "no box about the full disk"
e2e_log "box while recording: $(e2e_boxes | tr '\n' ' ') ($(df -k --output=avail "$prog" | tail -1) KiB free)"
e2e_shot_screen "$shot"

# Past the end of the window (post + 10 s), then the conversion that cannot
# be written: the recording is kept under the programme's name, and the
# program must still be there.
kept_wav() {
    kept=""
    local f d
    for f in "$prog"/[0-9]*-Full*.wav; do
        [ -f "$f" ] || continue
        d=$(e2e_duration "$f" 2>/dev/null || echo 0)
        awk -v d="$d" 'BEGIN { exit !(d >= 2) }' && kept=$f
    done
    [ -n "$kept" ]
}
e2e_sleep_until $((at + 10))
e2e_wait_for 60 kept_wav || { ls -la "$prog"; e2e_fail "the audio captured before the disk filled is gone"; }
kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the program ended"
ls -la "$prog"
e2e_log "kept: $(basename "$kept") ($(e2e_duration "$kept") s)"
e2e_check_tone "$kept" "the kept recording"
# Room again: the records reach the disk, each whole, and the day's says the
# disk cut it short (not "done").
rm -f "$prog/room.bin"
records_whole() {
    python3 - "$prog/_recordings" <<'PY'
import json, pathlib, sys
records = [json.loads(p.read_text()) for p in pathlib.Path(sys.argv[1]).glob("*.json")]
day = [r for r in records if r.get("name") == "Full"]
sys.exit(0 if day and day[0].get("record") == "gaps" and
         "took no more audio" in day[0].get("note", "") else 1)
PY
}
e2e_wait_for 30 records_whole ||
    { ls -la "$prog/_recordings"; cat "$prog"/_recordings/*.json; e2e_fail "the record does not say the disk cut the recording short"; }
e2e_log "record: $(cat "$prog"/_recordings/*.json | tr -d '\n' | cut -c1-400)"
shot2="${shot%.png}-after.png"
e2e_shot_screen "$shot2"
e2e_log "boxes now: $(e2e_boxes | tr '\n' ' ')"
e2e_log "directory full passed"
