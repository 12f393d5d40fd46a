#!/usr/bin/env bash
# A save that fails when the program is ended by SIGTERM (a shutdown, where
# nobody can answer a box) is written to standard error.
# Usage: save_at_shutdown.sh <tavrel executable>
# (under run-test with-keyring; the offscreen platform)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
exe=$1
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
trap 'e2e_stop_all; rm -rf "$work"' EXIT
mkdir "$work/program"
cp "$exe" "$work/program/tavrel"
(cd "$work/program" && QT_QPA_PLATFORM=offscreen exec ./tavrel) >"$work/out.log" 2>&1 &
app=$!
e2e_track "$app"
for _ in $(seq 100); do [ -f "$work/program/tavrel.ini" ] && break; sleep 0.1; done
sleep 1
# Settings that can no longer be written: a folder where the file was.
rm -f "$work/program/tavrel.ini"
mkdir "$work/program/tavrel.ini"
kill -TERM "$app"
e2e_wait_exit "$app" 10
status=$EXIT_STATUS
[ -n "$status" ] || e2e_fail "the program did not end at SIGTERM"
e2e_untrack "$app"
grep -q "^tavrel: .*tavrel.ini" "$work/out.log" ||
    e2e_fail "the failed save is not on standard error: $(cat "$work/out.log")"
echo "save_at_shutdown: $(grep '^tavrel: ' "$work/out.log")"
