# The plan stage as it runs: Workflow::plan (read the manifest, plan, write the plan file) and
# `pallisto-cli plan` as a whole process, alternately (bench/compare.bash), on two trees of
# bench/trees.bash: 100,000 top-level files, and a million entries of which 13,000 are
# top-level items. Then, in one process on one core: the planner's build for 10,000 and
# 100,000 top-level entries, and the encoding and decoding of the 100,000-row plan.
# Usage: scripts/bench planner [--runs N] [Google Benchmark flags for the second part...]
set -euo pipefail
source "$(dirname "$0")/compare.bash"
source "$(dirname "$0")/trees.bash"

runs=5
if [ "${1:-}" = --runs ]; then
  runs=$2
  shift 2
fi

driver=$PALLISTO_BUILD_DIR/bench/planner_bench
measure=$PALLISTO_BUILD_DIR/bench/measure
cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli

echo "plan benchmark: warm cache, $runs alternated rounds, medians"
for tree in flat-100000 nested-1000000; do
  dir=$(scale_tree "${tree%-*}" "${tree#*-}")
  scale_recover "$dir"
  work=$dir/work-plan
  dest=$dir/dest-plan
  mkdir -p "$dest"
  "$cli" inventory "$dir/src" --out "$work" --force --quiet --settle 0 >/dev/null
  compare_reset
  compare_add "Workflow::plan" "$driver" plan "$dir/src" "$dest" "$work"
  compare_add "pallisto-cli plan" "$measure" "$cli" plan "$dir/src" --dest "$dest" --out "$work" \
    --force
  compare_warm
  echo
  echo "tree $tree: $(wc -l <"$work/manifest.csv") manifest lines," \
    "$(($(wc -l <"$work/plan.csv") - 1)) plan rows"
  compare_run "$runs"
  library=$(compare_median "Workflow::plan" seconds)
  tool=$(compare_median "pallisto-cli plan")
  rss=$(compare_median "pallisto-cli plan" rss)
  printf '  %-40s %8s s\n' "Workflow::plan (library call)" "$library"
  printf '  %-40s %8s s, peak %s MiB\n' "pallisto-cli plan (whole process)" "$tool" "$((rss >> 20))"
  echo "  pallisto-cli / library: $(compare_ratio "$tool" "$library")"
done

echo
compare_guard "$driver" --benchmark_min_time=1 "${compare_gbench_flags[@]}" "$@"
