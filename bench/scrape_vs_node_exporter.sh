#!/usr/bin/env bash
# Whole scrapes of echolark against prometheus-node-exporter serving the same
# 50,000 series (10,000 targets x 5 gauges).
#
# Usage: bench/scrape_vs_node_exporter.sh [BUILD_DIR]   (default build/bench)
#
# echolark runs with a fake fping first on PATH that cats a canned file of
# 10,000 result lines for 10,000 IPv4 loopback literals (only the fake tool
# sees them), so each of its scrapes spawns the tool, parses, gathers and
# encodes. node-exporter runs with only its textfile collector and without
# its own go_/process_ metrics, pointed at a .prom file that holds echolark's
# own answer, so both serve the same series as plain text. Then hyperfine
# times whole scrapes of both side by side, in a few rounds of alternating
# order (with scrape_client plain, with scrape_client -z sending Prometheus's
# own Accept and "Accept-Encoding: gzip", and with curl -s -o /dev/null), and
# it reads the CPU time (utime+stime from /proc/PID/stat) each server process
# spends over a fixed number of scrapes, plain and gzip. Prints the
# echolark/node-exporter ratios. Guard: with Prometheus's own headers (gzip),
# echolark's latency and CPU per scrape each at most 0.1x node-exporter's;
# the script exits 1 if one fails. The plain and curl rows are for reading.
# Beside them it times the floor: scrape_floor running the same fake tool
# with the arguments echolark hands it, what any exporter built this way
# spends before its own work begins; and echolark's time beyond that floor.
#
# Bounded: fixed counts, every step under a timeout, loopback only, and
# everything it starts is stopped by PID on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd)
echolark=$build/echolark
floor=$build/bench/scrape_floor
node_exporter=${NODE_EXPORTER:-/usr/bin/prometheus-node-exporter}
targets=10000
runs=${RUNS:-25}
rounds=${ROUNDS:-3}
cpu_scrapes=${CPU_SCRAPES:-100}
for tool in "$echolark" "$floor" "$node_exporter"; do
  [[ -x $tool ]] || { echo "missing $tool (see bench/README.md)" >&2; exit 1; }
done

source "$here/lib.sh"
bench_init vs-node

# Prints utime+stime (in clock ticks) of PID; the fields after the command
# name, which may hold blanks, start at the state.
cpu_ticks() {
  python3 -c '
import sys
fields = open(f"/proc/{sys.argv[1]}/stat").read().rsplit(")", 1)[1].split()
print(int(fields[11]) + int(fields[12]))' "$1"
}

echo_port=$(free_port)
mkdir -p "$work/textfile"
make_instance "$work/echolark" "$targets" "$echo_port"
start_echolark "$work/echolark" "$echo_port"
echo_pid=$started_pid

# The .prom file is echolark's own answer, so both serve identical series.
curl -s --max-time 30 "http://127.0.0.1:$echo_port/metrics" >"$work/textfile/fping.prom.tmp"
mv "$work/textfile/fping.prom.tmp" "$work/textfile/fping.prom"
series=$(grep -c '^fping_' "$work/textfile/fping.prom")
[[ $series == $((5 * targets)) ]] || { echo "echolark answered $series series" >&2; exit 1; }

node_port=$(free_port)
"$node_exporter" --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$work/textfile" --web.disable-exporter-metrics \
  --web.listen-address="127.0.0.1:$node_port" >"$work/node.log" 2>&1 &
node_pid=$!
pids+=("$node_pid")
wait_answering "$node_port" /metrics node-exporter "$work/node.log"
node_series=$(curl -s --max-time 30 "http://127.0.0.1:$node_port/metrics" | grep -c '^fping_')
[[ $node_series == "$series" ]] || { echo "node-exporter answered $node_series fping series" >&2; exit 1; }

echo "== both serve $series fping series; load: $(uptime)"
echo_url="http://127.0.0.1:$echo_port/metrics"
node_url="http://127.0.0.1:$node_port/metrics"
# Each client, and scrape_client with Prometheus's own headers (gzip).
commands=()
# (The loop's variable is not `client`: that names scrape_client's path below.)
for kind in scrape_client "scrape_client -z" curl; do
  for server in echolark node-exporter; do
    if [[ $server == echolark ]]; then port=$echo_port url=$echo_url; else port=$node_port url=$node_url; fi
    case $kind in
      curl) cmd="curl -s -o /dev/null $url" ;;
      *) cmd="$work/$kind $port /metrics" ;;
    esac
    commands+=(-n "$server ($kind)" "$cmd")
  done
