#!/usr/bin/env bash
# Loads the landing page of a running echolark in headless Chromium: checks
# that title, heading, link and version are shown, that the browser asked for
# the icon and got it, and saves a screenshot.
#
# Usage: landing_page_browser.sh [ECHOLARK_BINARY] [OUTPUT_DIR]
#   ECHOLARK_BINARY  default: build/debug/echolark under the source tree
#   OUTPUT_DIR       where the screenshot and logs go; default: the binary's directory
# Exits 0 when every check passes, 1 on a failed check, 77 when Chromium is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
binary="$(realpath "${1:-$root/build/debug/echolark}")"
out_dir="$(realpath -m "${2:-$(dirname "$binary")}")/e2e-landing-page"
chromium_bin="${CHROMIUM:-chromium}"

if ! command -v "$chromium_bin" >/dev/null; then
  echo "SKIP: $chromium_bin not found" >&2
  exit 77
fi
[[ -x "$binary" ]] || { echo "FAIL: no executable at $binary" >&2; exit 1; }

mkdir -p "$out_dir"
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

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# A fake fping first on PATH: nothing real is probed, whatever the targets.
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

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
base="http://127.0.0.1:$port"
cat > "$work/echolark.yaml" <<YAML
address: 127.0.0.1
port: $port
fping_targets: [127.0.0.1]
log: {log_path: $work/echolark.log}
YAML

"$binary" --config "$work/echolark.yaml" >"$out_dir/service.stdout" 2>"$out_dir/service.stderr" &
service_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "$base/favicon.ico" && break
  kill -0 "$service_pid" 2>/dev/null || { echo "FAIL: echolark exited early" >&2; cat "$out_dir/service.stderr" >&2; exit 1; }
  sleep 0.1
done

# Every host name resolves to nothing inside the browser, so its own
# background requests never leave the machine; the page is an IP literal.
browser() {
  local profile
  profile="$(mktemp -d "$work/profile.XXXXXX")"
  timeout 60 "$chromium_bin" --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --disable-extensions --disable-default-apps \
    --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" \
    --user-data-dir="$profile" "$@" 2>>"$out_dir/chromium.stderr"
}

: >"$out_dir/chromium.stderr"
# The browser's own network log shows whether it asked for the icon and
# what the service answered; no DevTools connection is needed. The page
# has no scripts, so this run needs no virtual time budget, and with one
# Chromium 156 mostly ends the page before the icon request goes out. A
# loaded machine can still end it early, so a run without one is repeated
# a few times.
icon_report() {
  python3 - "$out_dir/netlog.json" "$base/favicon.ico" <<'PY'
import json, sys
log = json.load(open(sys.argv[1]))
types = {v: k for k, v in log["constants"]["logEventTypes"].items()}
url = sys.argv[2]
sources = set()
for event in log["events"]:
    params = event.get("params") or {}
    if types[event["type"]] == "URL_REQUEST_START_JOB" and params.get("url") == url:
        sources.add(event["source"]["id"])
for event in log["events"]:
    if event["source"]["id"] in sources and types[event["type"]] == "HTTP_TRANSACTION_READ_RESPONSE_HEADERS":
        headers = event["params"]["headers"]
        status = headers[0].split()[1]
        ctype = next((h.split(":", 1)[1].strip() for h in headers if h.lower().startswith("content-type:")), "")
        length = next((h.split(":", 1)[1].strip() for h in headers if h.lower().startswith("content-length:")), "")
        print(status, ctype, length)
        break
PY
}
for _ in 1 2 3; do
  browser --log-net-log="$out_dir/netlog.json" --dump-dom "$base/" >"$out_dir/dom.html"
  icon="$(icon_report)"
  if [[ -n "$icon" ]]; then break; fi
done
browser --window-size=1280,800 --hide-scrollbars --virtual-time-budget=2000 \
  --screenshot="$out_dir/landing_page.png" "$base/" >/dev/null
# A narrow window shows the small-screen rules.
browser --window-size=420,800 --hide-scrollbars --virtual-time-budget=2000 \
  --screenshot="$out_dir/landing_page_narrow.png" "$base/" >/dev/null

dom="$(cat "$out_dir/dom.html")"
version_line="$(grep -o 'Version: [^<]*' "$out_dir/dom.html" || true)"
check "title is the service name"  grep -q '<title>echolark</title>' <<<"$dom"
check "heading is the service name" grep -q '<h1>echolark</h1>' <<<"$dom"
check "one link to the metrics path" test "$(grep -o '<a href="/metrics">Metrics</a>' <<<"$dom" | wc -l)" -eq 1
check "version is shown ($version_line)" grep -Eq '<p class="version">Version: [^<]+</p>' <<<"$dom"
check "icon link points at /favicon.ico" \
  grep -q '<link rel="icon" type="image/x-icon" href="/favicon.ico">' <<<"$dom"

check "browser requested /favicon.ico and got 200 image/x-icon 4286 bytes ($icon)" \
  test "$icon" = "200 image/x-icon 4286"
check "screenshot saved" test -s "$out_dir/landing_page.png"

kill -TERM "$service_pid"
wait "$service_pid" 2>/dev/null || true
service_pid=""

echo "screenshots: $out_dir/landing_page.png $out_dir/landing_page_narrow.png"
[[ "$failures" -eq 0 ]]
