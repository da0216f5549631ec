#!/usr/bin/env bash
# The updater's own time: a whole update by the console updater of the emulated
# Velmar210 through the real libusb (velmar-emu-run) with no device busy time
# at all, against velmar-dfu doing the same transfers (identity, package
# download with its erases, read-back, date; four program starts) in one
# launcher run. Goal: update / velmar-dfu <= 1.25.
# Then where the update's time goes: start-up (process start to the first
# status line), first discovery (to the start of the identity read), the steps
# of the update log (identity, decrypt, package, program, verify, date) and the
# end (last step to the exit); and, from bench_workflow's update on the real
# clock in one process, how long each DFU operation, once done, waited for the
# view's poll. Medians of RUNS runs (default 3; one in quick mode,
# bench/figures.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/figures.sh
build=${BUILD_DIR:-build}
dist=$build/dist
runs=${RUNS:-$(quick_or 1 3)}
device=(--poll-timeout 0 --erase-poll-timeout 0)
for tool in velmar-emu-run velmar-dfu velmar-db DFUpdate_corvane; do
  [ -x "$dist/$tool" ] || { echo "own_time.sh: $dist/$tool not built" >&2; exit 1; }
done
[ -x "$build/bench/bench_workflow" ] ||
  { echo "own_time.sh: $build/bench/bench_workflow not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work  # a working folder and instance lock of its own
export XDG_STATE_HOME=$work/state  # the update log read below
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The same transfers for velmar-dfu: the shipped database packaged, and the date.
"$dist/velmar-db" decrypt "$dist/Velmar210DB_E.txt" "$work/list.txt" >/dev/null
"$dist/velmar-db" package "$work/list.txt" "$work/package.bin" >/dev/null
size=$(stat -c %s "$work/package.bin")
"$dist/velmar-dfu" file-make --alt 1 "0:$work/package.bin" -o "$work/package.dfu" >/dev/null
printf '17.12.26\r\n' >"$work/date.bin"
"$dist/velmar-dfu" file-make --alt 1 "$((0x3E0000)):$work/date.bin" -o "$work/date.dfu" >/dev/null
cat >"$work/transfers.sh" <<SCRIPT
set -e
"$dist/velmar-dfu" identity
"$dist/velmar-dfu" download "$work/package.dfu"
"$dist/velmar-dfu" upload -a 1 -o "$work/back.bin" "0:$size"
"$dist/velmar-dfu" download "$work/date.dfu"
SCRIPT

# One update; each line the updater prints is stamped with the time it came.
update_once() {
  rm -rf "$work/state" "$work/update.mem"
  local start end
  start=$(now)
  "$dist/velmar-emu-run" "${device[@]}" --memory "$work/update.mem" --stats "$work/update.stats" \
    -- "$dist/DFUpdate_corvane" --console --once 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$work/update.out"
  end=$(now)
  grep -q "result=complete" "$work/state/velmar210/updates.log" ||
    { cat "$work/update.out" "$work/state/velmar210/updates.log" >&2; exit 1; }
  # start-up, discovery, the steps, the end: one line of seconds.
  awk -v start="$start" -v end="$end" -v record="$(tail -n 1 "$work/state/velmar210/updates.log")" '
    NR == 1 { first = $1 }
    !please && / Please Wait\.\.\.\.$/ { please = $1 }
    END {
      n = split(record, f, " ")
      for (i = 1; i <= n; i++)
        if (f[i] ~ /^[a-z]+=[0-9]+ms$/) {
          split(f[i], kv, "="); ms[kv[1]] = kv[2] + 0; steps += kv[2] / 1000
        }
      # The identity read ends just before "Please Wait....".
      discovery = please - first - ms["identity"] / 1000
      tail = end - start - (first - start) - discovery - steps
      printf "%.3f %.3f %.3f", end - start, first - start, discovery
      split("identity decrypt package program verify date", names, " ")
      for (i = 1; i <= 6; i++) printf " %.3f", ms[names[i]] / 1000
      printf " %.3f\n", tail
    }' "$work/update.out"
}

tool_once() {
  rm -f "$work/tool.mem"
  local start
  start=$(now)
  "$dist/velmar-emu-run" "${device[@]}" --memory "$work/tool.mem" --stats "$work/tool.stats" \
    -- sh "$work/transfers.sh" >"$work/tool.out" 2>&1 || { cat "$work/tool.out" >&2; exit 1; }
  echo "$(now) - $start" | bc -l
}

: >"$work/updates"
: >"$work/tools"
for _ in $(seq "$runs"); do
  update_once >>"$work/updates"
  tool_once >>"$work/tools"
done
cmp -s "$work/update.mem" "$work/tool.mem" ||
  echo "note: the device memories differ after the two runs (the date may differ)"

column() { cut -d' ' -f"$1" "$work/updates" | median; }
update=$(column 1)
tool=$(median <"$work/tools")
figure "whole update" "$update"
figure "velmar-dfu" "$tool"
count() { awk -v key="$2" '$1 == key { print $2 }' "$work/$1.stats"; }
figure "control transfers of the update" "$(count update control-transfers)"
figure "control transfers of velmar-dfu" "$(count tool control-transfers)"

printf 'no device busy time; median of %d runs\n' "$runs"
printf 'whole update (console):   %6.2f s  %5d control transfers\n' "$update" \
  "$(count update control-transfers)"
printf 'velmar-dfu, same work:    %6.2f s  %5d control transfers\n' "$tool" \
  "$(count tool control-transfers)"
awk -v u="$update" -v t="$tool" 'BEGIN {
  printf "update / velmar-dfu:      %6.3f (goal <= 1.25: %s)\n", u / t, (u / t <= 1.25 ? "met" : "MISSED") }'
echo "where the update's time goes:"
i=2
for part in "start-up" "first discovery" "identity read" "decrypt" "package" \
  "program (date cleared, erase, write)" "verify (read-back)" "date" "end (to the exit)"; do
  value=$(column "$i")
  number "$part" "$value"
  printf '  %-38s %6.3f s\n' "$part" "$value"
  i=$((i + 1))
done

# Each operation's wait for the poll, in the order the update ran them.
"$build/bench/bench_workflow" --benchmark_filter=BM_WholeUpdateRealClock \
  --benchmark_format=json >"$work/waits.json" 2>/dev/null
jq -r '.benchmarks[0] | to_entries[] | select(.key | startswith("poll_wait_"))
  | "\(.key) \(.value)"' "$work/waits.json" >"$work/waits"
[ -s "$work/waits" ] || { echo "own_time.sh: no poll waits in bench_workflow's report" >&2; exit 1; }
echo "each operation's wait for the poll once done (in one process, real clock):"
while read -r key value; do
  number "$key" "$value"
  label=${key#poll_wait_}
  printf '  %-38s %7.2f ms\n' "${label%_ms}" "$value"
done <"$work/waits"
