#!/usr/bin/env bash
# The service's sandbox. The unit that tools/install --service writes passes
# systemd-analyze verify and carries the hardening, with UMask=0077; its
# offline exposure is printed. There is no user manager here to run it, so
# the program runs under what a tool can apply by itself (setpriv
# --no-new-privs, umask 077): a whole cycle still delivers the MP3, and no
# file it writes can be read by other users. Headless, with the real sound
# server, the converter and an FTP server on port 21 in a network namespace
# of its own, on a shifted clock that starts 4 s before the recording.
# Usage: service_sandbox.sh <source dir> <tavrel executable>   (under run-test with-pulse)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_private_network "$0" "$@"
src=$1 exe=$2
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
ftproot="$work/ftp"
trap 'e2e_stop_all; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

# The unit, installed as a user would.
mkdir -p "$work/home"
unit="$work/home/.config/systemd/user/tavrel.service"
(cd "$src" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" tools/install --service --binary "$exe" \
    "$work/home/Tavrel-service") >"$work/install.log" 2>&1 ||
    e2e_fail "tools/install --service failed: $(cat "$work/install.log")"
systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 ||
    e2e_fail "the unit does not verify: $(cat "$work/verify.log")"
grep -q "tavrel.service" "$work/verify.log" && e2e_fail "systemd-analyze has remarks: $(cat "$work/verify.log")"
for line in UMask=0077 NoNewPrivileges=yes LockPersonality=yes RestrictRealtime=yes \
    RestrictSUIDSGID=yes RestrictNamespaces=yes SystemCallArchitectures=native \
    SystemCallFilter=@system-service SystemCallErrorNumber=EPERM \
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK" "RestartPreventExitStatus=3 4"; do
    grep -qxF "$line" "$unit" || e2e_fail "the unit lacks $line"
done
grep -q "^[^#]*network-online" "$unit" && e2e_fail "the unit still waits for network-online.target"
exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 | grep -o "exposure level for tavrel.service: [0-9.]*")
e2e_log "unit verified; $exposure"

e2e_headless_world "$work"
dir="$work/dir"
e2e_program_dir "$exe" "$dir"
e2e_clock_before_minute 14 # the post in 14 s; the recording (10 s earlier) in 4 s
at=$MINUTE
e2e_settings "$dir" Sandboxed "$(date -d "@$at" +%Y%m%d)" "$(date -d "@$at" +%H%M)" 0 00 \
    "not the password"
mp3="$(date -d "@$at" +%y%m%d-%H%M)-Sandboxed.mp3"
touch "$work/before"
(cd "$dir" && umask 077 && export CREDENTIALS_DIRECTORY="$work/credentials" &&
    e2e_exec_on_clock setpriv --no-new-privs ./tavrel --headless) 2>"$work/journal.log" &
APP_PID=$!
e2e_track "$APP_PID"
e2e_wait_for 10 grep -q "state: Active  : Waiting" "$work/journal.log" ||
    e2e_fail "the service did not start monitoring: $(cat "$work/journal.log")"
e2e_monitoring_before $((at - 10)) "the recording"
grep -q "NoNewPrivs:[[:space:]]*1" "/proc/$APP_PID/status" || e2e_fail "the program runs without no-new-privs"
e2e_wait_for $((at - $(e2e_now) + 10 + 60)) grep -qF "upload: done $mp3" "$work/journal.log" ||
    { cat "$work/journal.log" >&2; e2e_fail "$mp3 did not reach the server"; }
e2e_check_tone "$ftproot/$mp3" "the uploaded MP3"
kill -TERM "$APP_PID"
e2e_wait_exit "$APP_PID" 10
e2e_untrack "$APP_PID"
[ "$EXIT_STATUS" = 0 ] || e2e_fail "SIGTERM did not end the service cleanly (status ${EXIT_STATUS:-none})"

written=$(find "$dir" -mindepth 1 -newer "$work/before" \( -type f -o -type d \) | sort)
grep -qF "$dir/$mp3" <<<"$written" || e2e_fail "the MP3 is not among the files written: $written"
grep -qF "$dir/_recordings/" <<<"$written" || e2e_fail "no record is among the files written: $written"
open=$(find "$dir" -mindepth 1 -newer "$work/before" \( -type f -o -type d \) -perm /077 | sort)
[ -z "$open" ] || e2e_fail "files the program wrote can be read by others: $(ls -ld $open)"
e2e_log "$(wc -l <<<"$written") files written, none readable by others"
