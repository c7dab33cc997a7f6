#!/bin/sh
# Runs every benchmark: the micro-benchmarks, then the whole-program timings.
# Usage: bench/run.sh BIN_DIR   (a build with -DTAV_BENCHMARKS=ON)
set -eu
bin=$(cd "${1:-build-bench/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ -x "$bin/tav_bench" ]; then
  "$bin/tav_bench" --benchmark_min_time=0.2
fi
for script in run_sortf.sh run_sortf_random.sh run_scan.sh run_table.sh run_find.sh; do
  if [ -f "$here/$script" ]; then
    echo
    echo "== $script"
    sh "$here/$script" "$bin"
  fi
done
