#!/usr/bin/env bash
# Proves the package under a real systemd: boots a minimal Debian 12 root
# with systemd-nspawn on a throwaway overlay, installs the built package in
# it with dpkg -i and checks, through nsenter, the unit's start, readiness,
# privileges and live exposure, the real fping on 127.0.0.1, reload, stop and
# restart during a scrape, the restart after a kill, and removal and purge.
#
# The root is made with debootstrap (variant minbase, systemd and the
# package's Depends) from the Debian mirror apt uses here, and kept under
# build/boot-root for later runs until the package's Depends change. Needs
# root, systemd-nspawn, debootstrap and that mirror; exits 77 (skipped),
# saying why, without them or where the container cannot boot.
# Usage: tests/package/boot_test.sh [build/package/echolark_<version>_<arch>.deb]
set -euo pipefail
cd "$(dirname "$0")/../.."
started=${SECONDS}

skip() {
  echo "boot test: SKIPPED: $*" >&2
  exit 77
}

deb="${1:-$(ls build/package/echolark_*_"$(dpkg-architecture -qDEB_HOST_ARCH)".deb 2>/dev/null | tail -n 1)}"
if [ -z "${deb}" ] || [ ! -f "${deb}" ]; then
  echo "boot test: no package; build it with scripts/package" >&2
  exit 1
fi
deb=$(realpath "${deb}")

[ "$(id -u)" -eq 0 ] || skip "debootstrap, systemd-nspawn and nsenter need root"
for tool in systemd-nspawn debootstrap nsenter curl pgrep findmnt timeout; do
  command -v "${tool}" >/dev/null || skip "${tool} is missing (scripts/setup installs it)"
done

# --- the mirror apt uses ------------------------------------------------------
. tests/package/debian_mirror.sh
mirror=$(debian_mirror bookworm) || true
[ -n "${mirror}" ] || skip "apt names no Debian mirror for bookworm in /etc/apt/sources.list*"

# --- the cgroups of the test ---------------------------------------------------
# nspawn puts the container's cgroups beside its own (payload/, supervisor/),
# so the test moves into cgroups of its own first, in the cgroup v2 tree and,
# on a hybrid host, in the named systemd hierarchy; both go at the end.
cgroup_v2=$(findmnt -n -t cgroup2 -o TARGET | head -n 1)
[ -n "${cgroup_v2}" ] || skip "no cgroup v2 hierarchy is mounted"
cgroup_named=$(awk '$3 == "cgroup" && $4 ~ /(^|,)name=systemd(,|$)/ { print $2; exit }' /proc/self/mounts)
own_v2=$(sed -n 's/^0:://p' /proc/self/cgroup)
own_named=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)
name="echolark-boot-$$"

work=$(mktemp -d /tmp/echolark-boot-XXXXXX)
root=build/boot-root
nspawn_pid=""
leader=""
made_cgroups=()
nspawn_run_made=0
[ -d /run/systemd/nspawn ] || nspawn_run_made=1

# Removes the cgroup directory $1 and those below it, deepest first.
remove_cgroup() {
  [ -d "$1" ] || return 0
  find "$1" -depth -type d -exec rmdir {} + 2>/dev/null || true
}

