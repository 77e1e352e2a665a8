# The review screen over 100,000 plan rows, offscreen, against the stock Qt model and proxy;
# the fixture is built once in the system's temporary folder. Medians of five.
"$PALLISTO_BUILD_DIR/bench/review_bench" "$@"
