#!/bin/sh
# Builds the fuzz targets into BUILD and runs each for SECONDS over its seed
# corpus fuzz/corpus/<name> (the target's name without _fuzz), as many side by
# side as there are CPUs (JOBS to say otherwise). New inputs go to
# CORPORA/<name> (BUILD/fuzz-corpus by default), never into the repository; a
# finding is saved as BUILD/fuzz-findings/<name>/crash-* and makes the script
# fail. Each target ends with one line: runs, runs a second, findings.
#
#   sh fuzz/run.sh build-fuzz 60
#   JOBS=4 CORPORA=$HOME/.cache/tavindex-fuzz AGAIN=again sh fuzz/run.sh build-fuzz 600
#
# With AGAIN=again a target that finds something is started anew until its
# time is spent (a campaign), and counts the distinct properties that failed.
#
# Each slow target's inputs are bounded (max_len below) to what its checks
# need: a grown corpus of larger inputs only made every run longer (libFuzzer
# rewards a loop that runs longer), and took minutes to load. Measured over
# the grown corpora, 40,000 runs on one CPU:
# - config and dir_list, 2 KiB: a conference file of a few 33-line blocks and
#   lists of some lines each; the seeds' full table of 100 listings (lines of
#   the list path alone after the first five) takes 1.9 KiB. A third less CPU
#   time (config 9.7 s to 6.4 s, dir_list 13.0 s to 8.9 s); 7 to 12 of some
#   1,200 edges, which only the inputs cut short had reached, are lost;
# - go_batch_writer, 1 KiB: a tavxh.dat of some lines, one of them longer than
#   the 127 characters of a COMMAND.COM line. 14.9 s to 9.6 s, no edge lost;
# - sortf, 2 KiB: twice the largest budget (1 KiB), so that an input still
#   makes many runs at a small budget and more than one at the largest; 2 of
#   2,197 edges are lost (at 1 KiB, 14);
# - tavfind, 1 KiB: an index, a directory list and a few listings of some
#   lines each, which is all its searches need.
#
# libFuzzer looks for a leak after every run that freed less than it took
# (-detect_leaks, on): it costs the configuration target a fifth of the time
# of its seed corpus (1.25 s of CPU against 0.89 s for 1,440 inputs), where
# first-time statics make many runs look so, and nothing measurable after
# (2,675 against 2,622 runs a second over 40,000 runs): it stays on.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: sh fuzz/run.sh BUILD SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
corpora=${CORPORA:-$build/fuzz-corpus}
again=${AGAIN:-}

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

results="$build/fuzz-findings/results"
mkdir -p "$build/fuzz-findings"
: >"$results"
echo "fuzz: every target for $seconds s, $jobs side by side"
# The largest input of each target; 0: libFuzzer's own bound.
max_len() {
  case $1 in
    config | dir_list | sortf) echo 2048 ;;
    go_batch_writer | tavfind) echo 1024 ;;
    *) echo 0 ;;
  esac
}
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  # One line a target, without a trailing blank (xargs would join the next line).
  echo "$target $seconds $corpora/$name $build/fuzz-findings/$name $here/corpus/$name" \
    "$(max_len "$name")${again:+ $again}"
done | xargs -P "$jobs" -L 1 sh "$here/run_one.sh" >>"$results" || true
sort "$results"

failed=$(grep -E '^[a-z_]+ +runs' "$results" | awk '$(NF - 2) != 0 { print $1 }' | tr '\n' ' ')
if [ -n "$failed" ]; then
  echo "fuzz findings in: $failed(inputs in $build/fuzz-findings/)" >&2
  exit 1
fi
echo "fuzz: no findings"
