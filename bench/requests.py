"""Sends N keep-alive GET requests over 8 connections and checks each answer."""
import socket
import sys
import threading

port, total, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
conns = 8
request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
errors = []


def worker(n):
    s = socket.create_connection(("127.0.0.1", port))
    buf = b""
    batch = 50
    done = 0
    while done < n:
        k = min(batch, n - done)
        s.sendall(request * k)  # pipelined
        got = 0
        while got < k:
            while b"\r\n\r\n" not in buf:
                buf += s.recv(65536)
            head, _, rest = buf.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while len(rest) < length:
                rest += s.recv(65536)
            if not head.startswith(b"HTTP/1.1 200"):
                errors.append(head.split(b"\r\n")[0])
            buf = rest[length:]
            got += 1
        done += k
    s.close()


threads = [threading.Thread(target=worker, args=(total // conns,)) for _ in range(conns)]
for t in threads:
    t.start()
for t in threads:
    t.join()
if errors:
    sys.exit(f"{len(errors)} bad answers, first: {errors[0]!r}")
