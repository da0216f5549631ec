#!/usr/bin/env bash
# Several Velmar210s in one sitting, on the real USB path (velmar-emu-run): the
# time of three devices updated one after the other by one `--console --once`
# run, against three runs that update one device each (goal <= 1.05: the next
# device starts at once, with no wait between devices); and what a replug
# costs: one update whose device is unplugged 600 ms after the start and
# plugged in again 200 ms later, against the same update left plugged in.
# Quick mode (bench/figures.sh): one round, no busy times of the device.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh
build=${BUILD_DIR:-build}
launcher=$build/dist/velmar-emu-run
updater=$build/dist/DFUpdate_corvane
if [ ! -x "$launcher" ] || [ ! -x "$updater" ]; then
  echo "skipped: $launcher or $updater was not built"
  exit 0
fi
read -r -a device <<<"$(quick_or "" "--poll-timeout 6 --erase-poll-timeout 45")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME LAUNCHER-OPTIONS...: one --console --once run; prints its time in ms.
run() {
  local name=$1
  shift
  rm -rf "${work:?}"/*
  local start end
  start=$(date +%s%N)
  if ! "$launcher" "${device[@]}" --memory "$work/m.bin" "$@" -- \
    env XDG_STATE_HOME="$work/state" "$updater" --console --once >"$work/out" 2>&1; then
    cat "$work/out" >&2
    echo "$name: the updater did not succeed" >&2
    return 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

rounds=$(quick_or 1 3)
best() { sort -n | head -1; }
three=$(for _ in $(seq "$rounds"); do run "three devices" --count 3; done | best)
one=$(for _ in $(seq "$rounds"); do run "one device" ; done | best)
figure "three devices in one sitting" "$three"
figure "one device" "$one"
awk -v three="$three" -v one="$one" 'BEGIN {
  printf "three devices in one sitting %d ms, one device %d ms: ratio to three single updates %.2f (goal <= 1.05)\n",
         three, one, three / (3 * one)
}'

# The replug: its cost is what the update takes beyond the same one left plugged in.
if replug=$(run "replug" --unplug-after 600 --replug-after 200); then
  figure "one device replugged" "$replug"
  awk -v r="$replug" -v one="$one" 'BEGIN {
    printf "one device unplugged at 600 ms and back 200 ms later %d ms: the replug costs %d ms (ratio %.2f)\n",
           r, r - one, r / one
  }'
else
  echo "one device unplugged at 600 ms and back 200 ms later: the update did not complete"
fi
