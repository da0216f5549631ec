#!/usr/bin/env bash
# The camera database judged as the updater judges it at start (velmar-db
# check: manifest, check block, decryption, every line, the room on the
# device), on the shipped database and on an encrypted list of 240 000
# records (about the most the device holds); and the peak memory of the
# package build (velmar-db package, which checks the list first) on lists of
# short, sample and long lines, against the goal of at most twice the list's
# size. The ratio counts the build's own memory: the peak above that of the
# tool started alone.
#   BUILD_DIR=build bash bench/dbpackage/database_check_and_memory.sh [CHECK_RECORDS] [PACKAGE_RECORDS] [ROUNDS]
# Quick mode (bench/figures.sh): 3000 and 10 000 records, one round.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh

build=${BUILD_DIR:-build}
tool=$build/dist/velmar-db
shipped=$build/dist/Velmar210DB_E.txt
check_records=${1:-$(quick_or 3000 240000)}
package_records=${2:-$(quick_or 10000 240000)}
rounds=${3:-$(quick_or 1 5)}
[ -x "$tool" ] || { echo "no $tool: build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" sample --records "$check_records" --seed 2 "$work/check.txt"
"$tool" encrypt "$work/check.txt" "$work/check_E.txt" 2>/dev/null
# Three lists of the same cameras: the shortest lines a camera has (15 bytes
# and up), the sample's, and lines with a long note.
"$tool" sample --records "$package_records" --seed 3 "$work/sample.txt"
awk -F, 'NR == 1 { print "ID,X,Y,TYPE,SPEED,ATTRIBUTE,DIRECTION,"; next }
         { printf "%d,%.2f,%.2f,%d,%d,%d,%d,\n", NR % 10, $2, $3, $4 % 10, $5 % 10, $6 % 10, $7 % 10 }' \
  "$work/sample.txt" >"$work/short.txt"
awk -F, 'NR == 1 { print; next } { printf "%s,%s,%s,%s,%s,%s,%s,%0200d\n", $1, $2, $3, $4, $5, $6, $7, NR }' \
  "$work/sample.txt" >"$work/long.txt"

# peak_kib COMMAND...: the peak resident memory of the command in KiB.
if [ -x /usr/bin/time ]; then
  peak_kib() { /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1; tail -n 1 "$work/rss"; }
else
  peak_kib() {
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  }
fi
# seconds COMMAND...: the median wall time of $rounds runs.
seconds() {
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
  done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

shipped_time=$(seconds "$tool" check "$shipped")
check_time=$(seconds "$tool" check "$work/check_E.txt")
# The tool's own start (Qt, the configuration) apart from the check.
start_time=$(seconds "$tool" --version)
baseline_kib=$(peak_kib "$tool" --version)
figure "check of the shipped database" "$shipped_time"
figure "check of $check_records records" "$check_time"
figure "the tool's own memory" "$baseline_kib"
awk -v st="$shipped_time" -v ct="$check_time" -v t0="$start_time" -v n="$check_records" \
    -v shipped_size="$(stat -c %s "$shipped")" 'BEGIN {
  printf "check, shipped database (%.1f MiB): %7.3f s (the tool alone starts in %.3f s)\n", shipped_size / 1048576, st, t0
  printf "check, %d records           : %7.3f s\n", n, ct
}'

worst=0
for lines in short sample long; do
  list=$work/$lines.txt
  "$tool" check "$list" >/dev/null
  package_kib=$(peak_kib "$tool" package "$list" "$work/package.bin")
  figure "package build peak memory, $lines lines" "$package_kib"
  size=$(stat -c %s "$list")
  ratio=$(awk -v pk="$package_kib" -v bk="$baseline_kib" -v size="$size" \
              'BEGIN { printf "%.2f", (pk - bk) * 1024 / size }')
  worst=$(awk -v a="$worst" -v b="$ratio" 'BEGIN { print (b > a ? b : a) }')
  awk -v m="$package_records" -v pk="$package_kib" -v bk="$baseline_kib" -v size="$size" \
      -v lines="$lines" -v r="$ratio" 'BEGIN {
    printf "package build, %d records, %-6s lines (%4.1f bytes a line, %5.1f MiB): peak %5.1f MiB, of the build %5.1f MiB, ratio %s\n",
      m, lines, size / m, size / 1048576, pk / 1024, (pk - bk) / 1024, r
  }'
done
awk -v w="$worst" -v bk="$baseline_kib" 'BEGIN {
  printf "memory ratio build/list, worst: %.2f (goal <= 2.00) %s (the tool alone %.1f MiB)\n", w, w <= 2 ? "met" : "MISSED", bk / 1024
}'
