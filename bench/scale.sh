# Scaling of every stage through pallisto-cli, each a whole process: trees of 10,000, 100,000
# and 1,000,000 entries nested (1.3 % of them top-level items) and 100,000, 300,000 and
# 1,000,000 at the top level
# (bench/trees.bash; built once in $PALLISTO_BENCH_DIR, default $TMPDIR or /tmp plus
# pallisto-bench, and kept). One round runs inventory, plan, apply, verify and undo on every
# tree, which leaves each tree as it was; the trees take turns going first. Prints the median
# wall time and peak resident memory (wait4) per stage, per entry, and how both grow with the
# tree. Usage: scripts/bench scale [--runs N] [--only TREE]   (TREE e.g. nested-100000)
set -euo pipefail
source "$(dirname "$0")/compare.bash"
source "$(dirname "$0")/trees.bash"

runs=3
only=""
compare_options "scripts/bench scale [--runs N] [--only TREE]" "$@"

cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli
measure=$PALLISTO_BUILD_DIR/bench/measure
stages=(inventory plan apply verify undo)
trees=(nested-10000 nested-100000 nested-1000000 flat-100000 flat-300000 flat-1000000)
[ -n "$only" ] && trees=("$only")
declare -A folder=() entries=()

# One stage through the tool; its figures go to compare.bash under "STAGE-KEY".
stage() {
  local name=$1
  shift
  "$measure" "$cli" "$@" 3>&1 >/dev/null | sed "s/^/$name-/" >&3
}

cycle() {
  local dir=$1
  rm -rf "$dir/work" "$dir/dest"
  mkdir "$dir/dest"
  stage inventory inventory "$dir/src" --out "$dir/work" --force --quiet --settle 0 || return 1
  stage plan plan "$dir/src" --dest "$dir/dest" --out "$dir/work" --force || return 1
  stage apply apply --out "$dir/work" --yes --quiet || return 1
  stage verify verify --out "$dir/work" --quiet || return 1
  stage undo undo --out "$dir/work" --yes
}

for tree in "${trees[@]}"; do
  folder[$tree]=$(scale_tree "${tree%-*}" "${tree#*-}")
  entries[$tree]=${tree#*-}
  scale_recover "${folder[$tree]}"
  compare_add "$tree" cycle "${folder[$tree]}"
done

echo "scaling benchmark: $(nproc) hardware threads, warm cache, $runs rounds, medians;" \
  "every stage is one pallisto-cli process"
compare_warm
compare_run "$runs"

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
per() { awk -v v="$1" -v n="$2" -v s="$3" 'BEGIN { printf "%.2f", v * s / n }'; }
declare -A target=([inventory]=250 [plan]=120 [apply]=120 [verify]=60)
declare -A flat_target=([plan]=300 [apply]=300 [undo]=300)

for tree in "${trees[@]}"; do
  n=${entries[$tree]}
  top=$(find "${folder[$tree]}/src" -mindepth 1 -maxdepth 1 | wc -l)
  echo
  echo "tree $tree: $n entries, $top top-level items"
  printf '  %-10s %9s %9s %11s %11s  %s\n' stage seconds "µs/entry" "peak MiB" "bytes/entry" \
    "RSS target at 1M"
  for s in "${stages[@]}"; do
    t=$(compare_median "$tree" "$s-seconds")
    r=$(compare_median "$tree" "$s-rss")
    goal=""
    if [ -n "${target[$s]:-}" ]; then
      goal="<= ${target[$s]} MiB"
      if [ "$n" -eq 1000000 ]; then
        goal+=$(awk -v r="$r" -v t="${target[$s]}" 'BEGIN { print (r <= t * 1048576) ? ": met" : ": missed" }')
      fi
    fi
    if [ "${tree%-*}" = flat ] && [ -n "${flat_target[$s]:-}" ]; then
      goal="<= ${flat_target[$s]} MiB at a flat 1M"
      if [ "$n" -eq 1000000 ]; then
        goal+=$(awk -v r="$r" -v t="${flat_target[$s]}" 'BEGIN { print (r <= t * 1048576) ? ": met" : ": missed" }')
      fi
    fi
    printf '  %-10s %9s %9s %11s %11s  %s\n' "$s" "$t" "$(per "$t" "$n" 1e6)" "$(mib "$r")" \
      "$(per "$r" "$n" 1)" "$goal"
  done
  t=$(compare_median "$tree" plan-seconds)
  echo "  plan per top-level item: $(per "$t" "$top" 1e6) µs (target <= 3 µs)"
done

# Growth: the per-entry cost of the bigger nested tree against the smaller one (1.00 is
# linear; below 1 the fixed costs of a process weigh on the smaller tree), and the memory each
# further entry adds between the two. Time counts as linear within 1.25.
growth() {
  local small=$1 big=$2 s ts tb rs rb verdict
  [ -n "${folder[$small]:-}" ] && [ -n "${folder[$big]:-}" ] || return 0
  echo
  echo "growth from $small to $big (per-entry cost ratio; 1.00 is linear):"
  for s in "${stages[@]}"; do
    ts=$(compare_median "$small" "$s-seconds")
    tb=$(compare_median "$big" "$s-seconds")
    rs=$(compare_median "$small" "$s-rss")
    rb=$(compare_median "$big" "$s-rss")
    verdict=$(awk -v a="$tb" -v b="$ts" -v m="${entries[$big]}" -v n="${entries[$small]}" \
      'BEGIN { print (a / m <= 1.25 * b / n) ? "linear" : "grows faster than linear" }')
    printf '  %-10s time %5s, memory %5s, %7s bytes per further entry; time %s\n' "$s" \
      "$(awk -v a="$tb" -v b="$ts" -v m="${entries[$big]}" -v n="${entries[$small]}" \
        'BEGIN { printf "%.2f", (a / m) / (b / n) }')" \
      "$(awk -v a="$rb" -v b="$rs" -v m="${entries[$big]}" -v n="${entries[$small]}" \
        'BEGIN { printf "%.2f", (a / m) / (b / n) }')" \
      "$(awk -v a="$rb" -v b="$rs" -v m="${entries[$big]}" -v n="${entries[$small]}" \
        'BEGIN { printf "%.0f", (a - b) / (m - n) }')" "$verdict"
  done
}
growth nested-10000 nested-100000
growth nested-100000 nested-1000000
growth flat-100000 flat-1000000
echo
echo "targets at 1,000,000 entries: peak RSS inventory <= 250 MiB, plan and apply <= 120 MiB," \
  "verify <= 60 MiB; growth linear in entries for every command; at a flat 1,000,000 plan," \
  "apply and undo <= 300 MiB, plan <= 3 µs per top-level item"
