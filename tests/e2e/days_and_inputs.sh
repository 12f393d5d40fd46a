#!/usr/bin/env bash
# A programme's days and its own sound input, in the service, on one clock:
#   days    one programme set for every day but today (at the minute M) and
#           one for today only (a minute later): only the second is recorded,
#           and nothing is reported missed;
#   inputs  two programmes at the same time, one on the default input (a
#           1000 Hz tone) and one on a second input (440 Hz, a null sink's
#           monitor remapped as a source): each MP3 holds its own tone;
#   late    a programme on an input that is not there when it starts: the
#           message names the input and the inputs that are; the capture
#           starts when it appears, and the recording is said to have a gap.
# The clock jumps over the idle half minute between the two minutes.
# Usage: days_and_inputs.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test

e2e_headless_world "$work" 150
printf '%s\n' "$FTP_PASSWORD" >"$work/credentials/tavrel-password2"
# The second input, with a tone of its own.
pactl load-module module-null-sink sink_name=feed2 rate=44100 channels=2 >/dev/null
pactl load-module module-remap-source source_name=tuner2 master=feed2.monitor \
    source_properties=device.description=Tuner-Two >/dev/null
sox -q -n -r 44100 -c 2 -b 16 "$work/tone440.wav" synth 150 sine 440 vol 0.5
paplay -d feed2 "$work/tone440.wav" &
e2e_track "$!"

e2e_clock_before_minute 14 # M in 14 s; its recording (10 s earlier) in 4 s
e2e_clock_movable "$work/clock"
at=$MINUTE next=$((MINUTE + 60))
day=$(date -d "@$at" +%Y%m%d)
today=$(date -d "@$at" +%u)
others=$(echo 1234567 | tr -d "$today")
hhmm() { date -d "@$1" +%H%M; }
mp3() { echo "$(date -d "@$1" +%y%m%d-%H%M)-$2.mp3"; }
row2() { # <dir> <name> <hhmm> [key=value...]
    local dir=$1 name=$2 time=$3
    shift 3
    {
        printf '\n[program2]\nactive=1\nname=%s\nserver=127.0.0.1\nusername=%s\nuploadpath=/\n' \
            "$name" "$FTP_USER"
        printf 'startTime=%s\nlengthHour=0\nlengthMin=00\nstartDate=%s\n' "$time" "$day"
        printf '%s\n' "$@"
    } >>"$work/$dir/tavrel.ini"
}
for dir in days inputs late; do e2e_program_dir "$exe" "$work/$dir"; done
e2e_settings "$work/days" NotToday "$day" "$(hhmm "$at")" 0 00
echo "weekdays=$others" >>"$work/days/tavrel.ini"
row2 days Today "$(hhmm "$next")" "weekdays=$today"
e2e_settings "$work/inputs" Default "$day" "$(hhmm "$next")" 0 00
row2 inputs Second "$(hhmm "$next")" "input=tuner2"
e2e_settings "$work/late" Late "$day" "$(hhmm "$next")" 0 00
echo "input=tuner3" >>"$work/late/tavrel.ini"

for dir in days inputs late; do
    e2e_launch_service "$work/$dir" "$work/$dir/journal.log"
done
for dir in days inputs late; do
    e2e_wait_for 10 grep -q "state: Active  : Waiting" "$work/$dir/journal.log" ||
        e2e_fail "$dir did not start monitoring: $(cat "$work/$dir/journal.log")"
done
e2e_monitoring_before $((at - 10)) "the first minute"

# The minute M passes: not today's programme, nothing happens.
e2e_sleep_until $((at + 12))
[ -z "$(ls "$work/days"/_capture*.wav 2>/dev/null)" ] ||
    e2e_fail "the programme set for every day but today was recorded"
e2e_clock_jump $((next - 15 - $(e2e_now)))
sleep 1.5
e2e_log "the clock jumped to $(date -d "@$(e2e_now)" +%T); the second minute at $(date -d "@$next" +%T)"

# The third input comes 8 s into its programme's window.
e2e_sleep_until $((next - 2))
pactl load-module module-remap-source source_name=tuner3 master=feed2.monitor \
    source_properties=device.description=Tuner-Three >/dev/null

for file in "$(mp3 "$next" Today)" "$(mp3 "$next" Default)" "$(mp3 "$next" Second)" \
    "$(mp3 "$next" Late)"; do
    e2e_wait_for $((next - $(e2e_now) + 10 + 60)) test -s "$ftproot/$file" ||
        { tail -n 20 "$work"/*/journal.log >&2; e2e_fail "$file did not reach the server"; }
done
ls "$ftproot" | grep -q NotToday && e2e_fail "the programme set for other days was uploaded"
grep -q "not recorded" "$work/days/journal.log" &&
    e2e_fail "a programme was reported missed: $(grep "not recorded" "$work/days/journal.log")"
e2e_check_tone "$ftproot/$(mp3 "$next" Today)" "today's programme"

e2e_check_tone "$ftproot/$(mp3 "$next" Default)" "the programme on the default input"
/usr/bin/python3 "$E2E_HERE/tone_check.py" "$ftproot/$(mp3 "$next" Second)" 440 ||
    e2e_fail "the programme on the second input does not hold its 440 Hz tone"

grep -q 'The sound input "tuner3" is not there.*"vmic"' "$work/late/journal.log" ||
    e2e_fail "the missing input was not named with those there: $(grep error "$work/late/journal.log")"
grep -q "record: gaps $(mp3 "$next" Late)" "$work/late/journal.log" ||
    e2e_fail "the late input's recording is not said to have a gap: $(grep record: "$work/late/journal.log")"
# What came after the input appeared is that input's tone, not the default's.
/usr/bin/python3 "$E2E_HERE/tone_check.py" "$ftproot/$(mp3 "$next" Late)" 440 --skip 1 ||
    e2e_fail "the late input's recording is not its own 440 Hz tone"
e2e_log "days and inputs passed"
