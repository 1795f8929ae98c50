#!/usr/bin/env bash
# Proves the container image: builds the real Dockerfile with podman on a
# stand-in for its Debian base, then runs it with no network but its own
# loopback, non-root, on a read-only root with CAP_NET_RAW alone, and
# checks the real fping on 127.0.0.1, the log on standard error, a stop
# during a scrape, the self-test's error without CAP_NET_RAW, and the
# Kubernetes example under podman kube play.
#
# No registry is reachable, so the base (debian:bookworm-slim) is made with
# mmdebstrap from the Debian mirror apt uses here, with the slim image's
# dpkg and apt settings, and kept under build/image-test for later runs.
# podman keeps its images, containers and run state there too, under a
# configuration of the test's own; the machine's /etc/containers and
# /var/lib/containers are never used. The container is reached through its
# own network namespace with nsenter: no port is ever published.
#
# Needs root, podman, runc, catatonit, mmdebstrap, nsenter, unshare and
# curl, and overlays over /etc and /var/lib in a mount namespace; exits
# 77 (skipped), saying why, without them or where podman cannot run.
# Usage: tests/package/image_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

skip() {
  echo "image test: SKIPPED: $*" >&2
  exit 77
}
fail() {
  echo "FAIL $*" >&2
  exit 1
}
pass() { echo "ok   $*"; }
# Runs the command after the description; fails the test when it fails.
check() {
  local what=$1
  shift
  if "$@"; then pass "${what}"; else fail "${what}"; fi
}

[ "$(id -u)" -eq 0 ] || skip "podman's own storage and nsenter need root"
for tool in podman runc catatonit mmdebstrap nsenter curl timeout; do
  command -v "${tool}" >/dev/null || skip "${tool} is missing (scripts/setup installs it)"
done

top=${PWD}/build/image-test
mkdir -p "${top}"

# podman keeps a cache of blob information in /var/lib/containers whatever
# its storage says, and CNI keeps a lock in /etc/cni: the test runs in a
# mount namespace of its own where /etc and /var/lib are overlays, whose
# changes land under build/image-test and are dropped at the next run.
if [ -z "${ECHOLARK_IMAGE_TEST_NAMESPACE:-}" ]; then
  command -v unshare >/dev/null || skip "unshare is missing"
  exec env ECHOLARK_IMAGE_TEST_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi
for dir in /etc /var/lib; do
  layer=${top}/overlay${dir//\//-}
  rm -rf "${layer}"
  mkdir -p "${layer}/upper" "${layer}/work"
  mount -t overlay overlay -o "lowerdir=${dir},upperdir=${layer}/upper,workdir=${layer}/work" "${dir}" ||
    skip "cannot lay an overlay over ${dir}"
done

. tests/package/debian_mirror.sh
mirror=$(debian_mirror bookworm) || true
[ -n "${mirror}" ] || skip "apt names no Debian mirror for bookworm in /etc/apt/sources.list*"
security=$(debian_mirror bookworm-security) || true

work=$(mktemp -d "${top}/run.XXXXXX")
tag=test-$$
image=localhost/echolark:${tag}
version=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' debian/changelog)
manifest=examples/kubernetes/echolark.yaml
# The image the manifest names, as scripts/image tags it.
manifest_image=$(sed -n 's/^ *image: *//p' "${manifest}")

# --- podman of the test's own ---------------------------------------------------
# runc, since crun refuses these machines' hybrid cgroup layout; limits
# within the sandbox's own (20,000 open files), which podman's defaults pass;
# cgroupfs and a file for events, since no systemd runs here.
cat >"${top}/storage.conf" <<EOF
[storage]
driver = "overlay"
graphroot = "${top}/storage"
runroot = "${top}/state"
EOF
cat >"${top}/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=16384:16384", "nproc=4096:4096"]

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
tmp_dir = "${top}/tmp"
EOF
export CONTAINERS_STORAGE_CONF="${top}/storage.conf" CONTAINERS_CONF="${top}/containers.conf"
unset CONTAINERS_REGISTRIES_CONF

