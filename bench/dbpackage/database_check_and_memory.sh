#!/usr/bin/env bash
# The camera database judged as the updater judges it at start (velmar-db
# check: check block, decryption, every line), on the shipped database and on
# an encrypted list of 300 000 records; and the peak memory of the package
# build (velmar-db package, which checks the list first) on a list of a
# million records, against the goal of at most twice the list's size.
#   BUILD_DIR=build bash bench/dbpackage/database_check_and_memory.sh [CHECK_RECORDS] [PACKAGE_RECORDS] [ROUNDS]
# Quick mode (bench/figures.sh): 3000 and 10 000 records, one round.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh

build=${BUILD_DIR:-build}
tool=$build/dist/velmar-db
shipped=$build/dist/Velmar210DB_E.txt
check_records=${1:-$(quick_or 3000 300000)}
package_records=${2:-$(quick_or 10000 1000000)}
rounds=${3:-$(quick_or 1 5)}
[ -x "$tool" ] || { echo "no $tool: build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" sample --records "$check_records" --seed 2 "$work/check.txt"
"$tool" encrypt "$work/check.txt" "$work/check_E.txt"
"$tool" sample --records "$package_records" --seed 3 "$work/package.txt"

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
package_kib=$(peak_kib "$tool" package "$work/package.txt" "$work/package.bin")
baseline_kib=$(peak_kib "$tool" --version)
input_bytes=$(stat -c %s "$work/package.txt")

figure "check of the shipped database" "$shipped_time"
figure "check of $check_records records" "$check_time"
figure "package build peak memory" "$package_kib"

awk -v st="$shipped_time" -v ct="$check_time" -v t0="$start_time" -v n="$check_records" \
    -v m="$package_records" -v pk="$package_kib" -v bk="$baseline_kib" -v size="$input_bytes" \
    -v shipped_size="$(stat -c %s "$shipped")" 'BEGIN {
  printf "check, shipped database (%.1f MiB): %7.3f s (the tool alone starts in %.3f s)\n", shipped_size / 1048576, st, t0
  printf "check, %d records           : %7.3f s\n", n, ct
  printf "package build, %d records, list of %.1f MiB: peak %.1f MiB (the tool alone %.1f MiB)\n", m, size / 1048576, pk / 1024, bk / 1024
  printf "memory ratio peak/list : %.2f (goal <= 2.00) %s\n", pk * 1024 / size, pk * 1024 <= 2 * size ? "met" : "MISSED"
}'
