# Verify against the inventory of the same bytes, warm cache, on three trees: A, large files
# (400 files, 1 KiB to 50 MiB, about 2 GiB); B, small files (200,000 files of 0 to 16 KiB in
# 2,000 folders); M, a million entries (the nested tree of bench/trees.bash). A and B are built
# once in $PALLISTO_BENCH_DIR (default: $TMPDIR or /tmp, plus pallisto-bench) as verify-a and
# verify-b. Each tree is applied before its timings and undone after them. The library calls
# and `pallisto-cli` as a whole process are timed alternately (bench/compare.bash).
# Usage: scripts/bench verify [--runs N] [--only a|b|m]
set -euo pipefail
source "$(dirname "$0")/compare.bash"
source "$(dirname "$0")/trees.bash"

runs=5
only=""
compare_options "scripts/bench verify [--runs N] [--only a|b|m]" "$@"

driver=$PALLISTO_BUILD_DIR/bench/verify_bench
inventory_driver=$PALLISTO_BUILD_DIR/bench/inventory_bench
measure=$PALLISTO_BUILD_DIR/bench/measure
cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli
applied=""
trap '[ -z "$applied" ] || "$driver" undo "$applied"; rm -rf "$compare_scratch"' EXIT

echo "verify benchmark: $(nproc) hardware threads, warm cache, $runs alternated rounds, medians"
for tree in a b m; do
  [ -n "$only" ] && [ "$only" != "$tree" ] && continue
  case $tree in
    a) base=$bench_root/verify-a label="A, large files" flag="" ;;
    b) base=$bench_root/verify-b label="B, small files" flag=--small ;;
    m) base=$(scale_tree nested 1000000) label="M, a million entries" flag="" ;;
  esac
  mkdir -p "$base"
  # shellcheck disable=SC2086 # no flag for A and M
  "$driver" prepare $flag "$base"
  applied=$base

  compare_reset
  compare_add "inventory (library)" "$inventory_driver" inventory "$base/dest" "$base/scratch"
  compare_add "verify (library)" "$driver" verify "$base"
  compare_add "pallisto-cli inventory" "$measure" "$cli" inventory "$base/dest" \
    --out "$base/scratch-cli" --force --quiet
  compare_add "pallisto-cli verify" "$measure" "$cli" verify --out "$base/work" --quiet
  compare_warm
  echo
  echo "tree $label ($(find "$base/dest" -mindepth 1 | wc -l) entries at the destination)"
  compare_run "$runs"
  "$driver" undo "$base"
  applied=""

  inv=$(compare_median "inventory (library)" seconds)
  ver=$(compare_median "verify (library)" seconds)
  cli_inv=$(compare_median "pallisto-cli inventory")
  cli_ver=$(compare_median "pallisto-cli verify")
  rss_inv=$(compare_median "pallisto-cli inventory" rss)
  rss_ver=$(compare_median "pallisto-cli verify" rss)
  printf '  %-40s %8s s\n' "inventory of the destination (library)" "$inv" \
    "verify of the applied run (library)" "$ver"
  printf '  %-40s %8s s, peak %s MiB\n' \
    "pallisto-cli inventory (whole process)" "$cli_inv" "$((rss_inv >> 20))" \
    "pallisto-cli verify (whole process)" "$cli_ver" "$((rss_ver >> 20))"
  echo "  verify / inventory: library $(compare_ratio "$ver" "$inv"), pallisto-cli" \
    "$(compare_ratio "$cli_ver" "$cli_inv") (target at most 1.10)"
done
