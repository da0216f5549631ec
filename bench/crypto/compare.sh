#!/usr/bin/env bash
# Prints the cipher's figures against its two goals:
#  1. Rijndael 256/256 ECB at least as fast per byte as this machine's OpenSSL
#     AES-256-ECB with hardware AES turned off (ratio >= 1);
#  2. DecryptFile on 16 MiB within 1.5x of the bare transform on the same data
#     (ratio <= 1.5).
# All figures are bytes per CPU second (OpenSSL speed counts CPU time too),
# medians of repeated runs, so a busy machine disturbs them less. Quick mode
# (bench/figures.sh): 1 MiB, one run each.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh
build=${BUILD_DIR:-build}
exe=$build/bench/bench_crypto
[ -x "$exe" ] || { echo "compare.sh: $exe not built (run scripts/bench crypto)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "compare.sh: openssl not installed (scripts/setup-deps)" >&2; exit 1; }

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
mib=$(quick_or 1 16)
repetitions=$(quick_or 1 5)
"$exe" --benchmark_filter="BM_(Encrypt|Decrypt)/key:32/block:32(/|\$)|/MiB:$mib(/|\$)" \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"$csv"

# bytes per second of the median of benchmark $1 (of its one run in quick mode,
# which names its one iteration)
median() {
  local name=$1/iterations:1
  [ "$repetitions" -eq 1 ] || name=$1_median
  awk -F, -v name="\"$name\"" '$1 == name { print $6 }' "$csv"
}
encrypt=$(median BM_Encrypt/key:32/block:32)
decrypt=$(median BM_Decrypt/key:32/block:32)
memory=$(median "BM_DecryptMemory/MiB:$mib")
file=$(median "BM_DecryptFile/MiB:$mib")

# The largest block size of OpenSSL's table, in bytes per second.
openssl_speed=$(OPENSSL_ia32cap="~0x200000200000000" openssl speed -mr -evp aes-256-ecb \
  -seconds "$(quick_or 1 3)" 2>/dev/null | awk -F: '/^\+F:/ { print $NF }')
figure "Rijndael encrypt" "$encrypt"
figure "Rijndael decrypt" "$decrypt"
figure "transform in memory" "$memory"
figure "DecryptFile" "$file"
figure "OpenSSL AES-256-ECB" "$openssl_speed"

awk -v enc="$encrypt" -v dec="$decrypt" -v ossl="$openssl_speed" -v mem="$memory" -v file="$file" \
    -v mib="$mib" 'BEGIN {
  mb = 1000000
  printf "Rijndael 256/256 ECB encrypt      %8.1f MB/s\n", enc / mb
  printf "Rijndael 256/256 ECB decrypt      %8.1f MB/s\n", dec / mb
  printf "OpenSSL AES-256-ECB, no AES-NI    %8.1f MB/s\n", ossl / mb
  slower = (enc < dec) ? enc : dec
  printf "goal 1: cipher / OpenSSL          %8.2f  (goal >= 1.00: %s)\n", slower / ossl, (slower >= ossl ? "met" : "MISSED")
  printf "transform on %2d MiB in memory     %8.1f MB/s\n", mib, mem / mb
  printf "DecryptFile on %2d MiB             %8.1f MB/s\n", mib, file / mb
  ratio = mem / file
  printf "goal 2: DecryptFile / transform   %8.2f  (goal <= 1.50: %s)\n", ratio, (ratio <= 1.5 ? "met" : "MISSED")
}'
