#!/bin/sh
# Times sortf on ten million 13-byte records against `LC_ALL=C sort` on ten
# million 12-character lines, side by side, and prints the ratio.
#
# Both sort the same file: a file of 12-character lines is a file of 13-byte
# records (the line feed is the 13th byte, lower than every character), and the
# two orders agree, so the outputs are compared byte for byte as well.
# sortf syncs its output before the rename that puts it in place; sort(1) does
# not, and sorts with several threads.
#
# Usage: sh bench/run_sortf.sh [BIN_DIR]   (default build-bench/bin)
#        COUNT=1000000 ROUNDS=5 sh bench/run_sortf.sh
set -eu
bin=${1:-build-bench/bin}
count=${COUNT:-10000000}
rounds=${ROUNDS:-3}
sortf="$bin/sortf"
[ -x "$sortf" ] || { echo "run_sortf.sh: no $sortf (build with -DTAV_BENCHMARKS=ON)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sortf-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# base64 of 9 bytes is 12 characters: exactly `count` lines of 12.
head -c $((count * 9)) /dev/urandom | base64 -w 12 >"$work/lines"

now() { date +%s.%N; }
# Best of `rounds` wall-clock seconds of a command, the rounds of both tools
# taken in turn so that both see the same load.
# The smaller of a duration (from two stamps) and a best so far (may be empty).
best() { echo "$1 $2 $3" | awk '{d = $2 - $1; if ($3 != "" && $3 < d) d = $3; printf "%.3f", d}'; }
best_sortf=""
best_runs=""
best_sort=""
i=0
while [ "$i" -lt "$rounds" ]; do
  t0=$(now)
  "$sortf" "$work/lines" "$work/out.sortf" /L13 /Q
  t1=$(now)
  "$sortf" "$work/lines" "$work/out.runs" /L13 /M32 /Q
  t2=$(now)
  LC_ALL=C sort -o "$work/out.sort" "$work/lines"
  t3=$(now)
  best_sortf=$(best "$t0" "$t1" "$best_sortf")
  best_runs=$(best "$t1" "$t2" "$best_runs")
  best_sort=$(best "$t2" "$t3" "$best_sort")
  i=$((i + 1))
done

for out in out.sortf out.runs; do
  if ! cmp -s "$work/$out" "$work/out.sort"; then
    echo "run_sortf.sh: sortf ($out) and sort disagree" >&2
    exit 1
  fi
done

echo "records:            $count of 13 bytes"
echo "sortf /L13:         ${best_sortf} s (best of $rounds)"
echo "sortf /L13 /M32:    ${best_runs} s (sorted runs merged from a scratch file)"
echo "LC_ALL=C sort:      ${best_sort} s (best of $rounds)"
echo "$best_sort $best_sortf" | awk '{printf "sort / sortf:       %.2f (above 1: sortf is faster)\n", $1 / $2}'
