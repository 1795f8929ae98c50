#!/usr/bin/env bash
# Whole-scrape overhead of echolark against the floor of running the tool once.
#
# Usage: bench/scrape_overhead.sh [BUILD_DIR]     (default build/bench, the bench
#        preset's Release build holding echolark and bench/scrape_floor)
#
# For N = 1, 100 and 10,000 targets it starts one echolark on a free loopback
# port, with a fake fping first on PATH that cats a canned file of N result
# lines and exits; the configured targets are N IPv4 loopback literals, which
# only the fake tool ever sees. Then hyperfine times, side by side,
#   floor N:      scrape_floor spawning that same fake tool through one pipe
#   floor+args N: the same, handing it the arguments echolark hands fping
#                 ("-C 3 -q" and the N targets), as any service must
#   echolark N:   one GET of /metrics from request to last byte (scrape_client)
# in a few rounds of alternating order, and the script prints echolark's
# ratio to each floor, of the medians over all runs. Guards: N = 1 at most
# 1.3x the floor, N = 10,000 at most 3x the floor with arguments; the script
# exits 1 if one fails. Before that it records echolark's VmRSS for
# N = 10,000 after the first scrape and after 1,000.
#
# Bounded: a fixed number of runs, every step under a timeout, and everything
# it starts is stopped by PID on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd)
echolark=$build/echolark
floor=$build/bench/scrape_floor
runs=${RUNS:-70}
rounds=${ROUNDS:-3}
mem_scrapes=1000
for tool in "$echolark" "$floor"; do
  [[ -x $tool ]] || { echo "missing $tool: build the Release tree first (see bench/README.md)" >&2; exit 1; }
done

source "$here/lib.sh"
bench_init overhead

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

declare -A port_of pid_of
for n in 1 100 10000; do
  port_of[$n]=$(free_port)
  make_instance "$work/n$n" "$n" "${port_of[$n]}"
  start_echolark "$work/n$n" "${port_of[$n]}"
  pid_of[$n]=$started_pid
done

echo "== load before: $(uptime)"

# Resident memory first, on the 10,000-target instance while it is fresh.
n=10000
rss_idle=$(rss_kib "${pid_of[$n]}")
timeout 60 "$client" "${port_of[$n]}" /metrics 2>/dev/null
rss_first=$(rss_kib "${pid_of[$n]}")
echo "== VmRSS of echolark, N=$n (KiB)"
printf '  %-22s %8s\n' "idle, before a scrape" "$rss_idle" "after scrape 1" "$rss_first"
done_scrapes=1
for mark in 10 100 250 500 750 "$mem_scrapes"; do
  timeout 600 "$client" -n $((mark - done_scrapes)) "${port_of[$n]}" /metrics 2>/dev/null
  done_scrapes=$mark
  printf '  %-22s %8s\n' "after scrape $mark" "$(rss_kib "${pid_of[$n]}")"
done
echo "  load: $(uptime | sed 's/.*load average/load average/')"

# Each instance must answer five samples per target before it is timed.
for n in 1 100 10000; do
  got=$(curl -s --max-time 30 "http://127.0.0.1:${port_of[$n]}/metrics" | grep -c '^fping_')
  [[ $got == $((5 * n)) ]] || { echo "N=$n: $got samples, expected $((5 * n))" >&2; exit 1; }
done

commands=()
reversed=()
for n in 1 100 10000; do
  floor_cmd=(-n "floor N=$n" "$floor $work/n$n/fping")
  args_cmd=(-n "floor+args N=$n" "$floor -a $work/n$n/targets $work/n$n/fping -C 3 -q")
  echolark_cmd=(-n "echolark N=$n" "$client ${port_of[$n]} /metrics")
  commands+=("${floor_cmd[@]}" "${args_cmd[@]}" "${echolark_cmd[@]}")
  reversed=("${echolark_cmd[@]}" "${args_cmd[@]}" "${floor_cmd[@]}" "${reversed[@]}")
done
# Hyperfine times one command's runs back to back; rounds in alternating
# order keep a change in the machine's load from landing on one side only.
for round in $(seq "$rounds"); do
  if ((round % 2 == 0)); then order=("${reversed[@]}"); else order=("${commands[@]}"); fi
  echo "== hyperfine round $round of $rounds, $runs runs each (load: $(uptime | sed 's/.*load average: //'))"
  timeout 900 hyperfine -N --style basic --warmup 10 --runs "$runs" \
    --export-json "$work/times-$round.json" "${order[@]}"
done
echo "== load after: $(uptime)"

python3 - "$work"/times-*.json <<'EOF'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
# Which floor each guard holds echolark to, and how far: one target's
# arguments are nothing, 10,000 targets' are what any service must hand on.
guards = {1: ("floor", 1.3), 10000: ("floor+args", 3.0)}
print(f"medians over all {len(times['floor N=1'])} runs of each command")
print(f"{'N':>6} {'floor':>10} {'floor+args':>11} {'echolark':>10} {'ratio':>6} {'ratio+args':>10}")
verdicts = []
failed = False
for n in (1, 100, 10000):
    f = statistics.median(times[f"floor N={n}"])
    a = statistics.median(times[f"floor+args N={n}"])
    e = statistics.median(times[f"echolark N={n}"])
    print(f"{n:>6} {f * 1e3:>7.3f} ms {a * 1e3:>8.3f} ms {e * 1e3:>7.3f} ms {e / f:>5.2f}x "
          f"{e / a:>9.2f}x")
    if n in guards:
        floor, bound = guards[n]
        ratio = e / (f if floor == "floor" else a)
        holds = ratio <= bound
        failed |= not holds
        verdicts.append(f"guard fake fping N={n}: echolark / {floor} = {ratio:.2f}x "
                        f"(at most {bound}x): {'holds' if holds else 'FAILS'}")
print("\n".join(verdicts))
sys.exit(1 if failed else 0)
EOF
