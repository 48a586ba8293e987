#!/usr/bin/env python3
"""Makes the shipped build: the light sprites (soft glowing bulbs drawn here, pixel by pixel) and
the two scenes (a garland of bulbs, and a chain that winds up a tree). Run it from anywhere;
it rewrites assets/ beside this file's folder. Standard library only."""

import json
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) in 0..255."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def glow(size, rgb, core=0.18, halo=0.5):
    """A bulb: a bright, nearly white core fading through the colour into a wide soft halo."""
    rows = []
    c = (size - 1) / 2
    for y in range(size):
        row = []
        for x in range(size):
            d = math.hypot(x - c, y - c) / c  # 0 at the centre, 1 at the edge
            if d >= 1:
                row.append((0, 0, 0, 0))
                continue
            a = max(0.0, 1 - d) ** 2.2
            hot = max(0.0, 1 - d / core) if d < core else 0.0
            col = tuple(min(255, int(round(ch * (1 - hot) + 255 * hot))) for ch in rgb)
            inner = math.exp(-((d / halo) ** 2) * 3)
            alpha = min(1.0, 0.15 * a + 0.95 * inner)
            row.append(col + (int(round(255 * alpha)),))
        rows.append(row)
    return rows


def tree(width, height):
    """A dark fir silhouette in three tiers, with a trunk, drawn under the lights."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            u = (x - width / 2) / (width / 2)
            v = y / height
            inside = False
            for top, bottom in ((0.02, 0.40), (0.22, 0.66), (0.44, 0.90)):
                if top <= v <= bottom:
                    half = (v - top) / (bottom - top) * (0.45 + 0.55 * bottom)
                    inside |= abs(u) <= half
            trunk = 0.88 <= v <= 1.0 and abs(u) <= 0.07
            if inside:
                shade = 0.75 + 0.25 * (1 - abs(u))
                row.append((int(14 * shade), int(58 * shade), int(34 * shade), 255))
            elif trunk:
                row.append((62, 38, 22, 255))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def star(size):
    """A five-pointed star with a soft edge, for the treetop."""
    rows = []
    c = (size - 1) / 2
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = (x - c) / c, (y - c) / c
            r = math.hypot(dx, dy)
            ang = math.atan2(dx, -dy)
            k = (ang % (2 * math.pi / 5)) / (2 * math.pi / 5)
            edge = 0.42 + 0.5 * abs(1 - 2 * k) ** 1.6
            a = max(0.0, min(1.0, (edge - r) * 12))
            row.append((255, 224, 120, int(255 * a)))
        rows.append(row)
    return rows


BULBS = {
    "red": (255, 60, 50),
    "green": (60, 230, 90),
    "blue": (70, 130, 255),
    "gold": (255, 190, 40),
    "pink": (255, 90, 200),
    "white": (255, 250, 235),
}


def light(name, x, y, sprite, scale, order=1):
    return {
        "name": name,
        "position": [round(x, 1), round(y, 1)],
        "scale": scale,
        "sprite_renderer": {"sprite": sprite, "color": [1, 1, 1, 0], "order": order},
    }


def button(name, label, x, y, target, type_, argument=None):
    on_click = {"object": target, "component": type_, "action": "loadlevel"}
    if argument is not None:
        on_click["argument"] = argument
    return {"name": name, "position": [x, y], "button": {"label": label, "size": [220, 64], "on_click": on_click}}


def garland_scene():
    objs = []
    palette = ["red", "gold", "green", "blue", "pink"]
    # The two chains' own objects show the sprite of the last light they touched: two lanterns.
    objs.append({"name": "garland", "position": [150, 120], "scale": 1.3,
                 "sprite_renderer": {"sprite": "sprites/bulb_white.png", "order": 2},
                 "components": [{"type": "dritat_tek_cift33"}]})
    objs.append({"name": "garland2", "position": [390, 120], "scale": 1.3,
                 "sprite_renderer": {"sprite": "sprites/bulb_white.png", "order": 2},
                 "components": [{"type": "dritatpasq"}]})
    # Two garlands sagging across the screen, each a catenary through 34 bulbs.
    for prefix, top, sag, phase in (("drita", 300, 150, 0), ("4drita", 560, 130, 2)):
        for k in range(34):
            t = k / 33
            x = 40 + t * 460
            y = top + sag * (1 - (2 * t - 1) ** 2) + 14 * math.sin(t * math.pi * 6)
            objs.append(light(f"{prefix}{k}", x, y, f"sprites/bulb_{palette[(k + phase) % 5]}.png", 0.6))
    objs.append({"name": "switch", "components": [{"type": "scene2"}]})
    objs.append(button("to_tree", "Tree", 270, 880, "switch", "scene2"))
    return {"reference_size": [540, 960], "background": [0.02, 0.02, 0.06], "objects": objs}


def tree_scene():
    objs = []
    objs.append({"name": "fir", "position": [270, 470], "scale": 1.0,
                 "sprite_renderer": {"sprite": "sprites/tree.png", "order": 0}})
    # The chain's own object sits on the treetop and shows the last light the chain touched.
    objs.append({"name": "treetop", "position": [270, 118], "scale": 1.2,
                 "sprite_renderer": {"sprite": "sprites/star.png", "order": 3},
                 "components": [{"type": "dritat_tek_cift40"}]})
    palette = ["gold", "red", "white", "blue", "green", "pink"]
    # 41 lights on a spiral that winds up the fir from the bottom tier to the top.
    for k in range(41):
        t = k / 40
        turns = 3.5
        ang = t * turns * 2 * math.pi
        y = 760 - t * 580
        half = 40 + 190 * (1 - t)
        x = 270 + half * math.sin(ang)
        depth = math.cos(ang)  # lights behind the tree are drawn smaller and under it
        scale = 0.5 + 0.12 * depth
        objs.append(light(f"-drita{k}", x, y, f"sprites/bulb_{palette[k % 6]}.png", round(scale, 2),
                          order=1 if depth >= -0.2 else 0))
    objs.append({"name": "switch", "components": [{"type": "scene1"}]})
    objs.append(button("to_garland", "Garland", 270, 880, "switch", "scene1", "garland"))
    return {"reference_size": [540, 960], "background": [0.01, 0.02, 0.05], "objects": objs}


def main():
    os.makedirs(os.path.join(ROOT, "sprites"), exist_ok=True)
    os.makedirs(os.path.join(ROOT, "scenes"), exist_ok=True)
    for name, rgb in BULBS.items():
        write_png(os.path.join(ROOT, "sprites", f"bulb_{name}.png"), 64, 64, glow(64, rgb))
    write_png(os.path.join(ROOT, "sprites", "tree.png"), 420, 720, tree(420, 720))
    write_png(os.path.join(ROOT, "sprites", "star.png"), 72, 72, star(72))
    for file, scene in (("garland.json", garland_scene()), ("tree.json", tree_scene())):
        with open(os.path.join(ROOT, "scenes", file), "w") as f:
            json.dump(scene, f, indent=1)
            f.write("\n")
    with open(os.path.join(ROOT, "build.json"), "w") as f:
        json.dump({"scenes": ["scenes/garland.json", "scenes/tree.json"]}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
