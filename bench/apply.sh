# Apply: 10,000 moves against a bare rename + write + fsync loop on the same disk, and
# validation of a 100,000-row plan. Files go to $PALLISTO_BENCH_DIR (default: bench-data in the
# build folder); it must be a real disk, not tmpfs, or the flushes measure nothing.
source "$(dirname "$0")/disk-folder.bash"
source "$(dirname "$0")/compare.bash"
compare_guard "$PALLISTO_BUILD_DIR/bench/apply_bench" "${compare_gbench_flags[@]}" "$@"
