# Shared pieces of the end-to-end scripts: a program directory of its own, the
# settings file, the real window and clicks on it, an FTP server on port 21,
# a tone in the sound input. Sourced by the scripts, never run.
# Every process started here is a direct child of the sourcing script; the
# script stops them by process id (e2e_stop_all on exit).

E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# e2e_private_mounts <script> [args]: runs the script again in a mount
# namespace of its own, so that what it mounts disappears with it (needs root).
e2e_private_mounts() {
    if [ -z "${TAVREL_E2E_PRIVATE_MOUNTS:-}" ]; then
        export TAVREL_E2E_PRIVATE_MOUNTS=1
        exec unshare -m --propagation private "$@"
    fi
}
# e2e_private_network <script> [args]: runs the script again in a network
# namespace of its own with only the loopback up, so that its FTP server on
# port 21 meets no other (needs root). Sound servers and D-Bus are reached
# through unix sockets, which the namespace does not touch.
e2e_private_network() {
    if [ -z "${TAVREL_E2E_PRIVATE_NETWORK:-}" ]; then
        export TAVREL_E2E_PRIVATE_NETWORK=1
        exec unshare -n "$@"
    fi
    ip link set lo up
}
E2E_HELPERS="$E2E_HERE/../helpers"
E2E_PIDS=()
E2E_CLIENT_W=518
E2E_CLIENT_H=436

e2e_fail() { echo "FAIL (sound server: ${TAVREL_SOUND_SERVER:-none}): $*" >&2; exit 1; }
# Log lines carry the time on the program's clock (see e2e_clock_from).
e2e_log() {
    local ms=$(($(date +%s%3N) + ${E2E_SHIFT:-0} * 1000))
    echo "[$(date -d "@$((ms / 1000)).$(printf %03d $((ms % 1000)))" +%H:%M:%S.%3N)] $*"
}

# The program's clock. A test does not wait for the wall clock to reach a
# programme: the program runs on a clock shifted by libfaketime (preloaded,
# with a fixed offset from the real clock), which reaches the programme a few
# seconds after the program starts and runs on at normal speed from there.
# Every program the script starts with e2e_exec_on_clock shares the one
# offset, so a program started again continues the same timeline, and copies
# started side by side agree. (An absolute start, FAKETIME="@...", would put
# every run, and every converter the program starts, back at that moment.)
# The script itself keeps the real clock and reads the program's with
# e2e_now. The converter the program starts inherits the clock.
# Only the wall clock moves (FAKETIME_DONT_FAKE_MONOTONIC=1); the monotonic
# clock, which drives the program's tick and its timers, stays real and runs
# at the same speed. libfaketime 0.9.10 mishandles a faked monotonic clock:
# a std::condition_variable wait_for (pthread_cond_clockwait, which it does
# not catch) never times out, and QMediaPlayer stalls. With the monotonic
# clock left alone, only a timed wait on a QWaitCondition or an absolute
# clock_nanosleep on the monotonic clock returns at once; the program's own
# code makes neither.
E2E_FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
# e2e_clock_from <epoch seconds>: the program's clock reads that moment now.
# Once per script, before the first program starts.
e2e_clock_from() {
    [ -r "$E2E_FAKETIME_LIB" ] || e2e_fail "no $E2E_FAKETIME_LIB: install faketime (tools/setup)"
    E2E_SHIFT=$(($1 - $(date +%s)))
}
# e2e_now: the epoch seconds on the program's clock (the real clock until
# e2e_clock_from).
e2e_now() { echo $(($(date +%s) + ${E2E_SHIFT:-0})); }
# e2e_exec_on_clock <command> [args]: replaces the calling (sub)shell with the
# command on the program's clock, so that the process id stays the one the
# script knows. (Not the faketime launcher: it would stand between the two.)
e2e_exec_on_clock() {
    if [ -n "${E2E_CLOCK_FILE:-}" ]; then
        LD_PRELOAD="$E2E_FAKETIME_LIB${LD_PRELOAD:+:$LD_PRELOAD}" \
            FAKETIME_TIMESTAMP_FILE="$E2E_CLOCK_FILE" FAKETIME_CACHE_DURATION=1 \
            FAKETIME_DONT_FAKE_MONOTONIC=1 exec "$@"
    fi
    if [ -n "${E2E_SHIFT:-}" ]; then
        LD_PRELOAD="$E2E_FAKETIME_LIB${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="$(printf %+d "$E2E_SHIFT")s" \
            FAKETIME_DONT_FAKE_MONOTONIC=1 exec "$@"
    fi
    exec "$@"
}
# e2e_clock_movable <file>: after e2e_clock_from, before the first program
# starts: the programs read their offset from that file (at most once a
# second), so that e2e_clock_jump can move their wall clock while they run.
e2e_clock_movable() {
    E2E_CLOCK_FILE=$1
    printf '%+ds\n' "$E2E_SHIFT" >"$E2E_CLOCK_FILE"
}
# e2e_clock_jump <seconds>: the programs' wall clock jumps that far ahead, as
# it does for a process that was stopped that long (their monotonic clock,
# like the computer's time asleep, does not move). Give them a second and a
# bit to read it.
e2e_clock_jump() {
    E2E_SHIFT=$((E2E_SHIFT + $1))
    printf '%+ds\n' "$E2E_SHIFT" >"$E2E_CLOCK_FILE.new"
    mv "$E2E_CLOCK_FILE.new" "$E2E_CLOCK_FILE"
}

