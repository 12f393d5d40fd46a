#!/usr/bin/env bash
# Every recording survives the end of its run at any stage. Ten copies of
# the service record the same 20 s programme, each in a folder of its own,
# and each ends at another moment: killed (-9) while capturing, after the
# save, while converting, with the converter killed too (a power cut), after
# the conversion while it logs in (the MP3 made, nothing stored yet), while
# storing, and once the server holds the whole MP3 but has not said so (the
# record still says Converted); ended by SIGTERM while converting and while
# storing. The first run has a slow converter and a server that never answers
# STOR; the row that logs in meets one that never answers USER, and the row
# whose MP3 arrives one that never sends the reply after the data (each on an
# address of its own, 127.0.0.2 and 127.0.0.3). The eighth copy
# records two programmes at once, and is killed while a converter that takes
# minutes works on the first: that converter is still running when the next
# run starts, which must end it and convert again at once. Then each copy
# starts again with a working converter and servers, and each row must end
# with its MP3 files whole on the server, once, and nothing left behind, well
# before the five minutes after which a failed upload is tried again. All
# runs share one shifted clock, which starts 5 s before the recording: the
# second runs continue the first runs' day. One more row keeps one episode on
# the server (keepOnServer=1) beside the previous day's, which its record says
# is there, and another computer's MP3 of the same programme, which no record
# names: it is killed while the server holds back its answer to the DELE of
# the previous day's copy. Every DELE the servers got names a copy that a
# record says was stored there.
# Usage: crash_matrix.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
ftproot="$work/ftp"
trap 'e2e_stop_all; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

rows=(capturing saved converting powercut storing term-converting term-storing two-left
    converted stored retained)
e2e_ftp_start "$ftproot" "$work/ftp1.log" --silent STOR
first_servers=("$FTP_PID")
# The rows that reach the server on an address of their own, and what that
# server does in the first run.
declare -A address=([converted]=127.0.0.2 [stored]=127.0.0.3 [retained]=127.0.0.4)
e2e_ftp_start "$ftproot" "$work/ftp1-converted.log" --host "${address[converted]}" --silent USER
first_servers+=("$FTP_PID")
e2e_ftp_start "$ftproot" "$work/ftp1-stored.log" --host "${address[stored]}" --hold-store-reply
first_servers+=("$FTP_PID")
e2e_ftp_start "$ftproot" "$work/ftp1-retained.log" --host "${address[retained]}" --silent DELE
first_servers+=("$FTP_PID")
mkdir -m 0700 "$work/credentials"
printf '%s\n' "$FTP_PASSWORD" >"$work/credentials/tavrel-password"
printf '%s\n' "$FTP_PASSWORD" >"$work/credentials/tavrel-password2"

# A converter slow enough to be caught at work.
printf '#!/bin/sh\nsleep 4\nexec /usr/bin/ffmpeg "$@"\n' >"$work/slow-ffmpeg"
chmod +x "$work/slow-ffmpeg"
# One that reads its input at a twentieth of its speed: minutes of work.
printf '#!/bin/sh\nexec /usr/bin/ffmpeg -readrate 0.05 "$@"\n' >"$work/crawling-ffmpeg"
chmod +x "$work/crawling-ffmpeg"
for row in "${rows[@]}"; do
    e2e_program_dir "$exe" "$work/$row"
    ln -sf "$work/slow-ffmpeg" "$work/$row/ffmpeg.exe"
done
ln -sf "$work/crawling-ffmpeg" "$work/two-left/ffmpeg.exe"
e2e_tone "$work/tone.wav" 150
e2e_feed "$work/tone.wav"

