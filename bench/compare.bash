# Sourced by the suites that compare commands: runs them alternately (ABAB, rotating which one
# goes first each round), takes the median per command, prints the load, and fails the suite
# when someone else dropped the page cache during the runs. With cold=1 the cache is dropped
# before every run (root).
#
#   compare_add NAME COMMAND...   registers a command (a shell function or a program)
#   compare_run RUNS              times every registered command RUNS times, alternated
#   compare_median NAME           the median wall time in seconds after compare_run
#   compare_load                  the load averages, one five fifteen minutes
#   compare_guard COMMAND...      runs a driver that times itself, with the same load and cache
#                                 checks
#
# A command may print "seconds N" on file descriptor 3 to report a time of its own (a library
# call measured inside its process); compare_median NAME.inner gives its median.

cold=${cold:-0}
compare_names=()
declare -A compare_commands=() compare_times=() compare_inner=()
compare_own_drops=0
compare_scratch=$(mktemp -d)
trap 'rm -rf "$compare_scratch"' EXIT

compare_load() { cut -d' ' -f1-3 /proc/loadavg; }

compare_drop_count() { awk '$1 == "drop_pagecache" { print $2 }' /proc/vmstat; }

compare_drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
  compare_own_drops=$((compare_own_drops + 1))
}

compare_add() {
  local name=$1
  shift
  compare_names+=("$name")
  compare_commands[$name]=$(printf '%q ' "$@")
}

# Wall time of one run of a registered command, appended to its list.
compare_once() {
  local name=$1 start end inner
  [ "$cold" -eq 1 ] && compare_drop_caches
  start=$(date +%s%N)
  if ! eval "${compare_commands[$name]}" >/dev/null 2>"$compare_scratch/err" \
    3>"$compare_scratch/inner"; then
    echo "failed: $name" >&2
    cat "$compare_scratch/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  compare_times[$name]+="$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }') "
  inner=$(awk '$1 == "seconds" { print $2 }' "$compare_scratch/inner")
  [ -n "$inner" ] && compare_inner[$name]+="$inner "
  return 0
}

compare_run() {
  local runs=$1 round i count=${#compare_names[@]} load_before drops_before drops_after
  load_before=$(compare_load)
  drops_before=$(compare_drop_count)
  compare_own_drops=0
  for ((round = 0; round < runs; round++)); do
    for ((i = 0; i < count; i++)); do
      compare_once "${compare_names[$(((round + i) % count))]}"
    done
  done
  drops_after=$(compare_drop_count)
  echo "load: $load_before before, $(compare_load) after ($runs rounds, alternated, medians)"
  if [ -n "$drops_before" ] && [ $((drops_after - drops_before)) -ne $compare_own_drops ]; then
    echo "the page cache was dropped by someone else during the runs; the figures are void" >&2
    exit 3
  fi
}

compare_median() {
  local name=$1 list
  if [[ $name == *.inner ]]; then list=${compare_inner[${name%.inner}]:-}; else list=${compare_times[$name]:-}; fi
  [ -n "$list" ] || { echo "-"; return; }
  tr ' ' '\n' <<<"$list" | awk 'NF' | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

compare_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# For suites timed inside one driver: runs COMMAND... with the load printed before and after,
# and fails when someone dropped the page cache while it ran.
compare_guard() {
  local drops_before load_before
  load_before=$(compare_load)
  drops_before=$(compare_drop_count)
  "$@"
  echo "load: $load_before before, $(compare_load) after"
  if [ -n "$drops_before" ] && [ "$(compare_drop_count)" != "$drops_before" ]; then
    echo "the page cache was dropped by someone else during the runs; the figures are void" >&2
    exit 3
  fi
}

# Google Benchmark drivers: five repetitions of every case, interleaved at random across the
# cases so that a burst of load does not fall on one of them, reported as mean, median and
# spread.
compare_gbench_flags=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true)
