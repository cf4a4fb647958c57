#!/usr/bin/env python3
"""Benchmark of the installation service's front door: how long a valid request waits, and whether
it is answered at all, beside clients that crowd, hold or starve the server.

    python3 scripts/bench-installation-service.py [--binary PATH]

Starts the built sarn-installation-service (default build/default/installation-service/...) on a
free loopback port with its store and key folder in a temporary folder, and prints one table. A
valid request is a whole POST /config with the token, whose client reads the answer and closes; it
counts as lost when it gets no "200" answer (reset, empty answer, other status, or none within 30 s);
"service cpu" is the service's processor time during the row, in percent of one core.
Rows:
  alone           20 valid requests one after the other
  200 at once     200 valid requests released together
  100 holding     100 clients without the token each sending a whole GET /_ping and keeping the
                  socket open 0.6 s, over and over; 20 valid requests, one every 0.5 s
  64 slow heads   64 clients sending a request head a byte a second (back when cut off);
                  10 valid requests, one a second
  300 idle        300 connections that send nothing (back when closed); 10 valid requests, one a
                  second
  200 chatty      200 clients each sending a whole GET /_ping and then 64 KiB blocks as fast as
                  they can (back when closed); 20 valid requests, one every 0.5 s
  300 idle, 256 fds  300 idle as above, against a service started with a descriptor limit
                  (RLIMIT_NOFILE) of 256
Takes about a minute and a half (longer when valid requests wait long).
"""

import argparse
import contextlib
import multiprocessing
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOKEN = "BENCH0123456789ABCDEF0123456789A"
BODY = b'{"connectionMode":"cable","endpoints":["C4:7C:8D:6A:00:01"]}'
VALID = (b"POST /config HTTP/1.1\r\nHost: bench\r\nX-Discovery-Token: " + TOKEN.encode() +
         b"\r\nContent-Type: application/json\r\nContent-Length: " + str(len(BODY)).encode() + b"\r\n\r\n" + BODY)
GIVE_UP = 30.0


def valid_request(port):
    """Seconds until the whole answer, or None when the request was lost."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=GIVE_UP) as conn:
            conn.sendall(VALID)
            answer = b""
            while True:
                piece = conn.recv(4096)
                if not piece:
                    break
                answer += piece
                if time.monotonic() - start > GIVE_UP:
                    return None
    except OSError:
        return None
    return time.monotonic() - start if answer.startswith(b"HTTP/1.1 200") else None


def spaced_requests(port, count, interval):
    """`count` valid requests, one every `interval` seconds, each in its own thread."""
    results = [None] * count

    def one(i):
        results[i] = valid_request(port)

    threads = []
    for i in range(count):
        threads.append(threading.Thread(target=one, args=(i,)))
        threads[-1].start()
        time.sleep(interval)
    for thread in threads:
        thread.join()
    return results


class Crowd:
    """Connections kept by a process of their own (so that they do not slow the valid requests'
    threads down): each sends `opening` once, then `drip` every `interval` seconds (never when
    None), and is made again when the server closes it or after `life` seconds."""

    def __init__(self, port, count, opening, drip=None, interval=1.0, life=None):
        self.port, self.count, self.opening, self.drip = port, count, opening, drip
        self.interval, self.life = interval, life
        context = multiprocessing.get_context("fork")
        self.stop = context.Event()
        self.process = context.Process(target=self.run)

    def __enter__(self):
        self.process.start()
        time.sleep(1.0)  # the crowd is in place
        return self

    def __exit__(self, *unused):
        self.stop.set()
        self.process.join()

    def open(self, selector, now):
        try:
            conn = socket.socket()
            conn.setblocking(False)
            conn.connect_ex(("127.0.0.1", self.port))
            selector.register(conn, selectors.EVENT_READ, {"made": now, "next": now, "sent": False})
        except OSError:
            time.sleep(0.01)

    def run(self):
        selector = selectors.DefaultSelector()
        now = time.monotonic()
        for _ in range(self.count):
            self.open(selector, now)
        while not self.stop.is_set():
            for key, _ in selector.select(timeout=0.05):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    self.open(selector, time.monotonic())
            now = time.monotonic()
            for key in list(selector.get_map().values()):
                state = key.data
                if self.life is not None and now - state["made"] >= self.life:
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    self.open(selector, now)
                    continue
                if now < state["next"]:
                    continue
                try:
                    if not state["sent"]:
                        if self.opening:
                            key.fileobj.send(self.opening)
                        state["sent"] = True
                    elif self.drip is not None:
                        key.fileobj.send(self.drip)
                except OSError:
                    pass
                state["next"] = now + self.interval
        for key in list(selector.get_map().values()):
            key.fileobj.close()


def cpu_seconds(pid):
    """The processor time the process used so far (user and system)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Row:
    """Prints one row of the table for the valid requests' results given to `done`, with the
    service's processor time from the row's start."""

    def __init__(self, name, service):
        self.name, self.service = name, service

    def __enter__(self):
        self.start, self.cpu = time.monotonic(), cpu_seconds(self.service.pid)
        return self

    def __exit__(self, *unused):
        pass

    def done(self, results):
        cpu = (cpu_seconds(self.service.pid) - self.cpu) / (time.monotonic() - self.start) * 100
        finished = [r for r in results if r is not None]
        median = f"{statistics.median(finished) * 1000:.0f}" if finished else "-"
        worst = f"{max(finished) * 1000:.0f}" if finished else "-"
        lost = len(results) - len(finished)
        print(f"| {self.name:<17} | {len(results):>8} | {median:>11} | {worst:>10} | {lost:>4} | {cpu:>11.0f} |",
              flush=True)


