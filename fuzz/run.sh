#!/bin/sh
# Builds the fuzz targets into BUILD and runs each for SECONDS over its seed
# corpus fuzz/corpus/<name> (the target's name without _fuzz). New inputs go to
# BUILD/fuzz-corpus/<name>, never into the repository; a finding is saved as
# BUILD/fuzz-findings/<name>/crash-* and makes the script fail.
#
#   sh fuzz/run.sh build-fuzz 60
set -eu

if [ $# -ne 2 ]; then
  echo "usage: sh fuzz/run.sh BUILD SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")

generator=""
if command -v ninja >/dev/null 2>&1; then
  generator="-G Ninja"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086
  cmake -S "$source_dir" -B "$build" $generator -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_FUZZ=ON -DBUILD_TESTING=OFF -DTAV_WERROR=ON
fi
# The library and the programs too: the only build with clang, whose warnings
# fail it like gcc's do the others.
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
cmake --build "$build" --target fuzz_targets -j "$(nproc 2>/dev/null || echo 2)"

failed=""
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus="$build/fuzz-corpus/$name"
  findings="$build/fuzz-findings/$name"
  mkdir -p "$corpus" "$findings"
  echo "== $name: $seconds s"
  # The first directory takes the new inputs; the seeds are only read.
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/" \
       "$corpus" "$here/corpus/$name" >"$findings/log" 2>&1; then
    failed="$failed $name"
    tail -n 40 "$findings/log"
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$findings/log" || true
  fi
done

if [ -n "$failed" ]; then
  echo "fuzz findings in:$failed (inputs in $build/fuzz-findings/)" >&2
  exit 1
fi
echo "fuzz: no findings"
