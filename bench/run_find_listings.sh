#!/bin/sh
# The searches of tavfind that read the listings (--text, --since, and a name
# lookup that matches every entry) against their floor, a cat of the listings
# and the index, over hosts of several sizes:
#
#   sh bench/run_find_listings.sh BIN_DIR
#   SIZES="400000:1 1000000:100 10000000:100" ROUNDS=7 CPUS="0-3 0,1" \
#     sh bench/run_find_listings.sh ...
#
# tavfind reads the listings on as many threads as it may run on: each row is
# run under taskset with one of the CPU lists of CPUS (default "0-3 0,1"), the
# floor under the same list (where taskset is missing, on every CPU).
#
# BIN_DIR holds tavindex, sortf, tavfind and gen_host_tool (a build with
# -DTAV_BENCHMARKS=ON). Each host is generated once under $TMPDIR (default
# /tmp) and kept, as run_table.sh keeps it. Each round times the floor and
# each search, one after the other, with a warm page cache; the table gives the
# median of the rounds' ratios (search / floor).
set -eu

bin=${1:?usage: run_find_listings.sh BIN_DIR}
sizes=${SIZES:-"400000:1 1000000:100 10000000:100"}
rounds=${ROUNDS:-5}
cpu_lists=${CPUS:-"0-3 0,1"}
bin=$(cd "$bin" && pwd)
for program in tavindex sortf tavfind gen_host_tool; do
  test -x "$bin/$program" || { echo "run_find_listings.sh: $bin/$program is missing" >&2; exit 1; }
done

. "$(dirname "$0")/lib.sh"  # seconds, median, use_host

on_cpus() {  # COMMAND...: on the CPUs of $cpus
  if command -v taskset >/dev/null 2>&1; then
    taskset -c "$cpus" "$@"
  else
    "$@"
  fi
}
floor() {
  on_cpus cat "$home"/LISTS/*.LST "$home/xh.xdb" >/dev/null
}
search() {  # ARG...
  on_cpus env -i TAVDIR='C:\BBS' TAVDRIVE_C="$host/c" "$bin/tavfind" --count "$@" >/dev/null || true
}

printf '%-9s %-8s %-5s %-26s %10s %10s %7s\n' entries listings cpus search time floor ratio
for size in $sizes; do
  use_host "$bin" "$size"
  env -i PATH="$bin" TAVDIR='C:\BBS' TAVDRIVE_C="$host/c" TERM=dumb \
    /bin/sh -c 'cd "$1" && exec "$2" /F >/dev/null 2>&1' sh "$home" "$bin/tavindex"
  for cpus in $cpu_lists; do
    for query in "--text:modem source" "--since:1995-01-01" "--name:*"; do
      option=${query%%:*}
      value=${query#*:}
      floors=
      ratios=
      round=0
      while [ "$round" -lt "$rounds" ]; do
        t_floor=$(seconds floor)
        if [ "$option" = --name ]; then
          t_run=$(seconds search "$value")
        else
          t_run=$(seconds search "$option" "$value")
        fi
        floors="$floors $t_floor"
        ratios="$ratios $(echo "$t_run $t_floor" | awk '{ printf "%.4f", $1 / $2 }')"
        round=$((round + 1))
      done
      floor_ms=$(echo "$floors" | median | awk '{ printf "%.1f", $1 * 1000 }')
      ratio=$(echo "$ratios" | median)
      run_ms=$(echo "$ratio $floor_ms" | awk '{ printf "%.1f", $1 * $2 }')
      printf '%-9s %-8s %-5s %-26s %8sms %8sms %6.2fx\n' "$entries" "$listings" "$cpus" \
        "$option $value" "$run_ms" "$floor_ms" "$ratio"
    done
  done
done
