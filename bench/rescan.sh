# A second inventory of the same source with the digest cache, against the first one (every file
# read, --rehash) and against the bare walk and stats, through pallisto-cli as a whole process
# (bench/measure: time, peak memory, bytes read by read calls and from the disk). Trees:
#   M: a million entries (the nested tree of bench/trees.bash), unchanged;
#   A: 400 large files, about 2 GiB (corpus A of bench/inventory.sh), unchanged warm and
#      data-cold, then with one 50 MiB file changed before every run;
#   B: 200,000 small files (corpus B), with 1 % of them changed before every run;
#   and an inventory of A stopped (Ctrl-C) at half its bytes, then resumed.
# A and B are built once as rescan-a and rescan-b in $PALLISTO_BENCH_DIR (default: $TMPDIR or
# /tmp, plus pallisto-bench), since this suite changes them. Commands alternate
# (bench/compare.bash), medians per command, the load printed.
# Usage: scripts/bench rescan [--runs N] [--only m|a|b|resume]
set -euo pipefail
source "$(dirname "$0")/compare.bash"
source "$(dirname "$0")/trees.bash"

runs=5
only=""
compare_options "scripts/bench rescan [--runs N] [--only m|a|b|resume]" "$@"

driver=$PALLISTO_BUILD_DIR/bench/inventory_bench
measure=$PALLISTO_BUILD_DIR/bench/measure
cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli
work=$bench_root/rescan-work
mkdir -p "$bench_root"
rm -rf "$work"
trap 'rm -rf "$compare_scratch" "$work"' EXIT

corpus() {
  local dir=$bench_root/rescan-$1
  if [ ! -f "$dir.done" ]; then
    echo "building corpus $1 in $dir ..." >&2
    rm -rf "$dir"
    "$driver" "corpus-$1" "$dir"
    sync
    touch "$dir.done"
  fi
  echo "$dir"
}

first() { "$measure" "$cli" inventory "$1" --out "$work/first" --force --rehash --quiet; }
rescan() { "$measure" "$cli" inventory "$1" --out "$work/$2" --force --quiet; }
find_stat() { find "$1" -printf '%s %T@\n' >/dev/null; }
# Appends a byte to FILE, then rescans; only the inventory is timed (its "seconds").
change_one() {
  printf x >>"$2"
  rescan "$1" one
}
# Rewrites every 100th file of the tree (1 %), then rescans.
change_share() {
  awk 'NR % 100 == 0' "$work/files" | while IFS= read -r f; do printf x >>"$f"; done
  rescan "$1" share
}
hash_one() { openssl dgst -sha256 "$1" >/dev/null; }

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
# Bytes of file data a run read: its read calls, less the digest cache it loaded.
data_read() { awk -v r="$1" -v c="$2" 'BEGIN { d = r - c; printf "%.1f MiB", (d < 0 ? 0 : d) / 1048576 }'; }
cache_size() { stat -c %s "$work/$1/digests.cache"; }
per_entry() {
  awk -v s="$(cache_size "$1")" -v n="$2" 'BEGIN { printf "%.1f", s / n }'
}
line() { printf '  %-46s %s\n' "$@"; }
# Whether the manifest in work folder NAME is byte for byte the full reading's (first).
same_manifest() {
  if cmp -s "$work/first/manifest.csv" "$work/$1/manifest.csv"; then
    line "its manifest" "byte for byte the --rehash one"
  else
    line "its manifest" "DIFFERS from the --rehash one"
  fi
}

echo "rescan benchmark: $(nproc) hardware threads, $runs alternated rounds, medians"

if [ -z "$only" ] || [ "$only" = m ]; then
  src=$(scale_tree nested 1000000)/src
  entries=$(find "$src" -mindepth 1 | wc -l)
  files=$(find "$src" -type f | wc -l)
  compare_reset
  compare_add first first "$src"
  compare_add rescan rescan "$src" m
  compare_add find find_stat "$src"
  compare_warm
  echo
  echo "tree M, a million entries ($entries entries, $files files), unchanged, warm"
  compare_run "$runs"
  t1=$(compare_median first seconds) t2=$(compare_median rescan seconds) tf=$(compare_median find)
  line "first inventory (--rehash)" "$t1 s, peak $(mib "$(compare_median first rss)") MiB"
  line "second inventory" "$t2 s, peak $(mib "$(compare_median rescan rss)") MiB"
  line "find -printf '%s %T@\\n'" "$tf s"
  line "second / first" "$(compare_ratio "$t2" "$t1") (target at most 0.35)"
  line "second / find" "$(compare_ratio "$t2" "$tf") (target at most 1.0)"
  line "file data read by the second" \
    "$(data_read "$(compare_median rescan rchar)" "$(cache_size m)") (target none)"
  line "digest cache" "$(cache_size m) bytes, $(per_entry m "$files") bytes a file"
  same_manifest m
