#!/bin/bash
# Scrape time under a scrape timeout with the real fping, and how many probes
# per target the cut runs carry. Targets are loopback literals only
# (127.0.x.y), so nothing leaves the machine.
#
# usage: bench/probe_deadline.sh [BUILD_DIR]   (env TIMEOUT default 5,
#        SCRAPES per N default 3, SIZES default "1 100 1000")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
timeout=${TIMEOUT:-5}
scrapes=${SCRAPES:-3}
sizes=${SIZES:-1 100 1000}
. "$here/lib.sh"
bench_init probe-deadline
command -v fping >/dev/null || { echo "fping is not installed" >&2; exit 1; }

echo "scrape timeout ${timeout}s, real fping, $(uptime)"
printf '%8s %10s %10s %10s   %s\n' targets "min s" "median s" "max s" "probes per target (count of targets)"
for n in $sizes; do
  port=$(free_port)
  dir=$work/n$n
  mkdir -p "$dir"
  python3 - "$dir" "$n" "$port" <<'PY'
import sys
d, n, port = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(f"{d}/echolark.yaml", "w") as out:
    out.write(f"address: 127.0.0.1\nport: {port}\n")
    out.write(f"log: {{log_path: {d}/echolark.log, level: info}}\n")
    out.write("fping_targets:\n")
    out.writelines(f"  - 127.0.{i // 250}.{i % 250 + 1}\n" for i in range(n))
PY
  "$here/../$build/echolark" --config "$dir/echolark.yaml" >"$dir/out" 2>&1 &
  pids+=($!)
  for i in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
  times=()
  for s in $(seq "$scrapes"); do
    t=$(curl -s -o "$dir/body$s" -w '%{time_total}' --max-time 60 \
      -H "X-Prometheus-Scrape-Timeout-Seconds: $timeout" "http://127.0.0.1:$port/metrics")
    times+=("$t")
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  min=$(echo "$sorted" | head -1)
  max=$(echo "$sorted" | tail -1)
  median=$(echo "$sorted" | sed -n "$(( (scrapes + 1) / 2 ))p")
  probes=$(grep '^fping_sent_count' "$dir/body$scrapes" | awk '{print $2}' | sort -n | uniq -c |
    awk '{printf "%s%s: %s", (NR > 1 ? ", " : ""), $2, $1}')
  lost=$(grep '^fping_lost_count' "$dir/body$scrapes" | awk '{s += $2} END {print s + 0}')
  printf '%8s %10s %10s %10s   %s; lost %s\n' "$n" "$min" "$median" "$max" "$probes" "$lost"
done
