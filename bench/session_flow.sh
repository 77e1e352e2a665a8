# The desktop session's scan of 100,000 files and apply of 10,000 moves against the bare core
# calls in the same run, and its main-thread plan loading and edits. Files go to
# $PALLISTO_BENCH_DIR (default: bench-data in the build folder); it must be a real disk, not
# tmpfs, or the apply's flushes measure nothing. The first run creates 110,000 files.
dir=${PALLISTO_BENCH_DIR:-$PALLISTO_BUILD_DIR/bench-data}
mkdir -p "$dir"
fstype=$(stat -f -c %T "$dir")
echo "bench folder: $dir ($fstype)"
if [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
  echo "warning: $dir is in memory; set PALLISTO_BENCH_DIR to a folder on a disk" >&2
fi
export PALLISTO_BENCH_DIR=$dir
"$PALLISTO_BUILD_DIR/bench/session_flow_bench" "$@"
