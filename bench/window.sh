# SPDX-License-Identifier: GPL-3.0-or-later
# The window's scan against the tool's on corpus B of bench/inventory.sh (200,000 files of 0 to
# 16 KiB): `pallisto-cli scan` as a whole process, beside the desktop program's Scan pressed
# through the accessibility bus under Xvfb (tests/app/e2e/run.sh), timed to plan.csv in place
# and to the review screen shown (bench/window_bench.py). Settle 0 and another folder to sort
# into on both sides, an empty work folder every round, the window started before its round's
# clock. Alternated round by round, medians, the load printed at the start and the end.
# Usage: scripts/bench window [--runs N]
# The corpus is bench/inventory.sh's, in the same folder ($PALLISTO_BENCH_DIR, by default
# pallisto-bench in the temporary folder; bench/trees.bash names it), and is only read; it is
# built there when missing. The scans write only into a scratch folder beside it (on its volume,
# as the destination must be), removed at the end.
set -euo pipefail
source "$(dirname "$0")/compare.bash"
source "$(dirname "$0")/trees.bash"
: "${PALLISTO_BUILD_DIR:?run the suite as scripts/bench window}"

usage() { echo "usage: scripts/bench window [--runs N]" >&2; exit 2; }
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage

root=$bench_root
corpus=$root/b
mkdir -p "$root"

# Built as bench/inventory.sh builds it, under a lock on the folder so that two suites started
# together do not both build it. A folder without its mark is another run's unfinished build (or
# a stopped one): left alone.
exec {lock}<"$root"
flock "$lock"
if [ ! -f "$root/b.done" ]; then
  if [ -e "$corpus" ]; then
    echo "window: $corpus is there without $root/b.done: another run is building it, or one" \
      "stopped; once no run uses it, remove it and start again" >&2
    exit 1
  fi
  echo "building corpus b in $corpus ..." >&2
  "$PALLISTO_BUILD_DIR/bench/inventory_bench" corpus-b "$corpus"
  sync
  touch "$root/b.done"
fi
flock -u "$lock"

scratch=$(mktemp -d "$root/window.XXXXXX")
mkdir "$scratch/tmp"
group=

# The driver runs in a process group of its own (X server, buses, window, tool); whatever of it
# is left when it ends, or when the suite stops, is ended as a whole.
stop_group() {
  [ -n "$group" ] || return 0
  if kill -0 -- "-$group" 2>/dev/null; then
    kill -TERM -- "-$group" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 -- "-$group" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$group" 2>/dev/null || true
  fi
  group=
}
trap 'stop_group; rm -rf "$scratch" "$compare_scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What the buses and the accessibility registry say on starting and on the X server's end.
noise='^(dbus-daemon\[|SpiRegistry daemon is running|X connection to :[0-9]+ broken)'

run_driver() {
  local out err out_filter err_filter status=0
  exec {out}> >(grep --line-buffered -v -E "$noise")
  out_filter=$!
  exec {err}> >(grep --line-buffered -v -E "$noise" >&2)
  err_filter=$!
  # Not a group leader (no job control here), so setsid starts the new session in place and
  # its process id is the group's.
  TMPDIR=$scratch/tmp PYTHONDONTWRITEBYTECODE=1 setsid sh tests/app/e2e/run.sh \
    "$PALLISTO_BUILD_DIR/app/pallisto" "$PWD/bench/window_bench.py" \
    --cli "$PALLISTO_BUILD_DIR/cli/pallisto-cli" \
    --source "$corpus" --scratch "$scratch" --runs "$runs" >&"$out" 2>&"$err" &
  group=$!
  wait "$group" || status=$?
  stop_group
  # The filters end with the last writer; their lines come before the suite's own.
  exec {out}>&- {err}>&-
  wait "$out_filter" "$err_filter" || true
  return "$status"
}

compare_guard run_driver