e2e_clock_before_minute 15 # the post in 15 s; its recording (10 s earlier) in 5 s
at=$MINUTE
day=$(date -d "@$at" +%Y%m%d) minute=$(date -d "@$at" +%H%M)
for row in "${rows[@]}"; do e2e_settings "$work/$row" "Row-$row" "$day" "$minute" 0 00; done
for row in "${!address[@]}"; do
    sed -i "s/^server=127\.0\.0\.1\$/server=${address[$row]}/" "$work/$row/tavrel.ini"
    grep -qx "server=${address[$row]}" "$work/$row/tavrel.ini" || e2e_fail "$row: no server address set"
done
printf 'webAddress=http://%s/radio/\nkeepOnServer=1\n' "${address[retained]}" >>"$work/retained/tavrel.ini"
# The previous day's recording of the row, uploaded, as its run left it; and
# an MP3 of the same programme two days ago that another computer uploaded.
yesterday=$((at - 86400))
mine="$(date -d "@$yesterday" +%y%m%d-%H%M)-Row-retained.mp3"
theirs="$(date -d "@$((at - 2 * 86400))" +%y%m%d-%H%M)-Row-retained.mp3"
ffmpeg -v error -f lavfi -i sine=frequency=1000:duration=1 "$work/retained/$mine"
cp "$work/retained/$mine" "$ftproot/$mine"
cp "$work/retained/$mine" "$ftproot/$theirs"
when() { date -d "@$1" +%Y-%m-%dT%H:%M:%S.000%:z; }
id="$(date -d "@$((yesterday - 10))" +%Y%m%d-%H%M%S)-p1"
mkdir "$work/retained/_recordings"
# Compact, with its keys in order, as the program writes its records.
/usr/bin/python3 -c 'import json, sys
id, mp3, size, server, user, start, end = sys.argv[1:]
print(json.dumps({"id": id, "programme": 1, "name": "Row-retained", "plannedStart": start,
                  "plannedEnd": end, "startedAt": start, "endedAt": end, "wav": "", "mp3": mp3,
                  "stage": "uploaded", "record": "done", "upload": "done", "failures": 0,
                  "nextTry": "", "lastError": "", "note": "", "mp3Bytes": int(size),
                  "stored": {"server": server, "user": user, "dir": "/", "name": mp3}},
                 sort_keys=True, separators=(",", ":")), end="")' \
    "$id" "$mine" "$(stat -c %s "$work/retained/$mine")" "${address[retained]}" "$FTP_USER" \
    "$(when $((yesterday - 10)))" "$(when $((yesterday + 10)))" >"$work/retained/_recordings/$id.json"
cat >>"$work/two-left/tavrel.ini" <<INI

[program2]
active=1
name=Row-second
server=127.0.0.1
username=${FTP_USER:-tavrel}
uploadpath=/
startTime=$minute
lengthHour=0
lengthMin=00
startDate=$day
INI

declare -A pid
start_row() { # <row>
    (cd "$work/$1" && export CREDENTIALS_DIRECTORY="$work/credentials" &&
        e2e_exec_on_clock ./tavrel --headless) 2>>"$work/$1/journal.log" &
    pid[$1]=$!
    APP_PID=$!
    e2e_track "$!"
}
journal_has() { grep -qF "$2" "$work/$1/journal.log"; }
for row in "${rows[@]}"; do start_row "$row"; done
for row in "${rows[@]}"; do
    APP_PID=${pid[$row]}
    e2e_wait_for 20 journal_has "$row" "state: Active  : Waiting" ||
        e2e_fail "$row: the service did not start monitoring: $(cat "$work/$row/journal.log")"
done
e2e_monitoring_before $((at - 10)) "the recording"
e2e_log "${#rows[@]} services monitoring; the programme starts at $(date -d "@$at" +%T)"

end_row() { # <row> <signal>: ends the row's run; a power cut takes the converter too
    local converter=""
    [ "$1" = powercut ] && converter=$(pgrep -P "${pid[$1]}" || true)
    kill "-$2" "${pid[$1]}" $converter
    e2e_wait_exit "${pid[$1]}" 15
    e2e_untrack "${pid[$1]}"
    [ -n "$EXIT_STATUS" ] || e2e_fail "$1: the run did not end"
    e2e_log "$1: ended with SIG$2 (status $EXIT_STATUS)${converter:+, the converter too}"
}
wait_row() { # <row> <seconds> <what the journal says first>
    APP_PID=${pid[$1]}
    e2e_wait_for "$2" journal_has "$1" "$3" ||
        { cat "$work/$1/journal.log" >&2; e2e_fail "$1: never reached \"$3\""; }
}

