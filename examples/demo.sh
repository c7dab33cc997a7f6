#!/bin/sh
# Runs tavindex on the sample host in examples/host, in a scratch copy
# (examples/work), and shows what it wrote. Usage: demo.sh BIN_DIR
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work="$here/work"
rm -rf "$work"
cp -R "$here/host" "$work"
# The sample listings were written long ago.
find "$work" -type f -exec touch -d '2020-01-01 12:00' {} +

TAVDRIVE_C="$work/c"
TAVDRIVE_D="$work/d"
TAVDIR='C:\BBS'
PATH="$bin:$PATH"
export TAVDRIVE_C TAVDRIVE_D TAVDIR PATH
cd "$work/c/BBS"

show() { printf '\n--- %s\n' "$1"; }
dostext() { tr -d '\r' < "$1"; }

echo "Sample host: drive C: is $TAVDRIVE_C, drive D: is $TAVDRIVE_D"
echo "TAVDIR=$TAVDIR, working directory C:\\BBS"
echo
echo '$ tavindex /T /G'
set +e
tavindex /T /G
code=$?
set -e
echo "exit code $code"

show 'tavxh.dat (listing number: listing path, files directory, title)'
dostext tavxh.dat | awk '{ printf "%3d: %s\n", NR - 1, $0 }'

if [ -f xh.xdb ]; then
  show "xh.xdb: $(($(wc -c < xh.xdb) / 13)) records, sorted (name, listing, offset)"
  perl -e 'binmode STDIN; while (read(STDIN, $r, 13) == 13) {
             my ($name, $ref, $off) = unpack("A8 x v v", $r);
             printf "%-8s %3d %6d\n", $name, $ref, $off; }' < xh.xdb
fi
if [ -f xh.txt ]; then
  show 'xh.txt (names in listing order)'
  dostext xh.txt | paste -s -d ' ' -
fi
if [ -f go.bat ]; then
  show 'go.bat'
  dostext go.bat
  show '4go.bat'
  dostext 4go.bat
fi

# tavxh.dat was written in this same minute, and a stamp in the index's own
# minute does not count as older; as a run a minute later would, find it older.
touch -d '2020-01-01 12:00' tavxh.dat
echo
echo '$ tavindex /T /G      (again: nothing has changed)'
set +e
tavindex /T /G
echo "exit code $?"
set -e

if [ -x "$bin/tavfind" ]; then
  echo
  echo '$ tavfind UTILS15.ZIP'
  tavfind UTILS15.ZIP || true
fi
