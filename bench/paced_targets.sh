#!/usr/bin/env bash
# Scrape time and fping's CPU against target count with the real fping: one
# run, fixed concurrent runs of 100, and pacing to the scrape timeout.
#
# Usage: bench/paced_targets.sh [BUILD_DIR]     (default build/release; needs echolark)
#        env SIZES (default "100 1000 10000"), SCRAPES per case (default 2),
#        PIN (default "0,1": the cases of 10,000 targets again under taskset -c PIN;
#        empty for none), ONE_RUN_MAX (default 1000: one run over more targets
#        takes about 300 s and is left out)
#
# The targets are N distinct IPv4 loopback literals (127.1.x.y upwards): the
# real fping probes only loopback here. For each case it starts one echolark
# (under taskset when pinned), sends SCRAPES GETs of /metrics with
# "X-Prometheus-Scrape-Timeout-Seconds: 10", and prints for each: the scrape
# time, how many targets answered all 3 probes, fping's CPU (user+sys of the
# reaped children, read from /proc/PID/stat before and after) and echolark's
# own, the runs and interval the scrape used, and the packet rate they send
# while sending (runs / interval).
#
# Guard: with fping_targets_per_run: auto and fping_min_interval: 1ms, every
# one of 10,000 targets answers with 3 probes within the 10 s timeout, on the
# whole machine and pinned, and its fping CPU per scrape is at most that of
# 100 fixed runs of 100 measured in the same run.
#
# Bounded: at most about 40 scrapes of at most 12 s (one run over 1,000
# targets takes about 31 s) and every scrape under a client timeout;
# everything it starts is stopped by PID on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
echolark=$build/echolark
[[ -x $echolark ]] || { echo "missing $echolark: build it first" >&2; exit 1; }
command -v fping >/dev/null || { echo "fping is not on PATH" >&2; exit 1; }

work=$(mktemp -d /tmp/echolark-paced.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "== load before: $(uptime | sed 's/.*load average: //'), $(nproc) processors"

status=0
python3 - "$echolark" "$work" "${SIZES:-100 1000 10000}" "${SCRAPES:-2}" "${PIN-0,1}" \
  "${ONE_RUN_MAX:-1000}" <<'PY' || status=$?
import os, re, socket, subprocess, sys, time

echolark, work, sizes, scrapes, pin, one_run_max = sys.argv[1:]
sizes = [int(s) for s in sizes.split()]
scrapes, one_run_max = int(scrapes), int(one_run_max)
tick = os.sysconf("SC_CLK_TCK")

def targets(n):
    return [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(n)]

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def cpu(pid):
    # Fields 14-17 of /proc/PID/stat: utime, stime, cutime, cstime.
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    own = (int(fields[11]) + int(fields[12])) / tick
    children = (int(fields[13]) + int(fields[14])) / tick
    return own, children

def get(port, timeout_s=10):
    request = (f"GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n"
               f"X-Prometheus-Scrape-Timeout-Seconds: {timeout_s}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout_s + 40) as s:
        s.sendall(request)
        chunks = []
        while chunk := s.recv(1 << 16):
            chunks.append(chunk)
    return b"".join(chunks).decode()

# Each case: name, YAML lines, and whether it applies to N targets.
cases = [
    ("one run", "fping_targets_per_run: 0\n", lambda n: n <= one_run_max),
    ("100 runs of 100", "fping_targets_per_run: 100\n", lambda n: n > 100),
    ("paced, floor 10ms", "fping_targets_per_run: auto\n", lambda n: True),
    ("paced, floor 1ms", "fping_targets_per_run: auto\nfping_min_interval: 1ms\n", lambda n: True),
]

rows, failures = [], []

def run_case(n, name, yaml, pinned):
    d = f"{work}/{n}-{len(rows)}"
    os.makedirs(d)
    port = free_port()
    with open(f"{d}/echolark.yaml", "w") as out:
        out.write(f"address: 127.0.0.1\nport: {port}\n")
        out.write(f"log: {{log_path: {d}/echolark.log, level: debug}}\n{yaml}fping_targets:\n")
        out.writelines(f"  - {t}\n" for t in targets(n))
    argv = ([ "taskset", "-c", pin] if pinned else []) + [echolark, "--config", f"{d}/echolark.yaml"]
    proc = subprocess.Popen(argv, stdout=open(f"{d}/stdout", "w"), stderr=subprocess.STDOUT)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        for _ in range(scrapes):
            before = cpu(proc.pid)
            started = time.monotonic()
            body = get(port)
            wall = time.monotonic() - started
            after = cpu(proc.pid)
            answered = len(re.findall(r"^fping_rtt_count\{.*\} 3$", body, re.M))
            rows.append((n, name + (f" (taskset {pin})" if pinned else ""), wall, answered,
                         after[1] - before[1], after[0] - before[0]))
        log = open(f"{d}/echolark.log").read()
        plans = re.findall(r"fping pacing: \d+ targets in (\d+) runs of at most \d+ at a (\d+)ms", log)
        return plans[-1] if plans else None
    finally:
        proc.terminate()
        proc.wait(timeout=20)

plans = {}
for n in sizes:
    for name, yaml, applies in cases:
        if applies(n):
            plans[(n, name)] = run_case(n, name, yaml, False)
    if n == 10000 and pin:
        for name, yaml, _ in cases:
            if name in ("100 runs of 100", "paced, floor 1ms"):
                plans[(n, name + f" (taskset {pin})")] = run_case(n, name, yaml, True)

print(f"{'targets':>7}  {'way':<28} {'runs':>4} {'-i':>5} {'scrape':>8} {'answered':>9} "
      f"{'fping CPU':>10} {'echolark CPU':>13} {'packets/s':>10}")
for n, name, wall, answered, children, own in rows:
    base = name.split(" (taskset")[0]
    plan = plans.get((n, name))
    if base == "one run":
        runs, interval = 1, 10
    elif base == "100 runs of 100":
        runs, interval = -(-n // 100), 10
    else:
        runs, interval = (int(plan[0]), int(plan[1])) if plan else ("?", "?")
    # While sending, each run sends one packet per interval.
    rate = runs * 1000 // interval if isinstance(runs, int) else 0
    print(f"{n:>7}  {name:<28} {runs:>4} {interval:>3}ms {wall:>6.2f} s {answered:>9} "
          f"{children:>8.2f} s {own:>11.2f} s {rate:>10}")

def median_cpu(n, name):
    values = sorted(r[4] for r in rows if r[0] == n and r[1] == name)
    return values[len(values) // 2] if values else None

if 10000 in sizes:
    for suffix in [""] + ([f" (taskset {pin})"] if pin else []):
        paced = [r for r in rows if r[0] == 10000 and r[1] == "paced, floor 1ms" + suffix]
        ok = all(r[3] == 10000 and r[2] <= 10.0 for r in paced)
        print(f"guard: paced 10,000 targets{suffix}: every target 3 probes within 10 s: "
              f"{'holds' if ok else 'FAILS'}")
        failures += [] if ok else ["answers" + suffix]
        fixed = median_cpu(10000, "100 runs of 100" + suffix)
        mine = median_cpu(10000, "paced, floor 1ms" + suffix)
        if fixed is not None and mine is not None:
            ok = mine <= fixed
            print(f"guard: paced fping CPU {mine:.2f} s at most 100 runs of 100's {fixed:.2f} s"
                  f"{suffix}: {'holds' if ok else 'FAILS'}")
            failures += [] if ok else ["cpu" + suffix]
sys.exit(1 if failures else 0)
PY
echo "== load after: $(uptime | sed 's/.*load average: //')"
exit $status
