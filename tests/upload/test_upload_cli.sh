#!/usr/bin/env bash
# tavrel --headless --test-upload against the shared pyftpdlib of with-ftp
# and a TLS one with a self-signed certificate started here: the exit code,
# the printed steps, the trust of a certificate and what is saved.
# Usage (through run-test and with-ftp): test_upload_cli.sh <tavrel executable>
set -uo pipefail
work=$(mktemp -d /tmp/tavrel-cli.XXXXXX)
server=""
bus=""
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
    if [ -n "$bus" ]; then kill "$bus" 2>/dev/null; wait "$bus" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- output:" >&2; cat "$work/out" >&2; exit 1; }

cp "$1" "$work/tavrel"
mkdir "$work/creds" && printf '%s\n' "$FTP_PASSWORD" >"$work/creds/tavrel-password"
export CREDENTIALS_DIRECTORY="$work/creds"
mkdir -p "$FTP_ROOT/up"
settings() { # server path
    printf '[general]\r\nRecMode=1\r\nActionMode=1\r\n\r\n[program1]\r\nname=KBS1\r\nserver=%s\r\nusername=%s\r\nuploadpath=%s\r\nstartTime=0000\r\nlengthHour=0\r\nlengthMin=00\r\nstartDate=20070101\r\n\r\n' \
        "$1" "$FTP_USER" "$2" >"$work/tavrel.ini"
}
run() { "$work/tavrel" --headless --test-upload "$@" >"$work/out" 2>"$work/err"; }

# A plain server: every step, exit 0, nothing left on the server, and the
# settings file untouched (nothing was learned that it keeps).
settings "127.0.0.1:$FTP_PORT" up
before=$(md5sum <"$work/tavrel.ini")
run || fail "the test of a working account exited $?"
for line in "Connecting to 127.0.0.1." "without encryption" "Changed to the directory \"up\"." \
    "Stored the test file tavrel-test-" "Deleted the test file." "The test succeeded"; do
    grep -qF "$line" "$work/out" || fail "no line with: $line"
done
ls "$FTP_ROOT/up" | grep -q tavrel-test- && fail "the test file was left on the server"
[ "$(md5sum <"$work/tavrel.ini")" = "$before" ] || fail "the settings file changed"

# A directory that does not exist: exit 1 and the reason.
settings "127.0.0.1:$FTP_PORT" missing
run && fail "the test of a missing directory exited 0"
grep -qF "The test failed at the change to the directory" "$work/out" || fail "no reason given"

# The second row's account, with its own directory and password; nothing
# of the first row's is used.
printf '[program2]\r\nactive=1\r\nname=Evening\r\nserver=127.0.0.1:%s\r\nusername=%s\r\nuploadpath=two\r\n' \
    "$FTP_PORT" "$FTP_USER" >>"$work/tavrel.ini"
mkdir -p "$FTP_ROOT/two"
run --programme 2 && fail "the second row ran without its own password"
grep -qF 'no credential "tavrel-password2"' "$work/out" || fail "the missing credential is not named"
: >"$work/creds/tavrel-password2"
run --programme 2 && fail "the second row ran with an empty credential"
grep -qF 'The credential "tavrel-password2"' "$work/out" && grep -qF "is empty" "$work/out" ||
    fail "the empty credential is not named"
printf '%s\n' "$FTP_PASSWORD" >"$work/creds/tavrel-password2"
run --programme 2 || fail "the test of the second row exited $?"
grep -qF 'Changed to the directory "two".' "$work/out" || fail "not the second row's directory"
run --programme 3 && fail "--programme 3 was taken before the file had it"
grep -qF '(1, 2), not "3"' "$work/err" || fail "the programmes of the file are not named"
# A third programme, after a gap the file may have: its own directory and
# its own credential.
printf '[program5]\r\nname=Late\r\n\r\n[program3]\r\nactive=1\r\nname=Night\r\nserver=127.0.0.1:%s\r\nusername=%s\r\nuploadpath=three\r\n' \
    "$FTP_PORT" "$FTP_USER" >>"$work/tavrel.ini"
