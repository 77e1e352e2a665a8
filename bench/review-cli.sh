# review and one keep on a 100,000-row plan through the built tool (warm cache), beside the
# decode of the same plan alone. The folders go to $PALLISTO_BENCH_DIR (default: bench-data in
# the build folder) and are kept for the next run.
set -euo pipefail
dir=${PALLISTO_BENCH_DIR:-$PALLISTO_BUILD_DIR/bench-data}/review-cli
tool=$PALLISTO_BUILD_DIR/cli/pallisto-cli
rows=100000
runs=5

if [ ! -f "$dir/work/plan.csv" ] || [ "$(($(wc -l < "$dir/work/plan.csv") - 1))" -ne $rows ]; then
  echo "making $rows files in $dir/source ..." >&2
  rm -rf "$dir"
  mkdir -p "$dir/source" "$dir/sorted"
  # Mixed types, numbered names ("Invoice 2" and "Invoice 10"), every tenth file a duplicate.
  python3 - "$dir/source" $rows <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
kinds = ["Invoice {}.pdf", "photo {}.jpg", "backup {}.zip", "setup {}.dmg", "notes {}.txt",
         "Clip {}.mov", "data {}.bin"]
for i in range(n):
    name = kinds[i % len(kinds)].format(i)
    with open(os.path.join(folder, name), "w") as f:
        f.write("content %d\n" % (i - 1 if i % 10 == 9 else i))
PY
  "$tool" scan "$dir/source" --dest "$dir/sorted" --out "$dir/work" --quiet --settle 0 > /dev/null
fi
work=$dir/work
cat "$work/plan.csv" > /dev/null  # warm the cache

now() { date +%s%N; }
# best SECONDS-as-milliseconds of $runs runs of a command, its output thrown away
best() {
  local best_ns=
  for _ in $(seq $runs); do
    local start end
    start=$(now)
    "$@" > /dev/null 2>&1
    end=$(now)
    local ns=$((end - start))
    if [ -z "$best_ns" ] || [ $ns -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  echo $((best_ns / 1000000))
}

i=0
keep_next() {  # one keep of an item not kept yet, so that each run changes a row
  i=$((i + 1))
  "$tool" keep "notes $((i * 7 + 4)).txt" --out "$work"
}

review_ms=$(best "$tool" review --out "$work")
name_ms=$(best "$tool" review --out "$work" --sort name)
attention_ms=$(best "$tool" review --out "$work" --attention --search invoice)
json_ms=$(best "$tool" review --out "$work" --json)
keep_ms=$(best keep_next)

decode_ms=$(PALLISTO_PLAN_FILE=$work/plan.csv "$PALLISTO_BUILD_DIR/bench/plan_decode_bench" \
  --benchmark_min_time=1 --benchmark_format=csv 2> /dev/null |
  awk -F, '/^"BM_PlanDecode/ { printf "%.0f", $3 }')

echo "review-cli: $rows-row plan, best of $runs runs, warm cache (load: $(uptime | sed 's/.*load average: //'))"
printf '  %-34s %7s ms\n' "plan decode alone (in memory)" "$decode_ms"
ratio() { awk -v a="$1" -v b="$decode_ms" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
for row in "review:$review_ms" "review --sort name:$name_ms" \
           "review --attention --search:$attention_ms" "review --json:$json_ms" "keep (one item):$keep_ms"; do
  label=${row%:*}
  ms=${row##*:}
  verdict=$([ "$ms" -lt 1000 ] && echo "under 1 s" || echo "OVER 1 s")
  printf '  %-34s %7s ms  %5sx decode  %s\n' "$label" "$ms" "$(ratio "$ms")" "$verdict"
done
