# Sourced by the suites whose timings include flushes: picks $PALLISTO_BENCH_DIR (default:
# bench-data in the build folder), creates it, and warns when it is in memory, where a flush
# measures nothing.
dir=${PALLISTO_BENCH_DIR:-$PALLISTO_BUILD_DIR/bench-data}
mkdir -p "$dir"
fstype=$(stat -f -c %T "$dir")
echo "bench folder: $dir ($fstype)"
if [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
  echo "warning: $dir is in memory; set PALLISTO_BENCH_DIR to a folder on a disk" >&2
fi
export PALLISTO_BENCH_DIR=$dir
