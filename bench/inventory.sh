# Inventory speed against common hashing tools on two corpora built outside the source tree.
#   A: about 2 GiB in 400 files of 1 KiB to 50 MiB
#   B: 200,000 files of 0 to 16 KiB in 2,000 folders, three deep
# Usage: scripts/bench inventory [--cold | --cold-data] [--runs N] [--only a|b] [--cores LIST]
# The corpora live in $PALLISTO_BENCH_DIR (default: $TMPDIR or /tmp, plus pallisto-bench) and
# are kept between runs. The commands run alternately (bench/compare.bash), medians per command.
# With --cold the whole page cache is dropped before every timed run (root); with --cold-data
# only the corpus's files are evicted (the folders' metadata stays cached), for a shared machine.
# With --cores 2,4 the whole comparison is run again with every side pinned to the first 2, then
# the first 4 CPUs (taskset on this shell, which every side inherits); the thread counts follow.
# The floor is a plain program (bench/floor_bench.cpp); on the full machine it also runs with its
# buffer 16 bytes off the page, printed beside it, to show what the alignment is worth.
set -euo pipefail
source "$(dirname "$0")/compare.bash"

cold=0
runs=""
only=""
cores=""
while [ $# -gt 0 ]; do
  case $1 in
    --cold) cold=1 ;;
    --cold-data) cold=data ;;
    --runs) runs=$2; shift ;;
    --only) only=$2; shift ;;
    --cores) cores=$2; shift ;;
    *) echo "usage: scripts/bench inventory [--cold | --cold-data] [--runs N] [--only a|b] [--cores LIST]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$runs" ]; then
  if [ "$cold" != 0 ]; then runs=3; else runs=5; fi
fi

scripts/bootstrap hashdeep rhash util-linux

root=${PALLISTO_BENCH_DIR:-${TMPDIR:-/tmp}/pallisto-bench}
driver=$PALLISTO_BUILD_DIR/bench/inventory_bench
floor=$PALLISTO_BUILD_DIR/bench/floor_bench
cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli
all_cpus=$(nproc)
mkdir -p "$root"

for corpus in a b; do
  if [ ! -f "$root/$corpus.done" ]; then
    echo "building corpus $corpus in $root/$corpus ..." >&2
    rm -rf "${root:?}/$corpus"
    "$driver" "corpus-$corpus" "$root/$corpus"
    sync
    touch "$root/$corpus.done"
  fi
done

pallisto() { "$driver" inventory "$1" "$root/work"; }
pallisto_cli() { "$cli" inventory "$1" --out "$root/work-cli" --force --rehash --quiet; }
xargs_sha256sum() {
  (cd "$1" && find . -type f -print0 | xargs -0 -P"$threads" -n"$2" sha256sum)
}
hashdeep_r() { hashdeep -r -c sha256 -j"$threads" "$1"; }
rhash_r() { rhash --sha256 -r "$1"; }

