#!/usr/bin/env bash
# Scrape time over 1,000 targets with the real fping: one run against
# concurrent runs of fping_targets_per_run targets.
#
# Usage: bench/many_targets.sh [BUILD_DIR]     (default build/release; needs echolark)
#
# The targets are the 1,000 loopback literals from 127.0.0.1 upwards
# (127.0.0.1 ... 127.0.3.232): the real fping probes only loopback here.
# For each setting (0 = one run, 250 and 100 targets per run) it starts one
# echolark, checks that a scrape answers all 1,000 targets, then hyperfine
# times, side by side,
#   floor K:    the same K fping runs started directly, at once (xargs -P)
#   echolark K: one GET of /metrics from request to last byte
# and the script prints the medians. Bounded: a fixed, small number of runs
# (each scrape takes 3 to 31 s), every step under a timeout, and everything
# it starts is stopped by PID on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
echolark=$build/echolark
[[ -x $echolark ]] || { echo "missing $echolark: build it first" >&2; exit 1; }
command -v fping >/dev/null || { echo "fping is not on PATH" >&2; exit 1; }

source "$here/lib.sh"
bench_init many

python3 - "$work/targets" <<'PY'
import ipaddress, sys
first = ipaddress.ip_address("127.0.0.1")
with open(sys.argv[1], "w") as out:
    out.writelines(f"{first + i}\n" for i in range(1000))
PY
[[ $(tail -n1 "$work/targets") == 127.0.3.232 ]]

declare -A runs_of=([0]=2 [250]=3 [100]=5)
for per_run in 0 250 100; do
  dir=$work/per$per_run
  mkdir -p "$dir"
  port=$(free_port)
  {
    echo "address: 127.0.0.1"
    echo "port: $port"
    echo "log: {log_path: $dir/echolark.log, level: info}"
    echo "fping_targets_per_run: $per_run"
    echo "fping_targets:"
    sed 's/^/  - /' "$work/targets"
  } >"$dir/echolark.yaml"
  "$echolark" --config "$dir/echolark.yaml" >"$dir/stdout" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_answering "$port" / "echolark" "$dir/stdout"

  got=$(curl -s --max-time 120 "http://127.0.0.1:$port/metrics" | grep -c '^fping_rtt_count{.*} 3$' || true)
  [[ $got == 1000 ]] || { echo "per_run=$per_run: $got targets answered all 3 probes" >&2; exit 1; }

  size=$per_run
  ((size == 0)) && size=1000
  echo "== fping_targets_per_run $per_run: $((1000 / size + (1000 % size > 0))) runs (load: $(uptime | sed 's/.*load average: //'))"
  timeout 900 hyperfine --style basic --runs "${runs_of[$per_run]}" \
    --export-json "$work/times-$per_run.json" \
    -n "floor $per_run" "xargs -P 100 -n $size fping -C 3 -q <$work/targets >/dev/null 2>&1 || true" \
    -n "echolark $per_run" "timeout 120 $client $port /metrics"
  kill -TERM "$pid"
  wait "$pid" || true
  pids=()
done
echo "== load after: $(uptime)"

python3 - "$work"/times-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times[r["command"]] = r["times"]
print(f"{'fping_targets_per_run':>22} {'runs':>5} {'floor median':>13} {'echolark median':>16}")
for per_run in (0, 250, 100):
    runs = 1 if per_run == 0 else -(-1000 // per_run)
    f = statistics.median(times[f"floor {per_run}"])
    e = statistics.median(times[f"echolark {per_run}"])
    print(f"{per_run:>22} {runs:>5} {f:>11.2f} s {e:>14.2f} s")
PY
