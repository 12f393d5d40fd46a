#!/usr/bin/env bash
# A programme's podcast feed, end to end: the service records a programme
# called 'Rock & Roll <Live> "Q"' on three days, uploads each MP3 to an FTP
# server whose directory python's http.server serves, and keeps a feed
# beside them that feedparser reads without complaint and Debian's podcast
# client podget downloads from, byte for byte. The second day's run is killed
# while its new feed waits to be renamed into place: the server still has the
# old feed whole, and the next run publishes the new one. With keepOnServer=2
# the third day leaves two episodes in the feed and two MP3s on the server.
# Headless, with the real sound server and converter, the FTP server on port
# 21 in a network namespace of its own, on a movable clock that starts 4 s
# before each recording.
# Usage: feed.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test

e2e_headless_world "$work" 300
e2e_program_dir "$exe" "$work/dir"

name='Rock & Roll <Live> "Q"'
feed='Rock _ Roll _Live_ _Q_.xml'
web=http://127.0.0.1:8080/
feed_url="${web}Rock%20_%20Roll%20_Live_%20_Q_.xml"
e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
e2e_clock_movable "$work/clock"
at=$MINUTE
e2e_settings "$work/dir" "$name" "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00 \
    "not the password"
printf 'webAddress=%s\nkeepOnServer=2\n' "$web" >>"$work/dir/tavrel.ini"

/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$ftproot" 8080 \
    >"$work/http.log" 2>&1 &
e2e_track $!
for _ in $(seq 50); do curl -fs -o /dev/null "$web" && break; sleep 0.1; done

# start_service <journal>: the service on the program's clock. Sets APP_PID.
start_service() { e2e_start_service "$work/dir" "$1"; }
# published <journal> <times>: the journal says the feed was published that often.
published() { [ "$(grep -c "ftp: Published the feed of" "$1")" -ge "$2" ]; }
# check_feed <episodes>: prints the episodes' MP3 names, newest first.
check_feed() {
    /usr/bin/python3 "$E2E_HERE/feed_check.py" "$feed_url" "$1" "$ftproot" ||
        e2e_fail "the feed as feedparser reads it: $(cat "$ftproot/$feed")"
}
# next_day <n>: the programme's clock jumps to 4 s before the n-th day's recording.
next_day() {
    e2e_clock_jump $((at + $1 * 86400 - 14 - $(e2e_now)))
    sleep 1.5
}
restart_ftp() {
    kill "$FTP_PID"
    wait "$FTP_PID" 2>/dev/null || true
    e2e_untrack "$FTP_PID"
    e2e_ftp_start "$ftproot" "$@"
}

# --- the first day: the feed, read by feedparser and podget -------------------
start_service "$work/journal1.log"
e2e_monitoring_before $((at - 10)) "the recording"
e2e_wait_for $((at - $(e2e_now) + 10 + 60)) published "$work/journal1.log" 1 ||
    { cat "$work/journal1.log" >&2; ls "$ftproot" >&2; e2e_fail "no feed was published"; }
first=$(check_feed 1)
e2e_log "the feed lists $first"
[ ! -e "$ftproot/$feed.new" ] || e2e_fail "the feed's temporary name was left on the server"

mkdir -p "$work/podget/config" "$work/podget/session" "$work/podget/library"
HOME="$work/podget" podget -d "$work/podget/config" --dir_session "$work/podget/session" \
    --create-config podgetrc >/dev/null 2>&1
sed -i "s|^DIR_LIBRARY=.*|DIR_LIBRARY=$work/podget/library|; s|^MIN_SPACE=.*|MIN_SPACE=0|;
        s|^NO_PLAYLIST=.*|NO_PLAYLIST=1|" "$work/podget/config/podgetrc"
echo "$feed_url Radio Rock" >"$work/podget/config/serverlist"
HOME="$work/podget" timeout 60 podget -d "$work/podget/config" \
    --dir_session "$work/podget/session" -s || e2e_fail "podget failed"
got=$(find "$work/podget/library/Radio/Rock" -name '*.mp3' -type f)
[ "$(printf '%s\n' "$got" | grep -c .)" = 1 ] || e2e_fail "podget fetched: $got"
cmp -s "$got" "$ftproot/$first" || e2e_fail "podget's copy differs from the server's"

# --- the second day: killed while the new feed waits for its rename ----------
restart_ftp "$work/ftp2.log" --silent RNTO
next_day 1
e2e_wait_for $((at + 86400 - $(e2e_now) + 10 + 60)) grep -q "^RNTO $feed\$" "$work/ftp2.log" ||
    { cat "$work/journal1.log" >&2; e2e_fail "the second feed was not renamed into place"; }
kill -9 "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
e2e_untrack "$APP_PID"
[ "$(check_feed 1)" = "$first" ] || e2e_fail "the old feed is not whole on the server"
restart_ftp "$work/ftp3.log"
start_service "$work/journal2.log"
e2e_wait_for 30 published "$work/journal2.log" 1 ||
    { cat "$work/journal2.log" >&2; e2e_fail "the next run did not publish the feed"; }
# sed reads to the end: head would close the pipe while the check still prints.
second=$(check_feed 2 | sed -n 1p)
e2e_log "after the restart the feed lists $second too"

# --- the third day: two episodes stay -----------------------------------------
next_day 2
e2e_wait_for $((at + 2 * 86400 - $(e2e_now) + 10 + 60)) published "$work/journal2.log" 2 ||
    { cat "$work/journal2.log" >&2; e2e_fail "the third feed was not published"; }
episodes=$(check_feed 2)
[ "$(printf '%s\n' "$episodes" | tail -n1)" = "$second" ] || e2e_fail "the feed lists: $episodes"
mp3s=$(cd "$ftproot" && ls -- *.mp3)
[ "$(printf '%s\n' "$mp3s" | grep -c .)" = 2 ] || e2e_fail "the server holds: $mp3s"
[ ! -e "$ftproot/$first" ] || e2e_fail "the oldest episode is still on the server"
[ -e "$work/dir/$first" ] || e2e_fail "the local copy went, with no keepDays"
e2e_log "the feed lists two episodes; the server holds $(printf '%s ' $mp3s)"
