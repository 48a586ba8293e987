"""A lighting daemon as the Art-Net receiver: Debian's `olad`, in a private network namespace with
only its loopback, its Art-Net input ports patched to universes 1 and 2 (Port-Addresses 1 and 2),
takes what `play --lights` sends (ArtDmx over two universes, then ArtSync) and, read back over
its HTTP API, holds the last frame's channels as `lightshow trace` works them out. A sender one
universe off is shown to fail the check.
Usage: ola_test.py LIGHTSHOW BUILD_FILE   (runs itself again under `unshare -n`; olad as nobody)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import show_pixels  # noqa: E402

lightshow, build_file = sys.argv[1:3]
ci = os.environ.get("CI") == "true"
if os.environ.get("LIGHTSHOW_NETNS") != "1":
    missing = [t for t in ("olad", "ola_dev_info", "ola_patch", "setpriv", "unshare") if not shutil.which(t)]
    if missing or os.geteuid() != 0:
        print("skipped:", f"missing {missing} (Debian package ola)" if missing else "needs root (olad runs as nobody)")
        sys.exit(1 if ci else 77)
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("skipped: no private network namespace here (unshare -n)")
        sys.exit(1 if ci else 77)
    sys.exit(subprocess.run(["unshare", "-n", sys.executable, *sys.argv],
                            env=dict(os.environ, LIGHTSHOW_NETNS="1")).returncode)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
tmp = tempfile.mkdtemp()
conf = os.path.join(tmp, "conf")
os.makedirs(conf)
with open(os.path.join(conf, "ola-artnet.conf"), "w") as f:
    f.write("enabled = true\nip = 127.0.0.1\nuse_loopback = true\nnet = 0\nsubnet = 0\noutput_ports = 4\n"
            "always_broadcast = false\nuse_limited_broadcast = false\nshort_name = test\nlong_name = test\n")
for plugin in ("e131", "osc", "kinet", "espnet", "shownet", "sandnet", "pathport", "openpixelcontrol", "dummy"):
    with open(os.path.join(conf, f"ola-{plugin}.conf"), "w") as f:
        f.write("enabled = false\n")
os.chmod(tmp, 0o777)
for name in [conf] + [os.path.join(conf, n) for n in os.listdir(conf)]:
    os.chmod(name, 0o777)
HTTP = 9099  # the namespace is ours alone
olad = subprocess.Popen(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "olad", "-c", conf,
                         "-l", "2", "-p", str(HTTP)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    deadline, device = time.monotonic() + 20, None
    while device is None and time.monotonic() < deadline:
        r = subprocess.run(["ola_dev_info"], capture_output=True, text=True)
        for line in r.stdout.splitlines():
            if line.startswith("Device ") and "ArtNet" in line:
                device = line.split()[1].rstrip(":")
        time.sleep(0.1)
    check(device is not None, "olad's Art-Net device is up")
    for port, universe in ((0, 1), (1, 2)):
        subprocess.run(["ola_patch", "-d", device or "0", "-p", str(port), "-i", "-u", str(universe)], check=True)

    def dmx(universe):
        with urllib.request.urlopen(f"http://127.0.0.1:{HTTP}/get_dmx?u={universe}", timeout=5) as r:
            return bytes(json.load(r)["dmx"])

    def play(universe, frames):
        lights = {"outputs": [{"protocol": "artnet", "host": "127.0.0.1", "universe": universe,
                               "channels_per_universe": 510, "start_channel": 7,
                               "pixels": [{"lights": "drita", "to": 33, "pixels_per_light": 5}]}]}
        path = os.path.join(tmp, "lights.json")
        json.dump(lights, open(path, "w"))
        r = subprocess.run([lightshow, "play", "--build", build_file, "--display", "none", "--frames", str(frames),
                            "--lights", path], capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and r.stderr == "", f"play: exit {r.returncode}, {r.stderr!r}")
        return lights["outputs"][0]

    def problems(o, frames):
        """What olad holds against the last frame's channels, universe by universe (waiting a
        while for it to take the last packets)."""
        sp = show_pixels.show(os.path.join(tmp, "lights.json"), build_file)
        want = sp.universes(o, sp.channels(o, show_pixels.trace(lightshow, frames, "--build", build_file)[-1]))
        deadline = time.monotonic() + 5
        while True:
            found = []
            for k, slots in enumerate(want):
                held = dmx(1 + k)
                if held[:len(slots)] != slots:
                    found.append(f"universe {1 + k}: olad holds {held[:12].hex()}..., want {slots[:12].hex()}...")
            if not found or time.monotonic() > deadline:
                return found
            time.sleep(0.1)

    FRAMES = 45
    o = play(1, FRAMES)
    for p in problems(o, FRAMES):
        check(False, p)
    print(f"olad holds universes 1 and 2 as the trace's frame {FRAMES}: {not failures}")
    # One universe off (Port-Addresses 2 and 3), later in the show: universe 1 keeps the old frame.
    o = play(2, 30)
    check(problems(dict(o, universe=1), 30), "the check catches a sender one universe off")
finally:
    olad.terminate()
    olad.wait(timeout=10)
    shutil.rmtree(tmp)
sys.exit(1 if failures else 0)
