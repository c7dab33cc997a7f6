#!/bin/sh
# sortf on random 13-byte records against a cp of the same file, the input in
# the page cache:
#
#   sh bench/run_sortf_random.sh BIN_DIR [BASE_BIN_DIR]
#   COUNT=10000000 ROUNDS=9 CPUS=0,1 sh bench/run_sortf_random.sh ...
#
# BIN_DIR (and BASE_BIN_DIR, a build to compare with) hold sortf. Each round
# runs each build's sortf and then a cp of the input, one pair after the other;
# a round's ratio is sortf / cp, and a row gives the median of the rounds'
# ratios, which a burst of load on a shared machine moves less than the times.
# The times shown are the medians of the times themselves. CPUS, when set,
# runs every command under `taskset -c $CPUS`. Peak memory is GNU time's
# maximum resident set of one more run. The outputs of the two builds are
# compared byte for byte, and the output is checked to be in order.
# COLD=1 times each command as a nightly job meets it: after a `sync` and
# BIN_DIR/churn_tool taking, writing and giving back CHURN_MIB MiB (default
# 400), the cp flushed to disk (`sync FILE`) as sortf flushes its output.
# Needs /usr/bin/time (and taskset for CPUS).
set -eu

bin=${1:?usage: run_sortf_random.sh BIN_DIR [BASE_BIN_DIR]}
base=${2:-}
count=${COUNT:-10000000}
rounds=${ROUNDS:-9}
cpus=${CPUS:-}
cold=${COLD:-}
churn_mib=${CHURN_MIB:-400}
bin=$(cd "$bin" && pwd)
[ -z "$base" ] || base=$(cd "$base" && pwd)
for dir in $bin $base; do
  test -x "$dir/sortf" || { echo "run_sortf_random.sh: $dir/sortf is missing" >&2; exit 1; }
done
test -x /usr/bin/time || { echo "run_sortf_random.sh: /usr/bin/time is missing" >&2; exit 1; }
if [ -n "$cold" ] && ! test -x "$bin/churn_tool"; then
  echo "run_sortf_random.sh: $bin/churn_tool is missing" >&2
  exit 1
fi
pin=
[ -z "$cpus" ] || pin="taskset -c $cpus"

work=$(mktemp -d "${TMPDIR:-/tmp}/sortf-random.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
head -c $((count * 13)) /dev/urandom >"$work/in"
cat "$work/in" >/dev/null  # into the page cache

. "$(dirname "$0")/lib.sh"  # seconds, median
run_sortf() {  # BIN_DIR OUT
  $pin "$1/sortf" "$work/in" "$2" /L13 /Q
}
run_cp() {
  $pin cp "$work/in" "$work/copy"
  [ -z "$cold" ] || sync "$work/copy"
}
# Seconds of a command; cold, after a sync and memory taken and given back.
timed() {
  if [ -n "$cold" ]; then
    "$bin/churn_tool" "$churn_mib" >/dev/null
    sync
  fi
  seconds "$@"
}

# A warm-up of each, which also leaves the outputs to check.
run_sortf "$bin" "$work/out.new"
[ -z "$base" ] || run_sortf "$base" "$work/out.base"
run_cp
if [ -n "$base" ] && ! cmp -s "$work/out.new" "$work/out.base"; then
  echo "run_sortf_random.sh: the two builds' outputs differ" >&2
  exit 1
fi
# In order: every record (as 26 hex digits) no less than the one before it.
if ! od -An -v -tx1 -w13 "$work/out.new" | tr -d ' ' |
  awk 'NR > 1 && $0 < last { bad = 1; exit } { last = $0 } END { exit bad }'; then
  echo "run_sortf_random.sh: the output is out of order" >&2
  exit 1
fi
cmp -s "$work/copy" "$work/in" || { echo "run_sortf_random.sh: cp failed" >&2; exit 1; }

new_ratios= new_times= base_ratios= base_times= copies=
round=0
while [ "$round" -lt "$rounds" ]; do
  for which in new base; do
    if [ "$which" = new ]; then dir=$bin; else dir=$base; fi
    [ -n "$dir" ] || continue
    rm -f "$work/out.$which" "$work/copy"
    t_sort=$(timed run_sortf "$dir" "$work/out.$which")
    t_copy=$(timed run_cp)
    ratio=$(echo "$t_sort $t_copy" | awk '{ printf "%.4f", $1 / $2 }')
    copies="$copies $t_copy"
    if [ "$which" = new ]; then
      new_ratios="$new_ratios $ratio" new_times="$new_times $t_sort"
    else
      base_ratios="$base_ratios $ratio" base_times="$base_times $t_sort"
    fi
  done
  round=$((round + 1))
done

copy_ms=$(echo "$copies" | median | awk '{ printf "%.1f", $1 * 1000 }')
printf '%-9s %-6s %-5s %-6s %9s %8s %7s %9s\n' records cpus mode build sortf cp ratio peak
for which in new base; do
  if [ "$which" = new ]; then
    dir=$bin ratios=$new_ratios times=$new_times
  else
    [ -n "$base" ] || continue
    dir=$base ratios=$base_ratios times=$base_times
  fi
  ratio=$(echo "$ratios" | median)
  sort_ms=$(echo "$times" | median | awk '{ printf "%.1f", $1 * 1000 }')
  /usr/bin/time -f %M -o "$work/peak" $pin "$dir/sortf" "$work/in" "$work/out.$which" /L13 /Q
  peak=$(tail -n 1 "$work/peak" | awk '{ printf "%.1f", $1 / 1024 }')
  printf '%-9s %-6s %-5s %-6s %7sms %6sms %6.2fx %6sMiB\n' "$count" "${cpus:-all}" \
    "$([ -n "$cold" ] && echo cold || echo warm)" "$which" \
    "$sort_ms" "$copy_ms" "$ratio" "$peak"
done
echo "ratio: the median of the rounds' own ratios (sortf / cp, run one after the other); $rounds rounds"
