#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one end-to-end driver against the real program: a private X server, a private session
# bus with the accessibility bus on it, and Debian's Python (which has pyatspi).
# Usage: run.sh PROGRAM DRIVER.py SHOTS-DIR
set -eu
program=$1 driver=$2 shots=$3
export PALLISTO_E2E_PROGRAM="$program"
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- sh -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  trap "kill $launcher 2>/dev/null" EXIT
  cd "$(dirname "$1")"
  /usr/bin/python3 "$1" "$2" "$3"
' sh "$driver" "$program" "$shots"