# Stops the listed children newest first: kill, then wait a bounded time.
e2e_stop_all() {
    local i pid
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${E2E_PIDS[i]}
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    E2E_PIDS=()
    "$E2E_HERE/../helpers/forget-stale-faketime"
}
e2e_track() { E2E_PIDS+=("$1"); }
# A process that ended is forgotten, and so are libfaketime's names of it.
e2e_untrack() {
    local keep=() p
    for p in "${E2E_PIDS[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
    E2E_PIDS=("${keep[@]}")
    "$E2E_HERE/../helpers/forget-stale-faketime"
}

# e2e_program_dir <tavrel executable> <dir>: a copy of the program with the
# converter link beside it, as the build and the installation lay it out.
e2e_program_dir() {
    mkdir -p "$2"
    cp "$1" "$2/tavrel"
    ln -sf /usr/bin/ffmpeg "$2/ffmpeg.exe"
}

# e2e_settings <dir> <name> <yyyymmdd> <hhmm> <hours> <minutes> [ftp password]
# The password goes in clear; the program moves it to the secret store.
e2e_settings() {
    cat >"$1/tavrel.ini" <<INI
[general]
RecMode=3
ActionMode=3

[program1]
name=$2
server=127.0.0.1
username=${FTP_USER:-tavrel}
password=${7:-${FTP_PASSWORD:-s3cret}}
uploadpath=/
startTime=$4
lengthHour=$5
lengthMin=$6
startDate=$3
INI
}

# e2e_next_minute <seconds ahead at least>: prints the epoch seconds of the
# next whole minute that is at least that far away (on the real clock).
e2e_next_minute() {
    local now=$(date +%s)
    local t=$(((now + $1 + 59) / 60 * 60))
    echo "$t"
}
# e2e_clock_before_minute <seconds>: sets the program's clock (e2e_clock_from)
# so that a whole minute is that many seconds away on it. Sets MINUTE to that
# minute's epoch seconds. The clock runs less than a minute ahead of the real
# one.
e2e_clock_before_minute() {
    MINUTE=$(e2e_next_minute "$1")
    e2e_clock_from $((MINUTE - $1))
}
# e2e_monitoring_before <epoch seconds> <what>: fails unless the program's
# clock is still before that moment: a start-up slower than the clock's lead
# would cut what the test measures.
e2e_monitoring_before() {
    [ "$(e2e_now)" -lt "$1" ] ||
        e2e_fail "monitoring began only at $(date -d "@$(e2e_now)" +%T), not before $2 at $(date -d "@$1" +%T)"
}

# e2e_ftp_start <root> <log> [server options]: pyftpdlib on 127.0.0.1:21, the
# port the program always uses. Sets FTP_USER, FTP_PASSWORD, FTP_PID.
e2e_ftp_start() {
    local root=$1 logfile=$2
    shift 2
    export FTP_USER=tavrel FTP_PASSWORD='s3cret pass'
    mkdir -p "$root"
    local portfile
    portfile=$(mktemp -u "${TMPDIR:-/tmp}/tavrel-ftpport.XXXXXX")
    /usr/bin/python3 "$E2E_HELPERS/ftpserver.py" --root "$root" --user "$FTP_USER" \
        --password "$FTP_PASSWORD" --port 21 --port-file "$portfile" --log "$logfile" "$@" \
        2>"$logfile.err" &
    FTP_PID=$!
    e2e_track "$FTP_PID"
    for _ in $(seq 100); do
        [ -s "$portfile" ] && break
        kill -0 "$FTP_PID" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$portfile" ] || { cat "$logfile.err" >&2; e2e_fail "the FTP server did not start on port 21"; }
    rm -f "$portfile"
}

