#!/usr/bin/env bash
# The user's notify command, run by the service: the server refuses the first
# store of the recording's MP3, and the command (a script in a folder with a
# blank in its name, given an argument) hears "recorded" with the WAV,
# "failed" with the MP3 and the server's words, and "uploaded" once the retry
# five minutes later (the clock jumps there) has put the MP3 on the server.
# What the command printed is in the program folder's log; the service's
# credentials are not in its environment. Headless, with the
# real sound server, the converter and an FTP server on port 21 in a network
# namespace of its own, on a shifted clock that starts 4 s before the
# recording.
# Usage: notify_command.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test DBUS_SESSION_BUS_ADDRESS

e2e_ftp_start "$ftproot" "$work/ftp.log" --reply-once "STOR=553 Could not create file."
e2e_credentials "$work"
e2e_tone "$work/tone.wav" 60
e2e_feed "$work/tone.wav"
e2e_program_dir "$exe" "$work/dir"

# One file per event, named by its turn; the command runs one at a time.
mkdir -p "$work/notify dir" "$work/events"
cat >"$work/notify dir/write env" <<'SH'
#!/bin/sh
n=$(ls "$1" | wc -l)
env | grep -E '^(TAVREL_(EVENT|PROGRAMME|FILE|MESSAGE)|CREDENTIALS_DIRECTORY)=' | sort >"$1/$n.part"
mv "$1/$n.part" "$1/$n.env"
echo "noted $TAVREL_EVENT"
SH
chmod +x "$work/notify dir/write env"

e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
e2e_clock_movable "$work/clock"
at=$MINUTE
e2e_settings "$work/dir" News "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00 \
    "not the password"
sed -i "/^ActionMode=/a notifyCommand=\"$work/notify dir/write env\" \"$work/events\"" \
    "$work/dir/tavrel.ini"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-News.mp3"
e2e_start_service "$work/dir" "$work/dir/journal.log"
e2e_monitoring_before $((at - 10)) "the recording"

# event <name>: the file of the first run for that event, if any.
event() { grep -lx "TAVREL_EVENT=$1" "$work/events"/*.env 2>/dev/null | head -n1; }
heard() { [ -n "$(event "$1")" ]; }
says() { # <event> <line the environment must hold>
    grep -qxF -- "$2" "$(event "$1")" || { cat "$(event "$1")" >&2; e2e_fail "the $1 event lacks: $2"; }
}
show() { sed 's/^/    /' "$work/dir/journal.log" >&2; tail -n 40 "$work/dir/tavrel.log" >&2; }

e2e_wait_for $((at - $(e2e_now) + 10 + 60)) heard failed ||
    { show; e2e_fail "the command did not hear of the refused store"; }
says recorded "TAVREL_FILE=$work/dir/${mp3%.mp3}.wav"
says recorded "TAVREL_PROGRAMME=News"
says failed "TAVREL_FILE=$work/dir/$mp3"
says failed "TAVREL_PROGRAMME=News"
# The server's words, as the box shows them, with whose recording it is and its next try.
grep -qx "TAVREL_MESSAGE=Could not create file\. News: the next try is at [0-9][0-9]:[0-9][0-9]" \
    "$(event failed)" || { cat "$(event failed)" >&2; e2e_fail "the failed event lacks the server's words"; }
heard uploaded && e2e_fail "the command heard of an upload before the retry"
grep -q "^CREDENTIALS_DIRECTORY=" "$(event failed)" && e2e_fail "the command was given the service's credentials"
e2e_log "the refused store: the command heard it"

e2e_clock_jump 300
e2e_wait_for 60 test -s "$ftproot/$mp3" || { show; e2e_fail "$mp3 did not reach the server at the retry"; }
e2e_wait_for 20 cmp -s "$ftproot/$mp3" "$work/dir/$mp3" || e2e_fail "the server's copy differs"
e2e_wait_for 20 heard uploaded || { show; e2e_fail "the command did not hear of the upload"; }
says uploaded "TAVREL_FILE=$work/dir/$mp3"
e2e_wait_for 10 grep -qF "notify command: noted uploaded" "$work/dir/tavrel.log" ||
    { show; e2e_fail "the log does not hold what the command printed"; }
for kind in armed started recorded converted failed retry uploaded; do
    grep -qP "^\S+\t$kind\tNews\t" "$work/dir/tavrel.log" || { show; e2e_fail "the log has no '$kind' line"; }
done
e2e_log "$mp3 delivered at the retry; the command heard recorded, failed, uploaded"
