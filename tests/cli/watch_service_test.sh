#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The watch units under a real user service manager: enable a watch on a temporary folder, drop
# a file, see the batch sort it as a finished run, and undo that run from the tool. Given the
# desktop program too, its notice unit and drop-in are installed and the batch's notification
# must reach a stand-in notification service on a session bus of the manager's own.
#
#   watch_service_test.sh PALLISTO_CLI UNITS_DIR [PALLISTO NOTICE_UNITS_DIR FAKE_DESKTOP]
#
# The manager runs in a mount namespace of its own, with a private /run, so that it starts on a
# machine not booted with systemd and touches no other session. Exits 77 (skipped) with the
# reason where that cannot be had.
set -u
cli=$1
units=$2
app=${3:-}
notice_units=${4:-}
fake=${5:-}

skip() {
  echo "SKIP: $*"
  exit 77
}

if [ -z "${PALLISTO_WATCH_INSIDE:-}" ]; then
  [ -x /lib/systemd/systemd ] || skip "no systemd binary to run a user manager"
  command -v unshare >/dev/null || skip "no unshare to give the user manager a private /run"
  unshare -m --propagation private true 2>/dev/null ||
    skip "no mount namespace can be made here (needs root or user namespaces)"
  exec unshare -m --propagation private env PALLISTO_WATCH_INSIDE=1 bash "$0" "$cli" "$units" \
    "$app" "$notice_units" "$fake"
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
helpers=()
cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null; done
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

if [ -n "$app" ]; then
  command -v dbus-daemon >/dev/null || skip "no dbus-daemon for the notice's session bus"
  sed "s|^ExecStart=pallisto |ExecStart=$app |" "$notice_units/pallisto-watch-notice@.service" \
    >"$XDG_CONFIG_HOME/systemd/user/pallisto-watch-notice@.service"
  mkdir -p "$XDG_CONFIG_HOME/systemd/user/pallisto-watch@.service.d"
  cp "$notice_units/pallisto-notice.conf" "$XDG_CONFIG_HOME/systemd/user/pallisto-watch@.service.d/"
  { read -r address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 \
    --print-pid=1)
  [ -n "$address" ] || fail "dbus-daemon did not start"
  helpers+=("$bus_pid")
  # The stand-in's input stays open (it ends at end of input) through a pipe held by this shell.
  mkfifo "$work/fake.in"
  DBUS_SESSION_BUS_ADDRESS=$address "$fake" notifications <"$work/fake.in" >"$work/fake.log" 2>&1 &
  helpers+=("$!")
  exec 7>"$work/fake.in"
  for _ in $(seq 600); do grep -q '^ready' "$work/fake.log" && break; sleep 0.1; done
  grep -q '^ready' "$work/fake.log" || fail "the stand-in notification service did not start"
  systemctl --user set-environment "DBUS_SESSION_BUS_ADDRESS=$address" ASAN_OPTIONS=detect_leaks=0
fi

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

if [ -n "$app" ]; then
  for _ in $(seq 600); do grep -q '^Notify' "$work/fake.log" && break; sleep 0.1; done
  notify=$(grep '^Notify' "$work/fake.log" | head -n 1)
  [ -n "$notify" ] || fail "no notification of the batch: $(systemctl --user status \
    "pallisto-watch-notice@$name.service" --no-pager 2>&1 | tail -n 10)"
  case $notify in
  *" entry=org.pallisto.Pallisto actions=default|Show|undo|Undo "*"summary=Sorted 1 item from Downloads "*) ;;
  *) fail "the batch's notification is not the expected one: $notify" ;;
  esac
  systemctl --user stop "pallisto-watch-notice@$name.service"
  echo "batch notice: $notify"
fi

# Disabled first, so that the item undo puts back is not sorted again.
"$cli" watch disable "$work/Downloads" >/dev/null || fail "watch disable failed"
systemctl --user is-enabled --quiet "pallisto-watch@$name.path" &&
  fail "pallisto-watch@$name.path is still enabled"
"$cli" undo --log "$log" --yes >/dev/null || fail "undo of the batch failed"
[ -f "$work/Downloads/arrived.pdf" ] || fail "undo did not put arrived.pdf back"
echo "watch service: all checks passed"
