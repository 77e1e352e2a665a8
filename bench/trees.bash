# Sourced by the suites that run on the scaling trees (bench/scale.sh, bench/verify.sh,
# bench/planner.sh). A tree lives in $bench_root/scale-KIND-ENTRIES: src (built once and kept),
# and the dest and work folders of the runs on it; apply then undo puts src back as it was.
#   scale_tree KIND ENTRIES   prints the tree's folder, building src first when needed
#                             (KIND nested: 1,000-entry blocks of 12 top-level files and one
#                             folder of 7 x 140 files; KIND flat: every file at the top level)
#   scale_recover FOLDER      puts back the moves of a run on the tree that a stopped suite
#                             left open
bench_root=${PALLISTO_BENCH_DIR:-${TMPDIR:-/tmp}/pallisto-bench}

scale_tree() {
  local dir=$bench_root/scale-$1-$2
  if [ ! -f "$dir/src.done" ]; then
    echo "building the $1 tree of $2 entries in $dir/src ..." >&2
    rm -rf "$dir"
    mkdir -p "$dir"
    "$PALLISTO_BUILD_DIR/bench/inventory_bench" "tree-$1" "$dir/src" "$2"
    sync
    touch "$dir/src.done"
  fi
  echo "$dir"
}

scale_recover() {
  if [ -f "$1/work/moves.log" ]; then
    echo "putting back the open run in $1/work ..." >&2
    "$PALLISTO_BUILD_DIR/cli/pallisto-cli" undo --out "$1/work" --yes >/dev/null
  fi
}
