#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one end-to-end driver against the real program: a private X server, a private session
# bus with the accessibility bus on it, and Debian's Python (which has pyatspi).
# Usage: run.sh PROGRAM DRIVER.py SHOTS-DIR [DRIVER-ARGUMENTS...]
# PALLISTO_E2E_SCREEN sets the screen's size (default 1600x1000).
set -eu
program=$1 driver=$2
shift 2
export PALLISTO_E2E_PROGRAM="$program"

# The X server picks a free display itself (-displayfd) and names it once it is ready, so runs
# side by side never race for one number, as they can with xvfb-run -a. -noreset keeps it from
# resetting when its first client (the accessibility launcher) leaves: a program connecting
# during that reset is refused and aborts.
scratch=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "${PALLISTO_E2E_SCREEN:-1600x1000}x24" \
  3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
tries=0
until grep -q '^[0-9]' "$scratch/display" 2>/dev/null; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 300 ]; then
    echo "run.sh: the X server did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
DISPLAY=":$(head -n 1 "$scratch/display")"
export DISPLAY

dbus-run-session -- sh -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  trap "kill $launcher 2>/dev/null" EXIT
  driver=$1 program=$2
  shift 2
  cd "$(dirname "$driver")"
  /usr/bin/python3 "$(basename "$driver")" "$program" "$@"
' sh "$driver" "$program" "$@"
