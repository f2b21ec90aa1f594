#!/usr/bin/env bash
# Runs Kelvor's time service side by side with a minimal C reference server (kelvor-timeref),
# xinetd's internal time service and chronyd's NTP server, on the loopback of a private network
# namespace, and prints their figures: interleaved runs, medians, and ratios to the reference
# taken within each run (the machine is noisy: compare ratios, not absolute figures).
#
#   bench/timeservice.sh [--runs N] [--seconds S] [--memory-seconds S]
#
# Defaults: 5 runs of 10 s per server and scenario, and a 60 s flood for resident memory.
# Load: 64 UDP requests in flight over 4 sockets; 32 concurrent TCP clients.
# Scenarios: UDP; TCP; UDP with Kelvor's UI thread busy (the reference runs beside an
# equally busy process); TCP with one client during a UDP flood; memory under a UDP flood.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5 seconds=10 memory_seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --memory-seconds) memory_seconds=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--seconds S] [--memory-seconds S]" >&2; exit 2 ;;
  esac
done

if [ -z "${KELVOR_BENCH_NAMESPACE:-}" ]; then
  scripts/deps
  cmake --preset default >/dev/null
  cmake --build --preset default --target kelvor-cli kelvor-timeload kelvor-timeref \
    kelvor-timeservice-busy >/dev/null
  # A private network (port 37 and 123 are ours), and never the right to set the clock.
  exec env KELVOR_BENCH_NAMESPACE=1 unshare -n capsh --drop=cap_sys_time -- -c \
    "$(printf '%q ' "$0" --runs "$runs" --seconds "$seconds" --memory-seconds "$memory_seconds")"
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
export KELVOR_SIMULATED_CLOCK=$work/clock

# Ports: ours 37, the reference 1037, xinetd 2037, ours with a busy UI 3037, chronyd 123.
cat >"$work/xinetd.conf" <<CONF
defaults
{
	instances = UNLIMITED
	per_source = UNLIMITED
	cps = 1000000 1
}
service time
{
	id          = time-stream
	type        = INTERNAL UNLISTED
	socket_type = stream
	protocol    = tcp
	port        = 2037
	bind        = 127.0.0.1
	user        = root
	wait        = no
}
service time
{
	id          = time-dgram
	type        = INTERNAL UNLISTED
	socket_type = dgram
	protocol    = udp
	port        = 2037
	bind        = 127.0.0.1
	user        = root
	wait        = yes
}
CONF
cat >"$work/chrony.conf" <<CONF
port 123
bindaddress 127.0.0.1
allow 127.0.0.1
local stratum 8
cmdport 0
bindcmdaddress /
pidfile $work/chronyd.pid
CONF

"$bin/kelvor-cli" serve --quiet 2>"$work/kelvor.err" & pid_kelvor=$!; pids+=("$pid_kelvor")
"$bin/bench/kelvor-timeref" 1037 & pid_ref=$!; pids+=("$pid_ref")
xinetd -dontfork -pidfile "$work/xinetd.pid" -filelog "$work/xinetd.log" -f "$work/xinetd.conf" \
  2>/dev/null & pid_xinetd=$!; pids+=("$pid_xinetd")
chronyd -x -d -u root -f "$work/chrony.conf" >/dev/null 2>&1 & pid_chronyd=$!; pids+=("$pid_chronyd")
"$bin/bench/kelvor-timeservice-busy" 3037 2>"$work/busy.err" & pid_busy=$!; pids+=("$pid_busy")
sleep 1

