#!/usr/bin/env bash
# Whole-cycle figures of the real program (run by hand; prints, never fails on time):
#  1. the delay from the schedule's start instant to the first captured sample;
#  2. for a 10-minute High recording (44.1 kHz stereo), the time from the end
#     of the recording to the MP3 confirmed on the server (port 21), with
#     FFmpeg plus curl on the same file in the same run as the reference.
# One real cycle: the post starts at the next whole minute at least 40 s away
# and the program records 20 s; when the save has made "_record.wav", the
# watcher swaps in a prepared 10-minute file before the conversion tick.
# Usage: bench/cycle/run.sh <tavrel executable>   (about 3 minutes)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
helpers="$here/../../tests/helpers"
if [ -z "${TAVREL_BENCH_INSIDE:-}" ]; then
    export TAVREL_BENCH_INSIDE=1
    exec "$helpers/run-test" "$helpers/with-keyring" "$helpers/with-pulse" "$helpers/with-xvfb" \
        "$0" "$@"
fi
exe=$(readlink -f "$1")
. "$here/../../tests/e2e/lib.sh"
work=$(mktemp -d /tmp/tavrel-bench.XXXXXX)
prog="$work/program" ftproot="$work/ftp"
trap 'e2e_stop_all; rm -rf "$work"' EXIT

e2e_ftp_start "$ftproot" "$work/ftp.log"
e2e_program_dir "$exe" "$prog"
e2e_log "making the 10-minute recording"
sox -q -n -r 44100 -c 2 -b 16 "$prog/_bench_long.wav" synth 600 pinknoise vol 0.3
cp "$prog/_bench_long.wav" "$work/reference.wav"

at=$(e2e_next_minute 40)
start_instant=$((at - 10)) # the post less the start margin
name=Bench
e2e_settings "$prog" "$name" "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00
mp3="$(date -d "@$at" +%y%m%d-%H%M)-$name.mp3"
e2e_tone "$work/tone.wav" 200
e2e_feed "$work/tone.wav"
e2e_start_program "$prog"
e2e_click_monitor_start
e2e_log "monitoring; the recording starts at $(date -d "@$start_instant" +%T)"

/usr/bin/python3 "$here/watch.py" "$prog" "$start_instant" "$prog/_bench_long.wav" \
    "$ftproot" "$work/ftp.log" "$mp3" $((at - $(date +%s) + 240)) >"$work/figures" &
watcher=$!
e2e_track "$watcher"
status=0
wait "$watcher" || status=$?
e2e_untrack "$watcher"
cat "$work/figures"
[ $status -eq 0 ] || { ls -la "$prog" "$ftproot"; e2e_fail "the cycle did not complete"; }
echo "uploaded MP3: $(e2e_duration "$ftproot/$mp3") s, $(stat -c %s "$ftproot/$mp3") bytes"

# The reference: the same file, FFmpeg and curl (active mode, PORT) by hand.
t0=$(date +%s.%N)
ffmpeg -v error -nostdin -y -i "$work/reference.wav" "$work/reference.mp3"
t1=$(date +%s.%N)
curl -s --ftp-port - --disable-eprt -T "$work/reference.mp3" \
    "ftp://$FTP_USER:$(printf %s "$FTP_PASSWORD" | sed 's/ /%20/g')@127.0.0.1:21/reference.mp3"
t2=$(date +%s.%N)
cmp -s "$work/reference.mp3" "$ftproot/reference.mp3" || e2e_fail "the reference upload differs"
awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
    printf "reference ffmpeg %.3f s, curl upload %.3f s, together %.3f s\n", b - a, c - b, c - a }'
