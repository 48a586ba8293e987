#!/usr/bin/env python3
"""Draws docs/lights.png: what `lightshow render --lights assets/lights.json --out FILE.fseq` sends
to the LED controllers, as a timeline (one strip per output, one row per controller pixel, one
column per file frame, each cell the pixel's colour as sent), beside the two scenes it comes from.
The run: the garland for one whole cycle, then a click on its button, then the tree.
Usage: tools/lights_picture.py LIGHTSHOW [OUT.png]   (standard library only)
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "lights"))
import show_pixels  # noqa: E402  (the PNG reader)

GARLAND_STEPS, TREE_STEPS = 474, 502
BACK = (14, 14, 22)
ROW, GAP, MARGIN = 3, 14, 16


def write_png(path, w, h, rgb):
    raw = b"".join(b"\0" + bytes(rgb[y * w * 3:(y + 1) * w * 3]) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    lightshow = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs", "lights.png")
    lights_file = os.path.join(ROOT, "assets", "lights.json")
    lights = json.load(open(lights_file))
    tmp = tempfile.mkdtemp()
    fseq = os.path.join(tmp, "show.fseq")
    steps = GARLAND_STEPS + TREE_STEPS
    subprocess.run([lightshow, "render", "--lights", lights_file, "--out", fseq, "--frames", str(steps),
                    "--click", f"to_tree@{GARLAND_STEPS}"], check=True)
    scenes = []
    for frames, clicks in ((100, []), (GARLAND_STEPS + 60, ["--click", f"to_tree@{GARLAND_STEPS}"])):
        png = os.path.join(tmp, f"scene{len(scenes)}.png")
        subprocess.run([lightshow, "render", "--frames", str(frames), "--size", "270x480", "--out", png, *clicks],
                       check=True)
        scenes.append(show_pixels.read_png_rgba(png))

    data = open(fseq, "rb").read()
    offset, = struct.unpack_from("<H", data, 4)
    channels, frames = struct.unpack_from("<II", data, 10)
    counts = [show_pixels.show.pixel_count(o) for o in lights["outputs"]]
    orders = [["RGB".index(c) for c in o.get("color_order", "RGB")] for o in lights["outputs"]]

    strips_h = sum(n * ROW for n in counts) + GAP * (len(counts) - 1)
    w = MARGIN + 270 * 2 + MARGIN + frames + MARGIN
    h = MARGIN + max(480, strips_h) + MARGIN
    img = bytearray(BACK * (w * h))

    def put(x, y, c):
        i = 3 * (y * w + x)
        img[i:i + 3] = bytes(c)

    for s, pixels in enumerate(scenes):
        for y in range(480):
            for x in range(270):
                i = 4 * (y * 270 + x)
                put(MARGIN + 270 * s + x, MARGIN + y, pixels[i:i + 3])
    left = MARGIN + 540 + MARGIN
    top = MARGIN + (max(480, strips_h) - strips_h) // 2
    base = 0
    for n, order in zip(counts, orders):
        for k in range(frames):
            frame = data[offset + k * channels + base: offset + k * channels + base + 3 * n]
            for p in range(n):
                wire = frame[3 * p:3 * p + 3]
                rgb = [0, 0, 0]
                for c in range(3):
                    rgb[order[c]] = wire[c]
                for r in range(ROW - 1):  # a dark line between pixels
                    put(left + k, top + p * ROW + r, rgb)
        top += n * ROW + GAP
        base += 3 * n
    write_png(out, w, h, img)
    print(f"wrote {out}: {w}x{h}, {frames} file frames of {channels} channels")


if __name__ == "__main__":
    main()
