# Apply: 10,000 moves against a bare rename + write + fsync loop on the same disk, and
# validation of a 100,000-row plan. Files go to $PALLISTO_BENCH_DIR (default: bench-data in the
# build folder); it must be a real disk, not tmpfs, or the flushes measure nothing.
dir=${PALLISTO_BENCH_DIR:-$PALLISTO_BUILD_DIR/bench-data}
mkdir -p "$dir"
fstype=$(stat -f -c %T "$dir")
echo "bench folder: $dir ($fstype)"
if [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
  echo "warning: $dir is in memory; set PALLISTO_BENCH_DIR to a folder on a disk" >&2
fi
export PALLISTO_BENCH_DIR=$dir
"$PALLISTO_BUILD_DIR/bench/apply_bench" "$@"
