#!/bin/sh
# Whole-process timings of tavfind against grep over the name list, on the
# synthetic host of find_bench.cpp: an index of ten million records (130 MB) and
# its xh.txt. Each round runs every command in turn, so that the ratios come from
# one stretch of time on a shared machine.
#
# Usage: bench/run_find.sh [BIN_DIR]   (a build with -DTAV_BENCHMARKS=ON;
#                                       default build-bench/bin)
#
# bench/run_find.sh --listings BIN_DIR [BASE_BIN_DIR]
#   tavfind --text and --since over every listing of the synthetic hosts of
#   bench/run_scan.sh (SIZES, "entries:listings" each; default the 1M and 10M
#   entry hosts of 100 listings), against the floor of a `cat` of all the
#   listings: the median of RUNS (9) runs of each, in turn, on the CPUS of each
#   set of CPU_SETS ("5-7 5,6"), with the times of BASE_BIN_DIR's tavfind beside
#   them when it is given. The outputs of the two must agree byte for byte.
set -eu

if [ "${1:-}" = "--listings" ]; then
  new=$(cd "$2" && pwd)
  base=${3:+$(cd "$3" && pwd)}
  . "$(dirname "$0")/lib.sh"
  runs=${RUNS:-9}
  quiet() { "$@" >/dev/null 2>&1; }
  out=$(mktemp -d "${TMPDIR:-/tmp}/tavfind-listings.XXXXXX")
  trap 'rm -rf "$out"' EXIT INT TERM
  for size in ${SIZES:-1000000:100 10000000:100}; do
    use_host "$new" "$size"
    TAVDRIVE_C="$host/c"
    TAVDIR='C:\BBS'
    export TAVDRIVE_C TAVDIR
    cd "$home"
    # A word that one entry holds: the name of an entry halfway through.
    rare=$(grep -a -m 1 -E '^[A-Z0-9]+[.][A-Z]+ ' "$(ls LISTS/* | sed -n "$((listings / 2 + 1))p")" | cut -d. -f1)
    cat LISTS/* >/dev/null  # into the page cache
    echo "host of $entries entries in $listings listings ($(du -sh LISTS | cut -f1)), rare word $rare"
    for cpus in ${CPU_SETS:-5-7 5,6}; do
      echo "  CPUs $cpus: median of $runs, seconds (ratio to cat)"
      while IFS='|' read -r what args; do
        eval "set -- $args"
        if [ -n "$base" ]; then
          taskset -c "$cpus" "$base/tavfind" "$@" >"$out/base" 2>&1 || true
          taskset -c "$cpus" "$new/tavfind" "$@" >"$out/new" 2>&1 || true
          cmp -s "$out/base" "$out/new" || { echo "outputs differ: $what" >&2; exit 1; }
        fi
        : >"$out/cat"; : >"$out/t_new"; : >"$out/t_base"
        i=0
        while [ "$i" -lt "$runs" ]; do
          seconds quiet taskset -c "$cpus" sh -c 'cat LISTS/*' >>"$out/cat"
          seconds quiet taskset -c "$cpus" "$new/tavfind" "$@" >>"$out/t_new"
          if [ -n "$base" ]; then
            seconds quiet taskset -c "$cpus" "$base/tavfind" "$@" >>"$out/t_base"
          fi
          i=$((i + 1))
        done
        c=$(median <"$out/cat")
        n=$(median <"$out/t_new")
        line=$(awk -v c="$c" -v n="$n" -v w="$what" 'BEGIN { printf "    %-22s cat %.3f  new %.3f (%.2fx)", w, c, n, n / c }')
        if [ -n "$base" ]; then
          b=$(median <"$out/t_base")
          line=$line$(awk -v c="$c" -v b="$b" 'BEGIN { printf "  base %.3f (%.2fx)", b, b / c }')
        fi
        echo "$line"
      done <<EOF2
--text rare|--text $rare
--text common|--text modem
--text two words|--text 'modem utility'
--text common, --count|--count --text modem
--since recent|--since 1999-12-01
--since old|--since 1980-01-01
--since old, --json|--json --since 1980-01-01
--text common, --full|--full --text modem
--text with a PATTERN|--text modem 'M*.ZIP'
--since with a PATTERN|--since 1998-01-01 '*.ARJ'
EOF2
    done
  done
  exit 0
fi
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
