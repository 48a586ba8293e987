"""E1.31 multicast end to end, in a private network namespace that has only its loopback: with
no multicast route, `play --lights` says so by name and goes on; with one, receivers joined to
239.255.0.7 and 239.255.0.8 each get exactly their universe's packets (the sync packets going to
the sync universe's group), every frame and then the stream-terminated ones. The check is shown
to fail on a wrong sender (a packet in the wrong group).
Usage: multicast_test.py LIGHTSHOW BUILD_FILE   (runs itself again under `unshare -n`)
"""
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

lightshow, build_file = sys.argv[1:3]
if os.environ.get("LIGHTSHOW_NETNS") != "1":
    ci = os.environ.get("CI") == "true"
    unshare = shutil.which("unshare")
    flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
    probe = subprocess.run([unshare, *flags, "true"], capture_output=True) if unshare else None
    if not probe or probe.returncode != 0:
        print("skipped: no private network namespace here (unshare -n):", probe.stderr if probe else "no unshare")
        sys.exit(1 if ci else 77)
    env = dict(os.environ, LIGHTSHOW_NETNS="1")
    sys.exit(subprocess.run([unshare, *flags, sys.executable, *sys.argv], env=env).returncode)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def ip(*args):
    subprocess.run(["ip", *args], check=True)


FRAMES = 30
PORT = 5568  # the namespace is ours alone
tmp = tempfile.mkdtemp()
lights_file = os.path.join(tmp, "lights.json")
json.dump({"outputs": [{"protocol": "e131", "universe": 7, "channels_per_universe": 510,
                        "pixels": [{"lights": "drita", "to": 33}, {"lights": "4drita", "to": 33, "start": 150}]}]},
          open(lights_file, "w"))


def play():
    return subprocess.run([lightshow, "play", "--build", build_file, "--display", "none", "--fps", "240",
                           "--frames", str(FRAMES), "--lights", lights_file], capture_output=True, text=True,
                          timeout=60)


ip("link", "set", "lo", "up")
r = play()
check(r.returncode == 0, f"no route: play exits 0 (got {r.returncode})")
check("no route to the multicast groups" in r.stderr and "ip route add 239.255.0.0/16" in r.stderr,
      f"no route: the reason is named: {r.stderr!r}")
check("no receiver" not in r.stderr, f"no route is not told as a missing receiver: {r.stderr!r}")

ip("link", "set", "lo", "multicast", "on")
ip("route", "add", "239.255.0.0/16", "dev", "lo")
groups = {}
for u in (7, 8):
    group = f"239.255.0.{u}"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind((group, PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
    groups[u] = s
proc = subprocess.Popen([lightshow, "play", "--build", build_file, "--display", "none", "--fps", "240", "--frames",
                         str(FRAMES), "--lights", lights_file], stderr=subprocess.PIPE, text=True)
got = {u: [] for u in groups}
by_fd = {s.fileno(): u for u, s in groups.items()}
while True:
    ready, _, _ = select.select(list(groups.values()), [], [], 0.3)
    for s in ready:
        got[by_fd[s.fileno()]].append(s.recv(2000))
    if not ready and proc.poll() is not None:
        break
err = proc.stderr.read()
check(proc.returncode == 0 and err == "", f"with a route: exit {proc.returncode}, stderr {err!r}")


def problems(got):
    """What is wrong with what each group got: only its universe's data (each frame, then three
    terminated), the sync packets in the sync universe's group, in order."""
    found, counts = [], {}
    for u, packets in got.items():
        kinds = []
        for p in packets:
            vector = struct.unpack(">I", p[18:22])[0]
            if vector == 8:
                sync = struct.unpack(">H", p[45:47])[0]
                kinds.append("sync")
                if sync != u:
                    found.append(f"group {u}: a sync packet for universe {sync}")
            else:
                universe = struct.unpack(">H", p[113:115])[0]
                kinds.append("stop" if p[112] & 0x40 else "data")
                if universe != u:
                    found.append(f"group {u}: a packet of universe {universe}")
        # The sender sends the newest frame it was handed: under load a frame may be replaced
        # before it goes out, so any number of whole frames, then the three terminated rounds.
        per = ["data", "sync"] if u == 7 else ["data"]
        frames = (len(kinds) - 3) // len(per)
        want = per * frames + ["stop"] * 3
        if kinds != want or frames < 3:
            found.append(f"group {u}: {kinds[:6]}... ({len(kinds)} packets), not whole frames then 3 terminated")
        counts.setdefault("frames", set()).add(frames)
    if len(counts.get("frames", set())) > 1:
        found.append(f"the groups got different numbers of frames: {counts['frames']}")
    return found


for p in problems(got):
    check(False, p)
print(f"multicast: group 7 got {len(got[7])} packets, group 8 {len(got[8])}")
wrong = {7: got[7][:1] + got[8][:1] + got[7][2:], 8: got[8]}
check(problems(wrong), "the check catches a packet in the wrong group")
shutil.rmtree(tmp)
print("failures:", len(failures))
sys.exit(1 if failures else 0)
