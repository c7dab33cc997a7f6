# shellcheck shell=sh
# Helpers that the bench scripts share; sourced, not run.

# Seconds (with fractions) that a command takes.
seconds() {
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.5f\n", $2 - $1 }'
}

# The median of the numbers on standard input (blank-separated or one a line).
median() {
  tr ' ' '\n' | grep . | sort -n |
    awk '{ r[NR] = $1 } END { print (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
}

# use_host BIN SIZE: the synthetic host of SIZE ("entries:listings") made by
# gen_host_tool in BIN, kept in TMPDIR from run to run; sets $host, $home,
# $entries and $listings.
use_host() {
  entries=${2%%:*}
  listings=${2##*:}
  host=${TMPDIR:-/tmp}/tav_scan_host_${entries}_${listings}
  if [ ! -f "$host/c/BBS/tavxh.dat" ]; then
    rm -rf "$host"
    "$1/gen_host_tool" "$host" --entries "$entries" --listings "$listings" >/dev/null
  fi
  # shellcheck disable=SC2034 # used by the scripts that source this
  home=$host/c/BBS
}
