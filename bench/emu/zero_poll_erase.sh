#!/usr/bin/env bash
# A device that asks for a poll time-out of 0 while each erase keeps it busy
# 1 s (velmar-emu-run --erase-ms), through the real libusb: velmar-dfu download
# of two sectors, against the same download on a device that is never busy
# plus the device's own busy time. Prints both (medians of RUNS runs, default
# 3) and the ratio; goal <= 1.05. Quick mode (bench/figures.sh): 100 ms
# erases, one run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh
build=${BUILD_DIR:-build}
dist=$build/dist
erase_ms=$(quick_or 100 1000)
sectors=2
runs=${RUNS:-$(quick_or 1 3)}
for tool in velmar-emu-run velmar-dfu; do
  [ -x "$dist/$tool" ] || { echo "zero_poll_erase.sh: $dist/$tool not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((sectors * 4096)) /dev/urandom >"$work/payload.bin"
"$dist/velmar-dfu" file-make --alt 1 "0:$work/payload.bin" -o "$work/image.dfu" >/dev/null

now() { date +%s.%N; }
# seconds OPTIONS...: the download's wall time on a fresh device of OPTIONS.
seconds() {
  rm -f "$work/device.mem"
  local start
  start=$(now)
  "$dist/velmar-emu-run" --poll-timeout 0 --memory "$work/device.mem" "$@" \
    -- "$dist/velmar-dfu" download "$work/image.dfu" >"$work/out" 2>&1 ||
    { cat "$work/out" >&2; echo "zero_poll_erase.sh: the download failed" >&2; exit 1; }
  echo "$(now) - $start" | bc -l
}

# median OPTIONS...: the median of RUNS downloads' wall times.
median() {
  local i
  for ((i = 0; i < runs; i++)); do seconds "$@"; done | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

plain=$(median)
busy_run=$(median --erase-ms "$erase_ms")
busy=$(echo "$sectors * $erase_ms / 1000" | bc -l)
figure "download on a device never busy" "$plain"
figure "download with ${erase_ms} ms erases" "$busy_run"
ratio=$(echo "$busy_run / ($plain + $busy)" | bc -l)
figure "ratio" "$ratio"
printf 'download, device never busy:            %.3f s\n' "$plain"
printf 'download, %d erases of %d ms, poll 0:    %.3f s\n' "$sectors" "$erase_ms" "$busy_run"
printf 'against never busy + busy time (%.1f s): %.3f (goal <= 1.05)\n' "$busy" "$ratio"
