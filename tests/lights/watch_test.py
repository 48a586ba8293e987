"""`play --watch --lights` follows every edit into the LED colours: a scene saved as editors save
(a temporary file renamed over the old one) changes what a real DDP receiver on the loopback gets,
an edit of the lights file itself is taken, and a bad edit of it is told while the last good lights
file plays on.
Usage: watch_test.py LIGHTSHOW COLOURS_BUILD_FOLDER (tests/fixtures/lights/colours)
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

lightshow, fixture = sys.argv[1:3]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def save(path, text):
    """As an editor saves: the whole file written beside it, then renamed over it."""
    with open(path + ".swp", "w") as f:
        f.write(text)
    os.replace(path + ".swp", path)


def wait_for(receiver, want, seconds=15):
    """The pixel bytes of the first DDP packet within `seconds` that carries `want`, else the last."""
    deadline, last = time.monotonic() + seconds, None
    while time.monotonic() < deadline:
        try:
            last = receiver.recv(2000)[10:]
        except socket.timeout:
            continue
        if last == want:
            break
    return last


with tempfile.TemporaryDirectory(prefix="lightshow_watch_lights_") as tmp:
    build = os.path.join(tmp, "show")
    shutil.copytree(fixture, build)
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind(("127.0.0.1", 0))
    receiver.settimeout(0.5)
    lights = os.path.join(tmp, "lights.json")
    output = {"protocol": "ddp", "host": "127.0.0.1", "port": receiver.getsockname()[1],
              "pixels": [{"lights": "led", "from": 0, "to": 2}]}
    save(lights, json.dumps({"outputs": [output]}))
    play = subprocess.Popen([lightshow, "play", "--build", os.path.join(build, "build.json"), "--display", "none",
                             "--watch", "--lights", lights], stderr=subprocess.PIPE, text=True)
    try:
        got = wait_for(receiver, bytes([255, 0, 0, 0, 255, 0, 255, 255, 255]))
        check(got == bytes([255, 0, 0, 0, 255, 0, 255, 255, 255]), f"first colours {list(got or b'')}")

        scene = os.path.join(build, "scenes", "colours.json")
        objects = json.load(open(scene))
        objects["objects"][0]["sprite_renderer"] = {"sprite": "sprites/white_glow.png", "color": [0, 0, 1, 1]}
        save(scene, json.dumps(objects))
        want = bytes([0, 0, 255, 0, 255, 0, 255, 255, 255])
        got = wait_for(receiver, want)
        check(got == want, f"after the scene's save, led0 is blue: {list(got or b'')}")

        output["brightness"] = 50
        save(lights, json.dumps({"outputs": [output]}))
        want = bytes([0, 0, 128, 0, 128, 0, 128, 128, 128])
        got = wait_for(receiver, want)
        check(got == want, f"after the lights file's save, at half brightness: {list(got or b'')}")

        save(lights, '{"outputs": [')
        time.sleep(2)
        got = wait_for(receiver, want, 2)
        check(got == want and play.poll() is None, f"a bad lights file: the last good one plays on: {list(got or b'')}")
    finally:
        play.send_signal(signal.SIGTERM)
        _, err = play.communicate(timeout=20)
    check(f"lightshow: reloaded {lights}" in err, f"the lights file's reload is told: {err!r}")
    check("lightshow: the lights file did not reload: " + lights in err and "the last good one plays on" in err,
          f"the bad lights file is told: {err!r}")
    receiver.close()

if failures:
    sys.exit(f"{len(failures)} failure(s)")
print("play --watch --lights: scene and lights edits reach the LEDs, a bad lights file is told")
