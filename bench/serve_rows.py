"""bench/check's control interface figures: `lightshow serve --display none` with the control
interface idle and under 100 requests a second (GET /api/state and a brightness command in turn,
from a client thread of this process), the show thread's CPU time a frame (the scheduler's own
count for the main thread), the frames a second it keeps, and the heap allocations the show
thread makes a frame (counted by alloc_count.c, built here with the C compiler and preloaded).
Standard library only."""

import http.client
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import threading
import time

here = pathlib.Path(__file__).resolve().parent


def alloc_counter(tmp):
    """The allocation counter's shared library, built into `tmp`; None without a C compiler."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        return None
    lib = pathlib.Path(tmp) / "alloc_count.so"
    subprocess.run([cc, "-O2", "-shared", "-fPIC", "-o", str(lib), str(here / "alloc_count.c"), "-lpthread"],
                   check=True)
    return lib


def allocations(count_file):
    """The show thread's allocations so far, as the counter last wrote them."""
    time.sleep(0.05)  # the counter writes every 20 ms
    try:
        return int(pathlib.Path(count_file).read_text())
    except (OSError, ValueError):
        return None


def thread_ns(pid, tid):
    try:
        return int(pathlib.Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0])
    except (OSError, ValueError):
        return 0


def state(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    c.request("GET", "/api/state")
    return json.loads(c.getresponse().read())


def measure(program, seconds, rate, counter=None, count_file=None):
    """(show thread's CPU ns a frame, frames a second, requests answered, show thread's
    allocations a frame or None) over `seconds`."""
    env = dict(os.environ)
    if counter:
        env.update(LD_PRELOAD=str(counter), LIGHTSHOW_ALLOC_COUNT=str(count_file))
    p = subprocess.Popen([str(program), "serve", "--no-rotate", "--listen", "127.0.0.1:0"],
                         stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, env=env)
    try:
        line = p.stderr.readline()
        port = int(line.split("http://")[1].split("/")[0].rsplit(":", 1)[1])
        time.sleep(1.0)
        stop = threading.Event()
        answered = [0]
        lock = threading.Lock()

        def client():
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            k = 0
            while not stop.is_set():
                t0 = time.monotonic()
                if k % 2:
                    c.request("POST", "/api/brightness", body=json.dumps({"value": 50 + k % 50}),
                              headers={"Content-Type": "application/json"})
                else:
                    c.request("GET", "/api/state")
                c.getresponse().read()
                with lock:
                    answered[0] += 1
                k += 1
                time.sleep(max(0.0, 1.0 / rate - (time.monotonic() - t0)))

        # Ten clients at a tenth of the rate each: a command is answered once the show took it.
        workers = [threading.Thread(target=client) for _ in range(10 if rate else 0)]
        rate = rate / 10
        a0 = allocations(count_file) if counter else None
        f0, c0, t0 = state(port)["frame"], thread_ns(p.pid, p.pid), time.monotonic()
        for w in workers:
            w.start()
        time.sleep(seconds)
        f1, c1, t1 = state(port)["frame"], thread_ns(p.pid, p.pid), time.monotonic()
        stop.set()
        for w in workers:
            w.join()
        a1 = allocations(count_file) if counter else None
        frames = max(1, f1 - f0)
        per_frame = (a1 - a0) / frames if a0 is not None and a1 is not None else None
        return (c1 - c0) / frames, frames / (t1 - t0), answered[0], per_frame
    finally:
        p.terminate()
        p.wait(timeout=10)


def add_rows(t, program):
    """The control interface's rows of the table; `t` is check's table."""
    idle_ns, idle_fps, _, _ = measure(program, 10, 0)
    busy_ns, busy_fps, answered, _ = measure(program, 10, 100)
    t.add("serve: show thread a frame, idle", f"{idle_ns / 1000:.1f} us", ">= 59 frames/s", idle_fps >= 59,
          f"{idle_fps:.1f} frames/s; the control interface listening, no requests")
    t.add("serve: show thread a frame, 100 requests/s", f"{busy_ns / 1000:.1f} us", "<= 1.5 x idle + 20 us, >= 59 frames/s",
          busy_ns <= 1.5 * idle_ns + 20_000 and busy_fps >= 59,
          f"{busy_fps:.1f} frames/s; {answered / 10:.0f} requests/s answered (state and brightness in turn)")
    # The allocations in runs of their own: the counter's wrapping costs a little time a call.
    with tempfile.TemporaryDirectory(prefix="serve_allocs_") as tmp:
        counter = alloc_counter(tmp)
        if not counter:
            t.add("serve: show thread allocations", "not measured", "", None, "no C compiler to build the counter")
            return
        count_file = pathlib.Path(tmp) / "count"
        idle = measure(program, 5, 0, counter, count_file)[3]
        busy = measure(program, 5, 100, counter, count_file)[3]
    if idle is None or busy is None:
        t.add("serve: show thread allocations", "not measured", "", False, "the counter wrote no count")
        return
    t.add("serve: show thread allocations a frame, idle", f"{idle:.3g}", "0", idle == 0,
          "heap allocations by the show's thread, the control interface listening")
    t.add("serve: show thread allocations a frame, 100 requests/s", f"{busy:.3g}", "the same as idle",
          busy <= idle, "state and brightness requests in turn; the HTTP threads' own are not the show's")