cleanup() {
  local rc=$?
  if [ -n "${nspawn_pid}" ] && kill -0 "${nspawn_pid}" 2>/dev/null; then
    # nspawn shuts the container down on SIGTERM, within a second or two.
    kill -TERM "${nspawn_pid}" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "${nspawn_pid}" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "${nspawn_pid}" 2>/dev/null; then
      if [ -n "${leader}" ]; then kill -KILL "${leader}" 2>/dev/null || true; fi
      kill -KILL "${nspawn_pid}" 2>/dev/null || true
    fi
    wait "${nspawn_pid}" 2>/dev/null || true
  fi
  # Back where the test came from, so that its own cgroups can go.
  if [ -n "${own_v2}" ]; then echo $$ >"${cgroup_v2}${own_v2}/cgroup.procs" 2>/dev/null || true; fi
  if [ -n "${cgroup_named}" ] && [ -n "${own_named}" ]; then
    echo $$ >"${cgroup_named}${own_named}/cgroup.procs" 2>/dev/null || true
  fi
  # The container's processes go with its PID 1; a cgroup is removed once empty.
  for dir in "${made_cgroups[@]}"; do
    for _ in $(seq 50); do
      [ -z "$(find "${dir}" -name cgroup.procs -exec cat {} + 2>/dev/null)" ] && break
      sleep 0.1
    done
    remove_cgroup "${dir}"
  done
  rm -rf "/run/systemd/nspawn/propagate/${name}"
  if [ "${nspawn_run_made}" = 1 ]; then
    rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/locks /run/systemd/nspawn 2>/dev/null || true
  fi
  rm -rf "${work}" "${root}.new"
  exit "${rc}"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

for base in "${cgroup_v2}${own_v2%/}" ${cgroup_named:+"${cgroup_named}${own_named%/}"}; do
  mkdir "${base}/${name}" || skip "cannot make a cgroup under ${base}"
  made_cgroups+=("${base}/${name}")
  echo $$ >"${base}/${name}/cgroup.procs" || skip "cannot move into ${base}/${name}"
done

# --- the root ------------------------------------------------------------------
# minbase lacks an init; the rest is what the package depends on (first
# alternatives, without versions), so that dpkg -i needs no network.
mapfile -t depends < <(dpkg-deb -f "${deb}" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep -v '^$')
include=$(printf '%s\n' systemd "${depends[@]}" | sort -u | paste -sd, -)
key="bookworm minbase ${mirror} $(dpkg --print-architecture) ${include}"
root_time=0
if [ ! -f "${root}.key" ] || [ "$(cat "${root}.key")" != "${key}" ] || [ ! -x "${root}/lib/systemd/systemd" ]; then
  curl -fsS -o /dev/null --max-time 30 "${mirror%/}/dists/bookworm/Release" ||
    skip "the mirror ${mirror} cannot be reached"
  echo "boot test: making the root with debootstrap (${include})"
  rm -rf "${root}" "${root}.key" "${root}.new"
  t=${SECONDS}
  if ! timeout 900 debootstrap --variant=minbase --include="${include}" bookworm "${root}.new" "${mirror}" \
      >"${work}/debootstrap.log" 2>&1; then
    tail -n 20 "${work}/debootstrap.log" >&2
    echo "boot test: debootstrap failed" >&2
    exit 1
  fi
  mv "${root}.new" "${root}"
  echo "${key}" >"${root}.key"
  root_time=$((SECONDS - t))
else
  echo "boot test: reusing the root ${root} (${include})"
fi

# --- boot ------------------------------------------------------------------------
failures=0
pass() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...: passes when the command succeeds
  local what=$1; shift
  if "$@"; then pass "${what}"; else fail "${what}"; fi
}

t=${SECONDS}
# --volatile=overlay: the root stays read-only under a tmpfs that goes with
# the container, so every run starts from the same root.
systemd-nspawn --boot --register=no --keep-unit --private-network --volatile=overlay \
  --directory="${root}" --machine="${name}" --console=read-only \
  --bind-ro="$(dirname "${deb}"):/mnt/package" >"${work}/console.log" 2>&1 &
nspawn_pid=$!

