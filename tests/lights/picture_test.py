"""`lightshow lights FILE --picture OUT.png`: the line per output it prints, and the picture's
cells, each the colour the pixel gets in the frame asked for (worked out from `lightshow trace`),
in both layouts; a picture that would replace the lights file is refused.
Usage: picture_test.py LIGHTSHOW LIGHTS_FIXTURE BUILD_FILE
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import show_pixels  # noqa: E402

lightshow, lights_file, build_file = sys.argv[1:4]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


tmp = tempfile.mkdtemp()
try:
    FRAME = 40
    out = os.path.join(tmp, "strip.png")
    r = subprocess.run([lightshow, "lights", lights_file, "--build", build_file, "--picture", out, "--frame",
                        str(FRAME)], capture_output=True, text=True)
    check(r.returncode == 0, f"exit {r.returncode}: {r.stderr}")
    lines = r.stdout.splitlines()
    check(lines[1].startswith("outputs[1] e131 to 127.0.0.1:5568: 180 pixels, 540 channels (3 a pixel), universes 7 "
                              "to 8 from channel 4, 510 a universe, sync universe 7"), f"summary: {lines[1]!r}")
    check("20 channels (4 a pixel)" in lines[2] and "ArtSync" in lines[2], f"summary: {lines[2]!r}")
    sp = show_pixels.show(lights_file, build_file)
    trace = show_pixels.trace(lightshow, FRAME, "--build", build_file)
    rgba = show_pixels.read_png_rgba(out)
    width = 2 * 12 + 64 * 12
    check(len(rgba) == width * (2 * 12 + 17 * 12) * 4, "picture size")

    def cell(x, y):  # the centre of a cell's colour
        at = 4 * ((12 + y * 12 + 5) * width + 12 + x * 12 + 5)
        return tuple(rgba[at:at + 3])

    for k, o in enumerate(sp.outputs()[:1]):
        wire = sp.channels(o, trace[FRAME - 1])
        order = ["RGB".index(c) for c in o.get("color_order", "RGB")]
        for p in (0, 20, 40, 74, 600):
            want = [0, 0, 0]
            for i, c in enumerate(order):
                want[c] = wire[3 * p + i]
            check(cell(p % 64, p // 64) == tuple(want), f"output {k} pixel {p}: {cell(p % 64, p // 64)} != {want}")
    scene = os.path.join(tmp, "scene.png")
    r = subprocess.run([lightshow, "lights", lights_file, "--build", build_file, "--picture", scene, "--layout",
                        "scene"], capture_output=True, text=True)
    check(r.returncode == 0 and len(show_pixels.read_png_rgba(scene)) == 540 * 960 * 4, f"scene layout: {r.stderr}")
    shutil.copy(lights_file, os.path.join(tmp, "l.png"))
    r = subprocess.run([lightshow, "lights", os.path.join(tmp, "l.png"), "--build", build_file, "--picture",
                        os.path.join(tmp, "l.png")], capture_output=True, text=True)
    check(r.returncode == 1 and "one of this run's input files" in r.stderr, f"onto the lights file: {r.stderr}")
finally:
    shutil.rmtree(tmp)
print("failures:", len(failures))
sys.exit(1 if failures else 0)
