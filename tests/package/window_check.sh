#!/usr/bin/env bash
# Runs inside an X server and a session bus (xvfb-run, dbus-run-session): starts the desktop
# program, waits for its main window, checks what desktops know it by (title, WM_CLASS against
# the desktop entry's StartupWMClass, an icon in _NET_WM_ICON) and saves a screenshot.
# Usage: window_check.sh PROGRAM DESKTOP_ENTRY SCREENSHOT
set -euo pipefail
program=$1 entry=$2 shot=$3

fail() { echo "window: $*" >&2; exit 1; }

QT_QPA_PLATFORM=xcb "$program" >"${shot%.png}.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Pallisto$' | head -n 1) ||
  fail "no window titled Pallisto appeared within 30 s (log: ${shot%.png}.log)"
kill -0 "$pid" 2>/dev/null || fail "$program exited after showing its window"

# WM_CLASS(STRING) = "instance", "class": desktops match the class against StartupWMClass.
class=$(xprop -id "$wid" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
if [ -z "$class" ] || [ "$class" != "$wanted" ]; then
  fail "WM_CLASS class '$class' is not the entry's StartupWMClass '$wanted'"
fi

icon=$(xprop -id "$wid" -len 16 _NET_WM_ICON)
case $icon in *"not found"* | *"no such"*) fail "the window sets no _NET_WM_ICON: $icon" ;; esac

sleep 1 # let the first frame paint
import -window root "$shot"
echo "window: '$(xdotool getwindowname "$wid")', class $class, icon set, screenshot $shot"
