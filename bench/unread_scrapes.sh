#!/usr/bin/env bash
# Memory and threads of echolark while clients ask for large scrapes and never read them.
#
# Usage: bench/unread_scrapes.sh [BUILD_DIR]     (default build/bench; only echolark is needed)
#
# One echolark on 10,000 targets (a fake fping that cats canned lines for
# 127.1.x.y literals, see lib.sh). CLIENTS (default 200) loopback clients,
# each with a small receive buffer, send one GET /metrics and never read.
# The script prints VmRSS, threads and open sockets of the service, and the
# bytes its sockets hold unsent: idle, after one ordinary scrape, while the
# scrapes run, once every answer is produced, after the write timeout (the
# service's 30 s, or WRITE_TIMEOUT_S seconds given to its hidden
# --write_timeout) has cut the connections whose writes stalled, 10 s after
# the clients are cut, and after one more scrape. An answer the kernel took
# whole is no longer the service's to hold: its connection waits as an idle
# one. Floor: threads back to their idle count, and the unread answers' memory
# handed back to the allocator (VmRSS may stay near its peak, which the
# allocator keeps for the next scrapes).
#
# Bounded: a fixed number of clients on loopback, every wait under a limit,
# and everything started is stopped by PID on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd)
echolark=$build/echolark
clients=${CLIENTS:-200}
[[ -x $echolark ]] || { echo "missing $echolark: build the Release tree first (see bench/README.md)" >&2; exit 1; }

source "$here/lib.sh"
bench_init unread

port=$(free_port)
make_instance "$work/n10000" 10000 "$port"
write_timeout=${WRITE_TIMEOUT_S:-30}
extra=()
[[ -n ${WRITE_TIMEOUT_S:-} ]] && extra+=("--write_timeout=${WRITE_TIMEOUT_S}s")
PATH="$work/n10000:$PATH" "$echolark" --config "$work/n10000/echolark.yaml" "${extra[@]}" \
  >"$work/stdout" 2>&1 &
pid=$!
pids+=("$pid")
wait_answering "$port" / echolark "$work/stdout"

python3 - "$pid" "$port" "$clients" "$write_timeout" <<'PY'
import os, socket, subprocess, sys, time

pid, port, count, write_timeout = (int(a) for a in sys.argv[1:5])

def status():
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else ""
    return int(fields["VmRSS"]), int(fields["Threads"])

def sockets():
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            n += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass
    return n

def unsent_mib():
    out = subprocess.run(["ss", "-tnH", "state", "established", f"sport = :{port}"],
                         capture_output=True, text=True, timeout=10).stdout
    return sum(int(line.split()[1]) for line in out.splitlines() if line.strip()) / (1 << 20)

def show(label):
    rss, threads = status()
    print(f"{label:<36} VmRSS {rss / 1024:7.1f} MiB   threads {threads:4d}   "
          f"sockets {sockets():4d}   unsent {unsent_mib():7.1f} MiB", flush=True)

def scrape():
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")
        while s.recv(1 << 20):
            pass

show("idle")
scrape()
show("after one scrape")
idle_sockets = sockets()

held = []
for _ in range(count):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: b\r\n\r\n")
    held.append(s)
time.sleep(2)
show(f"{count} scrapes running")
start = time.monotonic()
while status()[1] > 5 and time.monotonic() - start < 300:
    time.sleep(0.5)
print(f"answers produced after {time.monotonic() - start + 2:.0f} s", flush=True)
show("every answer produced, none read")
time.sleep(write_timeout + 5)
show(f"after the {write_timeout} s write timeout")
for s in held:
    s.close()
time.sleep(10)
show("10 s after the clients are cut")
scrape()
show("after one more scrape")
PY
