# Planner build for 10,000 and 100,000 top-level entries, and plan-file encoding and decoding
# of the 100,000-row plan, one core.
source "$(dirname "$0")/compare.bash"
compare_guard "$PALLISTO_BUILD_DIR/bench/planner_bench" --benchmark_min_time=1 \
  "${compare_gbench_flags[@]}" "$@"