four_seconds=$((80 + 4 * 44100 * 4))
APP_PID=${pid[capturing]}
e2e_wait_for $((at - $(e2e_now) + 20)) eval \
    '[ "$(stat -c %s "$work/capturing/_capture.wav" 2>/dev/null || echo 0)" -ge $four_seconds ]' ||
    e2e_fail "capturing: no 4 s of audio"
end_row capturing KILL
wait_row saved 60 "record: done"
end_row saved KILL
wait_row converting 30 "state: Active  : Encoding"
wait_row powercut 30 "state: Active  : Encoding"
wait_row term-converting 30 "state: Active  : Encoding"
sleep 1
end_row converting KILL
end_row powercut KILL
end_row term-converting TERM
wait_row two-left 30 "state: Active  : Encoding"
sleep 1
left_converter=$(pgrep -P "${pid[two-left]}" || true)
[ -n "$left_converter" ] || e2e_fail "two-left: no converter at work"
end_row two-left KILL
kill -0 "$left_converter" || e2e_fail "two-left: the converter did not outlive its program"
wait_row storing 60 "state: Active  : FTPPrepared"
wait_row term-storing 60 "state: Active  : FTPPrepared"
sleep 1
end_row storing KILL
end_row term-storing TERM
# Converted, and logging in: the record says so, and nothing is on the server.
record_says() { grep -q "\"stage\":\"$2\"" "$work/$1"/_recordings/*.json; }
mp3() { echo "$(date -d "@$at" +%y%m%d-%H%M)-Row-$1.mp3"; }
wait_row converted 60 "state: Active  : FTPConnecting"
APP_PID=${pid[converted]}
e2e_wait_for 10 record_says converted converted || e2e_fail "converted: the record does not say Converted"
sleep 1
[ ! -e "$ftproot/$(mp3 converted)" ] || e2e_fail "converted: the server has the MP3 already"
end_row converted KILL
# The server has the whole MP3 and holds back its reply; the record still says Converted.
APP_PID=${pid[stored]}
e2e_wait_for 60 cmp -s "$ftproot/$(mp3 stored)" "$work/stored/$(mp3 stored)" ||
    { cat "$work/stored/journal.log" "$work/ftp1-stored.log" >&2; e2e_fail "stored: the MP3 did not reach the server whole"; }
sleep 1
record_says stored converted || e2e_fail "stored: the record does not say Converted: $(cat "$work/stored"/_recordings/*.json)"
end_row stored KILL
# Today's MP3 and the feed are there; the old copy's DELE goes unanswered.
wait_row retained 60 "upload: done $(mp3 retained)"
APP_PID=${pid[retained]}
e2e_wait_for 30 grep -qx "DELE $mine" "$work/ftp1-retained.log" ||
    { cat "$work/retained/journal.log" "$work/ftp1-retained.log" >&2; e2e_fail "retained: no DELE of $mine"; }
end_row retained KILL
sleep 5 # a converter that outlived its program finishes meanwhile

# The next runs, with what works.
for server in "${first_servers[@]}"; do
    kill "$server"; wait "$server" 2>/dev/null || true
    e2e_untrack "$server"
done
e2e_ftp_start "$ftproot" "$work/ftp2.log"
for row in "${!address[@]}"; do
    e2e_ftp_start "$ftproot" "$work/ftp2-$row.log" --host "${address[$row]}"
done
restarted=$(e2e_now)
for row in "${rows[@]}"; do
    ln -sf /usr/bin/ffmpeg "$work/$row/ffmpeg.exe"
    start_row "$row"
done
# The converter the killed run left is ended before its recording is converted again.
APP_PID=${pid[two-left]}
e2e_wait_for 20 eval '! kill -0 "$left_converter" 2>/dev/null' ||
    e2e_fail "two-left: the converter the killed run left still runs"
e2e_log "two-left: the converter the killed run left was ended"
rows+=(second) # the second programme of two-left, checked as a row of its own
pid[second]=${pid[two-left]}
for row in "${rows[@]}"; do
    folder=$row
    [ "$row" = second ] && folder=two-left
    APP_PID=${pid[$row]}
    # An upload whose active data connection does not come goes on in passive
    # mode after the data timeout (60 s): on a loaded machine that is the
    # slowest row.
    e2e_wait_for 300 cmp -s "$ftproot/$(mp3 "$row")" "$work/$folder/$(mp3 "$row")" ||
        { cat "$work/$folder/journal.log" "$work"/ftp2*.log >&2
          ps -o pid,stat,wchan:20,etime,cmd -p "${pid[$row]}" >&2 || echo "$row: its run is gone" >&2
          ss -tnpo >&2 # a data connection the server stopped reading shows here
          e2e_fail "$row: $(mp3 "$row") is not on the server"; }
    e2e_check_tone "$ftproot/$(mp3 "$row")" "$row: the uploaded MP3"
    e2e_wait_for 20 eval '! grep -qs "\"stage\":\"\(capturing\|captured\|converted\)\"" \
        "$work/$folder"/_recordings/*.json' || e2e_fail "$row: a record is not finished"
    leftovers=$(cd "$work/$folder" && ls _capture*.wav _convert* _unsaved-*.wav ./*.wav 2>/dev/null || true)
    [ -z "$leftovers" ] || e2e_fail "$row: left behind: $leftovers"
    stores=$(cat "$work"/ftp2*.log | grep -c "STOR $(mp3 "$row")" || true)
    want=1
    [ "$row" = retained ] && want=0 # its record said it was on the server
    [ "$stores" = "$want" ] || e2e_fail "$row: stored $stores times by the second run"
    # Whatever the kill cut, the next run takes the recording up at once: a
    # failed try would have put it off by five minutes.
    took=$(($(e2e_now) - restarted))
    [ "$took" -lt 150 ] || e2e_fail "$row: delivered only $took s after the restart"
    ! grep -qs '"failures":[1-9]' "$work/$folder"/_recordings/*.json ||
        e2e_fail "$row: a try failed: $(cat "$work/$folder"/_recordings/*.json)"
    e2e_log "$row: delivered ${took} s after the restart"
done
# The next run deleted the old copy as its record said; the other computer's stays.
APP_PID=${pid[retained]}
e2e_wait_for 30 eval '[ ! -e "$ftproot/$mine" ]' || e2e_fail "retained: $mine is still on the server"
# Nothing but the one MP3 of each recording: no second copy under another name.
expected=$( (for row in "${rows[@]}"; do mp3 "$row"; done; echo "$theirs"; echo Row-retained.xml) | sort)
[ "$(ls "$ftproot" | sort)" = "$expected" ] || e2e_fail "the server holds: $(ls "$ftproot")"
# Each DELE named a copy that a record says was stored on that server, there.
for log in "$work"/ftp[12]*.log; do
    host=127.0.0.1
    for row in "${!address[@]}"; do
        case $log in *-"$row".log) host=${address[$row]} ;; esac
    done
    for name in $(sed -n 's/^DELE //p' "$log"); do
        cat "$work"/*/_recordings/*.json "$work"/*/_recordings/finished.log 2>/dev/null |
            grep -qF "\"stored\":{\"dir\":\"/\",\"name\":\"$name\",\"server\":\"$host\"" ||
            e2e_fail "$(basename "$log"): DELE $name, which no record says was stored on $host"
    done
done
e2e_log "crash matrix passed"