# The container's PID 1 is the child of nspawn that has become systemd.
for _ in $(seq 300); do
  kill -0 "${nspawn_pid}" 2>/dev/null || break
  for child in $(cat /proc/"${nspawn_pid}"/task/*/children 2>/dev/null); do
    if [ "$(cat "/proc/${child}/comm" 2>/dev/null)" = systemd ]; then leader=${child}; fi
  done
  [ -n "${leader}" ] && break
  sleep 0.1
done
if [ -z "${leader}" ]; then
  tail -n 20 "${work}/console.log" >&2
  if ! kill -0 "${nspawn_pid}" 2>/dev/null; then skip "systemd-nspawn cannot boot the root here (its output above)"; fi
  echo "boot test: the container's systemd did not start within 30 s" >&2
  exit 1
fi

# The container's file system as this machine reaches it.
leader_root=/proc/${leader}/root
# Runs a command of the container's own, in all its namespaces.
inside() {
  timeout 120 nsenter --target "${leader}" --mount --uts --ipc --net --pid -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
# Runs this machine's curl in the container's network, where 127.0.0.1 is the container's.
scrape() {
  timeout 60 nsenter --target "${leader}" --net -- curl -s --max-time 30 "$@"
}
# Lists the fping processes of the container.
fpings() { pgrep --ns "${leader}" --nslist pid -x fping || true; }
# Waits up to $1 seconds until the command after it succeeds.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "${SECONDS}" -lt "${deadline}" ] || return 1
    sleep 0.1
  done
}
main_pid() { inside systemctl show -p MainPID --value echolark.service; }
status_text() { inside systemctl show -p StatusText --value echolark.service; }
# Predicates for wait_for.
is_active() { [ "$(inside systemctl is-active echolark.service)" = active ]; }
status_is() { [ "$(status_text)" = "$1" ]; }
status_begins() { case "$(status_text)" in "$1"*) return 0 ;; *) return 1 ;; esac; }
fping_runs() { [ -n "$(fpings)" ]; }
# Succeeds once the service runs with a main PID other than $1.
restarted() {
  local p
  p=$(main_pid)
  [ "${p:-0}" -gt 0 ] && [ "${p}" != "$1" ] && is_active
}

# systemctl reaches the container's systemd through its private socket,
# which appears a moment after it starts.
wait_for 30 test -S "${leader_root}/run/systemd/private" || true
state=$(inside systemctl is-system-running --wait 2>&1 || true)
boot_time=$((SECONDS - t))
check "the container boots to running (${state}) in ${boot_time} s" test "${state}" = running
if [ "${state}" != running ]; then inside systemctl --failed --no-pager || true; fi
echo "     $(inside systemctl --version | head -n 1)"

# --- install -------------------------------------------------------------------
snapshot() {
  inside find /etc /usr /lib /var/log /var/lib/systemd -xdev \
    \( -path /var/log/journal -o -path /etc/ld.so.cache -o -path /var/lib/systemd/timers \
       -o -path /var/lib/systemd/catalog \) -prune -o -print 2>/dev/null |
    grep -v -E '^/etc/(passwd|group|shadow|gshadow)-$' | sort
}
snapshot >"${work}/before"

# The packaged configuration is the one probed first: loopback alone.
config=$(dpkg-deb --fsys-tarfile "${deb}" | tar -xO ./etc/echolark/echolark.yaml)
targets=$(printf '%s\n' "${config}" | sed -n '/^fping_targets:/,/^[a-z]/p' | sed -n 's/^ *- *//p')
if [ "${targets}" != 127.0.0.1 ]; then
  echo "boot test: the packaged configuration probes [${targets}], not 127.0.0.1 alone; nothing is started" >&2
  exit 1
fi
pass "the packaged configuration probes 127.0.0.1 only"

check "dpkg -i installs the package and starts the unit" \
  inside dpkg -i "/mnt/package/$(basename "${deb}")"
check "the unit is active" wait_for 20 is_active
check "the unit's type is notify" test "$(inside systemctl show -p Type --value echolark.service)" = notify
check "the unit stops with KillMode=mixed" test "$(inside systemctl show -p KillMode --value echolark.service)" = mixed
echo "     status: $(status_text)"

metrics="${work}/metrics"
scrape -o "${metrics}" http://127.0.0.1:9605/metrics || true
check "the real fping sent 3 probes to 127.0.0.1" grep -qx 'fping_sent_count{target="127.0.0.1"} 3' "${metrics}"
check "the start-up self-test passed under the unit's sandbox" \
  inside grep -q "Self-test passed: fping probed 127.0.0.1" /var/log/echolark/echolark.log
check "the real fping lost none" grep -qx 'fping_lost_count{target="127.0.0.1"} 0' "${metrics}"

pid=$(main_pid)
status=$(inside cat "/proc/${pid}/status" 2>/dev/null || true)
field() { printf '%s\n' "${status}" | awk -v k="$1:" '$1 == k { print $2 }'; }
# CAP_NET_RAW is capability 13, the mask 0x2000.
for set in CapEff CapPrm CapAmb CapBnd; do
  check "the service holds exactly CAP_NET_RAW (${set})" test "$(field "${set}")" = 0000000000002000
done
check "the service runs with NoNewPrivs" test "$(field NoNewPrivs)" = 1
check "the service runs as echolark" test "$(field Uid | cut -f1)" = "$(inside id -u echolark)"
exposure=$(inside systemd-analyze security echolark.service 2>/dev/null |
           sed -n 's/.*Overall exposure level for echolark.service: \([0-9.]*\).*/\1/p')
echo "     systemd-analyze security (live): exposure ${exposure:-unknown}"
check "the live exposure is 2.0 or below" awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.0) }'

# --- readiness, and /etc/default/echolark -------------------------------------------
# Type=notify: restart returns once the port listens, so a scrape right
# after it is served. The restart also takes ARGS from /etc/default/echolark.
# (systemd refuses a sixth start within ten seconds; the test stays below.)
inside sh -c 'echo "ARGS=\"--use_ratelimit --rate_limit_size=50\"" >/etc/default/echolark'
check "systemctl restart succeeds" inside systemctl restart echolark.service
check "a request right after systemctl restart is answered" \
  scrape -o /dev/null -f http://127.0.0.1:9605/
check "the unit passes ARGS on" \
  sh -c 'tr "\0" " " <"$1/proc/$2/cmdline" | grep -q -- "--strict_config --use_ratelimit --rate_limit_size=50 $"' \
  sh "${leader_root}" "$(main_pid)"
# Back to the packaged ARGS from the next start on.
inside sh -c 'echo "ARGS=" >/etc/default/echolark'