fi

if [ -z "$only" ] || [ "$only" = a ]; then
  src=$(corpus a)
  bytes=$(find "$src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  big=$(find "$src" -type f -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
  for mode in warm data-cold; do
    compare_reset
    cold=0
    [ "$mode" = data-cold ] && cold=data cold_folder=$src
    compare_add first first "$src"
    compare_add rescan rescan "$src" a
    [ "$mode" = warm ] && compare_warm
    [ "$mode" = data-cold ] && rescan "$src" a >/dev/null 3>/dev/null
    echo
    echo "corpus A, large files ($(mib "$bytes") MiB), unchanged, $mode"
    compare_run "$runs"
    t1=$(compare_median first seconds) t2=$(compare_median rescan seconds)
    target=0.1
    [ "$mode" = data-cold ] && target=0.05
    line "first inventory (--rehash)" "$t1 s"
    line "second inventory" "$t2 s, read from the disk $(mib "$(compare_median rescan read_bytes)") MiB"
    line "second / first" "$(compare_ratio "$t2" "$t1") (target at most $target)"
    same_manifest a
    if [ "$mode" = warm ]; then unchanged=$t2; fi
  done
  cold=0
  compare_reset
  # The unchanged walk is the warm figure above: a rescan alternated with the change would see
  # the changed file too.
  compare_add "one changed" change_one "$src" "$big"
  compare_add "hash the file" hash_one "$big"
  compare_warm
  echo
  echo "corpus A with one $(mib "$(stat -c %s "$big")") MiB file changed before every run, warm"
  compare_run "$runs"
  tc=$(compare_median "one changed" seconds) th=$(compare_median "hash the file")
  line "second inventory, one file changed" "$tc s"
  line "unchanged walk + hashing that file alone" \
    "$(awk -v a="$unchanged" -v b="$th" 'BEGIN { printf "%.4f", a + b }') s ($unchanged + $th)"
fi

if [ -z "$only" ] || [ "$only" = b ]; then
  src=$(corpus b)
  mkdir -p "$work"
  find "$src" -type f | sort >"$work/files"
  compare_reset
  compare_add first first "$src"
  compare_add "1 % changed" change_share "$src"
  compare_warm
  echo
  echo "corpus B, $(wc -l <"$work/files") small files, 1 % changed before every run, warm"
  compare_run "$runs"
  t1=$(compare_median first seconds) t2=$(compare_median "1 % changed" seconds)
  line "first inventory (--rehash)" "$t1 s"
  line "second inventory, 1 % changed" "$t2 s"
  line "second / first" "$(compare_ratio "$t2" "$t1") (target at most 0.4)"
  line "digest cache" "$(per_entry share "$(wc -l <"$work/files")") bytes a file"
  first "$src" 3>/dev/null >/dev/null
  same_manifest share
fi

if [ -z "$only" ] || [ "$only" = resume ]; then
  src=$(corpus a)
  bytes=$(find "$src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  echo
  echo "corpus A stopped by Ctrl-C at half its bytes, then resumed, warm"
  load=$(compare_load)
  rm -rf "$work/resume"
  "$cli" inventory "$src" --out "$work/resume" --quiet &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    read_now=$(awk '$1 == "rchar:" { print $2 }' "/proc/$pid/io" 2>/dev/null || echo 0)
    if [ "${read_now:-0}" -ge $((bytes / 2)) ]; then
      kill -INT "$pid"
      break
    fi
  done
  wait "$pid" || true
  "$measure" "$cli" inventory "$src" --out "$work/resume" --force --quiet 3>"$compare_scratch/resume"
  read_resumed=$(awk '$1 == "rchar" { print $2 }' "$compare_scratch/resume")
  echo "load: $load before, $(compare_load) after"
  line "stopped at" "$(mib "$read_now") of $(mib "$bytes") MiB"
  line "the resumed run read" "$(awk -v r="$read_resumed" -v b="$bytes" \
    'BEGIN { printf "%.1f %% of the bytes", 100 * r / b }') (target at most 55 %)"
fi
