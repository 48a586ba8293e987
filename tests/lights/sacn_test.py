"""A receiver from the npm registry (`sacn`, pinned in tests/lights/sacn/package-lock.json) decodes
what `play --lights` sends over E1.31 multicast, in a private network namespace with only its
loopback: every data packet of universes 7 and 8 with the slots worked out from `lightshow trace`,
its sequence, sync universe, priority and source name, then the stream-terminated packets. The
universe synchronization packets, which it does not decode, are counted as what it cannot read,
one a frame. The check is shown to fail on a wrong sender (slots of the wrong frame).
Usage: sacn_test.py LIGHTSHOW BUILD_FILE MODULES_DIR   (runs itself again under `unshare -n`)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import show_pixels  # noqa: E402

lightshow, build_file, modules = sys.argv[1:4]
here = os.path.dirname(os.path.abspath(__file__))
ci = os.environ.get("CI") == "true"
if os.environ.get("LIGHTSHOW_NETNS") != "1":
    if not shutil.which("node") or not shutil.which("npm"):
        print("skipped: node and npm are needed for the sacn receiver")
        sys.exit(1 if ci else 77)
    os.makedirs(modules, exist_ok=True)
    lock = os.path.join(here, "sacn", "package-lock.json")
    installed = os.path.join(modules, "package-lock.json")
    fresh = os.path.isdir(os.path.join(modules, "node_modules", "sacn")) and os.path.exists(installed) and \
        open(lock).read() == open(installed).read()
    if not fresh:  # as the lock file pins it, in the build folder
        for f in ("package.json", "package-lock.json"):
            shutil.copy(os.path.join(here, "sacn", f), modules)
        r = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=modules,
                           capture_output=True, text=True)
        if r.returncode != 0:
            print("skipped: npm ci for sacn failed:", r.stderr.strip())
            sys.exit(1 if ci else 77)
    shutil.copy(os.path.join(here, "sacn", "receive.mjs"), modules)
    flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
    if subprocess.run(["unshare", *flags, "true"], capture_output=True).returncode != 0:
        print("skipped: no private network namespace here (unshare -n)")
        sys.exit(1 if ci else 77)
    sys.exit(subprocess.run(["unshare", *flags, sys.executable, *sys.argv],
                            env=dict(os.environ, LIGHTSHOW_NETNS="1")).returncode)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        if len(failures) < 20:
            print("FAIL:", what)


for args in (["link", "set", "lo", "up"], ["link", "set", "lo", "multicast", "on"],
             ["route", "add", "239.255.0.0/16", "dev", "lo"]):
    subprocess.run(["ip", *args], check=True)
FRAMES = 40
tmp = tempfile.mkdtemp()
lights = {"outputs": [{"protocol": "e131", "universe": 7, "start_channel": 4, "channels_per_universe": 510,
                       "pixels": [{"lights": "drita", "to": 33, "color": [200, 40, 255]},
                                  {"lights": "4drita", "to": 33, "start": 150, "color": "sprite"}]}]}
lights_file = os.path.join(tmp, "lights.json")
json.dump(lights, open(lights_file, "w"))
want_packets = 2 * FRAMES + 2 * 3
rx = subprocess.Popen(["node", os.path.join(modules, "receive.mjs"), "7,8", str(want_packets), "30", "127.0.0.1"],
                      stdout=subprocess.PIPE, text=True)
check(rx.stdout.readline().strip() == "ready", "the sacn receiver listens")
play = subprocess.run([lightshow, "play", "--build", build_file, "--display", "none", "--fps", "240", "--frames",
                       str(FRAMES), "--lights", lights_file], capture_output=True, text=True, timeout=60)
check(play.returncode == 0 and play.stderr == "", f"play: exit {play.returncode}, {play.stderr!r}")
got = json.loads(rx.stdout.readline())
rx.wait(timeout=10)
sp = show_pixels.show(lights_file, build_file)
lines = show_pixels.trace(lightshow, FRAMES, "--build", build_file)
o = lights["outputs"][0]


def problems(got):
    """What is wrong with what the receiver decoded: whole frames of universes 7 and 8, each a later
    frame of the show than the one before (the sender sends the newest frame it was handed, so
    under load a frame may be replaced before it goes out), the last the show's last; then the
    three terminated rounds; one undecodable sync packet a frame."""
    found = []
    packets = got["packets"]
    sent = len(packets) // 2 - 3
    if len(packets) != 2 * (sent + 3) or sent < 3:
        found.append(f"{len(packets)} data packets decoded: not whole frames and 3 terminated rounds")
        return found
    if got["outOfOrder"]:
        found.append(f"{got['outOfOrder']} packets out of order")
    if got["undecoded"] != sent:
        found.append(f"{got['undecoded']} packets it could not decode, not the {sent} sync packets")

    def want(f):
        return sp.universes(o, sp.channels(o, lines[f - 1]))

    contents = [[bytes.fromhex(packets[2 * i + k]["slots"]) for k in (0, 1)] for i in range(sent + 3)]
    frames = show_pixels.frames_sent(contents[:sent], want, FRAMES)
    if frames is None or contents[sent - 1] != want(FRAMES):
        found.append("the slots are not later and later frames of the trace, the last the show's last")
        frames = [FRAMES] * sent
    for i, p in enumerate(packets):
        k, terminated = i % 2, i >= 2 * sent
        frame = FRAMES if terminated else frames[i // 2]
        fields = (p["universe"], p["sequence"], p["options"], p["sync"], p["priority"], p["source"])
        expect = (7 + k, (i // 2 + 1) % 256, 0x40 if terminated else 0, 7, 100, "lightshow")
        if fields != expect:
            found.append(f"packet {i}: {fields}, not {expect}")
        if bytes.fromhex(p["slots"]) != want(frame)[k]:
            found.append(f"packet {i} (frame {frame}, universe {7 + k}): slots differ from the trace")
    return found


for p in problems(got):
    check(False, "sacn: " + p)
print(f"sacn decoded {len(got['packets'])} data packets, {got['undecoded']} it could not (sync), "
      f"{got['outOfOrder']} out of order")
# Frames 2 and 1 swapped (an earlier frame after a later one), and a universe's slots of another.
swapped = dict(got, packets=got["packets"][2:4] + got["packets"][0:2] + got["packets"][4:])
check(problems(swapped), "the check catches a frame out of order")
other = [dict(p, slots=got["packets"][1]["slots"]) if i == 0 else p for i, p in enumerate(got["packets"])]
check(problems(dict(got, packets=other)), "the check catches a universe's slots of another")
shutil.rmtree(tmp)
sys.exit(1 if failures else 0)