containers=()
played=0
cleanup() {
  local rc=$?
  if [ "${played}" = 1 ]; then timeout 60 podman kube down "${manifest}" >/dev/null 2>&1 || true; fi
  for c in "${containers[@]}"; do timeout 60 podman rm -f -t 0 "${c}" >/dev/null 2>&1 || true; done
  timeout 60 podman rmi -f "${image}" >/dev/null 2>&1 || true
  if [ -n "${manifest_image}" ]; then timeout 60 podman rmi -f "${manifest_image}" >/dev/null 2>&1 || true; fi
  # Layers no image holds any longer; the base and the build stage stay cached.
  timeout 120 podman image prune -f --filter until=168h >/dev/null 2>&1 || true
  rm -rf "${work}"
  exit "${rc}"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

timeout 60 podman info >"${work}/info" 2>&1 || { tail -n 5 "${work}/info" >&2; skip "podman cannot run here"; }

# --- the base ------------------------------------------------------------------
# What debian:bookworm-slim holds: minbase, with neither documentation nor
# translations, nor any apt list or cache. The time stamp of the root is
# fixed, so that a rebuild gives the same base.
base_tar=${top}/base.tar
key="bookworm minbase ${mirror} ${security} $(dpkg --print-architecture) slim-1"
base_seconds=0
if [ ! -f "${base_tar}" ] || [ "$(cat "${top}/base.key" 2>/dev/null)" != "${key}" ]; then
  rm -f "${base_tar}" "${top}/base.key"
  start=${SECONDS}
  sources=("deb ${mirror} bookworm main" "deb ${mirror} bookworm-updates main")
  [ -z "${security}" ] || sources+=("deb ${security} bookworm-security main")
  if ! SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' debian/changelog | head -n 1)" +%s) \
    timeout 600 mmdebstrap --variant=minbase --mode=root --format=tar \
      --dpkgopt='path-exclude=/usr/share/doc/*' \
      --dpkgopt='path-include=/usr/share/doc/*/copyright' \
      --dpkgopt='path-exclude=/usr/share/man/*' \
      --dpkgopt='path-exclude=/usr/share/info/*' \
      --dpkgopt='path-exclude=/usr/share/locale/*' \
      --dpkgopt='path-include=/usr/share/locale/locale.alias' \
      --dpkgopt='path-exclude=/usr/share/lintian/*' \
      --aptopt='Acquire::Languages "none"' \
      --aptopt='Dir::Cache::pkgcache ""' \
      --aptopt='Dir::Cache::srcpkgcache ""' \
      bookworm "${base_tar}.new" "${sources[@]}" >"${work}/mmdebstrap.log" 2>&1; then
    tail -n 20 "${work}/mmdebstrap.log" >&2
    rm -f "${base_tar}.new"
    fail "mmdebstrap makes the base from ${mirror}"
  fi
  mv "${base_tar}.new" "${base_tar}"
  echo "${key}" >"${top}/base.key"
  base_seconds=$((SECONDS - start))
  timeout 60 podman rmi -f docker.io/library/debian:bookworm-slim >/dev/null 2>&1 || true
fi
if ! podman image exists docker.io/library/debian:bookworm-slim; then
  check "podman imports the base as debian:bookworm-slim" \
    timeout 120 podman import -q "${base_tar}" docker.io/library/debian:bookworm-slim >/dev/null
fi
pass "the base: $(du -m "${base_tar}" | cut -f1) MB uncompressed (made in ${base_seconds} s, 0 when cached)"

# --- the build -----------------------------------------------------------------
start=${SECONDS}
if ! ECHOLARK_IMAGE=${image} timeout 1800 scripts/image --pull=never --network=host \
  >"${work}/build.log" 2>&1; then
  tail -n 30 "${work}/build.log" >&2
  fail "scripts/image builds the Dockerfile"
fi
build_seconds=$((SECONDS - start))
size=$(podman image inspect --format '{{.Size}}' "${image}")
pass "scripts/image builds the Dockerfile in ${build_seconds} s: $((size / 1000000)) MB"

check "the image runs as echolark" test "$(podman image inspect --format '{{.Config.User}}' "${image}")" = echolark
check "the image exposes 9605" sh -c 'podman image inspect --format "{{.Config.ExposedPorts}}" "$1" | grep -q 9605/tcp' sh "${image}"
# Files only: apt's empty directories and its lock files are part of Debian.
# Root reads apt's partial directories, which are apt's own.
leftovers=$(podman run --rm --network=none --user 0 --entrypoint /usr/bin/find "${image}" \
  /var/lib/apt/lists /var/cache/apt /tmp -type f ! -name lock) || fail "find runs in the image"
check "the image holds no apt lists, package caches or packages" test -z "${leftovers}"

# --- running it ------------------------------------------------------------------
# Starts a container named $1 with the options after it, detached and with
# no network but its own loopback, and records it for the cleanup.
run() {
  local name=$1
  shift
  containers+=("${name}")
  timeout 60 podman run -d --name "${name}" --network=none "$@" "${image}" >/dev/null
}
pid_of() { podman inspect --format '{{.State.Pid}}' "$1"; }
# curl inside the network namespace of container $1.
inside_curl() {
  local name=$1
  shift
  nsenter -t "$(pid_of "${name}")" -n curl -s --max-time 20 "$@"
}
# Waits up to 20 s until container $1 answers /-/ready.
wait_ready() {
  for _ in $(seq 400); do
    inside_curl "$1" -f -o /dev/null http://127.0.0.1:9605/-/ready 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# Waits up to 10 s until the log of container $1 holds the text $2.
wait_log() {
  for _ in $(seq 100); do
    podman logs "$1" 2>&1 | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  return 1
}
# The field $2 of /proc/<pid>/status for the main process of container $1.
status_field() { sed -n "s/^$2:[[:space:]]*//p" /proc/"$(pid_of "$1")"/status | tr -s '\t' ' '; }

a=echolark-image-a-$$
started=$(date +%s%N)
check "the image starts non-root, read-only, with CAP_NET_RAW alone" \
  run "${a}" --read-only --cap-drop=all --cap-add=net_raw --user echolark
check "it answers /-/ready" wait_ready "${a}"
listening_ms=$((($(date +%s%N) - started) / 1000000))
pass "from podman run to listening: ${listening_ms} ms"
check "it runs as the echolark user" test "$(status_field "${a}" Uid)" = "960 960 960 960"
check "its capability bounding set is CAP_NET_RAW alone" \
  test "$(status_field "${a}" CapBnd)" = 0000000000002000
check "its root is read-only" test "$(podman inspect --format '{{.HostConfig.ReadonlyRootfs}}' "${a}")" = true

metrics=${work}/metrics
inside_curl "${a}" -o "${metrics}" http://127.0.0.1:9605/metrics || true
check "the real fping sent 3 probes to 127.0.0.1" grep -qx 'fping_sent_count{target="127.0.0.1"} 3' "${metrics}"
check "and lost none" grep -qx 'fping_lost_count{target="127.0.0.1"} 0' "${metrics}"
check "the exporter's own metrics are on" grep -qx 'echolark_probe_success 1' "${metrics}"

check "podman logs holds the lines logged after start-up" wait_log "${a}" "Runing  echolark"
check "and the self-test's pass" wait_log "${a}" "Self-test passed: fping probed 127.0.0.1"

# A scrape takes 2 s; the stop comes in the middle of it.
partial=${work}/partial
inside_curl "${a}" -o "${partial}" -w '%{http_code}\n' http://127.0.0.1:9605/metrics >"${work}/code" &
scrape=$!
sleep 0.7
start=$(date +%s%N)
timeout 30 podman stop -t 10 "${a}" >/dev/null
stop_ms=$((($(date +%s%N) - start) / 1000000))
wait "${scrape}" || true
check "podman stop during a scrape ends the service with status 0" \
  test "$(podman inspect --format '{{.State.ExitCode}}' "${a}")" = 0
pass "podman stop took ${stop_ms} ms"
check "the scrape got its answer" test "$(cat "${work}/code")" = 200
check "with the probes fping sent before the stop" \
  grep -Eqx 'fping_sent_count\{target="127.0.0.1"\} [12]' "${partial}"
check "no fping was left to kill" sh -c '! podman logs "$1" 2>&1 | grep -q -e "Killed .* probe" -e "not yet reaped"' sh "${a}"

b=echolark-image-b-$$
check "the image starts with every capability dropped" run "${b}" --read-only --cap-drop=all
check "the self-test's error is in podman logs" wait_log "${b}" "Self-test failed: fping cannot be run"
podman logs "${b}" 2>&1 | grep -F "Self-test failed" | sed 's/^/     /'
timeout 30 podman stop -t 10 "${b}" >/dev/null || true

# --- the Kubernetes example ----------------------------------------------------------
check "the image is tagged as the manifest names it" podman tag "${image}" "${manifest_image}"
played=1
if ! timeout 120 podman kube play --network none "${manifest}" >"${work}/play.log" 2>&1; then
  cat "${work}/play.log" >&2
  fail "podman kube play runs ${manifest}"
fi
pass "podman kube play runs ${manifest}"
pod_container=$(podman ps --format '{{.Names}}' | grep -x 'echolark-pod-[0-9]*-echolark' | head -n 1)
check "its pod's echolark container runs" test -n "${pod_container}"
check "it answers /-/ready" wait_ready "${pod_container}"
check "it reads the ConfigMap's configuration" \
  podman exec "${pod_container}" grep -q "The hosts to probe" /etc/echolark/echolark.yaml
inside_curl "${pod_container}" -o "${metrics}" http://127.0.0.1:9605/metrics || true
check "the real fping sent 3 probes to 127.0.0.1 there" \
  grep -qx 'fping_sent_count{target="127.0.0.1"} 3' "${metrics}"
check "and lost none" grep -qx 'fping_lost_count{target="127.0.0.1"} 0' "${metrics}"
check "it runs as the manifest's user" test "$(status_field "${pod_container}" Uid)" = "960 960 960 960"
check "its self-test passed" wait_log "${pod_container}" "Self-test passed"

echo "image test: passed (image ${version}: $((size / 1000000)) MB, built in ${build_seconds} s, listening ${listening_ms} ms after podman run)"
