#!/usr/bin/env bash
# Installs the Debian package, exercises what it installed, proves the unit's
# privileges with setpriv and the real fping on 127.0.0.1, then removes and
# purges it and checks that nothing is left. Needs root; exits 77 (skipped)
# without it. Usage: tests/package/package_test.sh [build/package/echolark_<version>_<arch>.deb]
set -euo pipefail
cd "$(dirname "$0")/../.."

deb="${1:-$(ls build/package/echolark_*_"$(dpkg-architecture -qDEB_HOST_ARCH)".deb 2>/dev/null | tail -n 1)}"
if [ -z "${deb}" ] || [ ! -f "${deb}" ]; then
  echo "package test: no package; build it with scripts/package" >&2
  exit 1
fi

failures=0
pass() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...: passes when the command succeeds
  local what=$1; shift
  if "$@"; then pass "${what}"; else fail "${what}"; fi
}

# Lintian needs no privileges, so it runs before the root check.
if lintian --fail-on error,warning --tag-display-limit 0 "${deb}"; then
  pass "lintian reports no error and no warning"
else
  fail "lintian"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: SKIPPED installing, the unit and the privilege test: dpkg -i and setpriv need root" >&2
  [ "${failures}" -eq 0 ] || exit 1
  exit 77
fi
if dpkg-query -W -f='${db:Status-Status}' echolark 2>/dev/null | grep -qv '^not-installed$'; then
  echo "package test: echolark is already installed here; refusing to remove an installation it did not make" >&2
  exit 1
fi

