#!/usr/bin/env bash
# A folder set up with a feed (webAddress=) before its very first start keeps
# a record of its recording from the first second, so that no later run
# takes the recording for stray audio and uploads it again, and it leaves the
# feed on the server alone until it has an episode to list. Four fresh
# folders start three minutes before the same 20 s programme, each under a
# name of its own and with an FTP server of its own that holds a live feed of
# that name already (another computer's), which is then removed, as the
# word about a feed of another's advises; then their clock jumps to 4 s
# before the recording. One run ends by SIGTERM once its feed is published,
# one by a kill (-9) then, one is killed while the server takes its MP3
# slowly, and one once the MP3 is stored, while the feed waits to be renamed
# into place. Each starts again with a working server. The live feeds stay
# as they were until the recording; while the folders record, the records'
# folder holds each recording's record; at the end each server holds its one
# MP3 (no "-2") and a feed that lists it once, dated by the programme's start
# with its zone's offset, and with its length. Headless, with the real sound
# server and converter, the FTP servers on port 21 of 127.0.0.2 to 127.0.0.5
# in a network namespace of its own, on a movable clock.
# Usage: first_start_feed.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test
# An hour east of UTC, so that the feed's dates show the offset the records keep.
export TZ=Europe/Berlin

rows=(term killed storing renaming)
declare -A address=([term]=127.0.0.2 [killed]=127.0.0.3 [storing]=127.0.0.4 [renaming]=127.0.0.5)
# What each row's server does in the first run: the MP3 taken at 40 kB/s (a
# few seconds for its 320 kB), the feed's rename never answered.
declare -A fault=([storing]="--read-limit 40000" [renaming]="--silent RNTO")
declare -A server
ftp_start() { # <row> <log> [options]
    local row=$1 log=$2
    shift 2
    e2e_ftp_start "$work/ftp-$row" "$log" --host "${address[$row]}" "$@"
    server[$row]=$FTP_PID
}
for row in "${rows[@]}"; do
    # shellcheck disable=SC2086 # the fault is a list of options
    ftp_start "$row" "$work/ftp1-$row.log" ${fault[$row]:-}
done
e2e_credentials "$work"
e2e_tone "$work/tone.wav" 150
e2e_feed "$work/tone.wav"

# The post in 190 s; its recording (10 s earlier) in 180 s: a start-up more
# than two minutes ahead of a recording does its background work at once.
e2e_clock_before_minute 190
e2e_clock_movable "$work/clock"
at=$MINUTE
day=$(date -d "@$at" +%Y%m%d) minute=$(date -d "@$at" +%H%M)
for row in "${rows[@]}"; do
    e2e_program_dir "$exe" "$work/$row"
    e2e_settings "$work/$row" "First-$row" "$day" "$minute" 0 00
    sed -i "s/^server=127\.0\.0\.1\$/server=${address[$row]}/" "$work/$row/tavrel.ini"
    printf 'webAddress=http://%s/radio/\n' "${address[$row]}" >>"$work/$row/tavrel.ini"
    [ ! -e "$work/$row/_recordings" ] || e2e_fail "$row: the folder is not fresh"
    cat >"$work/ftp-$row/First-$row.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>First-$row</title><link>http://example.org/</link>
<description>published by another computer</description><item><title>Yesterday</title>
<enclosure url="http://example.org/yesterday.mp3" length="1" type="audio/mpeg"/>
<guid isPermaLink="false">yesterday</guid></item></channel></rss>
XML
    cp "$work/ftp-$row/First-$row.xml" "$work/live-$row.xml"
done
mp3() { echo "$(date -d "@$at" +%y%m%d-%H%M)-First-$1.mp3"; }

