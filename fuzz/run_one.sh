#!/bin/sh
# Runs one fuzz target for SECONDS and prints one line: its runs, runs a second
# and findings. New inputs go to CORPUS, findings (crash-* and their logs) to
# FINDINGS; the seeds in SEEDS are only read. With "again", a run that ends on
# a finding is started anew until the time is spent, and the findings counted
# are the distinct properties that failed; without it the first finding ends
# the run. A finding listed in fuzz/known_findings is counted as known and
# fails nothing. The exit status is 1 when there was another finding. MAX_LEN
# bounds the inputs (libFuzzer's -max_len; 0 leaves it to libFuzzer: the
# largest seed, 4096 at least).
#
# No other process writes CORPUS while the target runs, so libFuzzer does not
# read it again (-reload=0, where it looked every second): its first reread
# ran once more every input of the grown corpus that the first pass had not
# kept, a tenth of the sortf and tavfind targets' time in a run of 20 s.
#
# libFuzzer's power schedule (entropic) keeps the frequency of the rarest
# features, and looks each feature of every run up among them while the
# feature is seen no more often than the most abundant of them. It keeps at
# least the 100 rarest and, by default, every feature seen at most 255 times:
# after the first pass over a grown corpus that is thousands of features, and
# the look-ups were half of sortf's time and a quarter of go_batch_writer's.
# Here a feature seen more than 8 times is rare only while it is among the 100
# rarest (-entropic_feature_frequency_threshold=8): the schedule still favours
# the inputs that reach them. From the seeds alone, 60 s on one CPU reached
# about as much with it as without: sortf 1,709 edges against 1,670, tavfind
# 2,366 against 2,330, dir_list 587 against 592.
#
#   sh fuzz/run_one.sh TARGET SECONDS CORPUS FINDINGS SEEDS MAX_LEN [again]
set -u

target=$1
seconds=$2
corpus=$3
findings=$4
seeds=$5
max_len=$6
again=${7:-}
limit=""
if [ "$max_len" -gt 0 ]; then
  limit="-max_len=$max_len"
fi
name=$(basename "$target" _fuzz)
known_list="$(cd "$(dirname "$0")" && pwd)/known_findings"
mkdir -p "$corpus" "$findings"

# Whether a property that failed is a known finding of this target.
is_known() {
  grep -v '^#' "$known_list" 2>/dev/null | while IFS='|' read -r who prefix; do
    if [ "$who" = "$name" ] && [ -n "$prefix" ]; then
      case "${1#property violated: }" in
        "$prefix"*) echo yes ;;
      esac
    fi
  done | grep -q yes
}

start=$(date +%s)
runs=0
round=0
: >"$findings/properties"
while :; do
  now=$(date +%s)
  left=$((seconds - (now - start)))
  if [ "$left" -le 0 ]; then
    break
  fi
  round=$((round + 1))
  log="$findings/log.$round"
  if "$target" -max_total_time="$left" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -reload=0 -entropic_feature_frequency_threshold=8 $limit -artifact_prefix="$findings/" \
       "$corpus" "$seeds" >"$log" 2>&1; then
    status=0
  else
    status=1
    # The property that failed, else the sanitizer's summary.
    what=$(grep -a -m 1 -E '^property violated:' "$log" || grep -a -m 1 -E '^SUMMARY:' "$log" ||
           echo "ended with status $status")
    echo "$what" | tr -d '\000' | cut -c 1-200 >>"$findings/properties"
  fi
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  runs=$((runs + ${n:-0}))
  if [ "$status" -eq 0 ] || { [ -z "$again" ] && ! is_known "$what"; }; then
    break
  fi
done
elapsed=$(($(date +%s) - start))
[ "$elapsed" -gt 0 ] || elapsed=1
# Distinct properties; a known one is counted once, whatever line it quotes.
distinct=0
known=0
seen=""
sort -u "$findings/properties" >"$findings/distinct"
while IFS= read -r what; do
  [ -n "$what" ] || continue
  if is_known "$what"; then
    kind=$(grep -v '^#' "$known_list" | while IFS='|' read -r who prefix; do
      [ "$who" = "$name" ] && case "${what#property violated: }" in "$prefix"*) echo "$prefix" ;; esac
    done | head -n 1)
    case "$seen" in
      *"|$kind|"*) ;;
      *) seen="$seen|$kind|"; known=$((known + 1)) ;;
    esac
  else
    distinct=$((distinct + 1))
  fi
done <"$findings/distinct"
printf '%-16s runs %10d  runs/s %7d  findings %d  known %d\n' "$name" "$runs" \
  $((runs / elapsed)) "$distinct" "$known"
if [ "$distinct" -ne 0 ]; then
  sed "s/^/  $name: /" "$findings/distinct"
  exit 1
fi
exit 0
