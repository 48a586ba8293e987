"""web/serve.py under idle clients: connections that send nothing are closed after the idle
timeout, so their threads end, and the server still answers a real request meanwhile.
Usage: serve_test.py SERVE_PY"""
import os
import socket
import subprocess
import sys
import tempfile
import time

serve = sys.argv[1]
site = tempfile.mkdtemp()
with open(os.path.join(site, "index.html"), "w") as f:
    f.write("<!doctype html><title>x</title>")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


server = subprocess.Popen([sys.executable, serve, "--port", "0", "--idle-timeout", "4", site],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    port = int(server.stdout.readline().strip().rsplit(":", 1)[1].strip("/"))
    idle = []
    for _ in range(4):  # within the listen backlog, so each is accepted at once
        s = socket.create_connection(("127.0.0.1", port))
        s.settimeout(15)
        idle.append(s)
    for _ in range(150):  # each accepted in turn (within 3 s, before the first times out)
        held = threads(server.pid)
        if held > len(idle):
            break
        time.sleep(0.02)
    check(held > len(idle), f"{len(idle)} idle connections hold {held} threads (one each and the server's)")
    # A real request is answered while the idle ones wait.
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.0\r\nHost: x\r\n\r\n")
        reply = s.recv(100)
    check(reply.startswith(b"HTTP/1.0 200"), f"the page while connections idle: {reply!r}")
    # After the timeout every idle connection is closed by the server, and its thread is gone.
    closed = 0
    for s in idle:
        try:
            closed += s.recv(1) == b""  # within the client's 15 s: the server's 4 s timeout
        except (TimeoutError, socket.timeout):
            pass
        except ConnectionResetError:
            closed += 1
        s.close()
    check(closed == len(idle), f"{closed} of {len(idle)} idle connections closed after the timeout")
    for _ in range(250):  # the closed connections' threads end
        left = threads(server.pid)
        if left <= 3:
            break
        time.sleep(0.02)
    check(left <= 3, f"{left} threads left after the idle connections were closed")
finally:
    server.terminate()
    server.wait(timeout=10)
print(f"checked: {len(failures)} failures")
sys.exit(1 if failures else 0)
