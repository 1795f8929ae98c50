# Shared set-up of the scrape benchmarks; sourced, not run.
#
# After `bench_init NAME`: $work is a fresh temporary directory removed on
# exit, $client is scrape_client built there, and every PID appended to
# `pids` is stopped with SIGTERM and reaped on exit.

bench_init() {
  work=$(mktemp -d "/tmp/echolark-$1.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
  cc -O2 -o "$work/scrape_client" "$here/scrape_client.c"
  client=$work/scrape_client
}

bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Writes DIR/lines (N fping result lines for N IPv4 loopback literals,
# 127.1.x.y, every tenth losing a probe), DIR/fping (a fake tool that cats
# them), DIR/targets (the N targets, one per line) and DIR/echolark.yaml
# (the same N targets, listening on PORT).
make_instance() {
  local dir=$1 n=$2 port=$3
  mkdir -p "$dir"
  python3 - "$dir" "$n" "$port" <<'PY'
import sys
d, n, port = sys.argv[1], int(sys.argv[2]), sys.argv[3]
targets = [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(n)]
with open(f"{d}/lines", "w") as out:
    for i, t in enumerate(targets):
        results = "0.041 - 0.052" if i % 10 == 9 else "0.041 0.037 0.052"
        out.write(f"{t} : {results}\n")
with open(f"{d}/targets", "w") as out:
    out.writelines(f"{t}\n" for t in targets)
with open(f"{d}/echolark.yaml", "w") as out:
    out.write(f"address: 127.0.0.1\nport: {port}\n")
    out.write(f"log: {{log_path: {d}/echolark.log, level: info}}\n")
    out.write("fping_targets:\n")
    out.writelines(f"  - {t}\n" for t in targets)
PY
  printf '#!/bin/sh\nexec cat %s/lines\n' "$dir" >"$dir/fping"
  chmod +x "$dir/fping"
}

# Waits until PORT answers PATH; on failure shows LOG and exits.
wait_answering() {
  local port=$1 path=$2 name=$3 log=$4 i
  for i in $(seq 100); do
    if "$client" "$port" "$path" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "$name did not answer; its output:" >&2
  cat "$log" >&2
  exit 1
}

# Starts echolark for DIR (see make_instance) with its fake tool first on
# PATH and waits for its landing page; sets $started_pid.
start_echolark() {
  local dir=$1 port=$2
  PATH="$dir:$PATH" "$echolark" --config "$dir/echolark.yaml" >"$dir/stdout" 2>&1 &
  started_pid=$!
  pids+=("$started_pid")
  wait_answering "$port" / "echolark for $dir" "$dir/stdout"
}
