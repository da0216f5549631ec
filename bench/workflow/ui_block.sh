#!/usr/bin/env bash
# The longest time the window's event loop is kept from turning (its thread
# blocked) during discovery and during a whole update, on the real USB path
# (velmar-emu-run), with a device plugged in a second after the start that
# answers at once, and one that takes 300 ms for each string request. Goal: under 16 ms (one frame). Each figure
# comes twice: the longest gap between two turns of the loop, and the same
# less the time its thread waited for a core (on a busy machine the gap grows
# with the load; the second figure is what the window's own work and waits took).
# The device asks for its realistic busy times; the last line compares the
# whole update with slow string requests against the one with prompt ones
# (goal <= 1.3: strings are read once per arrival).
# Quick mode (bench/figures.sh): string requests of 30 ms instead of 300 ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh
build=${BUILD_DIR:-build}
probe=$build/tests/emu_window_probe
launcher=$build/dist/velmar-emu-run
goal=16
# Quick mode: no busy times, so that the two updates take seconds.
read -r -a device <<<"$(quick_or "" "--poll-timeout 6 --erase-poll-timeout 45")"
if [ ! -x "$probe" ] || [ ! -x "$launcher" ]; then
  echo "skipped: $probe or $launcher was not built"
  exit 0
fi
totals=()
slow_ms=$(quick_or 30 300)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for slow in 0 "$slow_ms"; do
  rm -rf "$work"/*
  cp "$build/dist/Velmar210DB_E.txt" "$build/dist/DFUpdate_corvane.conf" "$work/"
  # Plugged in a second after the start, so that the window's discovery finds it.
  out=$("$launcher" "${device[@]}" --slow-strings "$slow" --unplugged --plug-after 1000 -- "$probe" "$work" 180 2>&1) || {
    echo "$out"
    echo "the update did not complete (string requests ${slow} ms)"
    exit 1
  }
  discovery=$(sed -n 's/^longest block while discovering: \([0-9]*\) ms (\([0-9.]*\) ms.*/\1 \2/p' <<<"$out")
  update=$(sed -n 's/^longest block during the update: \([0-9]*\) ms (\([0-9.]*\) ms.*/\1 \2/p' <<<"$out")
  total=$(sed -n 's/^update complete after \([0-9]*\) ms$/\1/p' <<<"$out")
  figure "whole update (string requests $slow ms)" "$total"
  totals+=("$total")
  # A block of 0 ms is a fine result, a figure that is not there is not.
  for pair in "discovering:$discovery" "updating:$update"; do
    read -r whole less <<<"${pair#*:}"
    number "longest block ${pair%%:*} (string requests $slow ms)" "${whole:-}"
    number "longest block ${pair%%:*} less waits for a core (string requests $slow ms)" "${less:-}"
  done
  awk -v slow="$slow" -v d="$discovery" -v u="$update" -v t="$total" -v g="$goal" 'BEGIN {
    split(d, dd, " "); split(u, uu, " ")
    printf "string requests %3d ms, update %5d ms: longest block discovering %3d ms, " \
           "%5.1f ms less waits for a core (ratio %.2f to %d ms); longest block updating %3d ms, " \
           "%5.1f ms less waits for a core (ratio %.2f)\n",
           slow, t, dd[1], dd[2], dd[2] / g, g, uu[1], uu[2], uu[2] / g
  }'
done
awk -v prompt="${totals[0]}" -v slow="${totals[1]}" -v ms="$slow_ms" 'BEGIN {
  printf "whole update with string requests of %d ms / with prompt ones: %.2f (goal <= 1.3)\n",
         ms, slow / prompt
}'
