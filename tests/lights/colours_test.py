"""LED colours true to the light, on the wire and in the sequence file: a red glow with a white
core, a white glow tinted green and a white glow, each fully lit, must reach a DDP receiver and an
FSEQ file as (255, 0, 0), (0, 255, 0) and (255, 255, 255), not the pastel mean of core and glow;
and so must a light string's red, green and white palette entries.
Usage: colours_test.py LIGHTSHOW BUILD_FILE (tests/fixtures/lights/colours/build.json)
"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile

lightshow, build = sys.argv[1:3]
WANT = bytes([255, 0, 0, 0, 255, 0, 255, 255, 255])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


with tempfile.TemporaryDirectory(prefix="lightshow_colours_") as tmp:
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind(("127.0.0.1", 0))
    receiver.settimeout(10)
    lights = os.path.join(tmp, "lights.json")
    with open(lights, "w") as f:  # the default gamma: full levels go out whole whatever it is
        json.dump({"outputs": [{"protocol": "ddp", "host": "127.0.0.1", "port": receiver.getsockname()[1],
                                "pixels": [{"lights": "led", "from": 0, "to": 2}]}]}, f)

    subprocess.run([lightshow, "play", "--build", build, "--display", "none", "--lights", lights, "--frames", "2"],
                   check=True, timeout=60)
    packet = receiver.recv(2000)
    check(packet[0] & 0x01 and packet[2] == 0x0B, f"a DDP RGB packet with push: {packet[:10].hex()}")
    check(struct.unpack(">H", packet[8:10])[0] == 9, f"9 bytes of data: {packet[:10].hex()}")
    check(packet[10:] == WANT, f"DDP colours {list(packet[10:])}, want {list(WANT)}")

    out = os.path.join(tmp, "show.fseq")
    subprocess.run([lightshow, "render", "--build", build, "--lights", lights, "--frames", "2", "--out", out],
                   check=True, timeout=60)
    data = open(out, "rb").read()
    offset, = struct.unpack_from("<H", data, 4)
    channels, frames = struct.unpack_from("<II", data, 10)
    check(channels == 9 and frames >= 1, f"9 channels, {channels} in the file")
    check(data[offset:offset + 9] == WANT, f"FSEQ colours {list(data[offset:offset + 9])}, want {list(WANT)}")

    # The same three colours from a light string's palette (red, green, white) on a white glow:
    # by frame 3 the forward sweep has written each light once, and by frame 6 all are still above 1.
    palette_build = os.path.join(os.path.dirname(build), "palette_build.json")
    with open(lights, "w") as f:
        json.dump({"outputs": [{"protocol": "ddp", "host": "127.0.0.1", "port": receiver.getsockname()[1],
                                "pixels": [{"lights": "pal", "from": 0, "to": 2}]}]}, f)
    subprocess.run([lightshow, "play", palette_build, "--display", "none", "--lights", lights, "--frames", "3"],
                   check=True, timeout=60)
    last = None
    receiver.settimeout(2)
    try:
        while True:
            last = receiver.recv(2000)
    except socket.timeout:
        pass
    check(last is not None and last[10:] == WANT, f"palette DDP colours {list(last[10:]) if last else None}")
    subprocess.run([lightshow, "render", palette_build, "--lights", lights, "--frames", "6", "--out", out],
                   check=True, timeout=60)
    data = open(out, "rb").read()
    offset, = struct.unpack_from("<H", data, 4)
    channels, frames = struct.unpack_from("<II", data, 10)
    at = offset + 9 * (frames - 1)
    check(data[at:at + 9] == WANT, f"palette FSEQ colours {list(data[at:at + 9])}, want {list(WANT)}")
    receiver.close()

if failures:
    sys.exit(f"{len(failures)} failure(s)")
print("LED colours: red, green and white as the lights are")
