#!/usr/bin/env bash
# Time a scrape takes against the number of result lines fping prints, for
# keys that are configured targets and keys that are not; shows whether the
# cost per line stays flat.
#
# Usage: bench/scrape_time_by_lines.sh [BUILD_DIR]   (default build/bench;
#        only its echolark is used)
#
# For each kind of output and each N in SIZES (default "10000 100000 400000")
# it starts one echolark on a free loopback port with a fake fping first on
# PATH that cats N canned lines and exits:
#   configured: "127.a.b.c : 0.041 0.037 0.052" for N loopback literals, which
#               the configuration names
#   unnamed:    the same N lines, while the configuration names N other
#               loopback literals (127.128.0.0 upwards): keys the target
#               list does not name
#   diagnostic: N lines "ICMP Host Unreachable from 127.0.0.1 for ICMP Echo
#               sent to 127.a.b.c", as fping prints them, all under the one
#               key "ICMP", the configuration naming N other literals
# Every kind names N targets, in runs of at most 50,000 (fping_targets_per_run:
# under the default stack limit one exec takes about 90,000 such arguments),
# each run's fake printing its share of the lines: a run may print only so
# much more than its targets' lines, so N lines need N targets.
# It checks that one scrape answers the expected series, times RUNS (default
# 3) further scrapes, each from request to last byte, stops the instance and
# goes on. It prints the median, the time per line, and the ratio of that to
# the 10,000-line time per line of the same kind: a ratio that stays near 1
# (or below, as the fixed cost of a scrape spreads over more lines) means
# linear; one that rises with N means a cost that grows faster. For
# reading: no guard, exit 0 unless a step fails.
#
# Bounded: loopback only, a fixed number of scrapes, each under TIMEOUT
# seconds (default 120), one instance at a time, each stopped by PID.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd)
echolark=$build/echolark
runs=${RUNS:-3}
scrape_timeout=${TIMEOUT:-120}
read -r -a sizes <<<"${SIZES:-10000 100000 400000}"
[[ -x $echolark ]] || { echo "missing $echolark (see bench/README.md)" >&2; exit 1; }
((runs >= 1 && runs <= 20)) || { echo "RUNS must be within 1..20" >&2; exit 1; }
for n in "${sizes[@]}"; do
  ((n >= 0 && n <= 1000000)) || { echo "sizes must be within 0..1,000,000" >&2; exit 1; }
done

source "$here/lib.sh"
bench_init lines

# Writes the N lines of KIND, DIR/fping (a fake tool that cats them) and
# DIR/echolark.yaml (listening on PORT). The lines of each run are in
# DIR/lines-FIRST, FIRST the run's first target, and the fake cats the file
# its first target names.
make_lines_instance() {
  local dir=$1 kind=$2 n=$3 port=$4
  mkdir -p "$dir"
  python3 - "$dir" "$kind" "$n" "$port" <<'PY'
import ipaddress, sys
d, kind, n, port = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
per_run = 50000
# 127.1.0.0 upwards: up to a million loopback literals.
keys = [f"127.{1 + (i >> 16)}.{(i >> 8) & 255}.{i & 255}" for i in range(n)]
# 127.128.0.0 upwards, apart from the keys.
targets = keys if kind == "configured" else [
    f"127.{128 + (i >> 16)}.{(i >> 8) & 255}.{i & 255}" for i in range(n)]
assert not targets or ipaddress.ip_address(targets[-1]).is_loopback
out = None
for i, key in enumerate(keys):
    if i % per_run == 0:
        if out:
            out.close()
        out = open(f"{d}/lines-{targets[i]}", "w")
    if kind == "diagnostic":
        out.write(f"ICMP Host Unreachable from 127.0.0.1 for ICMP Echo sent to {key}\n")
    else:
        results = "0.041 - 0.052" if i % 10 == 9 else "0.041 0.037 0.052"
        out.write(f"{key} : {results}\n")
if out:
    out.close()
with open(f"{d}/echolark.yaml", "w") as out:
    out.write(f"address: 127.0.0.1\nport: {port}\n")
    out.write(f"log: {{log_path: {d}/echolark.log, level: info}}\n")
    out.write(f"fping_targets_per_run: {per_run}\n")
    out.write("fping_targets:\n")
    out.writelines(f"  - {t}\n" for t in targets)
PY
  # shellcheck disable=SC2016 # $4 is the fake's own first target
  printf '#!/bin/sh\nexec cat "%s/lines-$4"\n' "$dir" >"$dir/fping"
  chmod +x "$dir/fping"
}

# Times SCRAPES scrapes of N lines of KIND; appends "KIND N seconds..." to
# $work/times.
measure() {
  local kind=$1 n=$2 scrapes=$3 port dir pid want got times=()
  port=$(free_port)
  dir=$work/$kind-$n
  make_lines_instance "$dir" "$kind" "$n" "$port"
  PATH="$dir:$PATH" "$echolark" --config "$dir/echolark.yaml" >"$dir/stdout" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_answering "$port" / "echolark for $kind N=$n" "$dir/stdout"
  want=$((5 * n))
  [[ $kind == diagnostic ]] && want=5
  got=$(curl -s --max-time "$scrape_timeout" "http://127.0.0.1:$port/metrics" | grep -c '^fping_' || true)
  [[ $got == "$want" ]] || { echo "$kind N=$n: $got samples, expected $want" >&2; exit 1; }
  # The check above was the warm-up; hyperfine fails on a failed scrape.
  timeout $((scrapes * scrape_timeout)) hyperfine -N --style none --runs "$scrapes" \
    --export-json "$dir/times.json" "$client $port /metrics" >/dev/null
  read -r -a times < <(python3 -c 'import json, sys
print(*(f"{t:.4f}" for t in json.load(open(sys.argv[1]))["results"][0]["times"]))' "$dir/times.json")
  echo "$kind $n ${times[*]}" >>"$work/times"
  printf '  %-10s N=%-7d %s s  (load %s)\n' "$kind" "$n" "${times[*]}" \
    "$(uptime | sed 's/.*load average: //')"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  # Reaped: its PID may be another's by the time the exit trap runs.
  pids=()
  rm -rf "$dir"
}

echo "== load before: $(uptime)"
: >"$work/times"
for kind in configured unnamed diagnostic; do
  for n in "${sizes[@]}"; do measure "$kind" "$n" "$runs"; done
done
echo "== load after: $(uptime)"

python3 - "$work/times" <<'EOF'
import statistics, sys
rows = []
for line in open(sys.argv[1]):
    kind, n, *times = line.split()
    rows.append((kind, int(n), statistics.median(float(t) for t in times)))
base = {kind: t / n for kind, n, t in rows if n == 10000}
print(f"{'kind':<11} {'lines':>8} {'median':>9} {'per line':>10} {'/ 10k per line':>15}")
for kind, n, t in rows:
    ratio = f"{t / n / base[kind]:.2f}x" if kind in base else "-"
    print(f"{kind:<11} {n:>8} {t:>7.3f} s {t / n * 1e6:>7.2f} us {ratio:>15}")
EOF
