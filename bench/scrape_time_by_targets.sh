#!/usr/bin/env bash
# Time a scrape takes against the number of targets, with the real fping,
# beside fping alone; the guard that echolark adds nothing an operator feels.
#
# Usage: bench/scrape_time_by_targets.sh [BUILD_DIR]    (default build/release;
#        only its echolark is used)
#
# Unlike the other scrape benchmarks this one runs the real fping, because
# what it measures is fping's own pacing: the targets are N IPv4 loopback
# literals (127.0.0.1 upwards, 127.0.x.y), which the kernel answers on the
# loopback device, so no probe leaves the machine. For each N in SIZES
# (default "1 100 1000"; "1 10 100 300 1000" gives the README's
# scrape_timeout table) it times, side by side,
#   fping N:    fping -C 3 -q over the N targets, run directly
#   echolark N: one GET of /metrics from request to last byte
# one run of each per round, in rounds of alternating order, and prints the
# medians. Guard: for every N, the scrape's median at most fping's + 10 ms;
# the script exits 1 if one fails. fping needs CAP_NET_RAW (Debian's fping
# has it as a file capability).
#
# Bounded: RUNS rounds (default 5; about 65 s a round at N = 1,000), every
# step under a timeout, and the service is stopped by PID on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
echolark=$build/echolark
runs=${RUNS:-5}
read -r -a sizes <<<"${SIZES:-1 100 1000}"
[[ -x $echolark ]] || { echo "missing $echolark: build the Release tree first" >&2; exit 1; }
fping=$(command -v fping) || { echo "fping is not installed" >&2; exit 1; }

source "$here/lib.sh"
bench_init targets

# Writes DIR/targets (N loopback literals, one a line) and DIR/echolark.yaml.
make_loopback_instance() {
  local dir=$1 n=$2 port=$3
  mkdir -p "$dir"
  python3 - "$dir" "$n" "$port" <<'PY'
import ipaddress, sys
d, n, port = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if n > 65000:
    sys.exit("at most 65,000 targets")
targets = [f"127.0.{(i + 1) // 256}.{(i + 1) % 256}" for i in range(n)]
assert all(ipaddress.ip_address(t).is_loopback for t in targets)
with open(f"{d}/targets", "w") as out:
    out.writelines(f"{t}\n" for t in targets)
with open(f"{d}/echolark.yaml", "w") as out:
    out.write(f"address: 127.0.0.1\nport: {port}\n")
    out.write(f"log: {{log_path: {d}/echolark.log, level: info}}\n")
    out.write("fping_targets:\n")
    out.writelines(f"  - {t}\n" for t in targets)
PY
}

echo "== load before: $(uptime)"
commands=()
for n in "${sizes[@]}"; do
  port=$(free_port)
  dir=$work/n$n
  make_loopback_instance "$dir" "$n" "$port"
  "$echolark" --config "$dir/echolark.yaml" >"$dir/stdout" 2>&1 &
  pids+=("$!")
  wait_answering "$port" / "echolark for N=$n" "$dir/stdout"
  # Every target must answer all three probes, or the timing measures loss.
  got=$(curl -s --max-time 120 "http://127.0.0.1:$port/metrics" | grep -c '^fping_lost_count{.*} 0$' || true)
  [[ $got == "$n" ]] || { echo "N=$n: $got targets without loss, expected $n" >&2; exit 1; }
  commands+=(-n "fping N=$n" "$fping -C 3 -q $(tr '\n' ' ' <"$dir/targets")"
             -n "echolark N=$n" "$client $port /metrics")
done

# Hyperfine would time one command's runs back to back; one run of each per
# round, in alternating order, keeps a change in the machine's load from
# landing on one side only.
reversed=()
for ((i = 0; i < ${#commands[@]}; i += 3)); do
  reversed=("${commands[@]:i:3}" "${reversed[@]}")
done
for round in $(seq "$runs"); do
  if ((round % 2 == 0)); then order=("${reversed[@]}"); else order=("${commands[@]}"); fi
  echo "== round $round of $runs (load: $(uptime | sed 's/.*load average: //'))"
  timeout 1800 hyperfine -N --style basic --runs 1 -i \
    --export-json "$work/times-$round.json" "${order[@]}" >"$work/hyperfine-$round.out"
done
echo "== load after: $(uptime)"

python3 - "$work"/times-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
sizes = sorted({int(name.split("=")[1]) for name in times})
bound_ms = 10
print(f"medians of {len(next(iter(times.values())))} runs each")
print(f"{'targets':>8} {'fping alone':>12} {'scrape':>9} {'scrape - fping':>15} {'per target':>11}"
      f"  {'fping runs':>21}  {'scrape runs':>21}")
failed = False
verdicts = []
for n in sizes:
    f = statistics.median(times[f"fping N={n}"])
    e = statistics.median(times[f"echolark N={n}"])
    # The spread of each side's runs says how far apart two medians may land by chance.
    spread = lambda runs: f"{min(runs):.3f} to {max(runs):.3f} s"
    print(f"{n:>8} {f:>10.3f} s {e:>7.3f} s {(e - f) * 1e3:>12.1f} ms {e / n * 1e3:>8.1f} ms"
          f"  {spread(times[f'fping N={n}']):>21}  {spread(times[f'echolark N={n}']):>21}")
    holds = e - f <= bound_ms / 1e3
    failed |= not holds
    verdicts.append(f"guard real fping N={n}: scrape - fping alone = {(e - f) * 1e3:.1f} ms "
                    f"(at most {bound_ms} ms): {'holds' if holds else 'FAILS'}")
print("\n".join(verdicts))
sys.exit(1 if failed else 0)
PY
