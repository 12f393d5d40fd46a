#!/usr/bin/env bash
# A clock that comes round to the same minute again (set back by hand, a zone
# moved west) never has a recording take the name or the id of one made
# before. Three runs of the service in one folder each start on a clock set
# to the same moment (libfaketime's absolute start), 3 s before a 20 s
# programme, record it, upload it and publish the feed (keepOnServer=2). The
# second run's MP3 has a name of its own beside the first, which stays on the
# server byte for byte, and the feed lists both under two guids. The third
# run's MP3 has a third name, and the feed step keeps it: only the oldest
# copy, which its record says was stored there, is deleted. Headless, with the real
# sound server and converter, the FTP server on port 21 in a network
# namespace of its own.
# Usage: same_minute.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test
[ -r "$E2E_FAKETIME_LIB" ] || e2e_fail "no $E2E_FAKETIME_LIB: install faketime (tools/setup)"

e2e_headless_world "$work" 150
e2e_program_dir "$exe" "$work/dir"
at=$(e2e_next_minute 60) # any minute: every run's clock starts 13 s before it
day=$(date -d "@$at" +%Y%m%d) minute=$(date -d "@$at" +%H%M)
e2e_settings "$work/dir" Twice "$day" "$minute" 0 00
printf 'webAddress=http://127.0.0.1/radio/\nkeepOnServer=2\n' >>"$work/dir/tavrel.ini"
feed="$ftproot/Twice.xml"

# run <n>: the n-th run, from 3 s before the recording until its feed is
# published; then SIGTERM. Sets NAME to the MP3 it uploaded.
run() {
    local journal="$work/journal$1.log"
    (cd "$work/dir" && export CREDENTIALS_DIRECTORY="$work/credentials" &&
        LD_PRELOAD="$E2E_FAKETIME_LIB" FAKETIME="@$(date -d "@$((at - 13))" '+%Y-%m-%d %H:%M:%S')" \
            FAKETIME_DONT_FAKE_MONOTONIC=1 exec ./tavrel --headless) 2>"$journal" &
    APP_PID=$!
    e2e_track "$APP_PID"
    e2e_wait_for 10 grep -q "state: Active  : Recording" "$journal" ||
        e2e_fail "run $1 did not record: $(cat "$journal")"
    grep -q "^.\{19\} armed: .*starts .* $(date -d "@$((at - 10))" +%H:%M:%S)\$" "$journal" ||
        e2e_fail "run $1 did not wait for the recording: $(cat "$journal")"
    e2e_wait_for 60 grep -q "ftp: Published the feed of" "$journal" ||
        { cat "$journal" >&2; e2e_fail "run $1 did not publish the feed"; }
    e2e_stop_service "run $1"
    NAME=$(sed -n 's/^.\{19\} upload: done //p' "$journal")
    [ -n "$NAME" ] || e2e_fail "run $1 says no upload done: $(cat "$journal")"
    cmp -s "$ftproot/$NAME" "$work/dir/$NAME" || e2e_fail "run $1: the server's $NAME differs"
    e2e_log "run $1 uploaded $NAME"
}
# feed_lists <episodes>: the feed's MP3 names, one line each, sorted; fails
# unless their guids are as many.
feed_lists() {
    local items
    items=$(/usr/bin/python3 "$E2E_HERE/feed_check.py" --details "$feed" "$1" "$ftproot") ||
        e2e_fail "the feed as feedparser reads it: $(cat "$feed")"
    [ "$(cut -f2 <<<"$items" | sort -u | grep -c .)" = "$1" ] || e2e_fail "the feed's guids: $items"
    cut -f1 <<<"$items" | sort
}
on_server() { (cd "$ftproot" && ls -- *.mp3 | sort); }
stored_in_records() { # the names the records say were stored in /
    cat "$work/dir"/_recordings/*.json "$work/dir"/_recordings/finished.log 2>/dev/null |
        grep -o '"stored":{"dir":"/","name":"[^"]*","server":"127.0.0.1"' | sed 's/.*"name":"\([^"]*\)".*/\1/'
}

run 1
first=$NAME
cp "$ftproot/$first" "$work/first.mp3"
[ "$(feed_lists 1)" = "$first" ] || e2e_fail "the first feed lists: $(feed_lists 1)"

run 2
second=$NAME
[ "$second" != "$first" ] || e2e_fail "the second run took the first one's name $first"
cmp -s "$ftproot/$first" "$work/first.mp3" || e2e_fail "the first MP3 on the server changed"
[ "$(on_server)" = "$(printf '%s\n' "$first" "$second" | sort)" ] ||
    e2e_fail "the server holds: $(on_server | tr '\n' ' ')"
[ "$(feed_lists 2)" = "$(printf '%s\n' "$first" "$second" | sort)" ] ||
    e2e_fail "the feed lists: $(feed_lists 2 | tr '\n' ' ')"
! grep -q "^DELE" "$work/ftp.log" || e2e_fail "deleted with two to keep: $(grep "^DELE" "$work/ftp.log")"

run 3
third=$NAME
[ "$third" != "$first" ] && [ "$third" != "$second" ] ||
    e2e_fail "the third run took the name $third of an earlier one"
ids=$(cat "$work/dir"/_recordings/*.json "$work/dir"/_recordings/finished.log 2>/dev/null |
    grep -o '"id":"[^"]*"' | sort)
[ "$(grep -c . <<<"$ids")" = 3 ] && [ "$(uniq <<<"$ids" | grep -c .)" = 3 ] ||
    e2e_fail "the records' ids: $(tr "\n" " " <<<"$ids")"
# Two kept, the one just uploaded among them; the first run's deleted, as
# its record says it was stored there.
held=$(on_server)
[ "$(grep -c . <<<"$held")" = 2 ] && grep -qxF "$third" <<<"$held" ||
    e2e_fail "the server holds: $(tr "\n" " " <<<"$held")"
[ "$(feed_lists 2)" = "$held" ] || e2e_fail "the feed lists: $(feed_lists 2 | tr '\n' ' ')"
stored=$(stored_in_records)
deleted=$(sed -n 's/^DELE //p' "$work/ftp.log")
[ "$(grep -c . <<<"$deleted")" = 1 ] || e2e_fail "deleted: $(tr "\n" " " <<<"$deleted")"
grep -qxF "$deleted" <<<"$stored" && [ "$deleted" = "$first" ] ||
    e2e_fail "deleted $deleted; the records say stored: $(tr "\n" " " <<<"$stored")"
[ ! -e "$ftproot/$deleted" ] || e2e_fail "$deleted is still on the server"
e2e_log "three runs at the same minute: $first, $second, $third; $deleted deleted"
