#!/usr/bin/env bash
# Scans the TLS port of a running echolark with Debian's testssl.sh: no
# protocol below the configured minimum is offered, and no TLS 1.2 cipher
# outside the configured list.
#
# Usage: testssl.sh [ECHOLARK_BINARY]
#   ECHOLARK_BINARY  default: build/release/echolark under the source tree
# Exits 0 when every check passes, 1 on a failed check, 77 when testssl.sh
# or openssl is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
binary="$(realpath "${1:-$root/build/release/echolark}")"
testssl_bin="${TESTSSL:-testssl}"

for tool in "$testssl_bin" openssl python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found (Debian package testssl.sh)" >&2
    exit 77
  fi
done
[[ -x "$binary" ]] || { echo "FAIL: no executable at $binary" >&2; exit 1; }

work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid"
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A fake fping first on PATH: nothing real is probed, whatever is asked.
mkdir -p "$work/bin"
cat > "$work/bin/fping" <<'FAKE'
#!/bin/sh
for arg in "$@"; do
  case "$arg" in -*|[0-9]) ;; *) echo "$arg : 0.10 0.12 0.11" >&2 ;; esac
done
exit 0
FAKE
chmod +x "$work/bin/fping"
export PATH="$work/bin:$PATH"

# A self-signed P-256 certificate: the scan looks at what is offered, not at trust.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log"

# Two of the suites a P-256 certificate can serve; the others OpenSSL has must stay off.
allowed_names="TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384 TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"
allowed_openssl="ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-ECDSA-CHACHA20-POLY1305"
cat > "$work/web.yml" <<YAML
tls_server_config:
  cert_file: cert.pem
  key_file: key.pem
  min_version: TLS12
  cipher_suites: [${allowed_names// /, }]
YAML

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat > "$work/echolark.yaml" <<YAML
address: 127.0.0.1
port: $port
fping_targets: [127.0.0.1]
log: {log_path: $work/echolark.log}
YAML

"$binary" --config "$work/echolark.yaml" --web_config_file "$work/web.yml" \
  >"$work/stdout" 2>"$work/stderr" &
service_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$service_pid" 2>/dev/null || { echo "FAIL: echolark exited"; cat "$work/stderr" "$work/echolark.log"; exit 1; }
  sleep 0.1
done

# Protocols and each cipher alone: the checks that say what the port offers.
# No DNS at all, loopback only, every step bounded.
status=0
timeout 240 "$testssl_bin" --warnings off --quiet --color 0 --nodns none --ip 127.0.0.1 \
  --connect-timeout 5 --openssl-timeout 5 -p -e --jsonfile "$work/scan.json" \
  "127.0.0.1:$port" >"$work/scan.txt" 2>&1 || status=$?
if [[ ! -s "$work/scan.json" ]]; then
  echo "FAIL: testssl.sh wrote no findings (status $status)"
  cat "$work/scan.txt"
  exit 1
fi

python3 - "$work/scan.json" "$allowed_openssl" <<'PY'
import json, sys

findings = json.load(open(sys.argv[1]))
allowed = set(sys.argv[2].split())
failures = 0

def check(what, ok):
    global failures
    print(("ok   " if ok else "FAIL ") + what)
    failures += not ok

by_id = {f["id"]: f["finding"] for f in findings}
for protocol in ("SSLv2", "SSLv3", "TLS1", "TLS1_1"):
    check(f"{protocol} not offered ({by_id.get(protocol)})",
          by_id.get(protocol, "").startswith("not offered"))
for protocol in ("TLS1_2", "TLS1_3"):
    check(f"{protocol} offered ({by_id.get(protocol)})",
          by_id.get(protocol, "").startswith("offered"))

offered = [f["finding"].split() for f in findings if f["id"].startswith("cipher_x")]
names = set()
for fields in offered:
    # "xc02c   ECDHE-ECDSA-AES256-GCM-SHA384   ECDH 384 ..."; x13.. are TLS 1.3's
    # suites, which are OpenSSL's own and not configurable.
    code, name = fields[0], fields[1]
    names.add(name)
    if not code.startswith("x13"):
        check(f"{name} ({code}) in the configured list", name in allowed)
check(f"every configured cipher offered ({' '.join(sorted(allowed - names)) or 'all'})",
      allowed <= names)
sys.exit(1 if failures else 0)
PY
