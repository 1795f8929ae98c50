#!/usr/bin/env bash
# Scrapes over TLS, and over TLS with basic authentication, beside the same
# scrapes in plain HTTP; and what a new TLS connection costs.
#
# Usage: bench/tls_scrape.sh [BUILD_DIR]     (default build/bench; only echolark is used)
#        env TARGETS (default 100), SCRAPES per keep-alive run (default 200),
#        RUNS (hyperfine runs, default 10), HANDSHAKE_S (openssl s_time, default 5)
#
# Three echolark instances on free loopback ports serve the same N targets
# from a fake fping first on PATH: one in plain HTTP, one with TLS (a P-256
# certificate made here), one with TLS and one basic-auth user whose hash
# has bcrypt's usual cost of 10. Then, side by side in rounds of hyperfine:
#   keep-alive: one curl making SCRAPES GETs of /metrics over one connection,
#               so curl's start is spread over them; the per-scrape figure is
#               the median run over SCRAPES
#   new connection: one curl, one connection, one GET of /-/healthy (no fping),
#               plain against TLS: the difference is the handshake and curl's
#               TLS set-up
# and openssl s_time counts full handshakes and resumed ones per second.
# Guard: a keep-alive scrape with TLS and basic auth at most 3x the plain
# scrape. It fails when credentials are checked with bcrypt on every
# request (some 50 ms each) instead of once per connection's first request
# and from the cache afterwards. The script exits 1 if it fails.
#
# Bounded: fixed counts, every step under a timeout, loopback only, and
# everything it starts is stopped by PID on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/bench}" && pwd)
echolark=$build/echolark
targets=${TARGETS:-100}
scrapes=${SCRAPES:-200}
runs=${RUNS:-10}
handshake_s=${HANDSHAKE_S:-5}
[[ -x $echolark ]] || { echo "missing $echolark: build the Release tree first (see bench/README.md)" >&2; exit 1; }
for tool in curl openssl hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done

source "$here/lib.sh"
bench_init tls

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log"
password=bench-secret
hash=$(python3 -W ignore -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)))' "$password")
[[ $hash == '$2b$10$'* ]] || { echo "cannot make a bcrypt hash: $hash" >&2; exit 1; }
printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\n' "$work/cert.pem" "$work/key.pem" >"$work/tls.yml"
{ cat "$work/tls.yml"; printf 'basic_auth_users:\n  prometheus: %s\n' "$hash"; } >"$work/auth.yml"

declare -A port_of
for kind in plain tls auth; do
  port_of[$kind]=$(free_port)
  make_instance "$work/$kind" "$targets" "${port_of[$kind]}"
  web=()
  [[ $kind == plain ]] || web=(--web_config_file "$work/$kind.yml")
  PATH="$work/$kind:$PATH" "$echolark" --config "$work/$kind/echolark.yaml" "${web[@]}" \
    >"$work/$kind/stdout" 2>&1 &
  pids+=("$!")
done

scheme_of() { [[ $1 == plain ]] && echo http || echo https; }
# The curl options that reach instance KIND, as one string (hyperfine splits it).
curl_opts() {
  case $1 in
    plain) echo "-sS --noproxy 127.0.0.1 --max-time 60" ;;
    tls) echo "-sS --noproxy 127.0.0.1 --max-time 60 --cacert $work/cert.pem" ;;
    auth) echo "-sS --noproxy 127.0.0.1 --max-time 60 --cacert $work/cert.pem -u prometheus:$password" ;;
  esac
}
for kind in plain tls auth; do
  url="$(scheme_of $kind)://127.0.0.1:${port_of[$kind]}"
  read -ra opts <<<"$(curl_opts $kind)"
  for i in $(seq 100); do
    if [[ $(curl "${opts[@]}" -o /dev/null -w '%{http_code}' "$url/metrics" 2>/dev/null) == 200 ]]; then break; fi
    ((i < 100)) || { echo "$kind did not answer"; cat "$work/$kind/stdout"; exit 1; }
    sleep 0.1
  done
  # One curl, SCRAPES requests on one kept-alive connection.
  for ((i = 0; i < scrapes; i++)); do printf 'url = "%s/metrics"\noutput = "/dev/null"\n' "$url"; done \
    >"$work/$kind.keepalive"
done

echo "== load before: $(uptime)"
echo "== keep-alive: $scrapes scrapes of $targets targets per run, $runs runs"
cmds=()
for kind in plain tls auth; do cmds+=("curl $(curl_opts $kind) -K $work/$kind.keepalive"); done
timeout 600 hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/keepalive.json" \
  -n plain -n tls -n "tls+auth" "${cmds[@]}" >"$work/keepalive.txt"
echo "== new connection: one GET of /-/healthy, $((runs * 5)) runs"
timeout 600 hyperfine -N --warmup 3 --runs $((runs * 5)) --export-json "$work/connect.json" \
  -n plain -n tls \
  "curl $(curl_opts plain) -o /dev/null http://127.0.0.1:${port_of[plain]}/-/healthy" \
  "curl $(curl_opts tls) -o /dev/null https://127.0.0.1:${port_of[tls]}/-/healthy" >"$work/connect.txt"

python3 - "$work/keepalive.json" "$work/connect.json" "$scrapes" <<'PY'
import json, sys
keep = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
conn = {r["command"]: r for r in json.load(open(sys.argv[2]))["results"]}
scrapes = int(sys.argv[3])
per = {name: keep[name]["median"] / scrapes * 1e3 for name in keep}
for name, ms in per.items():
    print(f"  keep-alive {name:9} {ms:7.3f} ms a scrape ({ms / per['plain']:.2f}x plain)")
for name, r in conn.items():
    print(f"  new connection {name:5} {r['median'] * 1e3:7.2f} ms median")
print(f"  TLS handshake and set-up, by difference: "
      f"{(conn['tls']['median'] - conn['plain']['median']) * 1e3:.2f} ms")
PY

echo "== openssl s_time, ${handshake_s}s each"
for mode in -new -reuse; do
  line=$(timeout $((handshake_s + 30)) openssl s_time -connect "127.0.0.1:${port_of[tls]}" "$mode" \
    -time "$handshake_s" 2>/dev/null </dev/null | grep 'connections/user sec' | head -1 || true)
  echo "  $mode: ${line:-no figure}"
done
echo "== load after: $(uptime)"

python3 - "$work/keepalive.json" "$scrapes" <<'PY'
import json, sys
keep = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
ratio = keep["tls+auth"] / keep["plain"]
ok = ratio <= 3.0
print(f"guard keep-alive scrape with TLS and basic auth at most 3x plain HTTP: "
      f"{ratio:.2f}x: {'holds' if ok else 'FAILS'}")
sys.exit(0 if ok else 1)
PY
