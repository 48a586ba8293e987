"""What `lightshow play --lights` does when things go wrong, end to end on the loopback: a
receiver that stops listening mid-run (counted, told once, the show keeps its pace), a host that
cannot be resolved and a malformed lights file (clear messages, exit 1, nothing hangs), and
SIGTERM (E1.31 sends its stream-terminated packets before the program ends).
Usage: failures_test.py LIGHTSHOW BUILD_FILE
"""
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

lightshow, build_file = sys.argv[1:3]
failures = []
tmp = tempfile.mkdtemp()


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def write(name, doc):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(doc if isinstance(doc, str) else json.dumps(doc))
    return path


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


def play(*args, timeout=30):
    t0 = time.monotonic()
    r = subprocess.run([lightshow, "play", "--build", build_file, "--display", "none", *args],
                       capture_output=True, text=True, timeout=timeout)
    return r, time.monotonic() - t0


def output(protocol, host, port, **more):
    o = {"protocol": protocol, "port": port, "pixels": [{"lights": "drita", "to": 33}]}
    if host:
        o["host"] = host
    o.update(more)
    return o


# A receiver that stops listening mid-run: it takes 20 packets and closes; the rest are refused
# (ICMP port unreachable), which play counts, tells once and sums up at the end, at its pace.
rx = listener()
port = rx.getsockname()[1]
lights = write("stops.json", {"outputs": [output("ddp", "127.0.0.1", port)]})
p = subprocess.Popen([lightshow, "play", "--build", build_file, "--display", "none", "--speed", "2",
                      "--frames", "200", "--lights", lights], stderr=subprocess.PIPE, text=True)
t0 = time.monotonic()
got = 0
while got < 20 and select.select([rx], [], [], 5)[0]:
    rx.recv(2048)
    got += 1
rx.close()
try:
    _, err = p.communicate(timeout=20)
except subprocess.TimeoutExpired:
    p.kill()
    _, err = p.communicate()
    check(False, "play with a receiver gone ends")
wall = time.monotonic() - t0
where = f"{lights}: outputs[0] (ddp to 127.0.0.1:{port})"
check(got == 20, f"the receiver got its 20 packets ({got})")
check(p.returncode == 0, f"play goes on and exits 0 (got {p.returncode}): {err}")
check(1.3 < wall < 6, f"200 steps at 120 a second (--speed 2) take about 1.7 s, not {wall:.1f} s")
told = [line for line in err.splitlines() if "no receiver" in line]
check(len(told) == 2, f"told once, then counted once: {err!r}")
check(told and told[0] == f"lightshow: {where}: no receiver (ICMP unreachable); the show goes on, counting",
      f"the first line names the file and the output: {told[:1]}")
# In the frames sent: the newest frame goes out, so under load a few may be replaced unsent.
check(len(told) > 1 and told[1].startswith(f"lightshow: {where}: ") and
      re.search(r"packets? refused \(no receiver\) in [1-9][0-9]* frames$", told[1]), f"the count: {told[1:]}")

# A host that cannot be resolved: a load error naming the lights file and the output.
lights = write("unknown.json", {"outputs": [output("ddp", "127.0.0.1", 4048),
                                            output("e131", "no-such-host.invalid", 5568)]})
r, wall = play("--frames", "5", "--lights", lights)
check(r.returncode == 1, f"unknown host: exit 1 (got {r.returncode})")
check(r.stderr.startswith(f'lightshow: {lights}: outputs[1].host: cannot resolve "no-such-host.invalid"'),
      f"unknown host message: {r.stderr!r}")
check(wall < 15, f"unknown host: answered in {wall:.1f} s")

