#!/usr/bin/env bash
# A save that fails when the program is ended by SIGTERM (a shutdown, where
# nobody can answer a box) is written to standard error.
# Usage: save_at_shutdown.sh <tavrel executable>
# (under run-test with-keyring; the offscreen platform)
set -euo pipefail
exe=$1
work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
app=
cleanup() {
    [ -z "$app" ] || { kill -9 "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/program"
cp "$exe" "$work/program/tavrel"
(cd "$work/program" && QT_QPA_PLATFORM=offscreen exec ./tavrel) >"$work/out.log" 2>&1 &
app=$!
for _ in $(seq 100); do [ -f "$work/program/tavrel.ini" ] && break; sleep 0.1; done
sleep 1
# Settings that can no longer be written: a folder where the file was.
rm -f "$work/program/tavrel.ini"
mkdir "$work/program/tavrel.ini"
kill -TERM "$app"
status=
for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then status=0; wait "$app" || status=$?; break; fi
    sleep 0.1
done
[ -n "$status" ] || { echo "FAIL: the program did not end at SIGTERM" >&2; exit 1; }
app=
if ! grep -q "^tavrel: .*tavrel.ini" "$work/out.log"; then
    echo "FAIL: the failed save is not on standard error:" >&2
    cat "$work/out.log" >&2
    exit 1
fi
echo "save_at_shutdown: $(grep '^tavrel: ' "$work/out.log")"
