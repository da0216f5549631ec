#!/usr/bin/env bash
# A whole update of the emulated Velmar210 through the real libusb
# (velmar-emu-run) with the device's realistic busy times, and what the
# read-back of the package costs in it. Prints:
#   the whole update's wall time against the device's own busy time (the sum
#   of the poll time-outs it asked for); goal <= 1.15;
#   the update with verification against the update without it (its wall time
#   less the read-back of the package, measured alone); goal <= 1.10.
# Quick mode (bench/figures.sh): busy times of 1 and 5 ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh
build=${BUILD_DIR:-build}
dist=$build/dist
device=(--poll-timeout "$(quick_or 1 6)" --erase-poll-timeout "$(quick_or 5 45)")
for tool in velmar-emu-run velmar-dfu velmar-db DFUpdate_corvane; do
  [ -x "$dist/$tool" ] || { echo "update_vs_device_time.sh: $dist/$tool not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work  # a working folder and instance lock of its own

now() { date +%s.%N; }

start=$(now)
"$dist/velmar-emu-run" "${device[@]}" --memory "$work/update.mem" --stats "$work/update.stats" \
  -- "$dist/DFUpdate_corvane" --console --once >"$work/update.out" 2>&1 ||
  { cat "$work/update.out" >&2; echo "update_vs_device_time.sh: the update failed" >&2; exit 1; }
update=$(echo "$(now) - $start" | bc -l)
busy=$(awk '/^poll-timeout-ms/ {print $2 / 1000}' "$work/update.stats")
# The device's own busy time is what the update is measured against.
figure "device busy (poll-timeout-ms of velmar-emu-run --stats)" "$busy"

# The package the update read back: the shipped database, packaged.
"$dist/velmar-db" decrypt "$dist/Velmar210DB_E.txt" "$work/list.txt" >/dev/null
"$dist/velmar-db" package "$work/list.txt" "$work/package.bin" >/dev/null
size=$(stat -c %s "$work/package.bin")
start=$(now)
"$dist/velmar-emu-run" "${device[@]}" --memory "$work/update.mem" \
  -- "$dist/velmar-dfu" upload -a 1 -o "$work/back.bin" "0:$size" >/dev/null 2>&1
readback=$(echo "$(now) - $start" | bc -l)
figure "whole update" "$update"
figure "read-back alone" "$readback"
figure "whole update less the read-back" "$(echo "$update - $readback" | bc -l)"

printf 'package: %d bytes\n' "$size"
printf 'whole update:            %7.2f s\n' "$update"
printf 'device busy (poll sum):  %7.2f s\n' "$busy"
printf 'read-back alone:         %7.2f s\n' "$readback"
printf 'update / device busy:    %7.3f (goal <= 1.15)\n' "$(echo "$update / $busy" | bc -l)"
printf 'with / without verify:   %7.3f (goal <= 1.10)\n' \
  "$(echo "$update / ($update - $readback)" | bc -l)"
