#!/bin/sh
# tavfind's name lookups of one build against another's, side by side, on the
# bench hosts: the count of every entry (--count '*') and every entry printed
# ('*'), each on a few CPU sets:
#
#   sh bench/run_find_versus.sh BIN_DIR BASE_BIN_DIR
#   SIZES="400000:1 1000000:100" CPU_SETS="2-4 2,3" ROUNDS=9 sh bench/run_find_versus.sh ...
#
# BIN_DIR and BASE_BIN_DIR hold tavfind; the hosts (ENTRIES:LISTINGS) are
# those of run_find_listings.sh under $TMPDIR (default /tmp), which must be
# there already, indexed. Each round runs both builds one right after the
# other, the first of them in turn, with a warm page cache; the table gives
# the median times of the rounds, the median of the rounds' ratios (build over
# base), the median time of the floor (a cat of the listings and the index on
# the same CPUs, once a round), the page faults of one run (perf stat, where perf is there) and the
# peak resident set of one run (GNU time; the listing's pages count in it,
# whether mapped or read).
set -eu

bin=${1:?usage: run_find_versus.sh BIN_DIR BASE_BIN_DIR}
base=${2:?usage: run_find_versus.sh BIN_DIR BASE_BIN_DIR}
sizes=${SIZES:-"400000:1 1000000:100"}
cpu_sets=${CPU_SETS:-"2-4 2,3"}
rounds=${ROUNDS:-9}
bin=$(cd "$bin" && pwd)
base=$(cd "$base" && pwd)
test -x /usr/bin/time || { echo "run_find_versus.sh: /usr/bin/time is missing" >&2; exit 1; }

. "$(dirname "$0")/lib.sh"  # seconds, median

lookup() {  # BIN ARG...: one run on $cpus, its output dropped
  dir=$1
  shift
  taskset -c "$cpus" env -i TAVDIR='C:\BBS' TAVDRIVE_C="$host/c" "$dir/tavfind" "$@" >/dev/null 2>&1 || true
}
floor() {
  taskset -c "$cpus" cat "$host"/c/BBS/LISTS/*.LST "$host/c/BBS/xh.xdb" >/dev/null
}
faults() {  # BIN ARG...
  if command -v perf >/dev/null 2>&1; then
    dir=$1
    shift
    taskset -c "$cpus" perf stat -x, -e page-faults env -i TAVDIR='C:\BBS' TAVDRIVE_C="$host/c" \
      "$dir/tavfind" "$@" 2>&1 >/dev/null | awk -F, '/page-faults/ { print $1 }'
  else
    echo -
  fi
}
peak() {  # BIN ARG...
  dir=$1
  shift
  /usr/bin/time -f %M taskset -c "$cpus" env -i TAVDIR='C:\BBS' TAVDRIVE_C="$host/c" \
    "$dir/tavfind" "$@" 2>&1 >/dev/null | tail -n 1
}

printf '%-9s %-8s %-5s %-6s %9s %9s %6s %8s %8s %8s %9s %9s\n' entries listings cpus query \
  base build ratio floor faults0 faults1 peak0_kB peak1_kB
for size in $sizes; do
  entries=${size%%:*}
  listings=${size##*:}
  host=${TMPDIR:-/tmp}/tav_scan_host_${entries}_${listings}
  test -f "$host/c/BBS/xh.xdb" || { echo "run_find_versus.sh: $host is not indexed" >&2; exit 1; }
  for cpus in $cpu_sets; do
    for query in count print; do
      if [ "$query" = count ]; then set -- --count '*'; else set -- '*'; fi
      t_base=
      t_bin=
      t_floor=
      ratios=
      round=0
      while [ "$round" -lt "$rounds" ]; do
        if [ $((round % 2)) -eq 0 ]; then
          a=$(seconds lookup "$base" "$@")
          b=$(seconds lookup "$bin" "$@")
        else
          b=$(seconds lookup "$bin" "$@")
          a=$(seconds lookup "$base" "$@")
        fi
        t_floor="$t_floor $(seconds floor)"
        t_base="$t_base $a"
        t_bin="$t_bin $b"
        ratios="$ratios $(echo "$b $a" | awk '{ printf "%.4f", $1 / $2 }')"
        round=$((round + 1))
      done
      printf '%-9s %-8s %-5s %-6s %7.1fms %7.1fms %5.2fx %6.1fms %8s %8s %9s %9s\n' "$entries" \
        "$listings" "$cpus" "$query" \
        "$(echo "$t_base" | median | awk '{ print $1 * 1000 }')" \
        "$(echo "$t_bin" | median | awk '{ print $1 * 1000 }')" \
        "$(echo "$ratios" | median)" \
        "$(echo "$t_floor" | median | awk '{ print $1 * 1000 }')" \
        "$(faults "$base" "$@")" "$(faults "$bin" "$@")" "$(peak "$base" "$@")" "$(peak "$bin" "$@")"
    done
  done
done