mkdir -p "$FTP_ROOT/three"
run --programme 3 && fail "the third programme ran without its own password"
grep -qF 'no credential "tavrel-password3"' "$work/out" || fail "the third credential is not named"
printf '%s\n' "$FTP_PASSWORD" >"$work/creds/tavrel-password3"
run --programme 3 || fail "the test of the third programme exited $?"
grep -qF 'Changed to the directory "three".' "$work/out" || fail "not the third programme's directory"
run --programme x && fail "--programme x was taken"
grep -qF '(1, 2, 3, 5), not "x"' "$work/err" || fail "no reason given for --programme x"
settings "127.0.0.1:$FTP_PORT" up
run --programme 2 && fail "a file without a second row tested one"
grep -qF "takes the number of a programme of the settings file" "$work/err" ||
    fail "no reason given for the missing row"

# A session bus on which no secret service runs nor can be started (a bus of
# our own with no service files): said at once, naming the credential file
# that was looked for, instead of a long wait and a word about the keyring.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
bus=$!
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.05; done
[ -S "$work/bus" ] || fail "the session bus did not start"
mkdir "$work/nocreds"
settings "127.0.0.1:$FTP_PORT" up
started=$SECONDS
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" CREDENTIALS_DIRECTORY="$work/nocreds" run &&
    fail "the test ran without a password"
((SECONDS - started <= 5)) || fail "it took $((SECONDS - started)) s to find no secret service"
grep -qF "no secret service answers (No secret service runs on the session bus" "$work/out" ||
    fail "the missing secret service is not named"
grep -qF "the file $work/nocreds/tavrel-password is not there" "$work/out" ||
    fail "the credential file looked for is not named"
kill "$bus"; wait "$bus" 2>/dev/null; bus=""

# A self-signed certificate: refused with its fingerprint, then trusted with
# --trust-certificate, which the settings file keeps with tlsSeen.
"$TAVREL_SOURCE_DIR/tests/helpers/make-test-certs" "$work/certs" || exit 1
mkdir "$work/tlsroot" "$work/tlsroot/up"
/usr/bin/python3 "$FTP_SERVER_SCRIPT" --root "$work/tlsroot" --user "$FTP_USER" \
    --password "$FTP_PASSWORD" --port-file "$work/tlsport" --log "$work/tls.log" \
    --tls "$work/certs/self.pem" 2>"$work/tls.err" &
server=$!
for _ in $(seq 100); do [ -s "$work/tlsport" ] && break; sleep 0.1; done
[ -s "$work/tlsport" ] || fail "the TLS server did not start"
settings "127.0.0.1:$(cat "$work/tlsport")" up
fingerprint=$(openssl x509 -in "$work/certs/self.crt" -noout -fingerprint -sha256 | cut -d= -f2)
run && fail "a self-signed certificate was accepted"
grep -qF "$fingerprint" "$work/out" || fail "the refusal does not name $fingerprint"
grep -q "^USER" "$work/tls.log" && fail "the user name was sent before the certificate was trusted"
run --trust-certificate "$fingerprint" || fail "the trusted certificate was refused"
grep -qF "over TLS" "$work/out" || fail "not over TLS"
grep -qx "trustedCertificate=$fingerprint"$'\r' "$work/tavrel.ini" || fail "the trust was not saved"
grep -qx $'tlsSeen=1\r' "$work/tavrel.ini" || fail "tlsSeen was not saved"
run || fail "the saved trust did not hold"

# The second row trusts a certificate for itself: the hint names the row, and
# the trust goes into [program2] only.
settings "127.0.0.1:$(cat "$work/tlsport")" up
printf '[program2]\r\nactive=1\r\nserver=127.0.0.1:%s\r\nusername=%s\r\nuploadpath=up\r\n' \
    "$(cat "$work/tlsport")" "$FTP_USER" >>"$work/tavrel.ini"
run --programme 2 && fail "the second row accepted a self-signed certificate"
grep -qF -- "--programme 2 --trust-certificate $fingerprint" "$work/out" ||
    fail "the hint does not name the second row"
run --programme 2 --trust-certificate "$fingerprint" || fail "the second row's trust was refused"
sed -n '/^\[program2\]/,$p' "$work/tavrel.ini" | grep -qx "trustedCertificate=$fingerprint"$'\r' ||
    fail "the trust was not saved in [program2]"
sed -n '/^\[program1\]/,/^\[program2\]/p' "$work/tavrel.ini" | grep -q trustedCertificate &&
    fail "the second row's trust went to the first row"
echo "PASS"
