#!/bin/sh
# The whole index run (tavindex /F) of one build against another's, side by
# side, on hosts of several shapes, among them hosts with one huge listing, on
# every CPU and on a few:
#
#   sh bench/run_versus.sh BIN_DIR BASE_BIN_DIR
#   SIZES="1000000:1 5000000:1" CPU_SETS="all 0,1" ROUNDS=9 sh bench/run_versus.sh ...
#   SCAN_ONLY=1 sh bench/run_versus.sh ...
#
# BIN_DIR and BASE_BIN_DIR hold tavindex, sortf and gen_host_tool (builds with
# -DTAV_BENCHMARKS=ON). SIZES lists hosts as ENTRIES:LISTINGS (1000000:1 is one
# listing of a million entries, some 130 MB); each is generated once under
# $TMPDIR (default /tmp) and kept. CPU_SETS lists the CPUs to run on: "all", or
# a list for taskset -c. Each round runs both builds one right after the other,
# with a warm page cache, the first of them in turn; a round's ratio is the
# build's time over the base's, and the table gives the median of the rounds'
# ratios, which a burst of load on a shared machine moves less than the times
# themselves (it slows both runs of a round), and the median times. Peak memory
# is GNU time's maximum resident set of one run, whose sortf is among the
# processes it waits for: the larger of the two. With SCAN_ONLY=1 the runs find
# a sortf that fails at once in place of the build's own, so that they end
# after the scan (failed, as they then must): the times and the peaks are the
# scan's alone. Needs /usr/bin/time, and taskset for a CPU set.
set -eu

bin=${1:?usage: run_versus.sh BIN_DIR BASE_BIN_DIR}
base=${2:?usage: run_versus.sh BIN_DIR BASE_BIN_DIR}
sizes=${SIZES:-"1000000:1 5000000:1 100000:100 1000000:100"}
cpu_sets=${CPU_SETS:-"all 0,1"}
rounds=${ROUNDS:-9}
scan_only=${SCAN_ONLY:-}
bin=$(cd "$bin" && pwd)
base=$(cd "$base" && pwd)
for dir in "$bin" "$base"; do
  for program in tavindex sortf gen_host_tool; do
    test -x "$dir/$program" || { echo "run_versus.sh: $dir/$program is missing" >&2; exit 1; }
  done
done
test -x /usr/bin/time || { echo "run_versus.sh: /usr/bin/time is missing" >&2; exit 1; }

. "$(dirname "$0")/lib.sh"  # seconds, median, use_host

# The PATH of a run of the build in BIN_DIR: with SCAN_ONLY, a directory whose
# sortf fails at once.
path_for() {  # BIN_DIR
  if [ -z "$scan_only" ]; then
    echo "$1"
    return
  fi
  stand_in=$work/no_sort
  mkdir -p "$stand_in"
  printf '#!/bin/sh\nexit 1\n' >"$stand_in/sortf"
  chmod +x "$stand_in/sortf"
  echo "$stand_in"
}
# The run of the build in BIN_DIR on the CPUs of $cpus; with SCAN_ONLY its
# failure is the expected end.
run_index() {  # BIN_DIR
  pin=
  [ "$cpus" = all ] || pin="taskset -c $cpus"
  $pin env -i PATH="$(path_for "$1")" TAVDIR='C:\BBS' TAVDRIVE_C="$host/c" TERM=dumb \
    /bin/sh -c 'cd "$1" && exec "$2" /F >/dev/null 2>&1' sh "$home" "$1/tavindex" ||
    [ -n "$scan_only" ]
}
# Peak resident memory, in MiB, of one run.
peak_mib() {  # BIN_DIR
  pin=
  [ "$cpus" = all ] || pin="taskset -c $cpus"
  $pin /usr/bin/time -f %M -o "$work/peak" env -i PATH="$(path_for "$1")" TAVDIR='C:\BBS' \
    TAVDRIVE_C="$host/c" TERM=dumb /bin/sh -c 'cd "$1" && exec "$2" /F >/dev/null' sh \
    "$home" "$1/tavindex" >/dev/null 2>&1 || [ -n "$scan_only" ]
  tail -n 1 "$work/peak" | awk '{ printf "%.1f", $1 / 1024 }'
}

printf '%-9s %-8s %-5s %10s %10s %9s %9s %9s\n' entries listings cpus new base new/base \
  "new peak" "base peak"
for size in $sizes; do
  use_host "$bin" "$size"
  work=$host/work
  mkdir -p "$work"
  for cpus in $cpu_sets; do
    run_index "$base"  # warms the cache
    run_index "$bin"
    ratios=
    times=
    base_times=
    round=0
    while [ "$round" -lt "$rounds" ]; do
      if [ $((round % 2)) -eq 0 ]; then
        t_base=$(seconds run_index "$base")
        t_new=$(seconds run_index "$bin")
      else
        t_new=$(seconds run_index "$bin")
        t_base=$(seconds run_index "$base")
      fi
      times="$times $t_new"
      base_times="$base_times $t_base"
      ratios="$ratios $(echo "$t_new $t_base" | awk '{ printf "%.4f", $1 / $2 }')"
      round=$((round + 1))
    done
    new_ms=$(echo "$times" | median | awk '{ printf "%.1f", $1 * 1000 }')
    base_ms=$(echo "$base_times" | median | awk '{ printf "%.1f", $1 * 1000 }')
    ratio=$(echo "$ratios" | median)
    printf '%-9s %-8s %-5s %8sms %8sms %8.2fx %6sMiB %6sMiB\n' "$entries" "$listings" "$cpus" \
      "$new_ms" "$base_ms" "$ratio" "$(peak_mib "$bin")" "$(peak_mib "$base")"
  done
done
echo "new/base: the median of the rounds' own ratios, under 1 when the new build is faster"
