# Inventory speed against common hashing tools on two corpora built outside the source tree.
#   A: about 2 GiB in 400 files of 1 KiB to 50 MiB
#   B: 200,000 files of 0 to 16 KiB in 2,000 folders, three deep
# Usage: scripts/bench inventory [--cold | --cold-data] [--runs N] [--only a|b]
# The corpora live in $PALLISTO_BENCH_DIR (default: $TMPDIR or /tmp, plus pallisto-bench) and
# are kept between runs. The commands run alternately (bench/compare.bash), medians per command.
# With --cold the whole page cache is dropped before every timed run (root); with --cold-data
# only the corpus's files are evicted (the folders' metadata stays cached), for a shared machine.
set -euo pipefail
source "$(dirname "$0")/compare.bash"

cold=0
runs=""
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --cold) cold=1 ;;
    --cold-data) cold=data ;;
    --runs) runs=$2; shift ;;
    --only) only=$2; shift ;;
    *) echo "usage: scripts/bench inventory [--cold | --cold-data] [--runs N] [--only a|b]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$runs" ]; then
  if [ "$cold" != 0 ]; then runs=3; else runs=5; fi
fi

scripts/bootstrap hashdeep rhash

root=${PALLISTO_BENCH_DIR:-${TMPDIR:-/tmp}/pallisto-bench}
driver=$PALLISTO_BUILD_DIR/bench/inventory_bench
floor=$PALLISTO_BUILD_DIR/bench/floor_bench
cli=$PALLISTO_BUILD_DIR/cli/pallisto-cli
threads=$(nproc)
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
pallisto_cli() { "$cli" inventory "$1" --out "$root/work-cli" --force --quiet; }
xargs_sha256sum() {
  (cd "$1" && find . -type f -print0 | xargs -0 -P"$threads" -n"$2" sha256sum)
}
hashdeep_r() { hashdeep -r -c sha256 -j"$threads" "$1"; }
rhash_r() { rhash --sha256 -r "$1"; }

evp_rate=$("$driver" evp 2)
bytes_a=$(find "$root/a" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
cpu_limit_a=$(awk -v b="$bytes_a" -v r="$evp_rate" -v t="$threads" 'BEGIN { printf "%.3f", b / (r * t) }')

mode=warm
[ "$cold" = 1 ] && mode=cold
[ "$cold" = data ] && mode="data-cold (metadata cached)"
echo "inventory benchmark: $threads hardware threads, $mode cache, $runs alternated rounds, medians"
echo "single-core SHA-256 (EVP, $(("$("$driver" read-size)" >> 10)) KiB updates): $(awk -v r="$evp_rate" 'BEGIN { printf "%.2f GB/s", r / 1e9 }')"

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
  compare_add xargs-sha256sum xargs_sha256sum "$dir" "$n"
  compare_add hashdeep hashdeep_r "$dir"
  compare_add rhash rhash_r "$dir"
  # Warm the page cache and the binaries.
  [ "$cold" = 0 ] && compare_warm
  upper=$(echo $corpus | tr a-z A-Z)
  echo
  echo "corpus $upper ($(find "$dir" -type f | wc -l) files, $(du -sh --apparent-size "$dir" | cut -f1))"
  compare_run "$runs"
  t_pallisto=$(compare_median pallisto)
  t_library=$(compare_median pallisto seconds)
  t_cli=$(compare_median pallisto-cli)
  t_floor=$(compare_median floor)
  t_xargs=$(compare_median xargs-sha256sum)
  t_hashdeep=$(compare_median hashdeep)
  t_rhash=$(compare_median rhash)
  fastest=$(printf '%s xargs-sha256sum\n%s hashdeep\n%s rhash\n' "$t_xargs" "$t_hashdeep" "$t_rhash" | sort -n | head -1)
  t_fastest=${fastest% *}
  name_fastest=${fastest#* }

  printf '  %-48s %8s s\n' "pallisto inventory (driver process)" "$t_pallisto" \
    "  of which the library call" "$t_library" \
    "pallisto-cli inventory (whole process)" "$t_cli" \
    "floor (1 walker, $threads EVP hashing threads)" "$t_floor" \
    "find | xargs -P$threads -n$n sha256sum" "$t_xargs" \
    "hashdeep -r -c sha256 -j$threads" "$t_hashdeep" \
    "rhash --sha256 -r" "$t_rhash"
  echo "  pallisto-cli / fastest peer ($name_fastest): $(compare_ratio "$t_cli" "$t_fastest")"
  echo "  pallisto-cli / xargs: $(compare_ratio "$t_cli" "$t_xargs");" \
    "/ hashdeep: $(compare_ratio "$t_cli" "$t_hashdeep"); / floor: $(compare_ratio "$t_cli" "$t_floor")"
  if [ $corpus = a ]; then
    echo "  CPU limit (bytes / (single-core rate x $threads)): $cpu_limit_a s, floor $t_floor s;" \
      "pallisto-cli / CPU limit: $(compare_ratio "$t_cli" "$cpu_limit_a")"
  fi
done
echo
if [ "$cold" = 0 ]; then
  echo "targets: A <= 0.22 x fastest peer; B <= 1.15 x floor and <= 0.45 x xargs"
else
  echo "targets: cold B <= 0.35 x hashdeep and <= 0.7 x xargs"
fi