# e2e_service_test [variable...]: the start of a test of the service (after
# e2e_private_network): $work, a folder of its own that goes on exit with
# every process started here, $ftproot in it for the FTP server, and no
# display for the service to find, nor the variables named.
e2e_service_test() {
    work=$(mktemp -d /tmp/tavrel-e2e.XXXXXX)
    ftproot="$work/ftp"
    trap 'e2e_stop_all; rm -rf "$work"' EXIT
    unset DISPLAY WAYLAND_DISPLAY "$@"
}

# e2e_credentials <work>: the FTP password in a credential file in
# <work>/credentials, as systemd's LoadCredential= gives it to the service.
e2e_credentials() {
    mkdir -m 0700 "$1/credentials"
    printf '%s\n' "$FTP_PASSWORD" >"$1/credentials/tavrel-password"
}

# e2e_headless_world <work> [tone seconds]: what a headless whole-program
# test runs against: the FTP server on <work>/ftp, the password in a
# credential file in <work>/credentials (as LoadCredential= gives it), and a
# tone (120 s unless told) playing into the sound input.
e2e_headless_world() {
    e2e_ftp_start "$1/ftp" "$1/ftp.log"
    e2e_credentials "$1"
    e2e_tone "$1/tone.wav" "${2:-120}"
    e2e_feed "$1/tone.wav"
}

# e2e_launch_service <program dir> <journal>: the service, on the program's
# clock, with the credentials in $work/credentials and its journal (standard
# error) in <journal>. Sets APP_PID.
e2e_launch_service() {
    (cd "$1" && export CREDENTIALS_DIRECTORY="$work/credentials" &&
        e2e_exec_on_clock ./tavrel --headless) 2>"$2" &
    APP_PID=$!
    e2e_track "$APP_PID"
}
# e2e_start_service <program dir> <journal> [seconds]: the same, and waits
# (10 s unless told) until it monitors; fails with its journal otherwise.
e2e_start_service() {
    e2e_launch_service "$1" "$2"
    e2e_wait_for "${3:-10}" grep -q "state: Active  : Waiting" "$2" || {
        sed 's/^/    /' "$2" >&2
        e2e_fail "the service in $1 did not start monitoring"
    }
}
# e2e_stop_service <what> [seconds]: SIGTERM to the service (APP_PID), which
# must end cleanly within 15 s unless told.
e2e_stop_service() {
    kill -TERM "$APP_PID"
    e2e_wait_exit "$APP_PID" "${2:-15}"
    e2e_untrack "$APP_PID"
    [ "$EXIT_STATUS" = 0 ] || e2e_fail "$1: SIGTERM did not end the service cleanly (status ${EXIT_STATUS:-none})"
}

# e2e_tone <file> <seconds>: a 1000 Hz tone, 44.1 kHz stereo.
e2e_tone() {
    sox -q -n -r 44100 -c 2 -b 16 "$1" synth "$2" sine 1000 vol 0.5
}

# e2e_feed <file>: plays the file into the sound input. Sets FEED_PID.
e2e_feed() {
    paplay -d micfeed "$1" &
    FEED_PID=$!
    e2e_track "$FEED_PID"
}

# e2e_start_program <dir>: starts the program (on the program's clock) and
# waits (10 s at most) for its window. Sets E2E_PROGRAM_DIR, APP_PID, WIN,
# WIN_X, WIN_Y, WIN_W, WIN_H and MENU_H.
e2e_start_program() {
    E2E_PROGRAM_DIR=$1
    (cd "$1" && e2e_exec_on_clock ./tavrel) >"$1/stdout.log" 2>&1 &
    APP_PID=$!
    e2e_track "$APP_PID"
    WIN=""
    for _ in $(seq 100); do
        WIN=$(xdotool search --onlyvisible --name "^Tavrel Ver" 2>/dev/null | head -n1 || true)
        [ -n "$WIN" ] && break
        kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the program ended at start-up"
        sleep 0.1
    done
    [ -n "$WIN" ] || e2e_fail "no window appeared in 10 s"
    local WIDTH HEIGHT X Y SCREEN
    eval "$(xdotool getwindowgeometry --shell "$WIN")"
    WIN_X=$X WIN_Y=$Y WIN_W=$WIDTH WIN_H=$HEIGHT
    MENU_H=$((WIN_H - E2E_CLIENT_H))
    [ "$MENU_H" -ge 10 ] && [ "$MENU_H" -le 60 ] || e2e_fail "window ${WIN_W}x${WIN_H}: no 436-high client area"
    sleep 1 # let it paint
}