tick=$(getconf CLK_TCK)
# CPU seconds a process and its waited-for children have used.
cpu() { awk -v t="$tick" '{ print ($14 + $15 + $16 + $17) / t }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
value() { sed -n "s/^$1=//p" <<<"$2"; }

results=$work/results.tsv
# measure SCENARIO RUN SERVER PID MODE PORT [generator options]: one 10 s load, one result line.
measure() {
  local scenario=$1 run=$2 server=$3 pid=$4 mode=$5 port=$6
  shift 6
  local c0 c1 out
  c0=$(cpu "$pid")
  out=$("$bin/kelvor-timeload" "$mode" 127.0.0.1 "$port" --seconds "$seconds" "$@")
  c1=$(cpu "$pid")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$run" "$server" \
    "$(value rate "$out")" "$(value sent "$out")" "$(value lost "$out")" \
    "$(value p99_us "$out")" "$(awk -v a="$c0" -v b="$c1" 'BEGIN { print b - a }')" >>"$results"
}
udp_load=(--sockets 4 --inflight 16 --loss-ms 200)
tcp_load=(--clients 32 --loss-ms 1000)

for run in $(seq 1 "$runs"); do
  echo "run $run of $runs" >&2
  measure udp "$run" reference "$pid_ref" udp 1037 "${udp_load[@]}"
  measure udp "$run" kelvor "$pid_kelvor" udp 37 "${udp_load[@]}"
  measure udp "$run" xinetd "$pid_xinetd" udp 2037 "${udp_load[@]}"
  measure udp "$run" chronyd "$pid_chronyd" ntp 123 "${udp_load[@]}"

  measure tcp "$run" reference "$pid_ref" tcp 1037 "${tcp_load[@]}"
  measure tcp "$run" kelvor "$pid_kelvor" tcp 37 "${tcp_load[@]}"
  measure tcp "$run" xinetd "$pid_xinetd" tcp 2037 "${tcp_load[@]}"

  # The reference beside a process as busy as Kelvor's UI thread.
  bash -c 'while :; do :; done' & spinner=$!
  measure udp-busy "$run" reference "$pid_ref" udp 1037 "${udp_load[@]}"
  kill "$spinner"; wait "$spinner" 2>/dev/null || true
  measure udp-busy "$run" kelvor "$pid_busy" udp 3037 "${udp_load[@]}"

  for target in "reference $pid_ref 1037" "kelvor $pid_kelvor 37"; do
    set -- $target
    "$bin/kelvor-timeload" udp 127.0.0.1 "$3" --seconds "$seconds" "${udp_load[@]}" >/dev/null &
    flood=$!
    measure tcp-during-udp-flood "$run" "$1" "$2" tcp "$3" --clients 1 --loss-ms 1000
    wait "$flood"
  done
done

# Resident memory of our service with a busy UI thread (its report queue full) under a flood.
echo "memory: ${memory_seconds} s flood" >&2
"$bin/kelvor-timeload" udp 127.0.0.1 3037 --seconds 2 "${udp_load[@]}" >/dev/null
rss_start=$(rss_kb "$pid_busy")
"$bin/kelvor-timeload" udp 127.0.0.1 3037 --seconds "$memory_seconds" "${udp_load[@]}" \
  >"$work/memory.out" &
flood=$!
rss_peak=$rss_start
while kill -0 "$flood" 2>/dev/null; do
  rss=$(rss_kb "$pid_busy"); [ "$rss" -gt "$rss_peak" ] && rss_peak=$rss
  sleep 1
done
wait "$flood"
rss_end=$(rss_kb "$pid_busy")

kill -TERM "$pid_busy"; wait "$pid_busy" 2>/dev/null || true

/usr/bin/python3 - "$results" "$runs" "$seconds" <<'PY'
import statistics, sys
from collections import defaultdict
path, runs, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [l.rstrip('\n').split('\t') for l in open(path)]
data = defaultdict(dict)  # (scenario, server) -> run -> figures
for scenario, run, server, rate, sent, lost, p99, cpu in rows:
    rate, sent, lost, cpu = float(rate), float(sent), float(lost), float(cpu)
    answered = sent - lost
    data[(scenario, server)][run] = dict(
        rate=rate, loss=100 * lost / sent if sent else 0, p99=float(p99),
        cpu_us=1e6 * cpu / answered if answered else float('nan'), lost=lost)
def med(xs):
    return statistics.median(xs) if xs else float('nan')
titles = {
    'udp': 'UDP, 64 requests in flight over 4 sockets (chronyd: NTP)',
    'tcp': 'TCP, 32 concurrent clients',
    'udp-busy': 'UDP with a busy UI thread (the reference beside an equally busy process)',
    'tcp-during-udp-flood': 'TCP with one client during a UDP flood',
}
print(f'{runs} interleaved runs of {seconds} s each; medians; ratios to the reference '
      'taken run by run')
for scenario, title in titles.items():
    servers = [s for (sc, s) in data if sc == scenario]
    print(f'\n{title}')
    print(f"{'server':<10} {'rate/s':>9} {'ratio':>6} {'loss%':>7} {'p99 us':>7} "
          f"{'CPU us/answer':>14} {'CPU ratio':>9}")
    ref = data[(scenario, 'reference')]
    for server in servers:
        d = data[(scenario, server)]
        ratio = med([d[r]['rate'] / ref[r]['rate'] for r in d if r in ref and ref[r]['rate']])
        cpu_ratio = med([d[r]['cpu_us'] / ref[r]['cpu_us'] for r in d
                         if r in ref and ref[r]['cpu_us'] > 0])
        cpu = f"{med([v['cpu_us'] for v in d.values()]):>14.2f} {cpu_ratio:>9.2f}"
        if scenario == 'udp-busy':  # our process's CPU holds the busy thread's too
            cpu = f"{'-':>14} {'-':>9}"
        print(f"{server:<10} {med([v['rate'] for v in d.values()]):>9.0f} {ratio:>6.2f} "
              f"{med([v['loss'] for v in d.values()]):>7.2f} "
              f"{med([v['p99'] for v in d.values()]):>7.0f} {cpu}")
PY
echo
echo "Resident memory of kelvor-timeservice-busy under a ${memory_seconds} s UDP flood:" \
  "start ${rss_start} kB, peak ${rss_peak} kB, end ${rss_end} kB," \
  "growth $(( (rss_peak - rss_start) )) kB; flood: $(value rate "$(cat "$work/memory.out")")/s," \
  "lost $(value lost "$(cat "$work/memory.out")")"
echo "Busy-UI service at exit: $(cat "$work/busy.err")"
