# Apply through the tool against the floor of its design on the same plan, and the preparation
# and validation of a 100,000-row plan.
#  1. `pallisto-cli apply` as a whole process (lock, plan and manifest read, validation, then
#     10,000 moves, each an exclusive rename with its log line written and flushed) against a
#     bare rename + line + fsync loop over the same plan (bench/apply_floor_bench.cpp); the two
#     run alternately (bench/compare.bash), each from the same starting state.
#  2. In one process (the in-process runs): prepareApply and the validation of a 100,000-row plan.
# Files go to $PALLISTO_BENCH_DIR (default: bench-data in the build folder); it must be a real
# disk, not tmpfs, or the flushes measure nothing.
# Usage: scripts/bench apply [--runs N] [Google Benchmark flags for the in-process runs...]
set -euo pipefail
source "$(dirname "$0")/disk-folder.bash"
source "$(dirname "$0")/compare.bash"

runs=5
if [ "${1:-}" = --runs ]; then
  runs=$2
  shift 2
fi

moves=10000
cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli
floor=$PALLISTO_BUILD_DIR/bench/apply_floor_bench
measure=$PALLISTO_BUILD_DIR/bench/measure
root=$PALLISTO_BENCH_DIR/apply-run
if [ ! -f "$root/ready" ]; then
  rm -rf "$root"
  mkdir -p "$root/dest"
  "$PALLISTO_BUILD_DIR/bench/inventory_bench" tree-flat "$root/src" "$moves"
  touch "$root/ready"
fi
"$floor" reset "$root/work" 2>/dev/null || true
"$cli" inventory "$root/src" --out "$root/work" --force --quiet --settle 0 >/dev/null
"$cli" plan "$root/src" --dest "$root/dest" --out "$root/work" --force >/dev/null
"$floor" pairs "$root/work" >/dev/null
trap '"$floor" reset "$root/work"; rm -rf "$compare_scratch"' EXIT

tool() {
  "$floor" reset "$root/work" || return 1
  sync
  "$measure" "$cli" apply --out "$root/work" --yes --quiet
}
loop() {
  "$floor" reset "$root/work" || return 1
  sync
  "$measure" "$floor" loop "$root/work"
}
compare_add "pallisto-cli apply" tool
compare_add "rename + line + fsync loop" loop
compare_warm
echo "apply benchmark: $moves moves of one plan, $runs alternated rounds, medians"
compare_run "$runs"
t_tool=$(compare_median "pallisto-cli apply" seconds)
t_loop=$(compare_median "rename + line + fsync loop" seconds)
c_tool=$(compare_median "pallisto-cli apply" cpu)
c_loop=$(compare_median "rename + line + fsync loop" cpu)
for side in "pallisto-cli apply:$t_tool:$c_tool" "rename + line + fsync loop:$t_loop:$c_loop"; do
  IFS=: read -r name t c <<<"$side"
  awk -v n="$name" -v t="$t" -v c="$c" -v m="$moves" 'BEGIN {
    printf "  %-40s %8.3f s, %6.0f moves/s, CPU %5.1f µs per move\n", n, t, m / t, c / m * 1e6 }'
done
echo "  apply / loop: $(compare_ratio "$t_tool" "$t_loop") (target at most 1.15)"

echo
compare_guard "$PALLISTO_BUILD_DIR/bench/apply_bench" "${compare_gbench_flags[@]}" "$@"
