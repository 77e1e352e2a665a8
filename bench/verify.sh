# Verify against the inventory of the same bytes, warm cache, medians of five: corpus A (large
# files), then with --small given, corpus B (200,000 small files) instead. Each corpus is built
# once in the system's temporary folder (or in the folder given after --small).
"$PALLISTO_BUILD_DIR/bench/verify_bench" "$@"
