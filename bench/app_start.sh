# The desktop program's start: from starting the process to the end of its first paint under
# Xvfb (PALLISTO_FIRST_FRAME_REPORT=1), best and median of five warm runs, beside a minimal Qt
# Widgets window timed alike; with an empty work folder and with an open run of 10,000 items.
# Usage: scripts/bench app_start [RUNS]
set -euo pipefail
runs=${1:-5}
build=$PALLISTO_BUILD_DIR
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A work folder with an open run of 10,000 moves that stopped one move short, so every launch
# finds it open (a complete run would be filed away at the first launch).
big=$scratch/big
mkdir -p "$big/home/Downloads"
for i in $(seq 1 10000); do printf '%s' "$i" > "$big/home/Downloads/file$i.txt"; done
XDG_DATA_HOME=$big/data "$build/cli/pallisto-cli" scan "$big/home/Downloads" --root --settle 0 >/dev/null
XDG_DATA_HOME=$big/data "$build/cli/pallisto-cli" apply --yes >/dev/null
log=$big/data/pallisto/moves.log
head -n -1 "$log" > "$log.tmp" && mv "$log.tmp" "$log"
[ "$(wc -l < "$log")" -ge 9999 ] || { echo "app_start: the open run was not made" >&2; exit 1; }

export RUNS=$runs BUILD=$build SCRATCH=$scratch
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
set -euo pipefail
# Milliseconds from starting the program to its reported first frame; the process is ended.
measure() {
  local start out frame pid
  out=$(mktemp)
  start=$(date +%s%N)
  PALLISTO_FIRST_FRAME_REPORT=1 "$@" 2>"$out" & pid=$!
  for _ in $(seq 1 400); do grep -q "^first-frame-ns" "$out" && break; sleep 0.025; done
  frame=$(sed -n "s/^first-frame-ns //p" "$out")
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  rm -f "$out"
  [ -n "$frame" ] || { echo "no first frame reported" >&2; exit 1; }
  echo $(( (frame - start) / 1000000 ))
}
# Best and median of RUNS timings after one warm-up run.
series() {
  local label=$1; shift
  measure "$@" >/dev/null
  local times=()
  for _ in $(seq 1 "$RUNS"); do times+=("$(measure "$@")"); done
  sorted=$(printf "%s\n" "${times[@]}" | sort -n)
  best=$(echo "$sorted" | head -1)
  median=$(echo "$sorted" | sed -n "$(( (RUNS + 1) / 2 ))p")
  printf "%-44s best %5d ms   median %5d ms\n" "$label" "$best" "$median"
  echo "$median"  >"$SCRATCH/$label.median"
}
empty=$SCRATCH/empty
mkdir -p "$empty/config" "$empty/data"
series "minimal Qt Widgets window" "$BUILD/bench/app_start_peer"
XDG_CONFIG_HOME=$empty/config XDG_DATA_HOME=$empty/data series "pallisto, empty work folder" "$BUILD/app/pallisto"
XDG_CONFIG_HOME=$SCRATCH/big/config XDG_DATA_HOME=$SCRATCH/big/data series "pallisto, open run of 10,000 items" "$BUILD/app/pallisto"
peer=$(cat "$SCRATCH/minimal Qt Widgets window.median")
for label in "pallisto, empty work folder" "pallisto, open run of 10,000 items"; do
  m=$(cat "$SCRATCH/$label.median")
  awk -v m="$m" -v p="$peer" -v l="$label" "BEGIN { printf \"%-44s %.2fx the minimal window (target: under 500 ms)\n\", l, (p > 0 ? m / p : 0) }"
done
'
