#!/bin/sh
# One table of the whole index run (tavindex /F) against its floor, over hosts
# of several sizes, and of sortf against a cp of its input:
#
#   sh bench/run_table.sh BIN_DIR [BASE_BIN_DIR]
#   SIZES="100000:100 1000000:100 1000000:1000 10000000:100" ROUNDS=7 sh bench/run_table.sh ...
#
# BIN_DIR (and BASE_BIN_DIR, a build to compare with) hold tavindex, sortf and
# gen_host_tool (a build with -DTAV_BENCHMARKS=ON). Each host is generated once
# under $TMPDIR (default /tmp) and kept. Each round times the floor (cat of the
# listings, then a cp of the index) and each build's run, one after the other,
# with a warm page cache; a round's ratio is run / floor, and the table gives
# the median of the rounds' ratios, which a burst of load on a shared machine
# moves less than the times themselves. Peak memory is GNU time's maximum
# resident set of the run, whose sortf is among the processes it waits for:
# the larger of the two. Needs /usr/bin/time.
#
# MODES="warm cold" (the default) gives both kinds of rows. Warm rows time the
# runs back to back. Cold rows time them as a nightly job runs: before each
# timed command a `sync` and a program (churn_tool, CHURN_MIB MiB, default 400)
# that takes memory, writes it and gives it back, so that the run starts on
# pages the kernel must clear again, on a disk that has just been written; the
# floor's copy of the index and the cp beside sortf are flushed to disk
# (`sync FILE`), as tavindex and sortf flush their outputs. SETTLE=SECONDS
# (default 0) waits that long after the sync: memory that has been free for a
# few seconds is what a nightly job meets, and a virtual machine may have handed
# it back to its host by then (Linux's free page reporting waits 2 s), which
# makes every fresh page slower to take; SETTLE=3 gives those rows. For the rows
# on fewer CPUs run the whole under taskset: taskset -c 0,1 sh bench/run_table.sh ...
set -eu

bin=${1:?usage: run_table.sh BIN_DIR [BASE_BIN_DIR]}
base=${2:-}
sizes=${SIZES:-"100000:100 100000:1000 1000000:100 1000000:1000"}
rounds=${ROUNDS:-7}
modes=${MODES:-"warm cold"}
churn_mib=${CHURN_MIB:-400}
settle=${SETTLE:-0}
bin=$(cd "$bin" && pwd)
[ -z "$base" ] || base=$(cd "$base" && pwd)
for dir in $bin $base; do
  for program in tavindex sortf gen_host_tool; do
    test -x "$dir/$program" || { echo "run_table.sh: $dir/$program is missing" >&2; exit 1; }
  done
done
test -x /usr/bin/time || { echo "run_table.sh: /usr/bin/time is missing" >&2; exit 1; }
case " $modes " in
  *" cold "*)
    test -x "$bin/churn_tool" || { echo "run_table.sh: $bin/churn_tool is missing" >&2; exit 1; } ;;
esac

. "$(dirname "$0")/lib.sh"  # seconds, median, use_host
# Peak resident memory, in MiB, of a program run once (no shell function).
peak_mib() {
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1
  tail -n 1 "$work/peak" | awk '{ printf "%.1f", $1 / 1024 }'
}

