"""Opens N keep-alive connections (one request each, then idle), reports the
server's resident memory, and checks that it still answers."""
import resource
import socket
import sys
import time

port, count, pid = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 1000)), hard))


def rss_mib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1]) / 1024
    return 0.0


socks = []
request = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    socks.append(s)
    if i % 500 == 499:
        for t in socks[-500:]:
            t.recv(4096)
for t in socks[len(socks) - len(socks) % 500:]:
    t.recv(4096)
time.sleep(1)
mem = rss_mib()
start = time.time()
c = socket.create_connection(("127.0.0.1", port))
c.sendall(request)
ok = c.recv(4096).startswith(b"HTTP/1.1 200")
took = (time.time() - start) * 1000
print(f"bench: {count} idle keep-alive connections: resident memory {mem:.1f} MiB (target <= 40); "
      f"a new request answered {'200' if ok else 'NOT OK'} in {took:.1f} ms", file=sys.stderr)
for s in socks:
    s.close()
sys.exit(0 if ok else 1)
