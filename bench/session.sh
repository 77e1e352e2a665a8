# The desktop session's construction over 50 archived runs and an open run of 100,000 moves,
# and the review table's texts of 100,000 rows; warm cache, medians of five.
source "$(dirname "$0")/compare.bash"
compare_guard "$PALLISTO_BUILD_DIR/bench/session_bench" "$@"