# The run; with "peak" first, its peak memory instead of its output.
run_index() {  # [peak] BIN_DIR
  measure=
  if [ "$1" = peak ]; then
    measure=peak_mib
    shift
  fi
  $measure env -i PATH="$1" TAVDIR='C:\BBS' TAVDRIVE_C="$host/c" TERM=dumb \
    /bin/sh -c 'cd "$1" && exec "$2" /F >/dev/null' sh "$home" "$1/tavindex"
}
# Cold: what the machine has done before a timed command (not timed).
before() {
  [ "$mode" = cold ] || return 0
  "$bin/churn_tool" "$churn_mib" >/dev/null
  sync
  [ "$settle" = 0 ] || sleep "$settle"
}
floor() {
  cat "$home"/LISTS/*.LST >/dev/null
  cp "$home/xh.xdb" "$work/xh.copy"
  [ "$mode" = warm ] || sync "$work/xh.copy"
}
sort_copy() {  # BIN_DIR
  "$1/sortf" "$work/xh.copy" "$work/xh.sorted" /L13 /Q
}
copy_copy() {
  cp "$work/xh.copy" "$work/xh.copied"
  [ "$mode" = warm ] || sync "$work/xh.copied"
}
# Seconds of a command, after what comes before it.
timed() {
  before
  seconds "$@"
}

printf '%-9s %-8s %-5s %-8s %10s %10s %7s %9s' entries listings mode build tavindex floor ratio peak
printf ' %10s %8s %7s %9s\n' sortf cp ratio peak
for size in $sizes; do
 for mode in $modes; do
  use_host "$bin" "$size"
  work=$host/work
  mkdir -p "$work"
  run_index "$bin"  # warms the cache and leaves an index to copy
  [ -z "$base" ] || run_index "$base"

  floors=
  runs=
  base_runs=
  sorts=
  base_sorts=
  copies=
  round=0
  while [ "$round" -lt "$rounds" ]; do
    t_floor=$(timed floor)
    t_run=$(timed run_index "$bin")
    t_sort=$(timed sort_copy "$bin")
    t_copy=$(timed copy_copy)
    floors="$floors $t_floor"
    copies="$copies $t_copy"
    runs="$runs $(echo "$t_run $t_floor" | awk '{ printf "%.4f", $1 / $2 }')"
    sorts="$sorts $(echo "$t_sort $t_copy" | awk '{ printf "%.4f", $1 / $2 }')"
    if [ -n "$base" ]; then
      t_floor=$(timed floor)
      t_run=$(timed run_index "$base")
      t_sort=$(timed sort_copy "$base")
      t_copy=$(timed copy_copy)
      base_runs="$base_runs $(echo "$t_run $t_floor" | awk '{ printf "%.4f", $1 / $2 }')"
      base_sorts="$base_sorts $(echo "$t_sort $t_copy" | awk '{ printf "%.4f", $1 / $2 }')"
    fi
    round=$((round + 1))
  done
  floor_ms=$(echo "$floors" | median | awk '{ printf "%.1f", $1 * 1000 }')
  copy_ms=$(echo "$copies" | median | awk '{ printf "%.1f", $1 * 1000 }')
  for which in new base; do
    if [ "$which" = new ]; then
      dir=$bin ratios=$runs sort_ratios=$sorts
    else
      [ -n "$base" ] || continue
      dir=$base ratios=$base_runs sort_ratios=$base_sorts
    fi
    ratio=$(echo "$ratios" | median)
    sort_ratio=$(echo "$sort_ratios" | median)
    run_ms=$(echo "$ratio $floor_ms" | awk '{ printf "%.1f", $1 * $2 }')
    sort_ms=$(echo "$sort_ratio $copy_ms" | awk '{ printf "%.1f", $1 * $2 }')
    run_peak=$(run_index peak "$dir")
    cp "$home/xh.xdb" "$work/xh.copy"
    sort_peak=$(peak_mib "$dir/sortf" "$work/xh.copy" "$work/xh.sorted" /L13 /Q)
    printf '%-9s %-8s %-5s %-8s %8sms %8sms %6.2fx %6sMiB' "$entries" "$listings" "$mode" \
      "$which" "$run_ms" "$floor_ms" "$ratio" "$run_peak"
    printf ' %8sms %6sms %6.2fx %6sMiB\n' "$sort_ms" "$copy_ms" "$sort_ratio" "$sort_peak"
  done
  rm -f "$work/xh.copy" "$work/xh.sorted" "$work/xh.copied"
 done
done
echo "ratio: the median of the rounds' own ratios (run / floor); the times are that ratio times the median floor"
echo "cold: each timed command after a sync and $churn_mib MiB taken, written and given back; floors and cp flushed"
[ "$settle" = 0 ] || echo "cold: and $settle s of rest after the sync"