work=$(mktemp -d /tmp/echolark-package-XXXXXX)
chmod 0755 "${work}"
service_pid=""
policy_made=0
cleanup() {
  if [ -n "${service_pid}" ] && kill -0 "${service_pid}" 2>/dev/null; then
    kill -KILL "${service_pid}" 2>/dev/null || true
    wait "${service_pid}" 2>/dev/null || true
  fi
  if dpkg-query -W -f='${db:Status-Status}' echolark 2>/dev/null | grep -qv '^not-installed$'; then
    dpkg --purge echolark >/dev/null 2>&1 || true
  fi
  if [ "${policy_made}" = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi
  rm -rf "${work}"
}
trap cleanup EXIT

# Installing must not start anything; no init system runs on a build machine.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  policy_made=1
fi

# The paths a package may touch, listed before it comes and after it goes.
snapshot() {
  find /etc /usr /lib /var/log /var/lib/systemd -xdev \
    \( -path /var/log/apt -o -path /etc/ld.so.cache \) -prune -o -print 2>/dev/null |
    grep -v -E '^/etc/(passwd|group|shadow|gshadow)-$' | sort
}
snapshot >"${work}/before"

# --- install ---------------------------------------------------------------
check "dpkg -i installs the package" dpkg -i "${deb}"
for f in /usr/bin/echolark /usr/share/man/man1/echolark.1.gz \
         /usr/share/bash-completion/completions/echolark /usr/share/zsh/vendor-completions/_echolark \
         /usr/share/doc/echolark/README.md.gz /usr/share/doc/echolark/copyright \
         /usr/share/doc/echolark/examples/echolark.yaml /usr/share/doc/echolark/examples/web.yml \
         /lib/systemd/system/echolark.service \
         /etc/echolark/echolark.yaml /etc/default/echolark; do
  check "installs ${f}" test -e "${f}"
done
for f in /etc/echolark/echolark.yaml /etc/default/echolark; do
  check "${f} is a conffile" sh -c "dpkg-query -W -f='\${Conffiles}' echolark | grep -q '^ ${f} '"
done
check "/etc/default/echolark sets an empty ARGS" grep -qx 'ARGS=' /etc/default/echolark
check "the unit passes ARGS on" grep -q '^ExecStart=.* \$ARGS$' /lib/systemd/system/echolark.service
check "the package depends on fping" sh -c "dpkg-query -W -f='\${Depends}' echolark | grep -qw fping"
check "the packaged configuration probes 127.0.0.1 only" \
  sh -c "sed -n '/^fping_targets:/,/^[a-z]/p' /etc/echolark/echolark.yaml | grep -E '^ *- ' | tr -d ' ' | grep -qx -- '-127.0.0.1' &&
         [ \$(sed -n '/^fping_targets:/,/^[a-z]/p' /etc/echolark/echolark.yaml | grep -cE '^ *- ') = 1 ]"
check "the packaged configuration listens on 127.0.0.1" grep -qx 'address: 127.0.0.1' /etc/echolark/echolark.yaml
check "the packaged configuration logs to /var/log/echolark/echolark.log" \
  grep -qx '  log_path: /var/log/echolark/echolark.log' /etc/echolark/echolark.yaml
check "creates the system user echolark" \
  sh -c 'uid=$(id -u echolark) && [ "$uid" -lt 1000 ] && [ "$(id -gn echolark)" = echolark ] &&
         getent passwd echolark | cut -d: -f7 | grep -q nologin'
check "creates /var/log/echolark for the user" \
  sh -c '[ "$(stat -c %U:%G:%a /var/log/echolark)" = echolark:echolark:750 ]'
check "enables the unit" test -L /etc/systemd/system/multi-user.target.wants/echolark.service

# --- what it installed works ----------------------------------------------
check "the binary runs (--help)" sh -c '/usr/bin/echolark --help >/dev/null 2>&1'
check "man -l renders the manual page" \
  sh -c 'MANWIDTH=80 man -l /usr/share/man/man1/echolark.1.gz 2>/dev/null | grep -q -- "--rate_limit_interval"'
for section in DESCRIPTION OPTIONS CONFIGURATION SIGNALS FILES; do
  check "the manual page has ${section}" \
    sh -c "MANWIDTH=80 man -l /usr/share/man/man1/echolark.1.gz 2>/dev/null | grep -qx '${section}'"
done
check "the manual page names the packaged paths" \
  sh -c 'MANWIDTH=80 man -l /usr/share/man/man1/echolark.1.gz 2>/dev/null | grep -q "^ *\(/etc/default/echolark\|/etc/echolark/echolark.yaml\)$"'
check "the manual page has a whatis entry" \
  sh -c 'lexgrog /usr/share/man/man1/echolark.1.gz | grep -q "echolark - "'
check "bash -n accepts the bash completion" bash -n /usr/share/bash-completion/completions/echolark
check "the bash completion completes options" \
  bash -c 'source /usr/share/bash-completion/completions/echolark && COMP_WORDS=(echolark --con) COMP_CWORD=1 &&
           _echolark_completion && [ "${COMPREPLY[*]}" = "--config" ]'
check "zsh -n accepts the zsh completion" zsh -n /usr/share/zsh/vendor-completions/_echolark
check "systemd-analyze verify passes on the unit" systemd-analyze verify /lib/systemd/system/echolark.service
exposure=$(systemd-analyze security --offline=true /lib/systemd/system/echolark.service 2>/dev/null |
           sed -n 's/.*Overall exposure level for echolark.service: \([0-9.]*\).*/\1/p')
echo "     systemd-analyze security --offline=true: exposure ${exposure:-unknown}"
check "the unit's exposure is 2.0 or below" awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.0) }'

# --- the unit's privileges, applied by setpriv -----------------------------
# The same user, capability sets and no-new-privileges the unit gives the
# service; the configuration is the packaged one on a free port.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed "s/^port: .*/port: ${port}/" /etc/echolark/echolark.yaml >"${work}/echolark.yaml"
chmod 0644 "${work}/echolark.yaml"
setpriv --reuid=echolark --regid=echolark --init-groups --no-new-privs \
  --inh-caps=-all,+net_raw --ambient-caps=-all,+net_raw --bounding-set=-all,+net_raw \
  /usr/bin/echolark --config "${work}/echolark.yaml" --strict_config >"${work}/stdout" 2>"${work}/stderr" &
service_pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:${port}/" && break
  sleep 0.05
