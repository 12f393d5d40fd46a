#!/usr/bin/env bash
# The service over SFTP: `tavrel --headless` records a 20 s post and uploads
# it to OpenSSH's sshd (with-sshd) on a loopback slowed down to 256 kbit/s, and
# is killed (-9) in the middle of the transfer. The server must show nothing
# under the final name then; the first host key met must already be kept in
# the settings file. Started again, the program must deliver the whole MP3
# and leave no temporary file. The program runs on a shifted clock that
# starts 4 s before the recording.
# Usage: sftp_resume.sh <tavrel executable>
# (under run-test with-pulse with-netns with-sshd)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
exe=$1
[ "${TAVREL_IN_NETNS:-}" = 1 ] && [ -n "${SSHD_PORT:-}" ] || e2e_fail "run it under with-netns with-sshd"
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
prog="$work/program"
incoming="$SSHD_HOME/incoming"
trap 'e2e_stop_all; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

e2e_program_dir "$exe" "$prog"
mkdir -m 0700 "$work/credentials"
printf '%s\n' "$SSHD_PASSWORD" >"$work/credentials/tavrel-password"
e2e_tone "$work/tone.wav" 120
e2e_feed "$work/tone.wav"

e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
at=$MINUTE
printf '[general]\r\nRecMode=3\r\nActionMode=3\r\n\r\n[program1]\r\nname=Remote\r\nserver=sftp://127.0.0.1:%s\r\nusername=%s\r\nuploadpath=incoming\r\nstartTime=%s\r\nlengthHour=0\r\nlengthMin=00\r\nstartDate=%s\r\n' \
    "$SSHD_PORT" "$SSHD_USER" "$(date -d "@$at" +%H%M)" "$(date -d "@$at" +%Y%m%d)" >"$prog/tavrel.ini"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-Remote.mp3"
part="$incoming/.$mp3.part"
start_service() {
    (cd "$prog" && export CREDENTIALS_DIRECTORY="$work/credentials" &&
        e2e_exec_on_clock ./tavrel --headless) 2>>"$prog/journal.log" &
    APP_PID=$!
    e2e_track "$APP_PID"
}

# The program writes in requests of 32 KiB, and sshd puts a request into
# the file only once all of it came: at 256 kbit/s the temporary file grows
# by 32 KiB about once a second, and the whole MP3 (about 320 kB) takes some
# ten seconds before it is renamed, more than a loaded machine may keep this
# script from looking. (tbf drops every packet larger than its burst, so the
# loopback's packets are made Ethernet-sized first; this namespace's
# loopback is ours alone.)
ip link set lo mtu 1500
tc qdisc add dev lo root tbf rate 256kbit burst 32kb latency 1s
start_service
e2e_wait_for $((at - $(e2e_now) + 60)) eval '[ -s "$part" ]' ||
    { cat "$prog/journal.log" >&2; e2e_fail "no transfer of $mp3 began"; }
kill -9 "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
e2e_untrack "$APP_PID"
e2e_log "killed during the transfer, at $(stat -c %s "$part") of $(stat -c %s "$prog/$mp3") bytes"
[ -e "$incoming/$mp3" ] && e2e_fail "a part of $mp3 is under its final name"
tr -d '\r' <"$prog/tavrel.ini" | grep -qxF "trustedHostKey=$SSHD_FINGERPRINT" ||
    e2e_fail "the first host key is not kept: $(cat "$prog/tavrel.ini")"

tc qdisc del dev lo root
start_service
e2e_wait_for 60 eval '[ -e "$incoming/$mp3" ]' ||
    { cat "$prog/journal.log" >&2; e2e_fail "$mp3 was not uploaded after the restart"; }
cmp -s "$incoming/$mp3" "$prog/$mp3" || e2e_fail "the server's $mp3 differs from the local one"
[ -e "$part" ] && e2e_fail "the temporary file was left on the server"
[ "$(ls -A "$incoming")" = "$mp3" ] || e2e_fail "more on the server than $mp3: $(ls -A "$incoming")"
# A recording found at start-up is uploaded in the background.
e2e_wait_for 20 grep -q "ftp: Uploaded $mp3" "$prog/journal.log" ||
    { cat "$prog/journal.log" >&2; e2e_fail "the journal does not say the upload is done"; }
e2e_log "SFTP upload resumed after a kill; journal:"
sed 's/^/    /' "$prog/journal.log" >&2
