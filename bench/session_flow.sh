# The desktop session's scan of 100,000 files and apply of 10,000 moves against the bare core
# calls in the same run, and its main-thread plan loading and edits. Files go to
# $PALLISTO_BENCH_DIR (default: bench-data in the build folder); it must be a real disk, not
# tmpfs, or the apply's flushes measure nothing. The first run creates 110,000 files.
source "$(dirname "$0")/disk-folder.bash"
source "$(dirname "$0")/compare.bash"
compare_guard "$PALLISTO_BUILD_DIR/bench/session_flow_bench" "$@"
