#!/usr/bin/env bash
# How close each time source of `kelvor-cli query` comes to a server's true time through a
# network path with a fixed delay each way, side by side with other clients of the same
# protocol on the same path. In a private network namespace, on the real clock (only queried:
# no client here sets it, and none holds the right to), with servers 2.5 s ahead (--ahead):
#   SNTP   chronyd -x under libfaketime; peers: ntpdig (also installed as sntp), rdate -p -n
#   Time   `kelvor-cli serve` on a simulated clock; peers: rdate -p (TCP), rdate -p -u (UDP)
#   HTTP   nginx under libfaketime; peer: htpdate -q
#   HTTPS  the same nginx with a self-signed certificate (no peer: Debian's htpdate is built
#          without TLS)
# The delays come from kelvor-delayrelay (UDP and TCP, one fixed delay each way). Each figure is
# the residual error: the difference a client printed minus the true offset (positive: it
# found the server further ahead than it is). A client that printed nothing usable counts as
# no answer and is shown as such.
#
#   bench/accuracy.sh [--runs N] [--delays "THERE/BACK ..."] [--ahead MS]
#
# Defaults: 12 runs, delays "50/50 80/20" (ms from the client to the server / back), servers
# 2500 ms ahead (a clock half a second into its second flatters clients that halve their steps
# from half a second: try --ahead 2437 as well); about four minutes. The table goes to standard
# output, progress to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=12 delays="50/50 80/20" ahead_ms=2500
usage() {
  echo "usage: $0 [--runs N] [--delays \"THERE/BACK ...\"] [--ahead MS]   (delays in ms)" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --delays) [ $# -ge 2 ] || usage; delays=$2; shift 2 ;;
    --ahead) [ $# -ge 2 ] || usage; ahead_ms=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$ahead_ms" =~ ^[1-9][0-9]{0,6}$ ]] || usage
for d in $delays; do [[ "$d" =~ ^[0-9]+(\.[0-9]+)?/[0-9]+(\.[0-9]+)?$ ]] || usage; done
n=$(wc -w <<<"$delays")
[ "$n" -ge 1 ] && [ "$n" -le 50 ] || usage # one loopback address each

bin=build/default
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1

if [ -z "${KELVOR_BENCH_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "$0: needs root (network and mount namespaces)" >&2; exit 1; }
  for tool in unshare capsh cmake; do
    command -v "$tool" >/dev/null || { echo "$0: missing: $tool" >&2; exit 1; }
  done
  scripts/deps
  cmake --preset default >/dev/null
  cmake --build --preset default --target kelvor-cli kelvor-delayrelay >/dev/null
  # A private network (ports 37, 80, 123 and 443 are ours) and a private /etc/hosts, and never
  # the right to set the clock. Both namespaces go with the last process in them.
  exec env KELVOR_BENCH_NAMESPACE=1 unshare -n -m capsh --drop=cap_sys_time -- -c \
    "$(printf '%q ' "$0" --runs "$runs" --delays "$delays" --ahead "$ahead_ms")"
fi

# Servers bind the standard ports here: only in a network of our own, and only without the
# right to set the clock.
if [ "$(ip -o link show | wc -l)" -ne 1 ] ||
  (($(printf '%d' "0x$(awk '/^CapBnd:/ { print $2 }' /proc/self/status)") >> 25 & 1)); then
  echo "$0: not in a private network without CAP_SYS_TIME:" \
    "start it without KELVOR_BENCH_NAMESPACE" >&2
  exit 1
fi

missing=()
for tool in chronyd nginx ntpdig rdate htpdate openssl ip /usr/bin/python3 "$faketime_lib" \
  "$bin/kelvor-cli" "$bin/bench/kelvor-delayrelay"; do
  command -v "$tool" >/dev/null 2>&1 || [ -e "$tool" ] || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "$0: missing: ${missing[*]} (scripts/deps installs the packages; the build the rest)" >&2
  exit 1
fi

ip link set lo up
work=$(mktemp -d)
pids=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # libfaketime leaves these behind for a process killed by a signal it does not handle.
  for pid in "${pids[@]}"; do
    rm -f "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid"
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ahead=$(awk -v ms="$ahead_ms" 'BEGIN { printf "%.3f", ms / 1000 }') # in seconds
faked=(env LD_PRELOAD="$faketime_lib" FAKETIME="+$ahead")

# One relay per delay, each on an address and a name of its own: the clients use their
# protocols' standard ports, and the certificate names every relay.
names=() addresses=() i=2
printf '127.0.0.1 localhost\n' >"$work/hosts"
for d in $delays; do
  names+=("relay-${d/\//-}") addresses+=("127.0.0.$i")
  printf '127.0.0.%s relay-%s\n' "$i" "${d/\//-}" >>"$work/hosts"
  i=$((i + 1))
done
mount --bind "$work/hosts" /etc/hosts

san=$(printf 'DNS:%s,' localhost "${names[@]}")
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -subj /CN=localhost -addext "subjectAltName=${san%,}" -days 2 2>/dev/null

cat >"$work/chrony.conf" <<CONF
port 123
bindaddress 127.0.0.1
allow 127.0.0.1
local stratum 8
cmdport 0
bindcmdaddress /
pidfile $work/chronyd.pid
CONF
mkdir "$work/www"
echo kelvor >"$work/www/index.html"
# nginx empties its environment unless told to keep a variable, and libfaketime reads FAKETIME
# again every few seconds: without "env FAKETIME" the server falls back to the real time.
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
env FAKETIME;
pid $work/nginx.pid;
error_log $work/nginx.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:80;
    listen 127.0.0.1:443 ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
CONF
echo "$ahead" >"$work/serve-clock"
: >"$work/client-clock"

"${faked[@]}" chronyd -x -d -u root -f "$work/chrony.conf" >"$work/chronyd.log" 2>&1 &
pids+=($!)
"${faked[@]}" nginx -c "$work/nginx.conf" -e "$work/nginx.log" &
pids+=($!)
KELVOR_SIMULATED_CLOCK=$work/serve-clock "$bin/kelvor-cli" serve --quiet --port 1037 \
  >/dev/null 2>"$work/serve.log" &
pids+=($!)
i=0
for d in $delays; do
  a=${addresses[$i]}
  "$bin/bench/kelvor-delayrelay" --there "${d%/*}" --back "${d#*/}" \
    --udp "$a:123" 127.0.0.1:123 --udp "$a:37" 127.0.0.1:1037 --tcp "$a:37" 127.0.0.1:1037 \
    --tcp "$a:80" 127.0.0.1:80 --tcp "$a:443" 127.0.0.1:443 2>"$work/relay-$i.log" &
  pids+=($!)
  i=$((i + 1))
done

# limit S COMMAND...: the command, stopped after S seconds; in the foreground process group, so
# that Ctrl-C reaches it at once.
limit() { timeout --foreground "$@"; }
seconds_to_ms() { awk -v s="$1" 'BEGIN { if (s != "") printf "%.3f", s * 1000 }'; }
# The offset each client printed, in ms; nothing when it printed none.
ntpdig_ms() { seconds_to_ms "$(sed -n 's/.*"offset":\([-0-9.]*\).*/\1/p' <<<"$1")"; }
rdate_ms() { seconds_to_ms "$(sed -n 's/.*clock by \([-0-9.]*\) seconds.*/\1/p' <<<"$1")"; }
htpdate_ms() { seconds_to_ms "$(sed -n 's/^Offset \([-0-9.]*\) seconds.*/\1/p' <<<"$1")"; }
kelvor_query() { # HOST
  KELVOR_SIMULATED_CLOCK=$work/client-clock SSL_CERT_FILE=$work/cert.pem limit 20 \
    "$bin/kelvor-cli" query "$1" 2>/dev/null || true
}
# The "+2500" (say) at the end of the line for TAG in `kelvor-cli query`'s output, or nothing.
query_ms() { sed -n "s/^(.*, $2) .* \([-+][0-9]*\)\$/\1/p" <<<"$1"; }

# wait_for WHAT COMMAND...: until the command succeeds, for at most 15 s.
wait_for() {
  local what=$1 deadline=$((SECONDS + 15))
  shift
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "$0: $what does not answer within 15 s; its log:" >&2
      cat "$work"/*.log >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.2
  done
}
https_head() { # HOST: a HEAD request over TLS that gets a Date back
  printf 'HEAD / HTTP/1.0\r\n\r\n' | limit 5 openssl s_client -quiet -connect "$1:443" \
    -servername "$1" -verify_return_error -CAfile "$work/cert.pem" 2>/dev/null | grep -q '^Date:'
}
for host in localhost "${names[@]}"; do
  time_port=37
  [ "$host" = localhost ] && time_port=1037
  wait_for "chronyd via $host" limit 5 ntpdig -t 1 "$host"
  wait_for "kelvor-cli serve via $host" limit 5 rdate -p -u -o "$time_port" "$host"
  wait_for "nginx via $host" limit 5 htpdate -q -p 1 "$host"
  wait_for "nginx (TLS) via $host" https_head "$host"
done

# What the servers really answer, asked directly by the peers: shown under the table.
direct="Asked directly, the servers are ahead by (ms): chronyd"
direct+=" $(ntpdig_ms "$(limit 10 ntpdig -j localhost)") (ntpdig), nginx"
direct+=" $(htpdate_ms "$(limit 30 htpdate -q localhost)") (htpdate), kelvor-cli serve"
direct+=" $(rdate_ms "$(limit 5 rdate -p -u -v -o 1037 localhost)") (rdate -p -u, whole seconds)."

results=$work/results.tsv
: >"$results"
# record SOURCE DELAY CLIENT VALUE-IN-MS-OR-EMPTY
record() {
  local residual=""
  [ -n "$4" ] && residual=$(awk -v v="$4" -v a="$ahead_ms" 'BEGIN { printf "%.3f", v - a }')
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${residual:-none}" >>"$results"
}

# A whole-second answer is off by where in its second it was asked: each run starts the clients
# of whole seconds at its own point of the second, spread evenly over the runs, so that a run's
# length does not lock them all to one phase.
at_phase() { # FRACTION: sleep until the real clock's second has run that far
  local now=$EPOCHREALTIME
  sleep "$(awk -v f="$1" -v n="0.${now#*.}" \
    'BEGIN { w = f - n; if (w < 0) w += 1; printf "%.6f", w }')"
}

for run in $(seq "$runs"); do
  echo "run $run of $runs" >&2
  phase=$(awk -v r="$run" -v n="$runs" 'BEGIN { printf "%.6f", (r - 0.5) / n }')
  i=0
  for d in $delays; do
    host=${names[$i]}
    i=$((i + 1))
    # One query asks the host by SNTP, the Time protocol and HTTP.
    at_phase "$phase"
    out=$(kelvor_query "$host")
    for tag in "SNTP ntp" "Time time" "HTTP htp"; do
      record "${tag% *}" "$d" Kelvor "$(query_ms "$out" "${tag#* }")"
    done
    at_phase "$phase"
    record HTTPS "$d" Kelvor "$(query_ms "$(kelvor_query "https://$host")" https)"

    record SNTP "$d" ntpdig "$(ntpdig_ms "$(limit 20 ntpdig -j "$host" 2>/dev/null)")"
    # rdate has no receive time-out of its own.
    record SNTP "$d" "rdate -p -n" "$(rdate_ms "$(limit 5 rdate -p -n -v "$host" 2>/dev/null)")"
    at_phase "$phase"
    record Time "$d" "rdate -p" "$(rdate_ms "$(limit 5 rdate -p -v "$host" 2>/dev/null)")"
    at_phase "$phase"
    record Time "$d" "rdate -p -u" "$(rdate_ms "$(limit 5 rdate -p -u -v "$host" 2>/dev/null)")"
    record HTTP "$d" "htpdate -q" "$(htpdate_ms "$(limit 30 htpdate -q "$host" 2>/dev/null)")"
  done
done

/usr/bin/python3 - "$results" "$runs" "$delays" "$ahead_ms" <<'PY'
import statistics, sys
path, runs, delays, ahead = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4]
data = {}  # (source, delay, client) -> [residual or None]
for line in open(path):
    source, delay, client, value = line.rstrip('\n').split('\t')
    data.setdefault((source, delay, client), []).append(None if value == 'none' else float(value))

def ms(v, decimals):
    return f'{round(v, decimals) + 0.0:+.{decimals}f}'  # + 0.0: no "-0.0"

def cells(values, decimals):
    """Median, and the range with the runs that got no answer."""
    got = [v for v in values if v is not None]
    if not got:
        return 'no answer', f'no answer in {len(values)} of {len(values)}'
    text = f'{ms(min(got), decimals)} \u2026 {ms(max(got), decimals)}'
    if len(got) < len(values):
        text += f'; no answer in {len(values) - len(got)} of {len(values)}'
    return ms(statistics.median(got), decimals), text

peers = {'SNTP': ['ntpdig', 'rdate -p -n'], 'Time': ['rdate -p', 'rdate -p -u'],
         'HTTP': ['htpdate -q'], 'HTTPS': []}
print(f'Residual error in ms (the difference printed minus the true +{ahead} ms), {runs} '
      f'run{"s" if runs != 1 else ""}: '
      'median and range (min \u2026 max)\n')
print('| Source | Delay there/back (ms) | Kelvor median | Kelvor range | Peer | Peer median '
      '| Peer range |')
print('|---|---|---:|---|---|---:|---|')
for source in ['SNTP', 'Time', 'HTTP', 'HTTPS']:
    for delay in delays:
        median, spread = cells(data[(source, delay, 'Kelvor')], 0)
        rows = peers[source] or [None]
        for n, peer in enumerate(rows):
            first = [source, delay, median, spread] if n == 0 else ['', '', '', '']
            if peer is None:
                last = ['none (Debian\'s htpdate has no TLS)', '', '']
            else:
                last = [f'`{peer}`', *cells(data[(source, delay, peer)], 1)]
            print('| ' + ' | '.join(first + last) + ' |')
PY
echo
echo "$direct"
