# shellcheck shell=bash
# Shared by with-pulse and with-pipewire (sourced, not run): the readiness
# probe, and running the wrapped command while serving the requests that
# tests/helpers/sound-server sends (stop, start or restart the server).
#
# The wrapper defines sound_server_start and sound_server_stop (each returns
# non-zero when it fails) and then calls: sound_run <command> [args]

sound_helpers=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Right after a start a recording still loses time: wait until a short probe
# of the default input returns data (bounded at about 20 s).
sound_wait_ready() {
    local _ bytes
    for _ in $(seq 20); do
        bytes=$(timeout 2 parec --raw --latency-msec=20 2>/dev/null | head -c 4000 | wc -c || true)
        [ "${bytes:-0}" -ge 4000 ] && return 0
        sleep 0.5
    done
    return 1
}

sound_serve_request() {
    local ctl=$1 request reply=ok
    request=$(cat "$ctl/request" 2>/dev/null || true)
    case $request in
    stop) sound_server_stop || reply="failed to stop" ;;
    start) sound_server_start || reply="failed to start" ;;
    restart) { sound_server_stop && sound_server_start; } || reply="failed to restart" ;;
    *) reply="unknown request '$request'" ;;
    esac
    echo "$reply" >"$ctl/reply.new"
    mv "$ctl/reply.new" "$ctl/reply"
}

# Runs the command as our child and waits for it; a SIGUSR1 from
# sound-server interrupts the wait, is served, and the wait goes on.
# Returns the command's exit status.
sound_run() {
    local ctl="$XDG_RUNTIME_DIR/tavrel-sound" child status pending="" forward=""
    mkdir -p "$ctl"
    export TAVREL_SOUND_CONTROL="$sound_helpers/sound-server" TAVREL_SOUND_WRAPPER_PID=$$
    trap 'pending=yes' USR1
    # A background command ignores SIGINT: an interrupt reaches it as SIGTERM.
    trap 'forward=TERM' TERM INT
    trap 'forward=HUP' HUP
    "$@" <&0 &
    child=$!
    while :; do
        status=0
        wait "$child" || status=$?
        if [ -n "$forward" ]; then
            kill "-$forward" "$child" 2>/dev/null || true
            forward=""
        elif [ -n "$pending" ]; then
            pending=""
            sound_serve_request "$ctl"
        elif ! kill -0 "$child" 2>/dev/null; then
            break
        fi
    done
    trap - USR1 TERM INT HUP
    return "$status"
}
