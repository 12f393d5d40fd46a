#!/usr/bin/env bash
# A programme whose name holds what a command line or a shell reads as
# something else (double quotes before blanks, "%", "!", "&", "$"): the
# service records it, converts it and delivers it under a file name with "_"
# in their place, while the journal and the MP3's tags keep the programme's
# own text. Headless, with the real sound server, the converter and an FTP
# server on port 21 in a network namespace of its own, on a shifted clock
# that starts 4 s before the recording.
# Usage: odd_name.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test

e2e_headless_world "$work"
e2e_program_dir "$exe" "$work/dir"

name='Talk "A" "B" 100% & $HOME!'
e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
at=$MINUTE
e2e_settings "$work/dir" "$name" "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00 \
    "not the password"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-Talk _A_ _B_ 100_ _ _HOME_.mp3"
e2e_start_service "$work/dir" "$work/dir/journal.log"
e2e_monitoring_before $((at - 10)) "the recording"

e2e_wait_for $((at - $(e2e_now) + 10 + 60)) test -s "$ftproot/$mp3" ||
    { cat "$work/dir/journal.log" >&2; ls "$work/dir" "$ftproot" >&2; e2e_fail "$mp3 did not reach the server"; }
e2e_wait_for 20 cmp -s "$ftproot/$mp3" "$work/dir/$mp3" || e2e_fail "the server's copy differs"
e2e_check_tone "$ftproot/$mp3" "the uploaded MP3"
e2e_wait_for 20 grep -qF "upload: done $mp3" "$work/dir/journal.log" ||
    e2e_fail "the journal does not say the upload is done"
album=$(ffprobe -v error -show_entries format_tags=album -of default=nw=1:nk=1 "$ftproot/$mp3")
[ "$album" = "$name" ] || e2e_fail "the MP3's album tag reads \"$album\", not \"$name\""
grep -q "program folder" "$work/dir/journal.log" && e2e_fail "the journal blames the program folder"
ls "$work/dir" | grep -q '^_convert' && e2e_fail "scratch files were left: $(ls "$work/dir")"
e2e_log "$mp3 delivered; journal:"
sed 's/^/    /' "$work/dir/journal.log" >&2
