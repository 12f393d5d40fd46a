#!/usr/bin/env bash
# tavrel --headless --test-upload over SFTP, against the sshd of with-sshd:
# a host key not trusted yet is named and nothing of the account is sent;
# --trust-certificate with its SHA256: fingerprint trusts it and the settings
# file keeps it; a key file logs in with no password; a trusted key that no
# longer matches is refused with both fingerprints.
# Usage (through run-test, with-netns and with-sshd): test_upload_cli_sftp.sh <tavrel executable>
set -uo pipefail
work=$(mktemp -d /tmp/tavrel-cli-sftp.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; echo "--- output:" >&2; cat "$work/out" >&2; exit 1; }

cp "$1" "$work/tavrel"
mkdir "$work/creds" "$work/nocreds"
printf '%s\n' "$SSHD_PASSWORD" >"$work/creds/tavrel-password"
settings() { # [extra line]
    printf '[general]\r\nRecMode=1\r\nActionMode=1\r\n\r\n[program1]\r\nname=KBS1\r\nserver=sftp://127.0.0.1:%s\r\nusername=%s\r\nuploadpath=incoming\r\nstartTime=0000\r\nlengthHour=0\r\nlengthMin=00\r\nstartDate=20070101\r\n%s' \
        "$SSHD_PORT" "$SSHD_USER" "${1:-}" >"$work/tavrel.ini"
}
run() {
    CREDENTIALS_DIRECTORY="${CREDS:-$work/creds}" "$work/tavrel" --headless --test-upload "$@" \
        >"$work/out" 2>"$work/err"
}
auth_lines() { grep -cE "Accepted|Failed|publickey|password for" "$SSHD_LOG"; }

# No key trusted yet: named, with the way to trust it; the server saw no login.
settings
before=$(auth_lines)
run && fail "a host key nobody trusted was accepted"
grep -qF "$SSHD_FINGERPRINT" "$work/out" || fail "the host key met is not named"
grep -qF -- "--trust-certificate $SSHD_FINGERPRINT" "$work/out" || fail "no way to trust it is given"
[ "$(auth_lines)" = "$before" ] || fail "the server saw a login attempt: $(tail -5 "$SSHD_LOG")"
grep -q trustedHostKey "$work/tavrel.ini" && fail "an untrusted key was saved"

# Trusted as printed by ssh-keygen: the test goes through and the file keeps it.
run --trust-certificate "$SSHD_FINGERPRINT" || fail "the trusted host key was refused"
for line in "over SFTP" "Stored the test file tavrel-test-" "Deleted the test file." "The test succeeded"; do
    grep -qF "$line" "$work/out" || fail "no line with: $line"
done
grep -qx "trustedHostKey=$SSHD_FINGERPRINT"$'\r' "$work/tavrel.ini" || fail "the trust was not saved"
[ -z "$(ls -A "$SSHD_HOME/incoming")" ] || fail "the test left files: $(ls -A "$SSHD_HOME/incoming")"
run || fail "the saved trust did not hold"

# A key file of OpenSSH's form and no password at all.
settings "keyFile=$SSHD_CLIENT_KEY"$'\r\n'"trustedHostKey=$SSHD_FINGERPRINT"$'\r\n'
CREDS="$work/nocreds" run || fail "the key login failed"
grep -qF "The test succeeded" "$work/out" || fail "no success with the key"

# The key trusted is not the server's: refused before the login, both named.
settings "trustedHostKey=$SSHD_OTHER_FINGERPRINT"$'\r\n'
before=$(auth_lines)
run && fail "a changed host key was accepted"
grep -qF "has changed" "$work/out" && grep -qF "$SSHD_FINGERPRINT" "$work/out" &&
    grep -qF "$SSHD_OTHER_FINGERPRINT" "$work/out" || fail "the change is not told with both keys"
[ "$(auth_lines)" = "$before" ] || fail "the server saw a login attempt"
grep -qx "trustedHostKey=$SSHD_OTHER_FINGERPRINT"$'\r' "$work/tavrel.ini" ||
    fail "the trusted key was replaced without the user's say"
echo "PASS"
