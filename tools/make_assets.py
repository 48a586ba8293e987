#!/usr/bin/env python3
"""Makes the shipped build: every sprite (drawn here, pixel by pixel) and the three scenes, a room
with two festoon garlands of coloured bulbs, a fir on a snowy night with a chain of lights
winding up to its star, and a lit-up house front (make_house.py); the build rotates through them. Run it from anywhere; it rewrites assets/ beside this file's folder.
Standard library only; the output is the same on every run."""

import colorsys
import json
import math
import os
import random
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
REF_W, REF_H = 540, 960
# The schemas the files name for editors: docs/schema/ of the source tree, installed beside the
# assets in the same layout.
SCENE_SCHEMA = "../../docs/schema/scene.schema.json"

# Ordered dither, so dark gradients show no bands once quantised to 8 bits.
BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


class Image:
    """Premultiplied float RGBA, 0..1, row-major."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def over(self, x, y, r, g, b, a):
        """Straight colour (r, g, b) at coverage a, composited over what is there."""
        if a <= 0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        p = self.px[y * self.w + x]
        k = 1 - a
        p[0] = r * a + p[0] * k
        p[1] = g * a + p[1] * k
        p[2] = b * a + p[2] * k
        p[3] = a + p[3] * k

    def add(self, x, y, r, g, b):
        """Light added onto an opaque pixel."""
        if x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        p = self.px[y * self.w + x]
        p[0] += r
        p[1] += g
        p[2] += b

    def save(self, path, dither=False):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            row = BAYER4[y % 4]
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                d = (row[x % 4] + 0.5) / 16 - 0.5 if dither else 0.0
                a = min(1.0, max(0.0, a))
                a8 = int(round(a * 255))
                if a8 == 0:
                    raw += b"\x00\x00\x00\x00"
                    continue
                for c in (r, g, b):
                    v = c / a * 255 + d
                    raw.append(min(255, max(0, int(round(v)))))
                raw.append(a8)
        write_png(path, self.w, self.h, bytes(raw))


def write_png(path, width, height, raw):
    """raw: filter byte 0 then RGBA bytes, per row."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def smoothstep(e0, e1, x):
    t = min(1.0, max(0.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def rgb255(c):
    return tuple(v / 255 for v in c)


def hash2(ix, iy, seed):
    h = (ix * 374761393 + iy * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0


def value_noise(x, y, seed):
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a, b = hash2(ix, iy, seed), hash2(ix + 1, iy, seed)
    c, d = hash2(ix, iy + 1, seed), hash2(ix + 1, iy + 1, seed)
    return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy


# --- the bulbs ---------------------------------------------------------------------------------

# Twelve hues round the colour wheel, so a chain coloured in order runs as a rainbow and the
# sprite its own object copies changes colour smoothly as the wave travels.
HUES = [0, 22, 40, 54, 95, 135, 165, 188, 208, 228, 268, 312]


def hue_rgb(i):
    return colorsys.hsv_to_rgb(HUES[i] / 360, 0.78, 1.0)


def glow(size, rgb):
    """A lit bulb: a white-hot core in a halo of its colour that fades softly to nothing. The
    picture ends where the halo does, so no pixel is blended for nothing."""
    img = Image(size, size)
    c = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            r = math.hypot(x - c, y - c) / (c + 0.5)  # 0 at the centre, 1 at the rim
            if r >= 1:
                continue
            q = r * 0.78                               # the profile's own radius
            edge = (1 - r * r) ** 1.5
            core = math.exp(-((q / 0.075) ** 2))
            halo = (0.62 * math.exp(-((q / 0.20) ** 2)) + 0.24 * math.exp(-((q / 0.46) ** 2))) * edge
            emit = [min(1.0, ch * halo + core) for ch in rgb]
            a = min(1.0, max(emit))
            if a <= 0.002:
                continue
            p = img.px[y * size + x]
            p[0], p[1], p[2], p[3] = emit[0], emit[1], emit[2], a
    return img


def glass(rgb):
    """An unlit festoon bulb hanging from its socket: dark coloured glass with a glint."""
    w, h = 40, 64
    img = Image(w, h)
    socket = rgb255((26, 44, 30))
    socket_hi = rgb255((60, 92, 64))
    dark = tuple(0.22 * v + 0.03 for v in rgb)
    for y in range(h):
        for x in range(w):
            u, v = x + 0.5, y + 0.5
            # socket: a short ribbed cylinder, 0 <= v <= 18
            if 1 <= v <= 19:
                half = 7.5
                cov = min(1.0, max(0.0, half - abs(u - 20) + 0.5)) * min(1.0, max(0.0, v - 1)) * min(1.0, 19.5 - v)
                if cov > 0:
                    t = (u - 12.5) / 15
                    col = lerp(socket_hi, socket, min(1, abs(t - 0.3) * 1.6))
                    if int(v) % 4 == 0:
                        col = tuple(0.7 * k for k in col)
                    img.over(x, y, *col, cov)
            # glass: a teardrop, narrow at the socket, round below (centre 20, 42)
            dy = v - 42
            if dy < 0:
                rad = 13 * (1 - (-dy / 26) ** 2) ** 0.5 * (0.55 + 0.45 * (1 + dy / 26)) if -dy < 26 else 0
            else:
                rad = 13 * max(0.0, 1 - (dy / 20) ** 2) ** 0.5
            d = rad - abs(u - 20)
            cov = min(1.0, max(0.0, d + 0.5))
            if cov <= 0 or v < 17:
                continue
            shade = 0.75 + 0.45 * (1 - abs(u - 16) / 14)
            col = tuple(min(1.0, k * shade) for k in dark)
            # a glint on the upper left
            g = math.exp(-(((u - 14.5) / 2.6) ** 2 + ((v - 34) / 5) ** 2))
            col = lerp(col, (1, 1, 1), 0.55 * g)
            img.over(x, y, *col, cov)
    return img


# --- the backdrops -------------------------------------------------------------------------------

EDGE_ROOM = rgb255((5, 4, 14))
EDGE_NIGHT = rgb255((3, 5, 15))

# The backdrops reach well past the reference area, centred on it, so a canvas of any shape from
# tall portrait (9:19.5) to wide landscape (16:9) shows backdrop where it is wider or taller than
# the reference area; on a canvas shaped further out the painter continues the scene's "backdrop"
# by repeating its outermost pixels, so a band along each edge is kept plain (no star, light or
# tree), and continues cleanly.
EDGE_PLAIN = 24


def near_edge(x, y, margin=EDGE_PLAIN):
    """Whether reference point (x, y) lies within `margin` of the backdrop's edge."""
    return (x < BACK_X0 + margin or x > BACK_X0 + BACK_W - margin or
            y < BACK_Y0 + margin or y > BACK_Y0 + BACK_H - margin)


def edge_calm(x, y):
    """1 inside, falling to 0 at the backdrop's edge: texture fades out there."""
    d = min(x - BACK_X0, BACK_X0 + BACK_W - x, y - BACK_Y0, BACK_Y0 + BACK_H - y)
    return smoothstep(0, 60, d)
BACK_W, BACK_H = 1708, 1172
BACK_X0, BACK_Y0 = (REF_W - BACK_W) // 2, (REF_H - BACK_H) // 2  # reference point of pixel (0, 0)


def room_backdrop():
    """A warm dark room: a soft gradient, brightest behind the garlands, with out-of-focus lights."""
    img = Image(BACK_W, BACK_H)
    top, bottom = rgb255((12, 10, 32)), rgb255((26, 12, 30))
    for py in range(BACK_H):
        y = py + BACK_Y0 + 0.5
        base = lerp(top, bottom, min(1.0, max(0.0, y / REF_H)))
        for px in range(BACK_W):
            x = px + BACK_X0 + 0.5
            lit = 0.5 + 0.5 * math.exp(-(((x - REF_W / 2) / 620) ** 2) - ((y - 450) / 900) ** 2)
            col = lerp(EDGE_ROOM, base, lit)
            p = img.px[py * BACK_W + px]
            p[0], p[1], p[2], p[3] = col[0], col[1], col[2], 1.0
    rnd = random.Random(7)
    for _ in range(18):  # the reference area's own, where they always were
        bokeh(img, rnd.uniform(0, REF_W), rnd.uniform(40, REF_H - 160), rnd.uniform(24, 70),
              hue_rgb(rnd.randrange(12)), rnd.uniform(0.018, 0.045))
    for _ in range(46):  # and the rest of the room
        x, y = rnd.uniform(BACK_X0, BACK_X0 + BACK_W), rnd.uniform(BACK_Y0, BACK_Y0 + BACK_H - 160)
        radius = rnd.uniform(24, 80)
        if (0 <= x <= REF_W and 0 <= y <= REF_H) or near_edge(x, y, radius + EDGE_PLAIN):
            continue
        bokeh(img, x, y, radius, hue_rgb(rnd.randrange(12)), rnd.uniform(0.014, 0.04))
    return img


def bokeh(img, bx, by, br, bc, ba):
    """An out-of-focus light at reference point (bx, by), radius br: a faint disc, brighter at its rim."""
    for py in range(int(by - br - 5 - BACK_Y0), int(by + br + 6 - BACK_Y0)):
        for px in range(int(bx - br - 5 - BACK_X0), int(bx + br + 6 - BACK_X0)):
            if not (0 <= px < img.w and 0 <= py < img.h):
                continue
            d = math.hypot(px + BACK_X0 - bx, py + BACK_Y0 - by)
            if d < br + 4:
                cov = smoothstep(br + 4, br - 4, d)
                rim = 1 + 0.5 * smoothstep(br * 0.6, br, d)
                p = img.px[py * img.w + px]
                for k in range(3):
                    p[k] += bc[k] * ba * cov * rim


def wall_hook(img, x, y):
    """A brass hook screwed into the wall at reference point (x, y), for a garland to hang from."""
    brass_dark, brass_hi = rgb255((70, 52, 22)), rgb255((214, 176, 96))
    for py in range(int(y - 7 - BACK_Y0), int(y + 8 - BACK_Y0)):
        for px in range(int(x - 7 - BACK_X0), int(x + 8 - BACK_X0)):
            u, v = px + BACK_X0 + 0.5 - x, py + BACK_Y0 + 0.5 - y
            d = math.hypot(u, v + 2)
            cov = min(1.0, max(0.0, 4.2 - d + 0.5))
            if cov > 0:
                t = min(1.0, math.hypot(u + 1.5, v + 3.5) / 5)
                img.over(px, py, *lerp(brass_hi, brass_dark, t), cov)


def ground(x):
    """Reference row of the snow's surface at reference column x: gentle hills either side."""
    return 792 - 22 * math.cos((x - 270) / REF_W * math.pi) + 6 * math.sin(x / 37)


def far_fir(img, x, base, height, haze):
    """A small fir far off on the snowfield, dark against the sky, paler with distance."""
    col = lerp(rgb255((6, 26, 22)), rgb255((30, 44, 78)), haze)
    snow = lerp(rgb255((120, 136, 176)), rgb255((64, 78, 118)), haze)
    top = base - height
    for py in range(int(top - 2 - BACK_Y0), int(base + 3 - BACK_Y0)):
        for px in range(int(x - height * 0.4 - 2 - BACK_X0), int(x + height * 0.4 + 3 - BACK_X0)):
            if not (0 <= px < img.w and 0 <= py < img.h):
                continue
            u, v = px + BACK_X0 + 0.5 - x, py + BACK_Y0 + 0.5 - top
            f = v / height                       # 0 at the tip, 1 at the foot
            tier = (f * 4) % 1                   # four tiers, each widening down
            hw = height * 0.34 * f * (0.62 + 0.38 * tier)
            cov = min(1.0, max(0.0, hw - abs(u) + 0.5)) * min(1.0, max(0.0, v + 0.5)) * min(1.0, max(0.0, height - v + 0.5))
            if abs(u) < height * 0.035 and f > 0.9:
                cov = 1.0                        # the trunk
            if cov > 0:
                img.over(px, py, *lerp(col, snow, 0.35 * smoothstep(0.85, 1.0, tier) * (1 - f)), cov)


def night_backdrop():
    """A starry night over a moonlit snowfield with firs far off; the fir stands on the snow."""
    img = Image(BACK_W, BACK_H)
    sky_top, sky_low = rgb255((4, 7, 24)), rgb255((22, 34, 70))
    snow_hi, snow_lo = rgb255((176, 190, 226)), rgb255((70, 82, 124))
    rnd = random.Random(11)
    stars = [(rnd.uniform(0, REF_W), rnd.uniform(0, 720), rnd.uniform(0.25, 1.0), rnd.random() < 0.12)
             for _ in range(170)]
    while len(stars) < 600:
        x, y = rnd.uniform(BACK_X0, BACK_X0 + BACK_W), rnd.uniform(BACK_Y0, 760)
        if not (0 <= x <= REF_W and 0 <= y <= 720) and not near_edge(x, y):
            stars.append((x, y, rnd.uniform(0.25, 1.0), rnd.random() < 0.12))
    moon = (92, 128, 30)

    for py in range(BACK_H):
        y = py + BACK_Y0
        for px in range(BACK_W):
            x = px + BACK_X0
            g = ground(x)
            col = list(lerp(sky_top, sky_low, smoothstep(0, 800, y)))
            # moon glow and disc
            d = math.hypot(x - moon[0], y - moon[1])
            if d < 300:
                glow_ = 0.22 * math.exp(-((d / 90) ** 2))
                col = [c + glow_ * k for c, k in zip(col, (0.75, 0.82, 1.0))]
            if d < moon[2] + 1:
                cov = min(1.0, max(0.0, moon[2] + 0.5 - d))
                shade = 0.84 + 0.08 * value_noise(x / 5, y / 5, 3) + 0.1 * smoothstep(0.35, 0.7, value_noise(x / 14, y / 14, 8))
                shade *= 1 - 0.25 * smoothstep(moon[2] * 0.6, moon[2], d)
                col = lerp(col, (0.93 * shade, 0.94 * shade, 0.86 * shade), cov)
            # snow
            if y + 0.5 > g - 1:
                cov = min(1.0, max(0.0, y + 0.5 - g + 0.5))
                t = smoothstep(g, REF_H, y)
                snow = lerp(snow_hi, snow_lo, t ** 0.7)
                ripple = 0.05 * (value_noise(x / 40, y / 9, 5) - 0.5) * edge_calm(x, y)
                snow = tuple(c + ripple for c in snow)
                col = lerp(col, snow, cov)
            p = img.px[py * BACK_W + px]
            p[0], p[1], p[2], p[3] = col[0], col[1], col[2], 1.0
    for sx, sy, sb, cross in stars:
        if sy > ground(sx) - 12 or math.hypot(sx - moon[0], sy - moon[1]) < 60:
            continue
        ix, iy = int(sx - BACK_X0), int(sy - BACK_Y0)
        for oy in range(-3, 4):
            for ox in range(-3, 4):
                d = math.hypot(ox + ix + BACK_X0 + 0.5 - sx, oy + iy + BACK_Y0 + 0.5 - sy)
                v = sb * math.exp(-(d / 0.7) ** 2)
                if cross and (ox == 0 or oy == 0):
                    v += 0.35 * sb * math.exp(-(max(abs(ox), abs(oy)) / 1.6) ** 2)
                img.add(ix + ox, iy + oy, v * 0.9, v * 0.93, v)
    # firs far off either side of the big one, standing a little way back on the snow, in clumps
    for side in (-1, 1):
        x = REF_W / 2 + side * rnd.uniform(290, 330)
        while abs(x - REF_W / 2) < BACK_W / 2 - EDGE_PLAIN - 70:
            back = rnd.uniform(0.0, 1.0)
            height = (160 - 95 * back) * rnd.uniform(0.8, 1.15)
            # wholly outside the reference area, so no sliver of it shows at a portrait canvas's edge
            x = REF_W / 2 + side * max(abs(x - REF_W / 2), REF_W / 2 + 0.34 * height + 2)
            far_fir(img, x, ground(x) + 16 - 12 * back, height, 0.25 + 0.65 * back)
            x += side * (rnd.uniform(22, 60) if rnd.random() < 0.6 else rnd.uniform(110, 190))
    # glints on the snow
    for _ in range(300):
        sx, sy = rnd.uniform(BACK_X0 + 40, BACK_X0 + BACK_W - 40), rnd.uniform(800, BACK_Y0 + BACK_H - 40)
        if sy > ground(sx) + 4:
            v = rnd.uniform(0.15, 0.5)
            img.add(int(sx - BACK_X0), int(sy - BACK_Y0), v, v, v)
    return img


# --- the fir and its star ------------------------------------------------------------------------

TREE_W, TREE_H = 460, 720
TREE_TOP = 14          # sprite row of the tree's tip
FOLIAGE_BOTTOM = 640   # sprite row where the lowest tier ends (in the middle)
TIERS = [(14, 170), (95, 290), (190, 410), (300, 530), (410, 650)]


def tree_half_width(v):
    """The cone the tiers fill: half-width at sprite row v."""
    return 8 + (v - TREE_TOP) / (FOLIAGE_BOTTOM - TREE_TOP) * 214


def tier_edge(i, u):
    """Sprite row of tier i's lower edge at offset u from the trunk, and the tier's half-width
    there: higher in the middle, the tips drooping, scalloped by the branches."""
    top, bottom = TIERS[i]
    hw = tree_half_width(bottom) + 6
    s = min(1.0, abs(u) / hw)
    return bottom - 26 * (1 - s * s) + 7 * abs(math.sin(u / 11.0 + i)), hw


def fir(k=1):
    """A fir of five drooping tiers with needle texture, each tier over the top of the one below;
    the hollows between branches are deep shade, never see-through. Drawn k times as large for
    the sharper copies a large canvas draws from (the same picture, sampled k times as finely)."""
    img = Image(TREE_W * k, TREE_H * k)
    cx = TREE_W / 2
    for y in range(TREE_H * k):
        v = (y + 0.5) / k
        for x in range(TREE_W * k):
            u = (x + 0.5) / k - cx
            layers = []  # (tier, coverage, s, dv, t), topmost tier first
            for i, (top, bottom) in enumerate(TIERS):
                if v < top - 1:
                    continue
                t = max(0.0, (v - top) / (bottom - top))
                edge, _ = tier_edge(i, u)
                hw = tree_half_width(min(v, bottom)) * (0.45 + 0.55 * min(1.0, t * 1.3)) + 6
                dv = edge - v
                du = hw - abs(u)
                dt = v - top
                cov = min(1.0, max(0.0, min(dv, du, dt) * k + 0.5))
                if cov > 0:
                    layers.append((i, cov, min(1.0, abs(u) / max(hw, 1)), dv, t))
            if not layers:
                continue
            # paint the lower tiers first, so each upper tier lies over the one below
            for i, cov, s, dv, t in reversed(layers):
                side = 1 if u >= 0 else -1
                nu = u * 0.55 * side + v * 0.45
                nv = v * 0.9 - u * 0.35 * side
                needles = value_noise(nu / 2.2, nv / 9.0, 1 + i)
                clumps = value_noise(u / 19.0, v / 15.0, 9 + i)
                light = 0.55 + 0.35 * (1 - s) + 0.22 * (-u / 230)
                light *= 0.62 + 0.5 * needles
                if k > 1:  # needles finer than a pixel of the fir at its own size show on its larger copies
                    light *= 1 + 0.34 * (value_noise(nu / 0.75, nv / 3.0, 31 + i) - 0.5)
                light *= 0.75 + 0.35 * clumps
                if i > 0:  # in the shadow of the tier above, just under its edge
                    above, _ = tier_edge(i - 1, u)
                    light *= 0.45 + 0.55 * smoothstep(0, 44, v - above)
                tip = smoothstep(0.8, 1.0, s) * 0.25 + smoothstep(12, 0, dv) * 0.2
                if needles < 0.27 and clumps < 0.55 and dv > 5 and s < 0.92:
                    light *= 0.7  # a hollow between branches
                col = (0.045 * light + 0.03 * tip, 0.22 * light + 0.09 * tip, 0.13 * light + 0.06 * tip)
                img.over(x, y, *col, cov)
    # the trunk, under the lowest tier
    for y in range(620 * k, (TREE_H - 8) * k):
        for x in range(TREE_W * k):
            u = abs((x + 0.5) / k - cx)
            cov = min(1.0, max(0.0, (15 - u) * k + 0.5))
            if cov > 0 and img.px[y * img.w + x][3] < 0.99:
                shade = 0.8 + 0.3 * value_noise(x / k / 3, y / k / 14, 4)
                col = (0.20 * shade, 0.12 * shade, 0.07 * shade)
                p = img.px[y * img.w + x]
                rest = 1 - p[3]
                p[0] += col[0] * cov * rest
                p[1] += col[1] * cov * rest
                p[2] += col[2] * cov * rest
                p[3] += cov * rest
    return img


def star(size):
    """A five-pointed golden star, lit from the upper left."""
    img = Image(size, size)
    c = (size - 1) / 2
    outer, inner = 0.96, 0.42
    pts = []
    for k in range(10):
        ang = -math.pi / 2 + k * math.pi / 5
        rad = outer if k % 2 == 0 else inner
        pts.append((c + rad * c * math.cos(ang), c + 0.04 * c + rad * c * math.sin(ang)))

    def inside_distance(px, py):
        # signed distance to the star polygon (positive inside)
        d = min(dist_segment(px, py, pts[k], pts[(k + 1) % 10]) for k in range(10))
        return d if point_in(px, py) else -d

    def point_in(px, py):
        n, ins = len(pts), False
        for k in range(n):
            (x1, y1), (x2, y2) = pts[k], pts[(k + 1) % n]
            if (y1 > py) != (y2 > py) and px < (x2 - x1) * (py - y1) / (y2 - y1) + x1:
                ins = not ins
        return ins

    for y in range(size):
        for x in range(size):
            d = inside_distance(x + 0.5, y + 0.5)
            cov = min(1.0, max(0.0, d + 0.5))
            if cov <= 0:
                continue
            ang = math.atan2(y + 0.5 - c, x + 0.5 - c)
            facet = 0.5 + 0.5 * math.cos(5 * ang + 0.6)
            shade = 0.72 + 0.28 * facet + 0.12 * (-(x - c) - (y - c)) / c
            col = (min(1.0, 1.0 * shade), min(1.0, 0.80 * shade), min(1.0, 0.36 * shade))
            hot = math.exp(-((math.hypot(x - c, y - c) / (0.18 * c)) ** 2))
            col = lerp(col, (1.0, 0.98, 0.86), hot)
            img.over(x, y, *col, cov)
    return img


def dist_segment(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


# --- garland cords ---------------------------------------------------------------------------

def swag_points(anchors, sags, steps=400):
    """Points along a festoon: one hanging curve between each pair of anchors."""
    pts = []
    for (x0, y0), (x1, y1), sag in zip(anchors, anchors[1:], sags):
        for i in range(steps + 1):
            t = i / steps
            if pts and i == 0:
                continue
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t + sag * (math.cosh(1.0) - math.cosh(2 * t - 1)) / (math.cosh(1.0) - 1)
            pts.append((x, y))
    return pts


def along(pts, count):
    """`count` points spread evenly along a polyline, none on its ends."""
    lengths = [0.0]
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        lengths.append(lengths[-1] + math.hypot(x1 - x0, y1 - y0))
    total = lengths[-1]
    out, j = [], 0
    for k in range(count):
        s = (k + 0.5) / count * total
        while lengths[j + 1] < s:
            j += 1
        f = (s - lengths[j]) / (lengths[j + 1] - lengths[j])
        (x0, y0), (x1, y1) = pts[j], pts[j + 1]
        out.append((x0 + (x1 - x0) * f, y0 + (y1 - y0) * f))
    return out


HOOK_CLEARANCE = 17  # length of cord either side of a middle hook that carries no bulb


def spread(pts, count, start, end):
    """`count` points along a polyline from `start` after its first point to `end` before its
    last, evenly by a length that counts the rise at 0.6: where the cord climbs steeply to a hook
    the hanging bulbs keep their room side by side."""
    lengths = [0.0]
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        lengths.append(lengths[-1] + math.hypot(x1 - x0, 0.6 * (y1 - y0)))
    out, j = [], 0
    for k in range(count):
        s = start + (lengths[-1] - start - end) * k / (count - 1)
        while lengths[j + 1] < s:
            j += 1
        f = (s - lengths[j]) / (lengths[j + 1] - lengths[j])
        (x0, y0), (x1, y1) = pts[j], pts[j + 1]
        out.append((x0 + (x1 - x0) * f, y0 + (y1 - y0) * f))
    return out


def cord(img, pts):
    """Draws a garland's twisted green cord along `pts` (reference points) onto the backdrop `img`:
    the cords never change, so they are part of the picture behind the bulbs, not sprites of their
    own."""
    radius = 2.1
    cover = {}
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        n = max(1, int(math.hypot(x1 - x0, y1 - y0) * 3))
        for i in range(n):
            t = i / n
            x, y = x0 + (x1 - x0) * t - BACK_X0, y0 + (y1 - y0) * t - BACK_Y0
            for py in range(int(y - 4), int(y + 5)):
                for px in range(int(x - 4), int(x + 5)):
                    d = math.hypot(px + 0.5 - x, py + 0.5 - y)
                    cov = min(1.0, max(0.0, radius - d + 0.5))
                    if cov > 0:
                        key = (px, py)
                        # the twist: a highlight that runs round the cord
                        twist = 0.5 + 0.5 * math.sin((x + y) * 0.9)
                        hi = max(0.0, 1 - d / radius) * twist
                        if cov > cover.get(key, (0, 0))[0]:
                            cover[key] = (cov, hi)
    for (px, py), (cov, hi) in cover.items():
        col = lerp(rgb255((14, 30, 18)), rgb255((58, 96, 62)), hi)
        img.over(px, py, *col, cov)


# --- scenes ----------------------------------------------------------------------------------

def sprite_ref(path, order, color=None):
    r = {"sprite": path, "order": order}
    if color is not None:
        r["color"] = color
    return r


def light(name, x, y, sprite, scale, order):
    # Lights start dark: the chain writes their colour once it reaches them.
    return {"name": name, "position": [round(x, 1), round(y, 1)], "scale": scale,
            "sprite_renderer": sprite_ref(sprite, order, [1, 1, 1, 0])}


def button(name, label, x, y, target, type_, argument=None):
    on_click = {"object": target, "component": type_, "action": "loadlevel"}
    if argument is not None:
        on_click["argument"] = argument
    return {"name": name, "position": [x, y], "button": {"label": label, "size": [220, 64], "on_click": on_click}}


# Draw orders, back to front.
BACKDROP, GLASS, LIGHT = 0, 1, 2
FIR, FRONT, STAR_HALO, STAR = 2, 3, 4, 5


LANTERN_WIRE = 92  # sprite pixels of wire above the cap


def lantern():
    """A large clear bulb under a brass cap, for a chain's own object to light from behind."""
    w, h = 96, 150 + LANTERN_WIRE
    img = Image(w, h)
    brass_dark, brass_hi = rgb255((70, 52, 22)), rgb255((214, 176, 96))
    for y in range(h):
        for x in range(w):
            u, v = x + 0.5, y + 0.5 - LANTERN_WIRE
            # the wire it hangs by, then the cap
            if v < 24:  # (negative v: the wire above the cap)
                cov = min(1.0, max(0.0, 1.3 - abs(u - 48) + 0.5))
                img.over(x, y, *rgb255((22, 40, 26)), cov)
            elif v < 46:
                half = 14 + (v - 24) * 0.25
                cov = min(1.0, max(0.0, half - abs(u - 48) + 0.5))
                t = (u - 48 + half) / (2 * half)
                col = lerp(brass_hi, brass_dark, min(1.0, abs(t - 0.32) * 1.7))
                if int(v) % 5 == 0:
                    col = tuple(0.65 * k for k in col)
                img.over(x, y, *col, cov)
            # the glass: a pear, centre (48, 98)
            dy = v - 98
            if dy < 0:
                rad = 38 * max(0.0, 1 - (-dy / 56) ** 2) ** 0.5 * (0.42 + 0.58 * max(0.0, 1 + dy / 56)) if -dy < 56 else 0
            else:
                rad = 38 * max(0.0, 1 - (dy / 46) ** 2) ** 0.5
            d = rad - abs(u - 48)
            cov = min(1.0, max(0.0, d + 0.5))
            if cov <= 0 or v < 44:
                continue
            rim = smoothstep(6, 0, d)
            col = lerp((0.10, 0.11, 0.15), (0.45, 0.47, 0.55), rim)
            g = math.exp(-(((u - 34) / 5) ** 2 + ((v - 80) / 11) ** 2))
            col = lerp(col, (1, 1, 1), 0.6 * g)
            img.over(x, y, *col, cov)
    return img


FESTOONS = [
    # prefix, anchors, sags, light 0 on the right, hue of light 0
    ("drita", [(6, 226), (270, 180), (534, 226)], [96, 96], False, 0),
    ("4drita", [(6, 430), (534, 430)], [250], True, 6),
]

# The garland on a canvas wider than tall: its positions spread across a landscape area this many
# times as wide as the reference area, so the garland spans a 16:9 canvas with its end hooks near
# the edges, on a backdrop of its own that carries the cords and hooks where the bulbs then hang.
GARLAND_SPREAD = 3.16
WIDE_W = 2400  # the landscape backdrop's width in reference units: it covers canvases up to 2:1


def room_landscape():
    """The room for the landscape garland: the same warm dark room, lit all along the garlands,
    with the cords and hooks spread across it as the painter spreads the bulbs (a position's
    reference x drawn at GARLAND_SPREAD times it)."""
    img = Image(WIDE_W, BACK_H)
    # The backdrop object stands at the reference area's middle, which is the landscape area's.
    x0 = REF_W * GARLAND_SPREAD / 2 - WIDE_W / 2  # landscape point of pixel (0, 0), across
    top, bottom = rgb255((12, 10, 32)), rgb255((26, 12, 30))
    middle = REF_W * GARLAND_SPREAD / 2
    for py in range(BACK_H):
        y = py + BACK_Y0 + 0.5
        base = lerp(top, bottom, min(1.0, max(0.0, y / REF_H)))
        for px in range(WIDE_W):
            x = px + x0 + 0.5
            lit = 0.5 + 0.5 * math.exp(-(((x - middle) / 1150) ** 2) - ((y - 450) / 900) ** 2)
            col = lerp(EDGE_ROOM, base, lit)
            p = img.px[py * WIDE_W + px]
            p[0], p[1], p[2], p[3] = col[0], col[1], col[2], 1.0
    # The drawing helpers take points of the portrait backdrop: shift landscape points to match.
    def at(x, y):
        return x - x0 + BACK_X0, y
    rnd = random.Random(17)
    for _ in range(90):
        x, y = rnd.uniform(0, WIDE_W), rnd.uniform(0, BACK_H - 160)
        radius = rnd.uniform(24, 80)
        if min(x, WIDE_W - x, y, BACK_H - y) < radius + EDGE_PLAIN:
            continue
        bokeh(img, *at(x + x0, y + BACK_Y0), radius, hue_rgb(rnd.randrange(12)), rnd.uniform(0.014, 0.045))
    for _prefix, anchors, sags, _reverse, _hue in FESTOONS:
        cord(img, [at(x * GARLAND_SPREAD, y) for x, y in swag_points(anchors, sags)])
        for x, y in anchors:
            wall_hook(img, *at(x * GARLAND_SPREAD, y))
    return img


def garland_scene(room):
    objs = [{"name": "room", "position": [REF_W / 2, REF_H / 2],
             "sprite_renderer": sprite_ref("sprites/room.png", BACKDROP)}]
    lanterns = []
    for prefix, anchors, sags, reverse, hue0 in FESTOONS:
        pts = swag_points(anchors, sags)
        cord(room, pts)
        for x, y in anchors:
            wall_hook(room, x, y)
        if len(anchors) == 3:
            # Two swags meet at the middle hook, where the lantern hangs: half the bulbs on each,
            # kept clear of the hook so none crowds under the lantern's cap.
            left = swag_points(anchors[:2], sags[:1])
            right = swag_points(anchors[1:], sags[1:])
            spots = spread(left, 17, 9, HOOK_CLEARANCE) + spread(right[::-1], 17, 9, HOOK_CLEARANCE)[::-1]
        else:
            spots = along(pts, 34)
        if reverse:
            spots.reverse()
        for k, (x, y) in enumerate(spots):
            hue = (round(k * 11 / 33) + hue0) % 12
            scale = 0.5
            # the socket hangs from the cord; the glass centre, where the light glows, below it
            glass_y = y + 42 * scale - 2
            objs.append({"name": f"{prefix[:-5]}bulb{k}", "position": [round(x, 1), round(y - 2 + 32 * scale, 1)],
                         "scale": scale, "sprite_renderer": sprite_ref(f"sprites/glass_{hue}.png", GLASS)})
            objs.append(light(f"{prefix}{k}", x, glass_y, f"sprites/glow_{hue}.png", 0.56, LIGHT))
        # the lantern hangs from the middle hook, or from the lowest point of a single swag
        hook = anchors[1] if len(anchors) == 3 else min(pts, key=lambda p: -p[1])
        lanterns.append((hook, hue0))
    # Each chain's own object shows the sprite of the last light it touched. Behind the glass of a
    # big lantern hanging from its garland, it lights the lantern in the colour of the bulb at the
    # front of the wave, so the lantern runs through the rainbow as the wave travels.
    lantern().save(os.path.join(ROOT, "sprites", "lantern.png"))
    scale = 0.62
    for (own, chain), ((hx, hy), hue0) in zip((("garland", "dritat_tek_cift33"), ("garland2", "dritatpasq")), lanterns):
        top = hy - 3
        objs.append({"name": f"{own}_lantern", "position": [hx, round(top + (150 + LANTERN_WIRE) / 2 * scale, 1)],
                     "scale": scale, "sprite_renderer": sprite_ref("sprites/lantern.png", GLASS)})
        objs.append({"name": own, "position": [hx, round(top + (LANTERN_WIRE + 98) * scale, 1)], "scale": 1.15,
                     "sprite_renderer": sprite_ref(f"sprites/glow_{hue0}.png", LIGHT),
                     "components": [{"type": chain}]})
    objs.append({"name": "switch", "components": [{"type": "scene2"}]})
    objs.append(button("to_tree", "Tree", 270, 880, "switch", "scene2"))
    return {"$schema": SCENE_SCHEMA, "reference_size": [REF_W, REF_H], "backdrop": "room",
            "landscape": {"spread": GARLAND_SPREAD, "backdrop": "sprites/room_wide.png"},
            "background": list(round(c, 4) for c in EDGE_ROOM),
            "objects": objs}


# The fir and the star are drawn large on big screens: besides each at its own size, copies at 2x
# and 4x (name@2x.png, name@4x.png), which the painter draws from where it draws them larger.
SHARPER = [(1, ""), (2, "@2x"), (4, "@4x")]


# Where the fir stands in the scene, and the spiral of lights wound round it.
FIR_X, FIR_BOTTOM = 270, 806               # the trunk stands on the snow here
FIR_Y = FIR_BOTTOM - TREE_H / 2 + 8
SPIRAL_TURNS, SPIRAL_PHASE = 4.4, -1.35
SPIRAL_LOW, SPIRAL_HIGH = 612, 96          # sprite rows: where the spiral starts and ends
FRONT_ARC = 0.2                             # lights sit where the spiral faces the viewer this much


def spiral():
    """Points up the spiral in sprite pixels: (x, y, depth), depth 1 facing the viewer, 0 at the
    fir's outline, negative behind it. The spiral dips toward the viewer, so each lap across the
    front of the fir hangs in a shallow smile."""
    pts = []
    for i in range(4001):
        t = i / 4000
        v = SPIRAL_LOW + (SPIRAL_HIGH - SPIRAL_LOW) * t
        r = tree_half_width(v) * 0.9
        ang = SPIRAL_PHASE + t * SPIRAL_TURNS * 2 * math.pi
        depth = math.cos(ang)
        pts.append((TREE_W / 2 + r * math.sin(ang), v + 0.2 * r * depth, depth))
    return pts


def tree_light_spots(count):
    """`count` places on the spiral, bottom to top, spread evenly along the parts of it that face
    the viewer: the wire passes behind the fir at its outline and the next lap starts in front
    again, so every light shows."""
    pts = spiral()
    length = [0.0]
    for (x0, y0, d0), (x1, y1, d1) in zip(pts, pts[1:]):
        seen = d0 > FRONT_ARC and d1 > FRONT_ARC
        length.append(length[-1] + (math.hypot(x1 - x0, y1 - y0) if seen else 0.0))
    out, j = [], 0
    for k in range(count):
        s = (k + 0.5) / count * length[-1]
        while length[j + 1] < s:
            j += 1
        out.append(pts[j])
    return out


def mini_bulb(img, cx, cy, rgb, k=1):
    """A small unlit bulb hanging from the wire: a dark green socket and a glass drop of its colour
    with a glint, its glass centred on (cx, cy), where the light glows when lit (in the fir's
    sprite pixels, on a picture of it k times as large)."""
    dark = tuple(0.26 * v + 0.04 for v in rgb)
    for y in range(int(cy * k) - 10 * k, int(cy * k) + 8 * k):
        for x in range(int(cx * k) - 6 * k, int(cx * k) + 7 * k):
            u, v = (x + 0.5) / k - cx, (y + 0.5) / k - cy
            # socket: a short cylinder above the glass
            if -9 <= v <= -3:
                cov = (min(1.0, max(0.0, (2.6 - abs(u)) * k + 0.5)) * min(1.0, max(0.0, (v + 9) * k + 0.5)) *
                       min(1.0, max(0.0, (-3 - v) * k + 0.5)))
                img.over(x, y, *rgb255((22, 46, 28)), cov)
            # glass: an egg, pointed at the socket
            ry = 5.6 if v > 0 else 6.4
            rx = 3.6 * (1 - 0.35 * max(0.0, -v) / 6.4)
            d = 1 - math.hypot(u / rx, (v + 0.4) / ry)
            cov = min(1.0, max(0.0, d * 3.6 * k + 0.5))
            if cov <= 0:
                continue
            shade = 0.8 + 0.4 * (1 - min(1.0, abs(u + 1) / 4))
            col = tuple(min(1.0, k * shade) for k in dark)
            g = math.exp(-(((u + 1.3) / 1.1) ** 2 + ((v + 1.5) / 1.8) ** 2))
            col = lerp(col, (1, 1, 1), 0.5 * g)
            img.over(x, y, *col, cov)


def wind_lights(img, spots, hues, k=1):
    """Winds the chain of lights round the fir sprite `img` (drawn k times as large): a thin wire
    along the spiral that fades where it turns behind the outline, and a small unlit bulb at every
    light's place. They never change, so they are part of the fir's picture, not sprites of their
    own."""
    pts = spiral()
    cover = {}
    radius = 0.85
    for (x0, y0, d0), (x1, y1, d1) in zip(pts, pts[1:]):
        fade = smoothstep(-0.05, 0.3, min(d0, d1))
        if fade <= 0:
            continue
        n = max(1, int(math.hypot(x1 - x0, y1 - y0) * 3 * k))
        for i in range(n):
            t = i / n
            x, y = (x0 + (x1 - x0) * t) * k, (y0 + (y1 - y0) * t) * k
            for py in range(int(y - 2 * k), int(y + 3 * k)):
                for px in range(int(x - 2 * k), int(x + 3 * k)):
                    d = math.hypot(px + 0.5 - x, py + 0.5 - y) / k
                    cov = min(1.0, max(0.0, (radius - d) * k + 0.5)) * fade
                    if cov > cover.get((px, py), (0, 0))[0]:
                        cover[(px, py)] = (cov, max(0.0, 1 - d / radius))
    for (px, py), (cov, hi) in cover.items():
        if 0 <= px < img.w and 0 <= py < img.h:
            cov *= img.px[py * img.w + px][3]  # only on the branches
            img.over(px, py, *lerp(rgb255((10, 22, 14)), rgb255((74, 104, 78)), hi * 0.8), cov)
    for (x, y, _), hue in zip(spots, hues):
        mini_bulb(img, x, y, hue_rgb(hue), k)


def tree_hues(count):
    return [round(k * 11 / (count - 1)) for k in range(count)]


def tree_scene():
    tip_y = FIR_Y - TREE_H / 2 + TREE_TOP
    objs = [{"name": "night", "position": [REF_W / 2, REF_H / 2],
             "sprite_renderer": sprite_ref("sprites/night.png", BACKDROP)},
            {"name": "fir", "position": [FIR_X, FIR_Y],
             "sprite_renderer": sprite_ref("sprites/fir.png", FIR)}]
    # The chain's own object sits behind the star on the treetop: the star shines in the colour
    # of the light the wave has reached as it climbs.
    objs.append({"name": "treetop", "position": [FIR_X, tip_y + 4], "scale": 1.9,
                 "sprite_renderer": sprite_ref("sprites/glow_0.png", STAR_HALO, [1, 1, 1, 0.9]),
                 "components": [{"type": "dritat_tek_cift40"}]})
    objs.append({"name": "star", "position": [FIR_X, tip_y + 4], "scale": 0.62,
                 "sprite_renderer": sprite_ref("sprites/star.png", STAR)})
    # 41 lights on the front of the spiral, each glowing over its bulb on the fir; the ones near
    # the outline, turning away, a little smaller.
    for k, ((sx, sy, depth), hue) in enumerate(zip(tree_light_spots(41), tree_hues(41))):
        x = FIR_X - TREE_W / 2 + sx
        y = FIR_Y - TREE_H / 2 + sy
        scale = round(0.95 + 0.3 * depth, 3)
        objs.append(light(f"-drita{k}", x, y, f"sprites/glow_{hue}.png", scale, FRONT))
    objs.append({"name": "switch", "components": [{"type": "scene1"}]})
    objs.append(button("to_garland", "Garland", 270, 880, "switch", "scene1", "garland"))
    return {"$schema": SCENE_SCHEMA, "reference_size": [REF_W, REF_H], "backdrop": "night",
            "background": list(round(c, 4) for c in EDGE_NIGHT),
            "objects": objs}


def main():
    sprites = os.path.join(ROOT, "sprites")
    os.makedirs(sprites, exist_ok=True)
    os.makedirs(os.path.join(ROOT, "scenes"), exist_ok=True)
    for old in os.listdir(sprites):
        if old.endswith(".png"):
            os.remove(os.path.join(sprites, old))
    for i in range(len(HUES)):
        glow(100, hue_rgb(i)).save(os.path.join(sprites, f"glow_{i}.png"))
        glass(hue_rgb(i)).save(os.path.join(sprites, f"glass_{i}.png"))
    room = room_backdrop()
    garland = garland_scene(room)  # draws the garlands' cords onto the room
    room.save(os.path.join(sprites, "room.png"), dither=True)
    room_landscape().save(os.path.join(sprites, "room_wide.png"), dither=True)
    night_backdrop().save(os.path.join(sprites, "night.png"), dither=True)
    for k, name in SHARPER:
        tree = fir(k)
        wind_lights(tree, tree_light_spots(41), tree_hues(41), k)
        tree.save(os.path.join(sprites, f"fir{name}.png"))
        star(96 * k).save(os.path.join(sprites, f"star{name}.png"))
    for file, scene in (("garland.json", garland), ("tree.json", tree_scene())):
        with open(os.path.join(ROOT, "scenes", file), "w") as f:
            json.dump(scene, f, indent=1)
            f.write("\n")
    import make_house  # the third scene, for landscape desktops: light strings along paths
    make_house.main()
    with open(os.path.join(ROOT, "build.json"), "w") as f:
        json.dump({"$schema": "../docs/schema/build.schema.json",
                   "scenes": ["scenes/garland.json", "scenes/tree.json", "scenes/house.json"],
                   "rotation": {"cycles": 2}}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
