#!/usr/bin/env bash
# Builds the database package from a 240 000-record camera list (about the
# most the device's memory holds: the package build refuses a larger one) and orders the same file on one numeric column with
# GNU sort, side by side in one run. Prints records per second, peak memory
# and the ratios to the goals: the package build no slower than the sort, and
# its peak memory under 100 MiB.
#   BUILD_DIR=build bash bench/dbpackage/package_vs_sort.sh [RECORDS] [ROUNDS]
# Quick mode (bench/figures.sh): 3000 records, one round.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh

build=${BUILD_DIR:-build}
tool=$build/dist/velmar-db
records=${1:-$(quick_or 3000 240000)}
rounds=${2:-$(quick_or 1 5)}
[ -x "$tool" ] || { echo "no $tool: build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" sample --records "$records" --seed 1 "$work/list.txt"

# run LABEL COMMAND...: wall time in seconds and peak resident memory in KiB,
# appended to $work/LABEL.
if [ -x /usr/bin/time ]; then
  measure() { /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null; }
else
  # Without GNU time: the peak of the finished child, from getrusage.
  measure() {
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@" >"$work/rss"
  }
fi
run() {
  local label=$1
  shift
  local start end
  start=$(date +%s.%N)
  measure "$@"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v m="$(tail -n 1 "$work/rss")" 'BEGIN { print e - s, m }' >>"$work/$label"
}

# Interleaved, so that both see the same load on the machine.
for _ in $(seq "$rounds"); do
  run package "$tool" package "$work/list.txt" "$work/package.bin"
  run sort env LC_ALL=C sort -t, -k3,3g "$work/list.txt"
done
"$tool" inspect "$work/package.bin" >/dev/null

# The median of the rounds' times and the largest peak.
median() { cut -d' ' -f1 "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak() { cut -d' ' -f2 "$1" | sort -n | tail -n 1; }
package_time=$(median "$work/package")
sort_time=$(median "$work/sort")
package_kib=$(peak "$work/package")
sort_kib=$(peak "$work/sort")
figure "package build time" "$package_time"
figure "sort time" "$sort_time"
figure "package build peak memory" "$package_kib"
figure "sort peak memory" "$sort_kib"

awk -v n="$records" -v r="$rounds" -v pt="$package_time" -v st="$sort_time" \
    -v pk="$package_kib" -v sk="$sort_kib" -v size="$(stat -c %s "$work/list.txt")" 'BEGIN {
  printf "camera list: %d records, %.1f MiB; median of %d rounds\n", n, size / 1048576, r
  printf "package build : %7.3f s  %10.0f records/s  peak %6.1f MiB\n", pt, n / pt, pk / 1024
  printf "sort -k3,3g   : %7.3f s  %10.0f records/s  peak %6.1f MiB\n", st, n / st, sk / 1024
  printf "time   ratio package/sort  : %.2f (goal <= 1.00) %s\n", pt / st, pt <= st ? "met" : "MISSED"
  printf "memory ratio peak/100 MiB  : %.2f (goal <  1.00) %s\n", pk / 102400, pk < 102400 ? "met" : "MISSED"
}'
