#!/usr/bin/env bash
# Resident memory of echolark around a burst of concurrent 10,000-target
# scrapes, against the floor of one scrape at a time.
#
# Usage: bench/memory_burst.sh [BUILD_DIR]   (default build/bench)
#
# echolark runs with a fake fping first on PATH that cats 10,000 canned
# result lines for 10,000 IPv4 loopback literals (only the fake tool sees
# them). For plain scrapes, for scrapes with Prometheus's own headers (gzip),
# and for plain scrapes of a second echolark whose configured targets are
# none of the names the tool prints (their results take the other path
# through the collector), the script records VmRSS after one scrape, then
# starts BURST (default 50) scrapes at once, records the peak (VmHWM, reset
# first through /proc/PID/clear_refs) and VmRSS every second for 10 s after
# the last one ends. Guard: 10 s after the burst, VmRSS at most 3x the
# one-scrape figure, in each of the three; the script exits 1 if one fails.
# The peak, for reading, grows by about one answer per scrape in flight.
#
# Bounded: fixed counts, every step under a timeout, loopback only, and
# everything it starts is stopped by PID on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd)
echolark=$build/echolark
burst=${BURST:-50}
targets=10000
[[ -x $echolark ]] || { echo "missing $echolark (see bench/README.md)" >&2; exit 1; }
((burst >= 1 && burst <= 200)) || { echo "BURST must be within 1..200" >&2; exit 1; }

source "$here/lib.sh"
bench_init burst

status_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

port=$(free_port)
make_instance "$work/n" "$targets" "$port"
start_echolark "$work/n" "$port"
pid=$started_pid
# The same tool's lines, while the configuration names 127.3.x.y instead.
other_port=$(free_port)
make_instance "$work/u" "$targets" "$other_port"
sed -i 's/^  - 127\.1\./  - 127.3./' "$work/u/echolark.yaml"
start_echolark "$work/u" "$other_port"
other_pid=$started_pid
sleep 2
echo "== load before: $(uptime)"
printf '%-34s %8s KiB\n' "VmRSS idle, before any scrape" "$(status_kib "$pid" VmRSS)"

verdicts=()
for mode in plain gzip unconfigured; do
  flag=()
  [[ $mode == gzip ]] && flag=(-z)
  if [[ $mode == unconfigured ]]; then pid=$other_pid port=$other_port; fi
  body=$(timeout 60 "$client" "${flag[@]}" "$port" /metrics 2>&1 | awk '{print $1}')
  sleep 2
  one=$(status_kib "$pid" VmRSS)
  echo "== $mode: answer of $body bytes"
  printf '  %-32s %8s KiB\n' "VmRSS after one scrape" "$one"

  echo 5 >"/proc/$pid/clear_refs"
  started=()
  for i in $(seq "$burst"); do
    timeout 120 "$client" "${flag[@]}" "$port" /metrics 2>/dev/null &
    started+=($!)
  done
  failed=0
  for p in "${started[@]}"; do wait "$p" || failed=$((failed + 1)); done
  peak=$(status_kib "$pid" VmHWM)
  printf '  %-32s %8s KiB  (%d failed)\n' "peak during $burst at once" "$peak" "$failed"
  # A burst whose scrapes failed measured less than it claims.
  ((failed == 0)) || verdicts+=("guard memory after burst, $mode: $failed of $burst scrapes failed: FAILS")
  python3 -c "import sys; one, peak, n, body = (int(v) for v in sys.argv[1:]); \
print(f'  peak growth per scrape in flight   {(peak - one) / n:8.0f} KiB  (answer: {body / 1024:.0f} KiB)')" \
    "$one" "$peak" "$burst" "$body"
  last=0
  for s in $(seq 10); do
    sleep 1
    last=$(status_kib "$pid" VmRSS)
    printf '  %-32s %8s KiB\n' "VmRSS ${s} s after the burst" "$last"
  done
  ratio=$(awk -v last="$last" -v one="$one" 'BEGIN {printf "%.2f", last / one}')
  holds=$(awk -v last="$last" -v one="$one" 'BEGIN {print (last <= 3 * one) ? "holds" : "FAILS"}')
  verdicts+=("guard memory after burst, $mode: 10 s after / one scrape = ${ratio}x ($last / $one KiB; at most 3x): $holds")
  echo "  load: $(uptime | sed 's/.*load average/load average/')"
done
printf '%s\n' "${verdicts[@]}"
[[ ${verdicts[*]} != *FAILS* ]]
