#!/usr/bin/env bash
# Three programmes in one service, at the same minute: two over FTP, each
# into a directory of its own, and one over SFTP (OpenSSH's sshd). Each
# credential is the programme's own ("tavrel-password", "tavrel-password2",
# "tavrel-password3"). Every recording must reach its own directory whole,
# holding the tone, and nothing must land anywhere else.
# Usage: three_programmes.sh <tavrel executable>
# (under run-test with-pulse with-netns with-sshd)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
exe=$1
[ "${TAVREL_IN_NETNS:-}" = 1 ] && [ -n "${SSHD_PORT:-}" ] || e2e_fail "run it under with-netns with-sshd"
e2e_service_test
prog="$work/program"
incoming="$SSHD_HOME/incoming"

e2e_headless_world "$work" 120
mkdir -p "$ftproot/morning" "$ftproot/evening"
printf '%s\n' "$FTP_PASSWORD" >"$work/credentials/tavrel-password2"
printf '%s\n' "$SSHD_PASSWORD" >"$work/credentials/tavrel-password3"
e2e_program_dir "$exe" "$prog"

e2e_clock_before_minute 14 # the programmes in 14 s; their recordings in 4 s
at=$MINUTE
day=$(date -d "@$at" +%Y%m%d)
hhmm=$(date -d "@$at" +%H%M)
mp3() { echo "$(date -d "@$at" +%y%m%d-%H%M)-$1.mp3"; }
e2e_settings "$prog" Morning "$day" "$hhmm" 0 00
sed -i -e '/^password=/d' -e 's|^uploadpath=.*|uploadpath=/morning|' "$prog/tavrel.ini"
cat >>"$prog/tavrel.ini" <<INI

[program2]
active=1
name=Evening
server=127.0.0.1
username=$FTP_USER
uploadpath=/evening
startTime=$hhmm
lengthHour=0
lengthMin=00
startDate=$day

[program3]
active=1
name=Remote
server=sftp://127.0.0.1:$SSHD_PORT
username=$SSHD_USER
uploadpath=incoming
startTime=$hhmm
lengthHour=0
lengthMin=00
startDate=$day
INI

e2e_start_service "$prog" "$prog/journal.log"
e2e_monitoring_before $((at - 10)) "the programmes"
for name in Morning Evening Remote; do
    grep -q "$name" "$prog/journal.log" ||
        e2e_fail "the start-up lines do not name $name: $(cat "$prog/journal.log")"
done

for place in "$ftproot/morning/$(mp3 Morning)" "$ftproot/evening/$(mp3 Evening)" \
    "$incoming/$(mp3 Remote)"; do
    e2e_wait_for $((at - $(e2e_now) + 10 + 60)) test -s "$place" ||
        { tail -n 30 "$prog/journal.log" >&2; e2e_fail "$place did not reach its server"; }
done
# An upload is renamed into place once whole; give the journal its last word.
e2e_wait_for 20 eval '[ "$(grep -c "^[^ ]* uploaded: " "$prog/journal.log")" -ge 3 ]' ||
    { tail -n 30 "$prog/journal.log" >&2; e2e_fail "the journal does not say all three are uploaded"; }
for name in Morning Evening Remote; do
    case $name in
    Morning) place="$ftproot/morning/$(mp3 $name)" ;;
    Evening) place="$ftproot/evening/$(mp3 $name)" ;;
    Remote) place="$incoming/$(mp3 $name)" ;;
    esac
    cmp -s "$place" "$prog/$(mp3 $name)" || e2e_fail "the server's $(mp3 $name) differs from the local one"
    length=$(e2e_duration "$place")
    awk -v d="$length" 'BEGIN { exit !(d >= 19 && d <= 21.5) }' ||
        e2e_fail "$(mp3 $name) lasts $length s, not the 20 s of its window"
    e2e_check_tone "$place" "$name"
done
[ "$(ls -A "$ftproot/morning")" = "$(mp3 Morning)" ] || e2e_fail "more in /morning: $(ls -A "$ftproot/morning")"
[ "$(ls -A "$ftproot/evening")" = "$(mp3 Evening)" ] || e2e_fail "more in /evening: $(ls -A "$ftproot/evening")"
[ "$(ls -A "$incoming")" = "$(mp3 Remote)" ] || e2e_fail "more in incoming: $(ls -A "$incoming")"
[ -z "$(find "$ftproot" -maxdepth 1 -type f)" ] || e2e_fail "files in the FTP root: $(ls -A "$ftproot")"
tr -d '\r' <"$prog/tavrel.ini" | grep -qxF "trustedHostKey=$SSHD_FINGERPRINT" ||
    e2e_fail "programme 3's host key is not kept in its section: $(cat "$prog/tavrel.ini")"
e2e_log "three programmes delivered, each into its own directory"
