# Codec and manifest throughput on a 100,000-row manifest, one core.
source "$(dirname "$0")/compare.bash"
compare_guard "$PALLISTO_BUILD_DIR/bench/codec_bench" --benchmark_min_time=1 \
  "${compare_gbench_flags[@]}" "$@"
