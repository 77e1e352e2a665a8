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
exec xvfb-run -a -s "-screen 0 ${PALLISTO_E2E_SCREEN:-1600x1000}x24" dbus-run-session -- sh -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  trap "kill $launcher 2>/dev/null" EXIT
  driver=$1 program=$2
  shift 2
  cd "$(dirname "$driver")"
  /usr/bin/python3 "$(basename "$driver")" "$program" "$@"
' sh "$driver" "$program" "$@"
