#!/usr/bin/env bash
# tools/install into folders whose names hold what sed, a desktop entry's
# Exec line and a systemd unit treat specially (&, %, quotes, $, \, `, |):
# both desktop entries pass desktop-file-validate, the launcher starts the
# program from that folder (gio launch, on the offscreen platform), and the
# service's unit passes systemd-analyze verify and names that folder's
# executable.
# Usage: install.sh <source dir> <tavrel executable>   (under run-test)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
src=$1 exe=$2
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
trap 'e2e_stop_all' EXIT

# stop_launched <pid>: ends a program that gio started (not our child).
stop_launched() {
    kill "$1" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    e2e_fail "the launched program $1 did not end"
}

names=(
    'Rock & Roll 100%'
    'Dollar $HOME tick `x` pipe| %h %% %f'
    'Quote " and back\slash'
)
for name in "${names[@]}"; do
    dir="$HOME/$name"
    "$src/tools/install" --autostart --binary "$exe" "$dir" >"$HOME/install.log" 2>&1 ||
        e2e_fail "install into '$name' failed: $(cat "$HOME/install.log")"
    for entry in "$XDG_DATA_HOME/applications/tavrel.desktop" "$XDG_CONFIG_HOME/autostart/tavrel.desktop"; do
        grep -q "@DIR@\|@EXEC_DIR@" "$entry" && e2e_fail "a placeholder is left in $entry: $(cat "$entry")"
        desktop-file-validate "$entry" || e2e_fail "'$name': $entry is not valid: $(cat "$entry")"
    done

    # The launcher starts the program from the folder: its lock appears there,
    # naming the process, and that process runs the folder's executable.
    rm -f "$dir/_tavrel.lock"
    gio launch "$XDG_DATA_HOME/applications/tavrel.desktop" >"$HOME/launch.log" 2>&1 ||
        e2e_fail "'$name': gio launch failed: $(cat "$HOME/launch.log")"
    for _ in $(seq 200); do
        [ -s "$dir/_tavrel.lock" ] && break
        sleep 0.1
    done
    [ -s "$dir/_tavrel.lock" ] ||
        e2e_fail "'$name': the launcher did not start the program there: $(cat "$HOME/launch.log")"
    pid=$(head -n1 "$dir/_tavrel.lock")
    [ "$(readlink "/proc/$pid/exe")" = "$dir/tavrel" ] ||
        { stop_launched "$pid"; e2e_fail "'$name': process $pid runs $(readlink "/proc/$pid/exe")"; }
    [ "$(readlink "/proc/$pid/cwd")" = "$dir" ] ||
        { stop_launched "$pid"; e2e_fail "'$name': process $pid runs in $(readlink "/proc/$pid/cwd")"; }
    stop_launched "$pid"
    e2e_log "'$name': launcher valid, program started from it"

    # The service, in a folder of its own. systemd refuses an executable
    # path with a quote or a backslash: the installer says so and writes nothing.
    sdir="$dir service"
    unit="$XDG_CONFIG_HOME/systemd/user/tavrel.service"
    if [[ $name == *[\"\\]* ]]; then
        rm -f "$unit"
        status=0
        "$src/tools/install" --service --binary "$exe" "$sdir" >"$HOME/install.log" 2>&1 || status=$?
        [ "$status" = 2 ] && grep -q "quote or a backslash" "$HOME/install.log" && [ ! -e "$unit" ] ||
            e2e_fail "'$name': a service folder systemd cannot run was accepted ($status)"
        e2e_log "'$name': service folder refused"
        continue
    fi
    "$src/tools/install" --service --binary "$exe" "$sdir" >"$HOME/install.log" 2>&1 ||
        e2e_fail "service install into '$name service' failed: $(cat "$HOME/install.log")"
    grep -q "@DIR@\|@EXEC_DIR@" "$unit" && e2e_fail "a placeholder is left in the unit: $(cat "$unit")"
    # verify checks that ExecStart's program, specifiers resolved, is executable.
    systemd-analyze verify "$unit" >"$HOME/verify.log" 2>&1 ||
        e2e_fail "'$name': the unit does not verify: $(cat "$HOME/verify.log") $(cat "$unit")"
    if grep -q "tavrel.service" "$HOME/verify.log"; then
        e2e_fail "'$name': systemd-analyze has remarks: $(cat "$HOME/verify.log")"
    fi
    mv "$sdir/tavrel" "$sdir/moved"
    if systemd-analyze verify "$unit" >/dev/null 2>&1; then
        e2e_fail "'$name': the unit's ExecStart does not name the service folder's executable"
    fi
    mv "$sdir/moved" "$sdir/tavrel"
    [ "$(readlink -f "$dir")" != "$(readlink -f "$sdir")" ] || e2e_fail "the service shares the window's folder"
    e2e_log "'$name': service unit valid"
done

# A machine without FFmpeg: the installer says so and how to install it, and
# the converter link points where the package will put it. (A PATH of links
# to every program here but ffmpeg.)
nopath="$HOME/path-without-ffmpeg"
mkdir -p "$nopath"
for program in /usr/bin/* /usr/sbin/*; do
    [ "${program##*/}" = ffmpeg ] || ln -sf "$program" "$nopath/"
done
PATH="$nopath" "$src/tools/install" --binary "$exe" "$HOME/no ffmpeg" >"$HOME/install.log" 2>&1 ||
    e2e_fail "install without FFmpeg failed: $(cat "$HOME/install.log")"
grep -qF "FFmpeg is not installed" "$HOME/install.log" && grep -qF "sudo apt-get install ffmpeg" "$HOME/install.log" ||
    e2e_fail "install without FFmpeg did not say how to install it: $(cat "$HOME/install.log")"
[ "$(readlink "$HOME/no ffmpeg/ffmpeg.exe")" = /usr/bin/ffmpeg ] ||
    e2e_fail "the converter link points at '$(readlink "$HOME/no ffmpeg/ffmpeg.exe")'"
"$src/tools/install" --binary "$exe" "$HOME/with ffmpeg" >"$HOME/install.log" 2>&1
grep -qF "FFmpeg is not installed" "$HOME/install.log" && e2e_fail "FFmpeg is installed, yet the installer says it is not"
e2e_log "install without FFmpeg: said how to install it"

# Without a folder, the window goes to ~/Tavrel and the service to a folder of its own.
"$src/tools/install" --binary "$exe" >/dev/null
"$src/tools/install" --service --binary "$exe" >/dev/null
[ -x "$HOME/Tavrel/tavrel" ] && [ -x "$HOME/Tavrel-service/tavrel" ] ||
    e2e_fail "the default folders are not ~/Tavrel and ~/Tavrel-service"
e2e_log "install passed"
