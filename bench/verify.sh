# Verify of corpus A against the inventory of the same bytes, warm cache, median of five.
# The corpus is built once in the system's temporary folder (or in the folder given).
"$PALLISTO_BUILD_DIR/bench/verify_bench" "$@"
