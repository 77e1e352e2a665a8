# Apply through the tool against the floor of its design on the same plan, and the preparation
# and validation of a 100,000-row plan.
#  1. `pallisto-cli apply` as a whole process (lock, plan and manifest read, validation, then
#     10,000 moves, each an exclusive rename with its log line written and flushed) against a
#     bare rename + line + fsync loop over the same plan (bench/apply_floor_bench.cpp); the two
#     run alternately (bench/compare.bash), each from the same starting state.
#  2. In one process (the in-process runs): prepareApply and the validation of a 100,000-row plan.
# Files go to $PALLISTO_BENCH_DIR (default: bench-data in the build folder); it must be a real
# disk, not tmpfs, or the flushes measure nothing.
# With --tree KIND-ENTRIES (e.g. nested-1000000, the trees of bench/trees.bash) step 1 runs on
# that tree instead, where the moves are its top-level items and the manifest's load and the
# validation weigh as fixed costs; step 2 is then left out.
# Usage: scripts/bench apply [--runs N] [--tree KIND-ENTRIES]
#        [Google Benchmark flags for the in-process runs...]
set -euo pipefail
source "$(dirname "$0")/disk-folder.bash"
source "$(dirname "$0")/compare.bash"

runs=5
tree=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    *) break ;;
  esac
done

moves=10000
cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli
floor=$PALLISTO_BUILD_DIR/bench/apply_floor_bench
measure=$PALLISTO_BUILD_DIR/bench/measure
if [ -n "$tree" ]; then
  source "$(dirname "$0")/trees.bash"
  root=$(scale_tree "${tree%-*}" "${tree#*-}")
  scale_recover "$root"
  rm -rf "$root/dest"
  mkdir -p "$root/dest"
  moves=$(find "$root/src" -mindepth 1 -maxdepth 1 | wc -l)
else
  root=$PALLISTO_BENCH_DIR/apply-run
  if [ ! -f "$root/ready" ]; then
    rm -rf "$root"
    mkdir -p "$root/dest"
    "$PALLISTO_BUILD_DIR/bench/inventory_bench" tree-flat "$root/src" "$moves"
    touch "$root/ready"
  fi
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
echo "apply benchmark: $moves moves of one plan${tree:+ on the tree $tree}, $runs alternated rounds," \
  "medians, load $(compare_load)"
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
echo "  apply / loop: $(compare_ratio "$t_tool" "$t_loop") (target at most 1.10), load $(compare_load)"

[ -n "$tree" ] && exit 0
echo
compare_guard "$PALLISTO_BUILD_DIR/bench/apply_bench" "${compare_gbench_flags[@]}" "$@"
