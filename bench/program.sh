#!/usr/bin/env bash
# The program as a whole on a virtual X display (Xvfb) with a tray host (trayer), in a private
# network namespace, on a simulated clock and without the right to set the real one:
#   - start-up: from the process start to its main window mapped on the display (N runs);
#   - idle, with the window shown and with it hidden in the tray: resident memory (VmRSS) after
#     S seconds, then wake-ups per second over the next S seconds (the voluntary context
#     switches of all its threads: each is one sleep that ended), per thread.
#
#   bench/program.sh [--runs N] [--seconds S]     # defaults: 20 runs, 30 s
set -euo pipefail
cd "$(dirname "$0")/.."

runs=20 seconds=30
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--seconds S]" >&2; exit 2 ;;
  esac
done

if [ -z "${KELVOR_BENCH_DISPLAY:-}" ]; then
  scripts/deps
  cmake --preset default >/dev/null
  cmake --build --preset default --target kelvor kelvor-startup >/dev/null
  # A private network (the sync walks nothing outside), a display of its own, and never the
  # right to set the clock.
  exec env KELVOR_BENCH_DISPLAY=1 unshare -n capsh --drop=cap_sys_time -- -c \
    "$(printf '%q ' xvfb-run -a -s "-screen 0 1024x768x24" "$0" --runs "$runs" --seconds "$seconds")"
fi

ip link set lo up
bin=build/default
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export KELVOR_HOME=$work KELVOR_SIMULATED_CLOCK=$work/clock
export XDG_CONFIG_DIRS=$work/xdg XDG_CONFIG_HOME=$work/config
printf '127.0.0.1\r\n' >"$work/TimeServers.Lst"

trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
  --transparent false --SetDockType false --SetPartialStrut false >/dev/null 2>&1 &
pids+=($!)

echo "Start-up to the main window shown, $runs runs (ms):"
times=()
for _ in $(seq "$runs"); do
  times+=("$("$bin/bench/kelvor-startup" "$bin/kelvor" 2>/dev/null)")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "  min %.1f  median %.1f  max %.1f\n", v[1], v[int((NR + 1) / 2)], v[NR] }'

# Voluntary context switches of every thread of a process, as "thread-id name count" lines.
# A thread that ends meanwhile (an idle pool thread) is left out.
switches() {
  local t name count
  for t in /proc/"$1"/task/*; do
    name=$( { tr ' ' '_' <"$t/comm"; } 2>/dev/null) || continue
    count=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null) || continue
    printf '%s %s %s\n' "${t##*/}" "$name" "$count"
  done | sort
}

idle() { # $1: what, $2: settings
  printf '[general]\n%s' "$2" >"$work/Kelvor.INI"
  "$bin/kelvor" 2>/dev/null &
  local pid=$!
  pids+=("$pid")
  sleep "$seconds"
  local rss
  rss=$(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status)
  switches "$pid" >"$work/before"
  sleep "$seconds"
  switches "$pid" >"$work/after"
  echo "Idle, $1: resident memory after ${seconds} s: $((rss / 1024)) MiB ($rss kB)"
  echo "  wake-ups per second over the next ${seconds} s, by thread:"
  join "$work/before" "$work/after" | awk -v s="$seconds" '{
    d = ($5 - $3) / s; total += d; printf "    %-20s %6.2f\n", $2, d } END {
    printf "    %-20s %6.2f\n", "all", total }'
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

idle "window shown" ""
idle "hidden in the tray" "minimizeonstart=1
"