# Malformed lights files: the same message from play, render and check.
cases = [
    ('{"outputs": [', "line 1, column 14: invalid JSON"),
    ('{"outputs": [{"protocol": "ddp", "host": "h", "pixels": [{"lights": "drita", "to": "33"}]}]}',
     'outputs[0].pixels[0].to: expected an integer, got "33"'),
    ('{"outputs": [{"protocol": "e131", "universe": 64000, "pixels": [{"lights": "drita", "to": 3}]}]}',
     "outputs[0].universe: universe 64000 is out of range (E1.31 universes are 1 to 63999)"),
]
for i, (text, message) in enumerate(cases):
    lights = write(f"bad{i}.json", text)
    for cmd in (["play", "--display", "none", "--frames", "5"], ["render", "--frames", "5", "--out",
                                                                 os.path.join(tmp, "x.fseq")]):
        r = subprocess.run([lightshow, *cmd, "--build", build_file, "--lights", lights], capture_output=True,
                           text=True, timeout=30)
        check(r.returncode == 1 and r.stderr.startswith(f"lightshow: {lights}: {message}") and r.stderr.count("\n") == 1,
              f"{cmd[0]} on bad{i}: exit {r.returncode}, {r.stderr!r}")
    r = subprocess.run([lightshow, "check", "--build", build_file, "--lights", lights], capture_output=True,
                       text=True, timeout=30)
    check(r.returncode == 1 and f"{lights}: {message}" in r.stdout + r.stderr,
          f"check on bad{i}: exit {r.returncode}, {r.stdout!r} {r.stderr!r}")
check(not os.path.exists(os.path.join(tmp, "x.fseq")), "no sequence file from a bad lights file")
check([f for f in os.listdir(tmp) if f.startswith(".x.fseq")] == [], "no temporary file left behind")

# Command lines that pair the options wrongly: exit 2 with the reason.
fixture = write("good.json", {"outputs": [output("ddp", "127.0.0.1", 4048)]})
for args, says in ((["--out", os.path.join(tmp, "x.gif"), "--lights", fixture], "give --out FILE.fseq"),
                   (["--out", os.path.join(tmp, "x.fseq")], "a .fseq file needs --lights FILE"),
                   (["--out", os.path.join(tmp, "x.png"), "--compress", "zstd"], "only .fseq files are compressed")):
    r = subprocess.run([lightshow, "render", "--frames", "3", *args], capture_output=True, text=True, timeout=30)
    check(r.returncode == 2 and says in r.stderr, f"render {args}: exit {r.returncode}, {r.stderr!r}")

# A sequence file render stopped by SIGTERM leaves neither the file nor its temporary name.
out = os.path.join(tmp, "stopped.fseq")
p = subprocess.Popen([lightshow, "render", "--build", build_file, "--lights", fixture, "--frames", "50000000",
                      "--out", out], stderr=subprocess.PIPE, text=True)
for _ in range(100):
    if any(f.startswith(".stopped.fseq") for f in os.listdir(tmp)):
        break
    time.sleep(0.02)
p.send_signal(signal.SIGTERM)
p.communicate(timeout=20)
check(p.returncode in (-15, 143), f"stopped render: ends by SIGTERM (got {p.returncode})")
check(not [f for f in os.listdir(tmp) if "stopped.fseq" in f], f"stopped render leaves nothing: {os.listdir(tmp)}")

# Every end signal: E1.31 receivers are told the stream ends (three packets with option bit 6
# set), then play ends as the signal asks: status 128 + its number, as the README's table gives.
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
    name = sig.name
    rx = listener()
    lights = write("term.json", {"outputs": [output("e131", "127.0.0.1", rx.getsockname()[1])]})
    p = subprocess.Popen([lightshow, "play", "--build", build_file, "--display", "none", "--lights", lights],
                         stderr=subprocess.PIPE, text=True)
    packets = []
    while len(packets) < 10 and select.select([rx], [], [], 5)[0]:
        packets.append(rx.recv(2048))
    p.send_signal(sig)
    try:
        _, err = p.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate()
        check(False, f"play ends on {name}")
    while select.select([rx], [], [], 0.5)[0]:
        packets.append(rx.recv(2048))
    check(p.returncode in (-sig, 128 + sig), f"{name}: exit {128 + sig} (got {p.returncode}): {err}")
    check(err == "", f"{name}: nothing said: {err!r}")
    options = [x[112] for x in packets]
    check(options[-3:] == [0x40] * 3 and 0x40 not in options[:-3],
          f"{name}: options of the last packets {options[-5:]} ({len(packets)} packets)")
    seqs = [x[111] for x in packets]
    check(all((b - a) % 256 == 1 for a, b in zip(seqs, seqs[1:])), f"{name}: the sequence runs on through the end")
    rx.close()
print(f"checked: {len(failures)} failures")
sys.exit(1 if failures else 0)
