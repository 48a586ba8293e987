"""What every controller pixel should get, worked out independently of the program: from a
lights file, the build's scene files and sprites, and `lightshow trace` lines, with the pixel
formula the README gives. Shared by the receiver and sequence file tests (standard library only).
"""
import json
import math
import os
import struct
import subprocess
import zlib

DEFAULT_PORTS = {"ddp": 4048, "e131": 5568, "artnet": 6454}


def f32(x):
    """x as the 32-bit float the program reads from JSON."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def read_png_rgba(path):
    """Decodes an 8-bit RGBA or RGB PNG (all the shipped sprites are) into rows of bytes."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6), (path, depth, ctype)
        elif kind == b"IDAT":
            idat += body
    bpp = 4 if ctype == 6 else 3
    raw = zlib.decompress(idat)
    stride = w * bpp
    prev = bytearray(stride)
    pixels = bytearray()
    p = 0
    for _ in range(h):
        f = raw[p]
        line = bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                pp = a + b - c
                pa, pb, pc = abs(pp - a), abs(pp - b), abs(pp - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        if bpp == 3:
            pixels += b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3))
        else:
            pixels += line
        prev = line
    return pixels


def sprite_hue(path):
    """The colour a sprite is named by, at full strength: its coloured pixels' colours (saturation
    at least 1/4), each divided by its brightest channel, averaged with weights opacity x
    saturation squared, then scaled so the brightest channel is 255, rounded half up; white when
    coloured pixels are under 5% of the sprite's opacity, black when nothing shows."""
    px = read_png_rgba(path)
    sums, weight, coloured, shown_ = [0.0, 0.0, 0.0], 0.0, 0.0, 0.0
    for i in range(0, len(px), 4):
        r, g, b, a = px[i:i + 4]
        mx, mn = max(r, g, b), min(r, g, b)
        if a == 0 or mx == 0:
            continue
        shown_ += a
        if 4 * (mx - mn) < mx:
            continue
        sat = (mx - mn) / mx
        w = a * sat * sat
        for c in range(3):
            sums[c] += w * (px[i + c] / mx)
        weight += w
        coloured += a
    if not shown_ > 0:
        return (0, 0, 0)
    if coloured < 0.05 * shown_:
        return (255, 255, 255)
    h = [sums[c] / weight for c in range(3)]
    top = max(h)
    return tuple(math.floor(255.0 * (h[c] / top) + 0.5) for c in range(3))


def shown(x):
    """A tint channel as drawn: clamped to 0..1, NaN and below 0 as 0."""
    return 0.0 if not x > 0 else min(x, 1.0)


DEFAULT_GAMMA = 2.2


class show:
    """A lights file read against a build: per scene, per pixel, the object and its LED colour."""

    def __init__(self, lights_path, build_path):
        self.lights = json.load(open(lights_path))
        root = os.path.dirname(os.path.abspath(build_path))
        self.scenes = []
        for rel in json.load(open(build_path))["scenes"]:
            objects = json.load(open(os.path.join(root, rel)))["objects"]
            self.scenes.append(objects)
        self.root = root
        self._colors = {}

    def outputs(self):
        return self.lights["outputs"]

    @staticmethod
    def pixel_count(o):
        return max([r.get("start", 0) + (r["to"] - r.get("from", 0) + 1) * r.get("pixels_per_light", 1)
                    for r in o["pixels"]] or [0])

    @staticmethod
    def channels_per_pixel(o):
        return len(o.get("color_order", "RGB"))

    @classmethod
    def universes(cls, o, channels):
        """The slots each universe's packet carries, in order, for an output's channel bytes:
        the first universe's from start_channel on, every universe channels_per_universe long,
        each packet as long as its last slot in use."""
        per = o.get("channels_per_universe", 512)
        lead = o.get("start_channel", 1) - 1
        out, at, slot = [], 0, lead
        while True:
            take = channels[at:at + per - slot]
            out.append(bytes(slot) + take if take else b"")
            at += len(take)
            slot = 0
            if at >= len(channels):
                return out

    @classmethod
    def syncs(cls, o):
        """Whether the output sends sync packets, and E1.31's sync universe."""
        n = len(cls.universes(o, bytes(cls.channels_per_pixel(o) * cls.pixel_count(o))))
        sync = o.get("sync", n > 1 or "sync_universe" in o)
        return sync, (o.get("sync_universe", o.get("universe", 1)) if sync else 0)

    def _sprite_color(self, rel):
        if rel not in self._colors:
            self._colors[rel] = sprite_hue(os.path.join(self.root, rel))
        return self._colors[rel]

    def channels(self, o, trace_line):
        """Output o's channel bytes (3 or 4 a pixel) for the frame a trace line describes."""
        t = json.loads(trace_line) if isinstance(trace_line, str) else trace_line
        objects = self.scenes[t["scene"]]
        # renderers are listed in scene order for every object with a sprite renderer
        tint = {}
        k = 0
        for i, obj in enumerate(objects):
            if "sprite_renderer" in obj:
                assert t["renderers"][k]["object"] == obj["name"]
                tint[i] = t["renderers"][k]["color"]
                k += 1
        first = {}
        for i, obj in enumerate(objects):
            if obj.get("active", True) and obj["name"] not in first:
                first[obj["name"]] = i
        order = ["RGBW".index(c) for c in o.get("color_order", "RGB")]
        width = len(order)
        white_min = o.get("white", "none") == "min"
        scale = 255 * (f32(o.get("brightness", 100)) / 100)
        gamma = f32(o.get("gamma", DEFAULT_GAMMA))
        out = bytearray(width * self.pixel_count(o))
        for r in o["pixels"]:
            per = r.get("pixels_per_light", 1)
            for n, i in enumerate(range(r.get("from", 0), r["to"] + 1)):
                name = r["lights"] + str(i)
                value = (0, 0, 0)
                idx = first.get(name)
                if idx is not None and idx in tint:
                    s = shown(tint[idx][3])
                    color = r.get("color", "sprite")
                    if color == "sprite":
                        rel = objects[idx]["sprite_renderer"].get("sprite")
                        hue = self._sprite_color(rel) if rel else (0, 0, 0)
                        color = [hue[c] * shown(tint[idx][c]) for c in range(3)]
                    value = tuple(channel(color[c] * s, scale, gamma) for c in range(3))
                w = min(value) if white_min else 0
                value = tuple(v - w for v in value) + (w,)
                for k in range(per):
                    pixel = r.get("start", 0) + n * per + k
                    for c in range(width):
                        out[width * pixel + c] = value[order[c]]
        return bytes(out)


def channel(v, scale, gamma):
    x = scale * (v / 255 if gamma == 1.0 else (v / 255) ** gamma)
    return max(0, min(255, math.floor(x + 0.5)))


def trace(lightshow, frames, *args):
    """The trace lines of frames 1..frames, as a list indexed by frame - 1."""
    out = subprocess.run([lightshow, "trace", "--frames", str(frames), *args], check=True,
                         capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def frames_sent(contents, want, frames):
    """The show frames (1-based, rising) that the received frame contents are, in order: the sender
    sends the newest frame it was handed, so a frame replaced before it went out is never seen,
    and each received frame must be a later frame than the one before it. `want(f)` gives frame
    f's bytes. None at the first content that is no later frame. Frames alike match the earliest."""
    matched, f = [], 0
    for c in contents:
        f += 1
        while f <= frames and want(f) != c:
            f += 1
        if f > frames:
            return None
        matched.append(f)
    return matched
