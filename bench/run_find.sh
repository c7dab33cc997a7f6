#!/bin/sh
# Whole-process timings of tavfind against grep over the name list, on the
# synthetic host of find_bench.cpp: an index of ten million records (130 MB) and
# its xh.txt. Each round runs every command in turn, so that the ratios come from
# one stretch of time on a shared machine.
#
# Usage: bench/run_find.sh [BIN_DIR]   (a build with -DTAV_BENCHMARKS=ON;
#                                       default build-bench/bin)
set -eu
bin=$(cd "${1:-build-bench/bin}" && pwd)
rounds=${ROUNDS:-5}
runs=${RUNS:-20}

host=$(mktemp -d "${TMPDIR:-/tmp}/tavfind-host.XXXXXX")
trap 'rm -rf "$host"' EXIT INT TERM

echo "In-process lookups (the host is made on the way):"
TAVFIND_BENCH_HOST="$host" "$bin/tav_bench" --benchmark_filter='Tavfind|NameList'
echo

TAVDRIVE_C="$host/c"
TAVDIR='C:\BBS'
export TAVDRIVE_C TAVDIR
cd "$host/c/BBS"
cr=$(printf '\r')

now_ns() { date +%s%N; }

# Runs "$@" $runs times; prints the nanoseconds taken.
time_runs() {
  start=$(now_ns)
  i=0
  while [ "$i" -lt "$runs" ]; do
    "$@" >/dev/null
    i=$((i + 1))
  done
  echo $(( $(now_ns) - start ))
}

# The answers must agree before the times mean anything.
[ "$("$bin/tavfind" --count UTILS15.ZIP)" = 1 ]
[ "$(grep -c -x "UTILS15$cr" xh.txt)" = 2 ]   # grep cannot tell ZIP from ARJ
[ "$("$bin/tavfind" --count 'UTIL*')" = 52 ]
[ "$(grep -c "^UTIL" xh.txt)" = 52 ]

start_ns=0; exact_ns=0; prefix_ns=0; grep_exact_ns=0; grep_prefix_ns=0
r=0
while [ "$r" -lt "$rounds" ]; do
  start_ns=$((start_ns + $(time_runs "$bin/tavfind" --version)))
  exact_ns=$((exact_ns + $(time_runs "$bin/tavfind" UTILS15.ZIP)))
  grep_exact_ns=$((grep_exact_ns + $(time_runs grep -x "UTILS15$cr" xh.txt)))
  prefix_ns=$((prefix_ns + $(time_runs "$bin/tavfind" 'UTIL*')))
  grep_prefix_ns=$((grep_prefix_ns + $(time_runs grep "^UTIL" xh.txt)))
  r=$((r + 1))
done

n=$((rounds * runs))
awk -v n="$n" -v s="$start_ns" -v e="$exact_ns" -v p="$prefix_ns" \
    -v ge="$grep_exact_ns" -v gp="$grep_prefix_ns" 'BEGIN {
  printf "Whole processes, %d runs each, ms per run:\n", n
  printf "  tavfind --version (process start) %8.3f\n", s / n / 1e6
  printf "  tavfind UTILS15.ZIP               %8.3f  lookup beyond start %.3f\n", e / n / 1e6, (e - s) / n / 1e6
  printf "  grep -x UTILS15 xh.txt            %8.3f  %.0f times tavfind\n", ge / n / 1e6, ge / e
  printf "  tavfind UTIL*                     %8.3f  lookup beyond start %.3f\n", p / n / 1e6, (p - s) / n / 1e6
  printf "  grep ^UTIL xh.txt                 %8.3f  %.0f times tavfind\n", gp / n / 1e6, gp / p
}'