done
commands+=(-n "floor+args" "$floor -a $work/echolark/targets $work/echolark/fping -C 3 -q")
reversed=()
for ((i = 0; i < ${#commands[@]}; i += 3)); do
  reversed=("${commands[@]:i:3}" "${reversed[@]}")
done
# Hyperfine times one command's runs back to back; rounds in alternating
# order keep a change in the machine's load from landing on one side only.
for round in $(seq "$rounds"); do
  if ((round % 2 == 0)); then order=("${reversed[@]}"); else order=("${commands[@]}"); fi
  echo "== hyperfine round $round of $rounds, $runs runs each (load: $(uptime | sed 's/.*load average: //'))"
  timeout 900 hyperfine -N --style basic --warmup 3 --runs "$runs" \
    --export-json "$work/times-$round.json" "${order[@]}"
done
echo "== load after timing: $(uptime)"

# CPU of each server process over the same number of keep-alive scrapes; the
# fake tool's own CPU is its child's and not counted.
cpu_of() {
  local pid=$1 port=$2 before after
  before=$(cpu_ticks "$pid")
  timeout 600 "$client" "${@:3}" -n "$cpu_scrapes" "$port" /metrics 2>/dev/null
  after=$(cpu_ticks "$pid")
  echo $((after - before))
}
echo_ticks=$(cpu_of "$echo_pid" "$echo_port")
node_ticks=$(cpu_of "$node_pid" "$node_port")
echo_gzip_ticks=$(cpu_of "$echo_pid" "$echo_port" -z)
node_gzip_ticks=$(cpu_of "$node_pid" "$node_port" -z)
echo "== load after CPU counts: $(uptime)"

python3 - "$echo_ticks" "$node_ticks" "$echo_gzip_ticks" "$node_gzip_ticks" "$cpu_scrapes" \
  "$(getconf CLK_TCK)" "$work"/times-*.json <<'EOF'
import json, statistics, sys
echo_ticks, node_ticks, echo_gzip, node_gzip, scrapes, hz = (int(v) for v in sys.argv[1:7])
times = {}
for path in sys.argv[7:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
median = {command: statistics.median(runs) for command, runs in times.items()}
print(f"medians over all {len(times['echolark (curl)'])} runs of each command")
print(f"{'client':<20} {'echolark median':>16} {'node-exp median':>16} {'ratio':>6}")
bound = 0.1
ratios = {}
for client in ("scrape_client", "scrape_client -z", "curl"):
    e = median[f"echolark ({client})"]
    n = median[f"node-exporter ({client})"]
    ratios[client] = e / n
    print(f"{client:<20} {e * 1e3:>13.2f} ms {n * 1e3:>13.2f} ms {e / n:>6.3f}")
for label, e_ticks, n_ticks in (("CPU/scrape", echo_ticks, node_ticks),
                                ("CPU/scrape -z", echo_gzip, node_gzip)):
    e_cpu = e_ticks / hz / scrapes
    n_cpu = n_ticks / hz / scrapes
    ratios[label] = e_cpu / n_cpu
    print(f"{label:<20} {e_cpu * 1e3:>13.2f} ms {n_cpu * 1e3:>13.2f} ms {e_cpu / n_cpu:>6.3f}")
print(f"CPU: utime+stime of the server process over {scrapes} keep-alive scrapes; -z sends "
      "Prometheus's own Accept (node-exporter answers OpenMetrics) and Accept-Encoding: gzip")
# The floor starts one process and runs the tool; a scrape starts the client
# and has echolark run the tool: what lies between them is echolark's own.
f = median["floor+args"]
e = median["echolark (scrape_client -z)"]
n = median["node-exporter (scrape_client -z)"]
print(f"floor+args (scrape_floor running the fake tool with echolark's arguments): "
      f"{f * 1e3:.2f} ms = {f / n:.3f} of "
      f"node-exporter's gzip median; echolark beyond it: {(e - f) * 1e3:.2f} ms = {(e - f) / n:.3f}")
failed = False
for label, key in (("latency", "scrape_client -z"), ("server CPU", "CPU/scrape -z")):
    holds = ratios[key] <= bound
    failed |= not holds
    print(f"guard 50,000 series gzip {label}: echolark / node-exporter = {ratios[key]:.3f}x "
          f"(at most {bound}x): {'holds' if holds else 'FAILS'}")
sys.exit(1 if failed else 0)
EOF
