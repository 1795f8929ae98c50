#!/usr/bin/env python3
"""Holds many idle keep-alive connections open against a service on loopback
and reports its resident memory: idle, with the connections held, and per
connection; it also checks that new requests are still answered. Guards:
idle at most 10 MiB, and at most 4 KiB per idle connection while held; exits 1
if one fails.

Either measure a running service:
    bench/idle_connections.py --port 8080 --pid 1234
or let the script start one, with a fake fping first on PATH so that no real
probe can leave the machine:
    bench/idle_connections.py --port 8080 -- build/release/echolark

Only loopback is contacted; the count and the total time are bounded.
"""

import argparse
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REQUEST = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
MAX_CONNECTIONS = 20000
# 6.5 MiB before TLS; loading OpenSSL's libcrypto and libssl, which every
# start does whether or not TLS is configured, adds 1.9 MiB.
IDLE_MIB = 10
PER_CONNECTION_KIB = 4


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for pid {pid}")


def read_reply(sock, deadline):
    """Reads one answer with a Content-Length body; returns the status code."""
    data = b""
    while b"\r\n\r\n" not in data:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the headers")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        body += chunk
    return status


def round_trip(sock, deadline):
    sock.sendall(REQUEST)
    return read_reply(sock, deadline)


def connect(port, deadline):
    sock = socket.create_connection(("127.0.0.1", port), timeout=max(0.01, deadline - time.monotonic()))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def wait_listening(port, deadline):
    while time.monotonic() < deadline:
        try:
            with connect(port, deadline):
                return
        except OSError:
            time.sleep(0.05)
    raise TimeoutError(f"nothing listens on 127.0.0.1:{port}")


def start_service(command):
    fake_dir = tempfile.mkdtemp(prefix="idle-bench-")
    fake = os.path.join(fake_dir, "fping")
    with open(fake, "w") as script:
        script.write("#!/bin/sh\nexit 0\n")
    os.chmod(fake, 0o755)
    env = dict(os.environ, PATH=fake_dir + os.pathsep + os.environ.get("PATH", ""))
    service = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return service, fake_dir


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True, help="service port on 127.0.0.1")
    parser.add_argument("--pid", type=int, help="pid of a running service")
    parser.add_argument("--count", type=int, default=10000, help="idle connections to hold (default 10000)")
    parser.add_argument("--time-limit", type=float, default=120.0, help="seconds for the whole run")
    parser.add_argument("command", nargs="*", help="service to start (after --)")
    args = parser.parse_args()
    if not 0 < args.count <= MAX_CONNECTIONS:
        parser.error(f"--count must be within 1..{MAX_CONNECTIONS}")
    if (args.pid is None) == (not args.command):
        parser.error("give either --pid or a command to start")

    deadline = time.monotonic() + args.time_limit
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = args.count + 64
    if soft < wanted:
        if hard != resource.RLIM_INFINITY and hard < wanted:
            sys.exit(f"the open-file limit {hard} is below {wanted}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    service, fake_dir = start_service(args.command) if args.command else (None, None)
    pid = service.pid if service else args.pid
    held = []
    try:
        wait_listening(args.port, deadline)
        with connect(args.port, deadline) as warm:
            for _ in range(20):
                round_trip(warm, deadline)
        time.sleep(0.5)
        idle_rss = rss_kib(pid)

        started = time.monotonic()
        for i in range(args.count):
            if time.monotonic() > deadline:
                raise TimeoutError(f"time limit reached after {i} connections")
            sock = connect(args.port, deadline)
            status = round_trip(sock, deadline)
            if status != 200:
                raise RuntimeError(f"connection {i}: status {status}")
            held.append(sock)
        opened = time.monotonic() - started
        time.sleep(1.0)
        held_rss = rss_kib(pid)

        # New connections and some of the idle ones must still be answered.
        latencies = []
        for _ in range(20):
            begin = time.monotonic()
            with connect(args.port, deadline) as fresh:
                if round_trip(fresh, deadline) != 200:
                    raise RuntimeError("a new request was not answered with 200")
            latencies.append(time.monotonic() - begin)
        for sock in held[:: max(1, len(held) // 20)]:
            if round_trip(sock, deadline) != 200:
                raise RuntimeError("an idle connection was not answered with 200")
        alive = sum(1 for sock in held if sock.fileno() >= 0)

        per_connection = (held_rss - idle_rss) / args.count
        latencies.sort()
        print(f"idle connections held:        {alive}")
        print(f"time to open and use them:     {opened:.2f} s")
        print(f"service RSS, idle:             {idle_rss / 1024:.1f} MiB")
        print(f"service RSS, {args.count} idle conns: {held_rss / 1024:.1f} MiB")
        print(f"RSS per idle connection:       {per_connection:.2f} KiB")
        print(f"new request while held:        median {latencies[len(latencies) // 2] * 1000:.2f} ms,"
              f" max {latencies[-1] * 1000:.2f} ms")

        verdicts = [
            ("idle resident memory", idle_rss / 1024, "MiB", IDLE_MIB),
            (f"resident memory per idle connection, {args.count} held", per_connection, "KiB",
             PER_CONNECTION_KIB),
        ]
        failed = False
        for name, figure, unit, bound in verdicts:
            holds = figure <= bound
            failed |= not holds
            print(f"guard {name}: {figure:.2f} {unit} (at most {bound} {unit}):"
                  f" {'holds' if holds else 'FAILS'}")
    finally:
        for sock in held:
            sock.close()
        if service:
            service.send_signal(signal.SIGTERM)
            try:
                service.wait(timeout=5)
            except subprocess.TimeoutExpired:
                service.kill()
                service.wait()
        if fake_dir:
            shutil.rmtree(fake_dir, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