evp_rate=$("$driver" evp 2)
bytes_a=$(find "$root/a" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

mode=warm
[ "$cold" = 1 ] && mode="cold (whole page cache dropped before every timed run)"
[ "$cold" = data ] && mode="data-cold (the corpus's file data evicted before every timed run, metadata cached)"
echo "inventory benchmark: $all_cpus hardware threads, $mode, $runs alternated rounds, medians"
echo "single-core SHA-256 (EVP, $(("$("$driver" read-size)" >> 10)) KiB updates): $(awk -v r="$evp_rate" 'BEGIN { printf "%.2f GB/s", r / 1e9 }')"

# One comparison of every side on the CPUs this shell may use ($threads of them).
compare_all() {
local corpus dir n upper fastest t_fastest name_fastest t_offset
local cpu_limit_a
cpu_limit_a=$(awk -v b="$bytes_a" -v r="$evp_rate" -v t="$threads" 'BEGIN { printf "%.3f", b / (r * t) }')

for corpus in a b; do
  [ -n "$only" ] && [ "$only" != "$corpus" ] && continue
  dir=$root/$corpus
  n=8
  [ $corpus = b ] && n=500
  compare_reset
  cold_folder=$dir
  compare_add pallisto pallisto "$dir"
  compare_add pallisto-cli pallisto_cli "$dir"
  compare_add floor "$floor" "$dir" "$threads"
  [ "$threads" = "$all_cpus" ] && compare_add floor-offset16 "$floor" "$dir" "$threads" --buffer-offset 16
  compare_add xargs-sha256sum xargs_sha256sum "$dir" "$n"
  compare_add hashdeep hashdeep_r "$dir"
  compare_add rhash rhash_r "$dir"
  # Warm the page cache and the binaries.
  [ "$cold" = 0 ] && compare_warm
  upper=$(echo $corpus | tr a-z A-Z)
  echo
  echo "corpus $upper ($(find "$dir" -type f | wc -l) files, $(du -sh --apparent-size "$dir" | cut -f1)), $threads CPUs ($pinned)"
  compare_run "$runs"
  t_pallisto=$(compare_median pallisto)
  t_library=$(compare_median pallisto seconds)
  t_cli=$(compare_median pallisto-cli)
  t_floor=$(compare_median floor)
  t_xargs=$(compare_median xargs-sha256sum)
  t_hashdeep=$(compare_median hashdeep)
  t_rhash=$(compare_median rhash)
  t_offset=$(compare_median floor-offset16)
  fastest=$(printf '%s xargs-sha256sum\n%s hashdeep\n%s rhash\n' "$t_xargs" "$t_hashdeep" "$t_rhash" | sort -n | head -1)
  t_fastest=${fastest% *}
  name_fastest=${fastest#* }

  printf '  %-48s %8s s\n' "pallisto inventory (driver process)" "$t_pallisto" \
    "  of which the library call" "$t_library" \
    "pallisto-cli inventory (whole process)" "$t_cli" \
    "floor (1 walker, $threads EVP threads, aligned buffer)" "$t_floor" \
    "find | xargs -P$threads -n$n sha256sum" "$t_xargs" \
    "hashdeep -r -c sha256 -j$threads" "$t_hashdeep" \
    "rhash --sha256 -r" "$t_rhash"
  if [ "$t_offset" != - ]; then
    echo "  floor with its buffer 16 bytes off the page: $t_offset s ($(compare_ratio "$t_offset" "$t_floor") x the aligned floor)"
  fi
  echo "  pallisto-cli / fastest peer ($name_fastest): $(compare_ratio "$t_cli" "$t_fastest")"
  echo "  pallisto-cli / xargs: $(compare_ratio "$t_cli" "$t_xargs");" \
    "/ hashdeep: $(compare_ratio "$t_cli" "$t_hashdeep"); / floor: $(compare_ratio "$t_cli" "$t_floor")"
  if [ $corpus = a ] && [ "$cold" = 0 ]; then
    echo "  CPU limit (bytes / (single-core rate x $threads)): $cpu_limit_a s, floor $t_floor s;" \
      "pallisto-cli / CPU limit: $(compare_ratio "$t_cli" "$cpu_limit_a")"
  fi
done
}

threads=$all_cpus
pinned="not pinned"
compare_all
for count in ${cores//,/ }; do
  [ "$count" -ge 1 ] && [ "$count" -lt "$all_cpus" ] || continue
  taskset -pc "0-$((count - 1))" $$ >/dev/null
  threads=$(nproc)
  pinned="every side under taskset -c 0-$((count - 1))"
  echo
  echo "--- $threads CPUs ---"
  compare_all
done
taskset -pc "0-$((all_cpus - 1))" $$ >/dev/null
echo
if [ "$cold" = 0 ]; then
  echo "targets: A <= 0.20 x fastest peer and <= 1.0 x floor; B <= 1.10 x floor and <= 0.45 x xargs;" \
    "on 2 and 4 CPUs B <= 1.15 x floor"
else
  echo "targets: cold B <= 0.4 x hashdeep and <= 0.6 x xargs"
fi
