# Verify against the inventory of the same bytes, warm cache: corpus A (large files) or, with
# --small, corpus B (200,000 small files). Each corpus is built once in $PALLISTO_BENCH_DIR
# (default: $TMPDIR or /tmp, plus pallisto-bench-verify[-small]); the run is applied before and
# undone after the timings. The library calls and `pallisto-cli` as a whole process are timed
# alternately. Usage: scripts/bench verify [--small] [--runs N]
set -euo pipefail
source "$(dirname "$0")/compare.bash"

small=""
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --small) small=--small ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: scripts/bench verify [--small] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done

name=pallisto-bench-verify
[ -n "$small" ] && name=$name-small
base=${PALLISTO_BENCH_DIR:-${TMPDIR:-/tmp}}/$name
driver=$PALLISTO_BUILD_DIR/bench/verify_bench
inventory_driver=$PALLISTO_BUILD_DIR/bench/inventory_bench
cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli

"$driver" prepare $small "$base"
trap '"$driver" undo "$base"; rm -rf "$compare_scratch"' EXIT

compare_add "inventory (library)" "$inventory_driver" inventory "$base/dest" "$base/scratch"
compare_add "verify (library)" "$driver" verify "$base"
compare_add "pallisto-cli inventory" "$cli" inventory "$base/dest" --out "$base/scratch-cli" \
  --force --quiet
compare_add "pallisto-cli verify" "$cli" verify --out "$base/work" --quiet
# Warm the cache and the binaries.
for tool in "${compare_names[@]}"; do compare_once "$tool"; done
compare_times=() compare_inner=()

compare_run "$runs"
inv=$(compare_median "inventory (library).inner")
ver=$(compare_median "verify (library).inner")
cli_inv=$(compare_median "pallisto-cli inventory")
cli_ver=$(compare_median "pallisto-cli verify")
printf '  %-40s %8s s\n' "inventory of the destination (library)" "$inv" \
  "verify of the applied run (library)" "$ver" \
  "pallisto-cli inventory (whole process)" "$cli_inv" \
  "pallisto-cli verify (whole process)" "$cli_ver"
echo "  verify / inventory: library $(compare_ratio "$ver" "$inv"), pallisto-cli" \
  "$(compare_ratio "$cli_ver" "$cli_inv") (target at most 1.10)"
awk -v a="$cli_ver" -v b="$cli_inv" 'BEGIN { exit !(a <= 1.1 * b) }'
