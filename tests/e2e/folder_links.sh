#!/usr/bin/env bash
# Symbolic links where the program's own files belong (the capture, the run
# marker, the old pending list, the converter's command file, a record, the
# finished recordings' log and index), each pointing at a file outside the folder: the service
# records, converts and delivers the programme, every target stays as it
# was, and each link is moved aside and named in the journal. Headless, with
# the real sound server, the converter and an FTP server on port 21 in a
# network namespace of its own, on a shifted clock that starts 4 s before
# the recording.
# Usage: folder_links.sh <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
exe=$1
e2e_service_test

e2e_headless_world "$work"
dir="$work/dir"
e2e_program_dir "$exe" "$dir"

e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
at=$MINUTE
e2e_settings "$dir" Linked "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00 \
    "not the password"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-Linked.mp3"

# The user's files elsewhere, and a copy of each to compare with.
mkdir "$work/elsewhere" "$work/before" "$dir/_recordings"
victims=()
plant() { # <link path in the folder>
    local victim
    victim="$work/elsewhere/victim-${#victims[@]}"
    printf 'the user'"'"'s own file %s\n' "${#victims[@]}" >"$victim"
    cp "$victim" "$work/before/"
    ln -s "$victim" "$1"
    victims+=("$victim")
}
plant "$dir/_capture.wav"
plant "$dir/_monitoring"
plant "$dir/_pending_uploads.json"
plant "$dir/_recordings/20240101-060000-p1.json"
plant "$dir/_recordings/finished.log"
plant "$dir/_recordings/finished.idx"
# The command file is named after the recording's id, from the second the
# recording starts: a link for each second it may start in.
for s in $(seq -13 -7); do
    plant "$dir/_convert-$(date -d "@$((at + s))" +%Y%m%d-%H%M%S)-p1.bat"
done

start_service() {
    (cd "$dir" && export CREDENTIALS_DIRECTORY="$work/credentials" &&
        e2e_exec_on_clock ./tavrel --headless) 2>>"$dir/journal.log" &
    APP_PID=$!
    e2e_track "$APP_PID"
}
start_service
e2e_wait_for 10 grep -q "state: Active  : Waiting" "$dir/journal.log" ||
    e2e_fail "the service did not start monitoring: $(cat "$dir/journal.log")"
e2e_monitoring_before $((at - 10)) "the recording"

e2e_wait_for $((at - $(e2e_now) + 10 + 60)) test -s "$ftproot/$mp3" ||
    { cat "$dir/journal.log" >&2; e2e_fail "$mp3 did not reach the server"; }
e2e_check_tone "$ftproot/$mp3" "the uploaded MP3"
# A finished record leaves for the finished log at the next start.
e2e_wait_for 20 grep -qF "upload: done $mp3" "$dir/journal.log" || e2e_fail "the upload was not done"
e2e_stop_service "the first run" 10
start_service
archived() { [ ! -L "$dir/_recordings/finished.log" ] && grep -q Linked "$dir/_recordings/finished.log"; }
e2e_wait_for 20 archived ||
    { cat "$dir/journal.log" >&2; e2e_fail "the finished log was not written in the folder"; }

for victim in "${victims[@]}"; do
    cmp -s "$victim" "$work/before/$(basename "$victim")" ||
        e2e_fail "$(basename "$victim") outside the folder was written through a link: $(cat "$victim")"
done
for link in _capture.wav _monitoring _pending_uploads.json _recordings/20240101-060000-p1.json \
    _recordings/finished.log _recordings/finished.idx; do
    [ -L "$dir/$link.link" ] || e2e_fail "$link was not moved aside: $(ls -la "$dir" "$dir/_recordings")"
    [ ! -L "$dir/$link" ] || e2e_fail "$link is still a link"
    grep -qF "error: \"$dir/$link\" was a link to" "$dir/journal.log" ||
        e2e_fail "the journal does not name the link $link"
done
grep -qE "error: \"$dir/_convert-[0-9-]*p1.bat\" was a link to" "$dir/journal.log" ||
    e2e_fail "the journal does not name the command file's link"
e2e_log "every link moved aside and named; journal:"
sed 's/^/    /' "$dir/journal.log" >&2