@contextlib.contextmanager
def running_service(binary, descriptor_limit=None):
    """The service on a free port with a store and key folder of its own, and its descriptor limit
    lowered to `descriptor_limit` when given; yields the process once the service answers (its
    port as `port`)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]

    def lower_limit():
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptor_limit, hard))

    with tempfile.TemporaryDirectory(prefix="bench-installation-") as folder:
        env = dict(os.environ, PORT=str(port), TOKEN=TOKEN, DB_PATH=os.path.join(folder, "store.db"),
                   KEY_FOLDER_PATH=os.path.join(folder, "keys"))
        env.pop("SENTRY_DSN", None)
        service = subprocess.Popen([binary, "--pathsPrefix", folder], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL,
                                   preexec_fn=lower_limit if descriptor_limit is not None else None)
        try:
            for _ in range(100):
                if valid_request(port) is not None:
                    break
                time.sleep(0.1)
            else:
                sys.exit("the service did not answer")
            service.port = port
            yield service
        finally:
            service.terminate()
            service.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/default/installation-service/sarn-installation-service")
    args = parser.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

    print("| row               | requests | median (ms) | worst (ms) | lost | service cpu |")
    print("|-------------------|----------|-------------|------------|------|-------------|")
    ping = b"GET /_ping HTTP/1.1\r\nHost: bench\r\n\r\n"
    with running_service(args.binary) as service:
        port = service.port
        with Row("alone", service) as row:
            row.done([valid_request(port) for _ in range(20)])

        gate = threading.Barrier(200)
        results = [None] * 200

        def at_once(i):
            gate.wait()
            results[i] = valid_request(port)

        with Row("200 at once", service) as row:
            threads = [threading.Thread(target=at_once, args=(i,)) for i in range(200)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            row.done(results)

        with Crowd(port, 100, ping, life=0.6), Row("100 holding", service) as row:
            row.done(spaced_requests(port, 20, 0.5))
        with Crowd(port, 64, b"POST /config HTTP/1.1\r\nHost: bench\r\nX-Slow: ", drip=b"a"), \
                Row("64 slow heads", service) as row:
            row.done(spaced_requests(port, 10, 1.0))
        with Crowd(port, 300, b""), Row("300 idle", service) as row:
            row.done(spaced_requests(port, 10, 1.0))
        with Crowd(port, 200, ping, drip=b"x" * 65536, interval=0.0), Row("200 chatty", service) as row:
            row.done(spaced_requests(port, 20, 0.5))
    with running_service(args.binary, descriptor_limit=256) as service:
        with Crowd(service.port, 300, b""), Row("300 idle, 256 fds", service) as row:
            row.done(spaced_requests(service.port, 10, 1.0))


if __name__ == "__main__":
    main()