done
status=$(cat "/proc/${service_pid}/status" 2>/dev/null || true)
field() { printf '%s\n' "${status}" | awk -v k="$1:" '$1 == k { print $2 }'; }
# CAP_NET_RAW is capability 13, the mask 0x2000.
check "the service holds exactly CAP_NET_RAW (CapEff)" test "$(field CapEff)" = 0000000000002000
check "the service holds exactly CAP_NET_RAW (CapAmb)" test "$(field CapAmb)" = 0000000000002000
check "the service holds exactly CAP_NET_RAW (CapPrm)" test "$(field CapPrm)" = 0000000000002000
check "the service cannot regain other capabilities (CapBnd)" test "$(field CapBnd)" = 0000000000002000
check "the service runs with no-new-privileges" test "$(field NoNewPrivs)" = 1
check "the service runs as echolark" test "$(field Uid | cut -f1)" = "$(id -u echolark)"
curl -s "http://127.0.0.1:${port}/metrics" >"${work}/metrics" || true
check "the real fping sent 3 probes to 127.0.0.1" grep -qx 'fping_sent_count{target="127.0.0.1"} 3' "${work}/metrics"
check "the real fping lost none" grep -qx 'fping_lost_count{target="127.0.0.1"} 0' "${work}/metrics"
check "the scrape succeeded by the exporter's own account" \
  grep -qx 'echolark_probe_success 1' "${work}/metrics"
check "the service logs to /var/log/echolark/echolark.log" test -s /var/log/echolark/echolark.log

# --- reload, as the unit's ExecReload does it ------------------------------
check "the unit starts strictly" grep -q '^ExecStart=.* --strict_config' /lib/systemd/system/echolark.service
check "the packaged configuration passes --check_config" \
  /usr/bin/echolark --check_config --config /etc/echolark/echolark.yaml
sed -i 's/^  - 127.0.0.1$/  - 127.0.0.1\n  - 127.0.0.2/' "${work}/echolark.yaml"
# The unit's "$$" is systemd's escape of a "$" for the shell.
reload=$(sed -n 's/^ExecReload=//p' /lib/systemd/system/echolark.service)
reload=${reload//\$\$/\$}
check "the unit reloads with a command" test -n "${reload}"
MAINPID=${service_pid} sh -c "${reload}"
for _ in $(seq 100); do
  grep -q "Reloaded config file ${work}/echolark.yaml: fping_targets (2 targets) changed" \
    /var/log/echolark/echolark.log && break
  sleep 0.05
done
curl -s "http://127.0.0.1:${port}/metrics" >"${work}/reloaded" || true
check "after the reload the new target is probed" \
  grep -qx 'fping_sent_count{target="127.0.0.2"} 3' "${work}/reloaded"
check "the reload kept the process" kill -0 "${service_pid}"
kill -TERM "${service_pid}"
rc=0
wait "${service_pid}" || rc=$?
service_pid=""
check "the service stops cleanly on SIGTERM" test "${rc}" = 0
if [ "${failures}" -ne 0 ]; then
  echo "--- service stderr"; cat "${work}/stderr"
  echo "--- metrics"; cat "${work}/metrics"
fi

# --- remove and purge ------------------------------------------------------
check "dpkg -r removes the package" dpkg -r echolark
check "removing keeps the conffile" test -f /etc/echolark/echolark.yaml
check "removing takes the binary" test ! -e /usr/bin/echolark
check "dpkg -P purges the package" dpkg -P echolark
check "purging takes the configuration" test ! -e /etc/echolark
check "purging takes the logs" test ! -e /var/log/echolark
check "purging takes the user and the group" sh -c '! getent passwd echolark && ! getent group echolark'
check "purging takes the unit's enablement" test ! -e /etc/systemd/system/multi-user.target.wants/echolark.service
snapshot >"${work}/after"
if diff "${work}/before" "${work}/after" >"${work}/left"; then
  pass "nothing is left behind"
else
  fail "paths differ after purge:"; cat "${work}/left"
fi

echo "package test: ${failures} failure(s)"
[ "${failures}" -eq 0 ]
