#!/usr/bin/env bash
# Runs every regression guard in one go and exits 1 if one fails.
#
# Usage: bench/guards.sh [BUILD_DIR]   (default build/bench: `cmake --preset bench`,
#        then `cmake --build build/bench --target echolark scrape_floor`)
#
# Each guard is a benchmark of its own that prints its figures and a line
# "guard ...: holds" or "... FAILS" and exits non-zero when one fails; this
# runs them one after another on the same build, so the figures of one run
# belong together, and ends with all the guard lines and the load beside them:
#   scrape_time_by_targets.sh    real fping, 1, 100, 1,000 loopback targets
#   scrape_overhead.sh           fake fping, 1 and 10,000 targets, against the spawn floor
#   scrape_vs_node_exporter.sh   50,000 series, gzip, against prometheus-node-exporter
#   idle_connections.py          idle memory, 10,000 idle keep-alive connections
#   memory_burst.sh              memory 10 s after 50 concurrent 10,000-target scrapes
#   paced_targets.sh             real fping, 10,000 loopback targets paced to a 10 s timeout
#   tls_scrape.sh                keep-alive scrapes over TLS with basic auth, against plain HTTP
# About 17 minutes on the 2-core machines. Everything they start talks only to
# loopback and is stopped by PID.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd) || exit 1
for tool in "$build/echolark" "$build/bench/scrape_floor"; do
  [[ -x $tool ]] || { echo "missing $tool (see bench/README.md)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/echolark-guards.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The idle guard starts the service itself (with a fake fping first on PATH).
idle_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/idle.yaml" <<EOF
address: 127.0.0.1
port: $idle_port
fping_targets: [127.0.0.1]
log: {log_path: $work/idle.log, level: info}
EOF

failed=()
outputs=()
run_guard() {
  local name=$1
  shift
  echo "==== $name ($(uptime | sed 's/.*load average/load average/'))"
  outputs+=("$work/$name.out")
  if "$@" 2>&1 | tee "$work/$name.out"; then :; else failed+=("$name"); fi
}

echo "==== load before: $(uptime)"
run_guard scrape_time_by_targets "$here/scrape_time_by_targets.sh" "$build"
run_guard scrape_overhead "$here/scrape_overhead.sh" "$build"
run_guard scrape_vs_node_exporter "$here/scrape_vs_node_exporter.sh" "$build"
run_guard idle_connections "$here/idle_connections.py" --port "$idle_port" -- \
  "$build/echolark" --config "$work/idle.yaml"
run_guard memory_burst "$here/memory_burst.sh" "$build"
run_guard paced_targets "$here/paced_targets.sh" "$build"
run_guard tls_scrape "$here/tls_scrape.sh" "$build"
echo "==== load after: $(uptime)"

echo "==== guards"
cat "${outputs[@]}" | grep '^guard '
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "every guard holds"
