# Crash test, long mode: 1,000 random kills of a running apply, each followed by a resume, and
# a check that every item ends at its destination exactly once. Extra arguments go to the
# driver (for example --seed N, --items N, --kills N).
"$PALLISTO_BUILD_DIR/tests/crash/crash_test" --long "$@"
