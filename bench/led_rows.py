"""bench/check's LED output figures, against a loopback sink of its own (bench/led_sink.cpp) that
counts every datagram it gets: start-up of a million-pixel lights file beside `check --lights` on
the same file, a million pixels sustained at 60 frames a second, and the CPU share of 100,000
pixels at 60 frames a second. Standard library only."""

import json
import os
import pathlib
import signal
import subprocess
import tempfile
import time

DDP_DATA = 1440  # bytes of pixels a DDP packet carries (480 pixels)


def lights_file(path, pixels, port):
    """One DDP output of `pixels` pixels: the shipped build's chains again and again along it."""
    chains = [("drita", 34), ("-drita", 41), ("4drita", 34)]
    ranges, start, k = [], 0, 0
    while start < pixels:
        prefix, count = chains[k % 3]
        count = min(count, pixels - start)
        ranges.append({"lights": prefix, "from": 0, "to": count - 1, "start": start})
        start, k = start + count, k + 1
    path.write_text(json.dumps({"outputs": [{"protocol": "ddp", "host": "127.0.0.1", "port": port,
                                             "pixels": ranges}]}))
    return path


class sink:
    """The counting sink, in a process of its own."""

    def __init__(self, program):
        self.p = subprocess.Popen([str(program)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.p.stdout.readline().split()[1])

    def count(self):
        """(datagrams, bytes, dropped by the kernel, first datagram's monotonic ns, now)"""
        self.p.stdin.write("count\n")
        self.p.stdin.flush()
        return tuple(int(x) for x in self.p.stdout.readline().split())

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=10)


def cpu_ns(pid):
    """Nanoseconds every thread of the process has run, from the scheduler's own count."""
    total = 0
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError):
            pass
    return total


def median(xs):
    xs = sorted(xs)
    return (xs[(len(xs) - 1) // 2] + xs[len(xs) // 2]) / 2


def startup(program, sink_program, tmp, pixels=1_000_000, runs=3):
    """Seconds from starting `play --display none --lights` to the sink's first datagram, and the
    wall time of `check --lights` on the same file; medians."""
    s = sink(sink_program)
    try:
        path = lights_file(pathlib.Path(tmp, "startup.json"), pixels, s.port)
        checks = []
        for _ in range(runs):
            t0 = time.perf_counter()
            subprocess.run([str(program), "check", "--lights", str(path)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            checks.append(time.perf_counter() - t0)
        plays = []
        for _ in range(runs):
            before = s.count()[0]
            t0 = time.monotonic_ns()
            p = subprocess.Popen([str(program), "play", "--display", "none", "--lights", str(path)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            first = None
            while first is None and time.monotonic_ns() - t0 < 120e9:
                n, _, _, _, now = s.count()
                if n > before:
                    first = now
                time.sleep(0.002)
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=30)
            plays.append((first - t0) / 1e9 if first else float("inf"))
            time.sleep(0.3)
        return median(plays), median(checks)
    finally:
        s.close()


def sustained(program, sink_program, tmp, pixels, seconds=10.0, warmup=2.0):
    """Play `pixels` pixels over DDP for `seconds` after a warm-up: the frames a second the sink got
    whole, the CPU share of one core the program took, and whether the sink counted every
    datagram the program says it sent (none dropped)."""
    s = sink(sink_program)
    try:
        path = lights_file(pathlib.Path(tmp, f"sustained_{pixels}.json"), pixels, s.port)
        per_frame = -(-3 * pixels // DDP_DATA)
        p = subprocess.Popen([str(program), "play", "--display", "none", "--verbose", "--lights", str(path)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(warmup)
        d0, _, _, _, t0 = s.count()
        c0 = cpu_ns(p.pid)
        time.sleep(seconds)
        d1, _, _, _, t1 = s.count()
        c1 = cpu_ns(p.pid)
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=30)
        time.sleep(0.5)
        total, _, dropped, _, _ = s.count()
    finally:
        s.close()
    sent = replaced = None
    for line in err.splitlines():  # "lightshow: F: outputs[0] (ddp ...): 600 frames, 1250400 packets sent"
        if " packets sent" in line:
            sent = int(line.rsplit(" packets sent", 1)[0].rsplit(" ", 1)[1])
        if "frames replaced" in line:
            replaced = int(line.split(": ")[-1].split()[0])
    wall = (t1 - t0) / 1e9
    return {"fps": (d1 - d0) / per_frame / wall, "cpu": (c1 - c0) / 1e9 / wall, "sent": sent,
            "received": total, "dropped": dropped, "replaced": replaced, "per_frame": per_frame,
            "datagrams_per_s": (d1 - d0) / wall}


def loopback_limit(sink_program, seconds=3.0):
    out = subprocess.run([str(sink_program), "blast", str(seconds)], capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


def add_rows(t, program, sink_program):
    """The LED rows of the table; `t` is check's table."""
    if not pathlib.Path(sink_program).exists():
        t.skip("LED output", "", "the sink (bench/led_sink.cpp) was not built")
        return
    with tempfile.TemporaryDirectory(prefix="lightshow_led_") as tmp:
        play_s, check_s = startup(program, sink_program, tmp)
        t.add("LED start-up 1,000,000 pixels", f"{play_s:.3f} s", "<= 2 x check --lights", play_s <= 2 * check_s,
              f"{play_s / check_s:.2f} x check --lights ({check_s:.3f} s); to the sink's first datagram")
        limit = loopback_limit(sink_program)
        big = sustained(program, sink_program, tmp, 1_000_000)
        whole = big["sent"] is not None and big["received"] == big["sent"] and big["dropped"] == 0
        t.add("LED 1,000,000 pixels", f"{big['fps']:.1f} frames/s", ">= 59.5 frames/s, every datagram counted",
              big["fps"] >= 59.5 and whole,
              f"{big['datagrams_per_s']:,.0f} datagrams/s of {big['per_frame']} a frame (the loopback's limit "
              f"here: {limit:,.0f}); sink got {big['received']:,} of {big['sent'] or 0:,} sent, "
              f"{big['dropped']} dropped, {big['replaced']} frames replaced; {100 * big['cpu']:.1f} % of a core")
        small = sustained(program, sink_program, tmp, 100_000)
        whole = small["sent"] is not None and small["received"] == small["sent"] and small["dropped"] == 0
        t.add("LED 100,000 pixels CPU", f"{100 * small['cpu']:.2f} % of a core", "< 5 % of a core at 60 frames/s",
              small["cpu"] < 0.05 and small["fps"] >= 59.5 and whole,
              f"{small['fps']:.1f} frames/s, {small['per_frame']} datagrams a frame; sink got "
              f"{small['received']:,} of {small['sent'] or 0:,} sent, {small['dropped']} dropped")
