#!/bin/sh
# Times the whole index run (tavindex /F) on a large synthetic host, side by side
# with its floor: cat of the same listings plus a cp of the index it writes.
#
#   sh bench/run_scan.sh BIN_DIR [ENTRIES] [LISTINGS] [ROUNDS]
#
# BIN_DIR holds tavindex, sortf and gen_host_tool (a build with
# -DTAV_BENCHMARKS=ON). The host is generated once under $TMPDIR (default /tmp)
# and kept for later runs. Each round runs the floor and the candidate one after
# the other, with a warm page cache. Two figures are printed: the ratio of the
# best times, run / (cat + cp), and the median of the rounds' own ratios, which
# a burst of load on the shared machine moves less (it slows both sides of a
# round). Compare ratios, not seconds.
set -eu

bin=${1:?usage: run_scan.sh BIN_DIR [ENTRIES] [LISTINGS] [ROUNDS]}
entries=${2:-1000000}
listings=${3:-200}
rounds=${4:-5}
bin=$(cd "$bin" && pwd)
for program in tavindex sortf gen_host_tool; do
  test -x "$bin/$program" || { echo "run_scan.sh: $bin/$program is missing" >&2; exit 1; }
done

host=${TMPDIR:-/tmp}/tav_scan_host_${entries}_${listings}
if [ ! -f "$host/c/BBS/tavxh.dat" ]; then
  echo "generating $entries entries in $listings listings under $host"
  rm -rf "$host"
  "$bin/gen_host_tool" "$host" --entries "$entries" --listings "$listings" >/dev/null
fi
home=$host/c/BBS
work=$host/work
mkdir -p "$work"

# Seconds (with fractions) that a command takes.
seconds() {
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.4f\n", $2 - $1 }'
}
min() {
  echo "$1 $2" | awk '{ print ($1 < $2) ? $1 : $2 }'
}

run_index() {
  env -i PATH="$bin" TAVDIR='C:\BBS' TAVDRIVE_C="$host/c" TERM=dumb \
    /bin/sh -c 'cd "$1" && exec "$2" /F' sh "$home" "$bin/tavindex" >/dev/null
}
cat_listings() {
  cat "$home"/LISTS/*.LST >/dev/null
}
copy_index() {
  cp "$home/xh.xdb" "$work/xh.copy"
}
# The sort alone, on a copy of the index: the share of the run that is sortf's.
sort_copy() {
  "$bin/sortf" "$work/xh.copy" "$work/xh.sorted" /L13 /Q
}

run_index  # warms the cache and leaves an index to copy
best_run=999999
best_cat=999999
best_cp=999999
best_sort=999999
round_ratios=
round=0
while [ "$round" -lt "$rounds" ]; do
  t_cat=$(seconds cat_listings)
  t_cp=$(seconds copy_index)
  t_sort=$(seconds sort_copy)
  t_run=$(seconds run_index)
  best_cat=$(min "$best_cat" "$t_cat")
  best_cp=$(min "$best_cp" "$t_cp")
  best_sort=$(min "$best_sort" "$t_sort")
  best_run=$(min "$best_run" "$t_run")
  round_ratios="$round_ratios $(echo "$t_run $t_cat $t_cp" | awk '{ printf "%.4f", $1 / ($2 + $3) }')"
  round=$((round + 1))
done
median_ratio=$(echo "$round_ratios" | tr ' ' '\n' | grep . | sort -n |
  awk '{ r[NR] = $1 } END { print (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')

listing_bytes=$(cat "$home"/LISTS/*.LST | wc -c)
index_bytes=$(wc -c <"$home/xh.xdb")
echo "host: $entries entries, $listings listings, $listing_bytes bytes of listings, $index_bytes bytes of index"
echo "best of $rounds: cat ${best_cat}s + cp ${best_cp}s; tavindex /F ${best_run}s, of which sortf alone ${best_sort}s"
echo "$best_run $best_cat $best_cp $best_sort" | awk '{
  printf "ratio tavindex / (cat + cp): %.2f (target: at most 3)\n", $1 / ($2 + $3)
  printf "ratio sortf alone / (cat + cp): %.2f\n", $4 / ($2 + $3)
}'
printf "median of the rounds' ratios tavindex / (cat + cp): %.2f\n" "$median_ratio"
rm -f "$work/xh.copy" "$work/xh.sorted"
