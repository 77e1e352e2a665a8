# Sourced by the suites that compare commands: runs them alternately (ABAB, rotating which one
# goes first each round), takes the median per command, prints the load, and fails the suite
# when someone else dropped the page cache during the runs. With cold=1 the whole page cache
# (data and metadata) is dropped before every run (root); with cold=data only the files under
# $cold_folder are evicted (posix_fadvise DONTNEED on each file; the folders' metadata stays
# cached, so such figures are data-cold), which leaves other benchmarks on a shared machine
# their warm runs.
#
#   compare_add NAME COMMAND...   registers a command (a shell function or a program)
#   compare_run RUNS              times every registered command RUNS times, alternated
#   compare_warm                  runs every registered command once, untimed (cache, binaries)
#   compare_reset                 forgets the registered commands and their times
#   compare_median NAME [KEY]     the median wall time in seconds after compare_run, or the
#                                 median of the values the command reported under KEY
#   compare_load                  the load averages, one five fifteen minutes
#   compare_guard COMMAND...      runs a driver that times itself, with the same load and cache
#                                 checks
#   compare_options USAGE ARGS... reads the suite's --runs N and --only NAME
#
# A command may print lines "KEY N" on file descriptor 3 to report figures of its own: "seconds"
# for a time measured inside its process (a library call; bench/timing.h), and bench/measure
# reports "seconds", "cpu" and "rss" (bytes) of the process it runs.

# Reads the suite's options --runs N and --only NAME into $runs and $only (their defaults set
# first); anything else prints "usage: USAGE" and stops the suite.
compare_options() {
  local usage=$1
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --runs) runs=$2; shift ;;
      --only) only=$2; shift ;;
      *) echo "usage: $usage" >&2; exit 2 ;;
    esac
    shift
  done
}

cold=${cold:-0}
cold_folder=${cold_folder:-}
compare_own_drops=0
compare_names=()
declare -A compare_commands=() compare_times=() compare_values=()
compare_scratch=$(mktemp -d)
trap 'rm -rf "$compare_scratch"' EXIT

compare_load() { cut -d' ' -f1-3 /proc/loadavg; }

compare_drop_count() { awk '$1 == "drop_pagecache" { print $2 }' /proc/vmstat; }

# Evicts the data of every file under FOLDER from the page cache.
compare_evict() {
  python3 - "$1" <<'EOF'
import os, sys
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        try:
            fd = os.open(os.path.join(folder, name), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError:
            continue
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
EOF
}

compare_add() {
  local name=$1
  shift
  compare_names+=("$name")
  compare_commands[$name]=$(printf '%q ' "$@")
}

# Wall time of one run of a registered command, appended to its list.
compare_once() {
  local name=$1 start end key value
  if [ "$cold" = 1 ]; then
    sync
    echo 3 >/proc/sys/vm/drop_caches || { echo "cold runs drop the page cache: run as root" >&2; exit 2; }
    compare_own_drops=$((compare_own_drops + 1))
  elif [ "$cold" = data ]; then
    [ -n "$cold_folder" ] || { echo "cold runs need cold_folder" >&2; exit 2; }
    compare_evict "$cold_folder"
  fi
  start=$(date +%s%N)
  if ! eval "${compare_commands[$name]}" >/dev/null 2>"$compare_scratch/err" \
    3>"$compare_scratch/inner"; then
    echo "failed: $name" >&2
    cat "$compare_scratch/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  compare_times[$name]+="$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }') "
  while read -r key value; do
    [ -n "$value" ] && compare_values[$name.$key]+="$value "
  done <"$compare_scratch/inner"
  return 0
}

compare_reset() {
  compare_names=() compare_commands=() compare_times=() compare_values=()
}

compare_warm() {
  local name
  for name in "${compare_names[@]}"; do compare_once "$name"; done
  compare_times=() compare_values=()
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
  if [ -n "$drops_before" ] && [ "$drops_after" != $((drops_before + compare_own_drops)) ]; then
    echo "the page cache was dropped by someone else during the runs; the figures are void" >&2
    exit 3
  fi
}

compare_median() {
  local name=$1 list
  if [ $# -gt 1 ]; then list=${compare_values[$name.$2]:-}; else list=${compare_times[$name]:-}; fi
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
  compare_own_drops=0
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