# e2e_click <client x> <client y>: a left click at a point of the client area.
e2e_click() {
    xdotool mousemove --window "$WIN" "$1" $(($2 + MENU_H)) click 1
    sleep 0.3
}
# The controls, at their centres.
# Monitor Start is clicked, and the program must then say that it monitors
# (its _monitoring file, 10 s at most): a click that a box or a slow start
# swallowed fails here, by name, not later as a recording that never came.
e2e_click_monitor_start() {
    e2e_click $((8 + 52)) $((8 + 20))
    local _
    for _ in $(seq 100); do
        [ -e "$E2E_PROGRAM_DIR/_monitoring" ] && return 0
        kill -0 "$APP_PID" 2>/dev/null || e2e_program_ended
        sleep 0.1
    done
    e2e_fail "Monitor Start did not start monitoring; other windows: $(e2e_boxes | tr '\n' ' ')"
}
e2e_click_monitor_stop() { e2e_click $((118 + 52)) $((8 + 20)); }
e2e_click_play() { e2e_click $((8 + 402 + 30)) $((166 + 39 + 12)); }
e2e_click_play_stop() { e2e_click $((8 + 8 + 45)) $((166 + 194 + 13)); }

# e2e_shot_window <png>, e2e_shot_screen <png>
e2e_shot_window() {
    mkdir -p "$(dirname "$1")"
    import -window root -crop "${WIN_W}x${WIN_H}+${WIN_X}+${WIN_Y}" +repage "$1"
}
e2e_shot_screen() {
    mkdir -p "$(dirname "$1")"
    import -window root "$1"
}

# e2e_duration <media file>: seconds, as ffprobe reads the container.
e2e_duration() {
    ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"
}

# e2e_check_tone <media file> <what> [tone_check options]: the 1000 Hz tone
# fills the file.
e2e_check_tone() {
    local file=$1 what=$2
    shift 2
    /usr/bin/python3 "$E2E_HERE/tone_check.py" "$file" 1000 "$@" || e2e_fail "$what: the tone is not there"
}

# e2e_listen <wav> <seconds>: records the sound output (the monitor of the
# default sink), bounded by the byte count and a time-out.
e2e_listen() {
    local bytes=$(($2 * 44100 * 4))
    timeout $(($2 + 10)) parec -d vsink.monitor --format=s16le --rate=44100 --channels=2 \
        --latency-msec=20 2>/dev/null | head -c "$bytes" >"$1.raw" || true
    sox -q -t raw -r 44100 -c 2 -b 16 -e signed "$1.raw" "$1"
    rm -f "$1.raw"
}

# e2e_program_ended: fails, saying how the program ended and what the
# journals of this test's work folder last said.
e2e_program_ended() {
    local status=unknown
    wait "$APP_PID" 2>/dev/null && status=0 || status=$?
    local journal
    for journal in "${work:-/nonexistent}"/journal*.log; do
        [ -f "$journal" ] || continue
        echo "--- the end of $journal:" >&2
        tail -n 20 "$journal" >&2
    done
    e2e_fail "the program ended (exit status $status)"
}

# e2e_wait_for <seconds> <command...>: polls twice a second until it holds.
e2e_wait_for() {
    local limit=$1
    shift
    local end=$(($(date +%s) + limit))
    while ! "$@"; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        kill -0 "$APP_PID" 2>/dev/null || e2e_program_ended
        sleep 0.5
    done
}

# e2e_sleep_until <epoch seconds>: sleeps until that moment on the program's
# clock; returns at once when it has passed already (a slow machine), instead
# of failing on a negative sleep.
e2e_sleep_until() {
    local left=$(($1 - $(e2e_now)))
    if [ "$left" -gt 0 ]; then sleep "$left"; fi
    return 0
}

# e2e_shot_next_action <png>: the window's next-action line ("Start: ..." while
# waiting, "End: ..." while recording), to see the cycle move on.
e2e_shot_next_action() {
    import -window root -crop "256x14+$((WIN_X + 236))+$((WIN_Y + MENU_H + 36))" +repage "$1"
}

# e2e_differs <png> <png>: whether two shots differ in any pixel.
e2e_differs() {
    local pixels
    pixels=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
    [ "${pixels%% *}" != 0 ]
}

# e2e_wait_exit <pid> <seconds>: waits (bounded) for a child of this shell
# to end; sets EXIT_STATUS to its exit status, or to "" if it still runs.
# (Not in a $(...): only the shell that started the child can wait for it.)
e2e_wait_exit() {
    EXIT_STATUS=
    for _ in $(seq $(($2 * 10))); do
        if ! kill -0 "$1" 2>/dev/null; then
            EXIT_STATUS=0
            wait "$1" || EXIT_STATUS=$?
            return 0
        fi
        sleep 0.1
    done
}

# e2e_boxes: the titles of the visible windows other than the main window.
e2e_boxes() {
    local w
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        [ "$w" = "$WIN" ] && continue
        xdotool getwindowname "$w" 2>/dev/null || true
    done
}
