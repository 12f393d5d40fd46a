#!/usr/bin/env bash
# A CR typed into the upload path of a hand-edited settings file: the
# service names the line at start-up, records the programme, and refuses the
# upload instead of storing the MP3 in another directory (the CR once split
# the line, and the path became the server's top directory). Headless, with
# the real sound server, the converter and an FTP server on port 21 in a
# network namespace of its own, on a shifted clock that starts 4 s before
# the recording.
# Usage: settings_cr.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test

e2e_headless_world "$work"
mkdir -p "$ftproot/radio"
dir="$work/dir"
e2e_program_dir "$exe" "$dir"

e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
at=$MINUTE
e2e_settings "$dir" Broken "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00 \
    "not the password"
sed -i 's|^uploadpath=/$|uploadpath=/\rradio|' "$dir/tavrel.ini"
sed -i 's/$/\r/' "$dir/tavrel.ini" # CR LF, as the program writes it
line=$(grep -an "^uploadpath=" "$dir/tavrel.ini" | cut -d: -f1)
grep -qa $'^uploadpath=/\rradio\r$' "$dir/tavrel.ini" || e2e_fail "the settings file was not made as meant"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-Broken.mp3"
e2e_start_service "$dir" "$dir/journal.log"
e2e_monitoring_before $((at - 10)) "the recording"
grep -qF "error: Line $line of the settings file \"$dir/tavrel.ini\" holds a line break (CR) inside the value of \"uploadpath\"" "$dir/journal.log" ||
    { cat "$dir/journal.log" >&2; e2e_fail "the journal does not name line $line"; }

e2e_wait_for $((at - $(e2e_now) + 10 + 60)) grep -qF "upload: failed $mp3" "$dir/journal.log" ||
    { cat "$dir/journal.log" >&2; e2e_fail "the upload was not refused"; }
grep -q "upload directory contains a line break" "$dir/journal.log" ||
    { cat "$dir/journal.log" >&2; e2e_fail "the refusal does not say why"; }
[ -s "$dir/$mp3" ] || e2e_fail "the recording was not kept as $mp3"
found=$(find "$ftproot" -type f)
[ -z "$found" ] || e2e_fail "the MP3 reached the server elsewhere: $found"
e2e_log "line $line named, the upload refused; journal:"
sed 's/^/    /' "$dir/journal.log" >&2