declare -A pid
run=1
start_row() { # <row>: the row's run number $run
    e2e_launch_service "$work/$1" "$work/$1/journal$run.log"
    pid[$1]=$APP_PID
}
journal_has() { grep -qF "$2" "$work/$1/journal$run.log"; }
wait_row() { # <row> <seconds> <what the journal says>
    APP_PID=${pid[$1]}
    e2e_wait_for "$2" journal_has "$1" "$3" ||
        { cat "$work/$1/journal$run.log" >&2; e2e_fail "$1: never reached \"$3\""; }
}
end_row() { # <row> <signal>
    kill "-$2" "${pid[$1]}"
    e2e_wait_exit "${pid[$1]}" 15
    e2e_untrack "${pid[$1]}"
    [ -n "$EXIT_STATUS" ] || e2e_fail "$1: the run did not end"
    e2e_log "$1: ended with SIG$2 (status $EXIT_STATUS)"
}
record_says() { grep -qs "\"stage\":\"$2\"" "$work/$1"/_recordings/*.json; }

for row in "${rows[@]}"; do start_row "$row"; done
for row in "${rows[@]}"; do wait_row "$row" 20 "state: Active  : Waiting"; done
e2e_monitoring_before $((at - 10 - 120)) "two minutes before the recording"
e2e_log "${#rows[@]} fresh folders monitoring; the programme starts at $(date -d "@$at" +%T)"
# The first quiet tick, a moment after the start, publishes what there is:
# nothing yet.
sleep 3
for row in "${rows[@]}"; do
    [ -d "$work/$row/_recordings" ] || e2e_fail "$row: no records' folder after the start"
    cmp -s "$work/ftp-$row/First-$row.xml" "$work/live-$row.xml" ||
        e2e_fail "$row: the live feed was replaced before there was an episode: $(cat "$work/ftp-$row/First-$row.xml")"
    ! grep -q "^STOR" "$work/ftp1-$row.log" || e2e_fail "$row: stored $(grep "^STOR" "$work/ftp1-$row.log")"
    # The other computer's feed goes (as the box that names a feed of
    # another's advises), so that this folder's first episode is published.
    rm "$work/ftp-$row/First-$row.xml"
done
e2e_clock_jump $((at - 14 - $(e2e_now)))
sleep 1.5

# While they record, each record is on the disk.
for row in "${rows[@]}"; do
    APP_PID=${pid[$row]}
    e2e_wait_for $((at - $(e2e_now) + 5)) record_says "$row" capturing ||
        e2e_fail "$row: no record while recording: $(ls -a "$work/$row" "$work/$row/_recordings" 2>&1)"
done
e2e_log "each recording has its record while it records"

wait_row term 60 "Published the feed of"
end_row term TERM
wait_row killed 60 "Published the feed of"
end_row killed KILL
# Killed with part of the MP3 on the server.
APP_PID=${pid[storing]}
e2e_wait_for 60 eval '[ "$(stat -c %s "$work/ftp-storing/$(mp3 storing)" 2>/dev/null || echo 0)" -gt 40000 ]' ||
    { cat "$work/storing/journal1.log" >&2; e2e_fail "storing: the upload did not begin"; }
[ "$(stat -c %s "$work/ftp-storing/$(mp3 storing)")" -lt "$(stat -c %s "$work/storing/$(mp3 storing)")" ] ||
    e2e_fail "storing: the MP3 was whole before the kill"
end_row storing KILL
# Killed with the MP3 stored and the new feed waiting for its rename.
APP_PID=${pid[renaming]}
e2e_wait_for 60 grep -q "^RNTO " "$work/ftp1-renaming.log" ||
    { cat "$work/renaming/journal1.log" >&2; e2e_fail "renaming: the feed was not renamed"; }
end_row renaming KILL

# The next runs, with servers that work (and logs of their own).
for row in "${rows[@]}"; do
    kill "${server[$row]}"
    wait "${server[$row]}" 2>/dev/null || true
    e2e_untrack "${server[$row]}"
    ftp_start "$row" "$work/ftp2-$row.log"
done
run=2
for row in "${rows[@]}"; do start_row "$row"; done
wait_row storing 60 "ftp: Uploaded $(mp3 storing)"
wait_row renaming 60 "Published the feed of"
for row in "${rows[@]}"; do
    # What the start-up found is taken up at once, in the background, before
    # the next programme (a day away): a few seconds show any second upload.
    wait_row "$row" 30 "state: Active  : Waiting"
done
sleep 5

for row in "${rows[@]}"; do
    root="$work/ftp-$row" name=$(mp3 "$row")
    held=$(cd "$root" && ls -A)
    [ "$held" = "$(printf '%s\n' "$name" "First-$row.xml" | sort)" ] ||
        e2e_fail "$row: the server holds: $(tr "\n" " " <<<"$held")"
    cmp -s "$root/$name" "$work/$row/$name" || e2e_fail "$row: the server's MP3 differs"
    extra=$(cd "$work/$row" && ls -- *-2.* *.wav 2>/dev/null || true)
    [ -z "$extra" ] || e2e_fail "$row: the folder holds $extra"
    # Once by the first run; the store the kill cut once more.
    want=1
    [ "$row" = storing ] && want=2
    stores=$(cat "$work"/ftp[12]-"$row".log | grep -c "^STOR $name\$" || true)
    [ "$stores" = "$want" ] || e2e_fail "$row: $name stored $stores times"
    ! grep -q "^STOR .*\.mp3\$" "$work/ftp2-$row.log" || [ "$row" = storing ] ||
        e2e_fail "$row: the next run uploaded: $(grep "^STOR" "$work/ftp2-$row.log")"
    # The record says where the MP3 went.
    grep -qsF "\"stored\":{\"dir\":\"/\",\"name\":\"$name\",\"server\":\"${address[$row]}\"" \
        "$work/$row"/_recordings/*.json "$work/$row"/_recordings/finished.log ||
        e2e_fail "$row: no record of the copy on the server: $(cat "$work/$row"/_recordings/*)"
    items=$(/usr/bin/python3 "$E2E_HERE/feed_check.py" --details "$root/First-$row.xml" 1 "$root") ||
        e2e_fail "$row: the feed as feedparser reads it: $(cat "$root/First-$row.xml")"
    IFS=$'\t' read -r item guid date seconds written <<<"$items"
    [ "$item" = "$name" ] || e2e_fail "$row: the feed lists $item"
    [ -n "$guid" ] || e2e_fail "$row: the episode has no guid"
    # Dated by the programme's start, in the zone of that moment.
    [ "$date" = "$at" ] && [ "$written" = "$(LC_ALL=C date -d "@$at" -R)" ] ||
        e2e_fail "$row: the episode is dated $written, not $(LC_ALL=C date -d "@$at" -R)"
    [ "$seconds" -ge 18 ] && [ "$seconds" -le 22 ] || e2e_fail "$row: the episode lasts $seconds s"
    e2e_log "$row: one MP3 on the server, one episode ($written, $seconds s)"
done
e2e_log "first start with a feed passed"
