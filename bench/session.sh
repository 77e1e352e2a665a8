# The desktop session's construction over 50 archived runs and an open run of 100,000 moves,
# and the review table's texts of 100,000 rows; warm cache, medians of five.
echo "session: load before: $(uptime | sed 's/.*load average: //')"
"$PALLISTO_BUILD_DIR/bench/session_bench" "$@"
echo "session: load after: $(uptime | sed 's/.*load average: //')"
