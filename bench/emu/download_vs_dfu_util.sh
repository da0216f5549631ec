#!/usr/bin/env bash
# Programs the same 4 MiB DfuSe file into the emulated Velmar210 through the
# real libusb (velmar-emu-run), once with velmar-dfu download and once with
# dfu-util -D, and prints for each the wall time and the control transfers the
# device counted. Goal: velmar-dfu needs at most 0.6x dfu-util's control
# transfers and time, with the device's memory identical afterwards.
# Wall times are medians of RUNS runs (default 3) each. Quick mode
# (bench/figures.sh): 256 KiB, one run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh
build=${BUILD_DIR:-build}
dist=$build/dist
runs=${RUNS:-$(quick_or 1 3)}
kib=$(quick_or 256 4096)
for tool in velmar-emu-run velmar-dfu; do
  [ -x "$dist/$tool" ] || { echo "download_vs_dfu_util.sh: $dist/$tool not built" >&2; exit 1; }
done
command -v dfu-util >/dev/null || { echo "download_vs_dfu_util.sh: dfu-util not installed (scripts/setup-deps)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((kib * 1024)) /dev/urandom >"$work/payload.bin"
"$dist/velmar-dfu" file-make --alt 1 "0:$work/payload.bin" -o "$work/image.dfu" >/dev/null

# run NAME COMMAND...: programs a fresh device RUNS times; prints the median
# seconds and leaves the device memory in $work/NAME.mem and its counts in
# $work/NAME.stats (of the last run).
run() {
  local name=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    rm -f "$work/$name.mem"
    local start end
    start=$(date +%s.%N)
    "$dist/velmar-emu-run" --memory "$work/$name.mem" --stats "$work/$name.stats" -- "$@" \
      >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}
count() { awk -v key="$2" '$1 == key { print $2 }' "$work/$1.stats"; }

ours_time=$(run ours "$dist/velmar-dfu" download "$work/image.dfu")
theirs_time=$(run theirs dfu-util -a 1 -D "$work/image.dfu")
ours_transfers=$(count ours control-transfers)
theirs_transfers=$(count theirs control-transfers)
figure "velmar-dfu time" "$ours_time"
figure "dfu-util time" "$theirs_time"
figure "velmar-dfu control transfers" "$ours_transfers"
figure "dfu-util control transfers" "$theirs_transfers"

same=identical
cmp -s "$work/ours.mem" "$work/theirs.mem" || same=DIFFERENT
cmp -s -n "$((kib * 1024))" "$work/ours.mem" "$work/payload.bin" || same="$same, NOT the file"

awk -v ot="$ours_time" -v tt="$theirs_time" -v oc="$ours_transfers" -v tc="$theirs_transfers" \
    -v same="$same" -v runs="$runs" -v kib="$kib" 'BEGIN {
  printf "%d KiB DfuSe file through libusb (median of %d runs)\n", kib, runs
  printf "  velmar-dfu download   %6.2f s  %6d control transfers\n", ot, oc
  printf "  dfu-util -D           %6.2f s  %6d control transfers\n", tt, tc
  printf "  device memory afterwards: %s\n", same
  rc = oc / tc; rt = ot / tt
  printf "goal: control transfers ratio   %5.3f  (goal <= 0.60: %s)\n", rc, (rc <= 0.6 ? "met" : "MISSED")
  printf "goal: wall time ratio           %5.3f  (goal <= 0.60: %s)\n", rt, (rt <= 0.6 ? "met" : "MISSED")
}'
[ "$same" = identical ]
