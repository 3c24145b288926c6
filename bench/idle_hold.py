"""Holds COUNT idle keep-alive connections to the api (each sent one request
and read its answer), spread over as many client processes as this machine's
open file limit needs, and meanwhile measures GET /health and a database read
(GET /api/v1/companies) on fresh connections. Reports the latencies, the
api's resident memory and open descriptors, and how many of the held
connections the api closed to admit newer ones.

    idle_hold.py PORT COUNT PID
"""
import multiprocessing as mp
import os
import resource
import socket
import statistics
import sys
import time

REQUEST = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def raise_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def hold(port, count, ready, done, result):
    """Opens count connections, reports them ready, waits, then reports how
    many the server has closed meanwhile."""
    raise_limit()
    socks, failed, unread = [], 0, 0
    for i in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(REQUEST)
            socks.append(s)
        except OSError:
            failed += 1
        # The answers are read 250 connections at a time.
        if len(socks) - unread == 250 or i == count - 1:
            for t in socks[unread:]:
                try:
                    if not t.recv(4096).startswith(b"HTTP/1.1 200"):
                        failed += 1
                except OSError:
                    failed += 1
            unread = len(socks)
    ready.put((len(socks), failed))
    done.wait()
    closed = 0
    for s in socks:
        s.setblocking(False)
        try:
            if s.recv(1, socket.MSG_PEEK) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    result.put(closed)


def timed_get(port, path):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as c:
        c.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        reply = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            reply += chunk
    ms = (time.perf_counter() - start) * 1000
    return ms, reply.startswith(b"HTTP/1.1 200")


def api_state(pid):
    rss = 0.0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                rss = int(line.split()[1]) / 1024
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def api_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def say(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


def main():
    port, count, pid = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    per_process = max(1000, raise_limit() - 200)
    ready, result, done = mp.Queue(), mp.Queue(), mp.Event()
    workers = []
    left = count
    while left > 0:
        n = min(left, per_process)
        workers.append(mp.Process(target=hold, args=(port, n, ready, done, result)))
        left -= n
    start, cpu_before, (rss_before, _) = time.time(), api_cpu_seconds(pid), api_state(pid)
    for w in workers:
        w.start()
    opened = failed = 0
    for _ in workers:
        o, f = ready.get()
        opened, failed = opened + o, failed + f
    say(f"{opened} keep-alive connections opened in {time.time() - start:.1f}s over {len(workers)} client "
        f"processes ({failed} failed); api CPU meanwhile {api_cpu_seconds(pid) - cpu_before:.1f}s")
    time.sleep(1)
    rss, fds = api_state(pid)
    results = {}
    for path in ("/health", "/api/v1/companies"):
        samples = [timed_get(port, path) for _ in range(20)]
        ms = [m for m, _ in samples]
        ok = sum(1 for _, good in samples if good)
        results[path] = ok == len(samples)
        say(f"while held: GET {path} on a new connection: median {statistics.median(ms):.2f} ms, "
            f"max {max(ms):.2f} ms, {ok}/{len(samples)} answered 200")
    say(f"while held: api resident memory {rss:.1f} MiB ({rss_before:.1f} MiB before), {fds} open descriptors")
    cpu, wait = api_cpu_seconds(pid), 5
    time.sleep(wait)
    say(f"while held: api CPU over {wait}s without requests: {api_cpu_seconds(pid) - cpu:.2f}s")
    done.set()
    closed = sum(result.get() for _ in workers)
    for w in workers:
        w.join()
    say(f"the api closed {closed} of the {opened} held connections (the idle longest) to admit newer ones")
    sys.exit(0 if all(results.values()) and failed == 0 else 1)


if __name__ == "__main__":
    main()
