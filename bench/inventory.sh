# Inventory speed against common hashing tools on two corpora built outside the source tree.
#   A: about 2 GiB in 400 files of 1 KiB to 50 MiB
#   B: 200,000 files of 0 to 16 KiB in 2,000 folders, three deep
# Usage: scripts/bench inventory [--cold] [--runs N] [--only a|b]
# The corpora live in $PALLISTO_BENCH_DIR (default: $TMPDIR or /tmp, plus pallisto-bench) and
# are kept between runs. With --cold the page cache is dropped before every timed run (root).
set -euo pipefail

cold=0
runs=""
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --cold) cold=1 ;;
    --runs) runs=$2; shift ;;
    --only) only=$2; shift ;;
    *) echo "usage: scripts/bench inventory [--cold] [--runs N] [--only a|b]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$runs" ]; then
  if [ $cold -eq 1 ]; then runs=3; else runs=5; fi
fi

scripts/bootstrap hashdeep rhash

root=${PALLISTO_BENCH_DIR:-${TMPDIR:-/tmp}/pallisto-bench}
driver=$PALLISTO_BUILD_DIR/bench/inventory_bench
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

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# Wall time of one run in seconds (the whole process, as for the peers).
time_once() {
  [ $cold -eq 1 ] && drop_caches
  local start end
  start=$(date +%s%N)
  if ! "$@" >/dev/null 2>"$root/last.err"; then
    echo "failed: $*" >&2
    cat "$root/last.err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Times one command $runs times and prints the median.
measure() {
  local i
  for ((i = 0; i < runs; i++)); do time_once "$@"; done | median
}

pallisto() { "$driver" inventory "$1" "$root/work"; }
xargs_sha256sum() {
  (cd "$1" && find . -type f -print0 | xargs -0 -P"$threads" -n"$2" sha256sum)
}
hashdeep_r() { hashdeep -r -c sha256 -j"$threads" "$1"; }
rhash_r() { rhash --sha256 -r "$1"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

evp_rate=$("$driver" evp 2)
bytes_a=$(find "$root/a" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
cpu_limit_a=$(awk -v b="$bytes_a" -v r="$evp_rate" -v t="$threads" 'BEGIN { printf "%.3f", b / (r * t) }')

mode=warm
[ $cold -eq 1 ] && mode=cold
echo "inventory benchmark: $threads hardware threads, $mode cache, median of $runs runs"
echo "single-core SHA-256 (EVP, 1 MiB updates): $(awk -v r="$evp_rate" 'BEGIN { printf "%.2f GB/s", r / 1e9 }')"

for corpus in a b; do
  [ -n "$only" ] && [ "$only" != "$corpus" ] && continue
  dir=$root/$corpus
  n=8
  [ $corpus = b ] && n=500
  if [ $cold -eq 0 ]; then
    # Warm the page cache and the binaries.
    pallisto "$dir" >/dev/null 2>&1
    xargs_sha256sum "$dir" "$n" >/dev/null
    hashdeep_r "$dir" >/dev/null
    rhash_r "$dir" >/dev/null
  fi
  t_pallisto=$(measure pallisto "$dir")
  t_xargs=$(measure xargs_sha256sum "$dir" "$n")
  t_hashdeep=$(measure hashdeep_r "$dir")
  t_rhash=$(measure rhash_r "$dir")
  fastest=$(printf '%s xargs-sha256sum\n%s hashdeep\n%s rhash\n' "$t_xargs" "$t_hashdeep" "$t_rhash" | sort -n | head -1)
  t_fastest=${fastest% *}
  name_fastest=${fastest#* }

  upper=$(echo $corpus | tr a-z A-Z)
  echo
  echo "corpus $upper ($(find "$dir" -type f | wc -l) files, $(du -sh --apparent-size "$dir" | cut -f1))"
  printf '  %-40s %8s s\n' "pallisto inventory" "$t_pallisto" \
    "find | xargs -P$threads -n$n sha256sum" "$t_xargs" \
    "hashdeep -r -c sha256 -j$threads" "$t_hashdeep" \
    "rhash --sha256 -r" "$t_rhash"
  echo "  pallisto / fastest peer ($name_fastest): $(ratio "$t_pallisto" "$t_fastest")"
  echo "  pallisto / hashdeep: $(ratio "$t_pallisto" "$t_hashdeep")"
  if [ $corpus = a ]; then
    echo "  CPU limit (bytes / (single-core rate x $threads)): $cpu_limit_a s;" \
      "pallisto / CPU limit: $(ratio "$t_pallisto" "$cpu_limit_a")"
  fi
done
echo
if [ $cold -eq 0 ]; then
  echo "targets: A <= 0.25 x fastest peer and <= 1.5 x CPU limit; B <= 0.5 x fastest peer"
else
  echo "target: cold B <= 0.5 x hashdeep"
fi