# --- reload ------------------------------------------------------------------------
pid=$(main_pid)
inside sed -i 's/^  - 127.0.0.1$/  - 127.0.0.1\n  - 127.0.0.2/' /etc/echolark/echolark.yaml
check "systemctl reload succeeds" inside systemctl reload echolark.service
# systemd 252 ends the reload job when ExecReload's kill returns; the
# service's READY=1 after RELOADING=1 tells when the reload is done.
check "the reload reports its end" wait_for 10 status_is "Serving; configuration reloaded"
scrape -o "${work}/reloaded" http://127.0.0.1:9605/metrics || true
check "the next scrape probes the new target" grep -qx 'fping_sent_count{target="127.0.0.2"} 3' "${work}/reloaded"
check "the reload kept the process" test "$(main_pid)" = "${pid}"

inside sh -c 'printf "fping_target: [127.0.0.3]\n" >>/etc/echolark/echolark.yaml'
inside systemctl reload echolark.service || true
check "a failed reload says so in the status" \
  wait_for 10 status_begins "Serving on the previous configuration; reload failed: unknown configuration key"
echo "     status: $(status_text)"
check "a failed reload keeps the service active" is_active
check "a failed reload kept the process" test "$(main_pid)" = "${pid}"
inside sed -i '/^fping_target: /d' /etc/echolark/echolark.yaml
if [ "${pid:-0}" -gt 0 ]; then
  # The container has no kill of its own (procps); its shell has one.
  inside sh -c 'kill -HUP "$1"' sh "${pid}"
  check "kill -HUP reloads" wait_for 10 status_is "Serving; configuration reloaded"
  check "kill -HUP keeps the process" test "$(main_pid)" = "${pid}"
else
  fail "the service has a main PID before kill -HUP"
fi

# --- stop and restart during a scrape --------------------------------------------
# Starts a scrape in the background and returns half a second after its
# fping started. fping acts on SIGINT only at its next round of probes, once
# a second, and the stop allows one second: a stop half-way through a round
# leaves fping the time to print what it measured.
scrape_in_flight() {
  scrape -o "$1" -w '%{http_code}\n' http://127.0.0.1:9605/metrics >"$1.code" &
  scrape_pid=$!
  wait_for 10 fping_runs && sleep 0.5
}
for action in stop restart; do
  is_active || inside systemctl start echolark.service
  scrape_in_flight "${work}/${action}" || fail "a scrape's fping runs before ${action}"
  check "systemctl ${action} succeeds" inside systemctl "${action}" echolark.service
  wait "${scrape_pid}" || true
  check "systemctl ${action} during a scrape answers it with 200" grep -qx 200 "${work}/${action}.code"
  if grep -q '^fping_sent_count{target="127.0.0.1"} [0-9]' "${work}/${action}"; then
    pass "systemctl ${action} during a scrape answers it with partial results"
  else
    fail "systemctl ${action} during a scrape answers it with partial results"
    echo "--- the answer"; cat "${work}/${action}" 2>/dev/null || true
    echo "--- the log"; inside tail -n 20 /var/log/echolark/echolark.log || true
  fi
  check "systemctl ${action} leaves no fping" test -z "$(fpings)"
done
check "after the restart the unit is active" is_active

# --- kill -KILL ------------------------------------------------------------------------
pid=$(main_pid)
if [ "${pid:-0}" -gt 0 ]; then
  inside sh -c 'kill -KILL "$1"' sh "${pid}"
  # Restart=on-failure, RestartSec=5s.
  check "kill -KILL is followed by a restart" wait_for 20 restarted "${pid}"
else
  fail "the service has a main PID before kill -KILL"
fi

# --- remove and purge ----------------------------------------------------------------
check "dpkg -r removes the package" inside dpkg -r echolark
check "removing keeps the conffiles" inside test -f /etc/echolark/echolark.yaml -a -f /etc/default/echolark
check "removing takes the binary" inside test ! -e /usr/bin/echolark
check "removing stops the service" test -z "$(pgrep --ns "${leader}" --nslist pid -x echolark || true)"
inside dpkg -P echolark >"${work}/purge.log" 2>&1 || fail "dpkg -P purges the package"
cat "${work}/purge.log"
check "purging says nothing of deluser" sh -c '! grep -q -E "deluser|delgroup|crontab" "$1"' sh "${work}/purge.log"
check "purging takes the user" sh -c '! grep -q "^echolark:" "$1"' sh "${leader_root}/etc/passwd"
check "purging takes the group" sh -c '! grep -q "^echolark:" "$1"' sh "${leader_root}/etc/group"
snapshot >"${work}/after"
if diff "${work}/before" "${work}/after" >"${work}/left"; then
  pass "nothing is left behind"
else
  fail "paths differ after purge:"; cat "${work}/left"
fi

if [ "${failures}" -ne 0 ]; then
  echo "--- journal of echolark.service"
  inside journalctl -u echolark.service --no-pager -o short-monotonic | tail -n 60 || true
fi
echo "boot test: ${failures} failure(s) in $((SECONDS - started)) s (root made in ${root_time} s, booted in ${boot_time} s)"
[ "${failures}" -eq 0 ]
