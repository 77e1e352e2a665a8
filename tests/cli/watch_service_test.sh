#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The watch units under a real user service manager: enable a watch on a temporary folder, drop
# a file, see the batch sort it as a finished run, and undo that run from the tool.
#
#   watch_service_test.sh PALLISTO_CLI UNITS_DIR
#
# The manager runs in a mount namespace of its own, with a private /run, so that it starts on a
# machine not booted with systemd and touches no other session. Exits 77 (skipped) with the
# reason where that cannot be had.
set -u
cli=$1
units=$2

skip() {
  echo "SKIP: $*"
  exit 77
}

if [ -z "${PALLISTO_WATCH_INSIDE:-}" ]; then
  [ -x /lib/systemd/systemd ] || skip "no systemd binary to run a user manager"
  command -v unshare >/dev/null || skip "no unshare to give the user manager a private /run"
  unshare -m --propagation private true 2>/dev/null ||
    skip "no mount namespace can be made here (needs root or user namespaces)"
  exec unshare -m --propagation private env PALLISTO_WATCH_INSIDE=1 bash "$0" "$cli" "$units"
fi

fail() {
  echo "FAIL: $*"
  [ -n "${work:-}" ] && [ -f "$work/manager.log" ] && tail -n 30 "$work/manager.log"
  exit 1
}

mount -t tmpfs tmpfs /run 2>/dev/null || skip "cannot mount a private /run"
mkdir -p /run/systemd/system
work=$(mktemp -d /tmp/pallisto-watch-service-XXXXXX)
manager=
cleanup() {
  if [ -n "$manager" ]; then
    systemctl --user exit >/dev/null 2>&1
    # Bounded: the manager ends on exit; kill it if it has not after 10 s.
    for _ in $(seq 100); do kill -0 "$manager" 2>/dev/null || break; sleep 0.1; done
    kill "$manager" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=/run/user/$(id -u)
export XDG_CONFIG_HOME=$work/config
export XDG_DATA_HOME=$work/data
export HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/systemd/user" "$XDG_DATA_HOME" "$HOME" \
  "$work/Downloads" "$work/Sorted"
chmod 700 "$XDG_RUNTIME_DIR"

# The templates as installed, naming the built tool.
cp "$units/pallisto-watch@.path" "$units/pallisto-watch@.timer" "$XDG_CONFIG_HOME/systemd/user/"
sed "s|^ExecStart=pallisto-cli |ExecStart=$cli |" "$units/pallisto-watch@.service" \
  >"$XDG_CONFIG_HOME/systemd/user/pallisto-watch@.service"

/lib/systemd/systemd --user --log-target=console >"$work/manager.log" 2>&1 &
manager=$!
# Wait on state: the manager answering as running (degraded is fine), within a minute.
state=
for _ in $(seq 600); do
  state=$(systemctl --user is-system-running 2>/dev/null)
  case $state in running | degraded) break ;; esac
  kill -0 "$manager" 2>/dev/null || skip "the user manager did not start: $(tail -n 3 "$work/manager.log")"
  sleep 0.1
done
case $state in running | degraded) ;; *) skip "the user manager did not come up (state: $state)" ;; esac

out=$("$cli" watch enable "$work/Downloads" --dest "$work/Sorted" --settle 1 2>&1) ||
  fail "watch enable failed: $out"
name=$(systemd-escape --path "$work/Downloads")
systemctl --user is-active --quiet "pallisto-watch@$name.path" ||
  fail "pallisto-watch@$name.path is not active"

echo "downloaded" >"$work/Downloads/arrived.pdf"
settled=$(stat -c %.3Y "$work/Downloads/arrived.pdf")
watch=$XDG_DATA_HOME/pallisto/watch/$name
log=
for _ in $(seq 600); do
  log=$(ls "$watch"/moves.completed-*.log 2>/dev/null | head -n 1)
  [ -n "$log" ] && break
  systemctl --user is-failed --quiet "pallisto-watch@$name.service" && break
  sleep 0.1
done
[ -n "$log" ] || {
  journal=$(systemctl --user status "pallisto-watch@$name.service" --no-pager 2>&1 | tail -n 15)
  fail "no batch finished within a minute: $journal"
}
ended=$(stat -c %.3Y "$log")
# The settle time is 1 s: the file has settled a second after it was written.
echo "settled to batch end under the user manager: $(awk "BEGIN { print $ended - $settled - 1 }") s"
[ -f "$work/Sorted/doc/arrived.pdf" ] || fail "arrived.pdf was not sorted into doc/"
[ -e "$work/Downloads/arrived.pdf" ] && fail "arrived.pdf is still in the source"

runs=$("$cli" runs) || fail "runs failed"
case $runs in *$'\t'automatic$'\t'"$log"*) ;; *) fail "runs does not list the batch as automatic: $runs" ;; esac

# Disabled first, so that the item undo puts back is not sorted again.
"$cli" watch disable "$work/Downloads" >/dev/null || fail "watch disable failed"
systemctl --user is-enabled --quiet "pallisto-watch@$name.path" &&
  fail "pallisto-watch@$name.path is still enabled"
"$cli" undo --log "$log" --yes >/dev/null || fail "undo of the batch failed"
[ -f "$work/Downloads/arrived.pdf" ] || fail "undo did not put arrived.pdf back"
echo "watch service: all checks passed"
