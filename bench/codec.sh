# Codec and manifest throughput on a 100,000-row manifest, one core.
"$PALLISTO_BUILD_DIR/bench/codec_bench" --benchmark_min_time=1 "$@"
