#!/usr/bin/env bash
# Starts the built program in a real X window, takes a screenshot and checks
# the window's title and its 518 x 436 client area (below the menu bar).
# Usage: real_window.sh <tavrel executable> <screenshot.png>
set -euo pipefail
exe=$1 shot=$2
prog=$(mktemp -d)
cp "$exe" "$prog/tavrel" # a program directory of its own: the settings land there
"$prog/tavrel" &
app=$!
cleanup() { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; rm -rf "$prog"; }
trap cleanup EXIT

title="Tavrel Ver.0.0.9 (071223)"
win=""
for _ in $(seq 100); do
  win=$(xdotool search --name "^Tavrel Ver" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window appeared in 10 s" >&2; exit 1; }
sleep 1 # let it paint before the picture is taken

got=$(xdotool getwindowname "$win")
[ "$got" = "$title" ] || { echo "title: got '$got', want '$title'" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
echo "window ${WIDTH}x${HEIGHT} at ${X},${Y}"
menu=$((HEIGHT - 436))
[ "$WIDTH" -eq 518 ] || { echo "client width $WIDTH, want 518" >&2; exit 1; }
[ "$menu" -ge 15 ] && [ "$menu" -le 40 ] ||
  { echo "client height: window $HEIGHT is not 436 plus a menu bar" >&2; exit 1; }
mkdir -p "$(dirname "$shot")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$shot"
echo "screenshot: $shot"
# Close it as a user would: the "Tavrel" menu, then "Exit".
xdotool mousemove --window "$win" 20 $((menu / 2)) click 1
sleep 0.5
xdotool mousemove --window "$win" 30 $((menu + 14)) click 1
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "Exit did not end the program" >&2; exit 1; fi
wait "$app" || true
[ -f "$prog/tavrel.ini" ] || { echo "closing did not save the settings file" >&2; exit 1; }
