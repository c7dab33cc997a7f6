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
