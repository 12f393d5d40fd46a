#!/usr/bin/env bash
# A programme's upload path changed between two days, with keepOnServer=1:
# the records say the first day's MP3 went to /a, so the publication of the
# second day in /b deletes nothing, although /b holds someone else's file of
# the very name of the first day's MP3. Both that file and the copy in /a stay
# as they were, the server's command log has no DELE, and the feed in /b
# lists the second day alone. Headless, with the real sound server and
# converter, the FTP server on port 21 in a network namespace of its own, on
# a movable clock that starts 4 s before each day's 20 s recording.
# Usage: moved_upload_path.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test

e2e_headless_world "$work" 150
mkdir -p "$ftproot/a" "$ftproot/b"
e2e_program_dir "$exe" "$work/dir"
e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
e2e_clock_movable "$work/clock"
at=$MINUTE
e2e_settings "$work/dir" Moved "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00
sed -i 's|^uploadpath=/$|uploadpath=/a|' "$work/dir/tavrel.ini"
printf 'webAddress=http://127.0.0.1/radio/\nkeepOnServer=1\n' >>"$work/dir/tavrel.ini"
mp3() { echo "$(date -d "@$1" +%y%m%d-%H%M)-Moved.mp3"; }

# day <n> <journal>: a run from 4 s before the n-th day's recording (counted
# from 0) until its feed is published; then SIGTERM.
day() {
    e2e_clock_jump $((at + $1 * 86400 - 14 - $(e2e_now)))
    e2e_start_service "$work/dir" "$2"
    e2e_monitoring_before $((at + $1 * 86400 - 10)) "the recording"
    e2e_wait_for $((at + $1 * 86400 - $(e2e_now) + 10 + 60)) grep -q "ftp: Published the feed of" "$2" ||
        { cat "$2" >&2; e2e_fail "day $1: no feed was published"; }
    e2e_stop_service "day $1"
}

day 0 "$work/journal1.log"
first=$(mp3 "$at")
cmp -s "$ftproot/a/$first" "$work/dir/$first" || e2e_fail "$first is not whole in /a"
e2e_log "the first day's $first is in /a"

sed -i 's|^uploadpath=/a$|uploadpath=/b|' "$work/dir/tavrel.ini"
grep -qx "uploadpath=/b" "$work/dir/tavrel.ini" || e2e_fail "the upload path was not changed"
# Someone else's file that happens to bear the first day's name.
printf 'not a recording of ours\n' >"$ftproot/b/$first"
cp "$ftproot/b/$first" "$work/theirs"

day 1 "$work/journal2.log"
second=$(mp3 $((at + 86400)))
cmp -s "$ftproot/b/$second" "$work/dir/$second" || e2e_fail "$second is not whole in /b"
cmp -s "$ftproot/b/$first" "$work/theirs" || e2e_fail "the other file named $first in /b changed or went"
cmp -s "$ftproot/a/$first" "$work/dir/$first" || e2e_fail "the copy of $first in /a changed or went"
! grep -q "^DELE" "$work/ftp.log" || e2e_fail "the server was asked: $(grep "^DELE" "$work/ftp.log")"
[ "$(cd "$ftproot/b" && ls -A | sort)" = "$(printf '%s\n' "$first" "$second" Moved.xml | sort)" ] ||
    e2e_fail "/b holds: $(ls -A "$ftproot/b")"
listed=$(/usr/bin/python3 "$E2E_HERE/feed_check.py" "$ftproot/b/Moved.xml" 1 "$ftproot/b") ||
    e2e_fail "the feed in /b as feedparser reads it: $(cat "$ftproot/b/Moved.xml")"
[ "$listed" = "$second" ] || e2e_fail "the feed in /b lists $listed"
# The user hears where the old copy stays.
grep -q "were uploaded to 127.0.0.1, /a, not to where its uploads go now" "$work/journal2.log" ||
    e2e_fail "the log does not name the copy left in /a: $(cat "$work/journal2.log")"
e2e_log "the second day's $second is in /b; nothing was deleted"
