#!/usr/bin/env python3
"""Makes the shipped build's third scene, for a landscape desktop: a house front on a snowy night,
its roof, eaves, door, windows and a fir beside it outlined by light strings laid along paths,
each in a palette. Writes assets/sprites/house.png, assets/sprites/glow_white.png and
assets/scenes/house.json; make_assets.py calls it too. Standard library only; the same on every
run."""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_assets as a  # noqa: E402

REF_W, REF_H = 1920, 1080
# The backdrop reaches past the reference area on every side, so that from 4:3 to 21:9 the
# picture goes on; past it the edge rows and columns (a plain sky, plain snow) are continued.
BACK_W, BACK_H = 2560, 1360
BACK_X0, BACK_Y0 = (REF_W - BACK_W) // 2, (REF_H - BACK_H) // 2
GROUND = 900          # the snow's surface in front of the house
HOUSE_L, HOUSE_R = 620, 1300
EAVES = 470           # where the roof meets the walls
APEX = (960, 215)
ROOF_L, ROOF_R = (560, 482), (1360, 482)
FIR_X = 1600
DOOR = (900, 1020, 748)  # left, right, top of the door's frame (its arch above)
WINDOWS = [(680, 536, 180, 120), (1060, 536, 180, 120), (690, 750, 150, 110), (1080, 750, 150, 110)]
SWAG_Y = 694
EDGE_PLAIN = 40

SKY_TOP, SKY_LOW = a.rgb255((5, 8, 26)), a.rgb255((26, 36, 74))
SNOW_HI, SNOW_LO = a.rgb255((170, 184, 222)), a.rgb255((82, 94, 136))
WALL, WALL_DARK = a.rgb255((64, 44, 46)), a.rgb255((40, 28, 32))
ROOF = a.rgb255((34, 32, 44))
ROOF_SNOW = a.rgb255((190, 200, 232))
WINDOW_LIT = a.rgb255((255, 196, 110))
FRAME = a.rgb255((222, 214, 200))
DOOR_WOOD = a.rgb255((92, 34, 30))


def inside_roof(x, y):
    """Whether reference point (x, y) is under the roof's gable (between eaves and apex)."""
    if y > ROOF_L[1] or y < APEX[1]:
        return False
    t = (y - APEX[1]) / (ROOF_L[1] - APEX[1])
    half = t * (ROOF_R[0] - ROOF_L[0]) / 2
    return abs(x - APEX[0]) <= half


def in_rect(x, y, r):
    x0, y0, w, h = r
    return x0 <= x < x0 + w and y0 <= y < y0 + h


def pixel(x, y, stars):
    """The backdrop's colour at reference point (x, y)."""
    col = a.lerp(SKY_TOP, SKY_LOW, a.smoothstep(0, GROUND, y))
    calm = a.smoothstep(0, EDGE_PLAIN, min(x - BACK_X0, BACK_X0 + BACK_W - x, y - BACK_Y0, BACK_Y0 + BACK_H - y))
    ground = GROUND - 14 * math.cos((x - 960) / 1400 * math.pi) * calm
    if y >= ground:
        t = a.smoothstep(ground, BACK_Y0 + BACK_H, y)
        snow = a.lerp(SNOW_HI, SNOW_LO, t ** 0.7)
        ripple = 0.04 * (a.value_noise(x / 60, y / 12, 5) - 0.5) * calm
        return tuple(c + ripple for c in snow)
    if HOUSE_L <= x < HOUSE_R and EAVES <= y < GROUND:
        for w in WINDOWS:
            x0, y0, ww, hh = w
            if in_rect(x, y, (x0 - 8, y0 - 8, ww + 16, hh + 16)):
                if not in_rect(x, y, w):
                    return FRAME
                # Warm light, brighter in the middle; the muntins cross it.
                if abs(x - (x0 + ww / 2)) < 3 or abs(y - (y0 + hh / 2)) < 3:
                    return FRAME
                d = math.hypot((x - x0 - ww / 2) / ww, (y - y0 - hh / 2) / hh)
                return a.lerp(WINDOW_LIT, a.rgb255((150, 90, 50)), min(1.0, d * 1.3))
        if DOOR[0] - 10 <= x < DOOR[1] + 10 and y >= DOOR[2] - 10:
            if DOOR[0] <= x < DOOR[1] and y >= DOOR[2]:
                panel = (abs(x - (DOOR[0] + DOOR[1]) / 2) < 2) or y < DOOR[2] + 4
                return a.lerp(DOOR_WOOD, a.rgb255((60, 20, 20)), 0.6 if panel else 0.0)
            return FRAME
        brick = 0.06 * ((int(y / 18) % 2 == 0) ^ (int((x + (y // 18) % 2 * 24) / 48) % 2 == 0))
        shade = a.smoothstep(HOUSE_L, HOUSE_L + 60, x) * (1 - a.smoothstep(HOUSE_R - 60, HOUSE_R, x))
        return tuple(c * (0.8 + 0.2 * shade) + brick * 0.3 for c in a.lerp(WALL_DARK, WALL, 0.6))
    if inside_roof(x, y):
        t = (y - APEX[1]) / (ROOF_L[1] - APEX[1])
        half = t * (ROOF_R[0] - ROOF_L[0]) / 2
        edge = half - abs(x - APEX[0])
        if edge < 16 or y > ROOF_L[1] - 12:
            return ROOF_SNOW  # snow along the roof's edges
        tiles = 0.05 * (int(y / 22) % 2)
        return tuple(c + tiles for c in ROOF)
    if 1110 <= x < 1170 and 250 <= y and inside_roof(x, y + 60) or (1110 <= x < 1170 and 250 <= y < 330):
        return a.rgb255((70, 40, 40)) if y > 262 else ROOF_SNOW  # the chimney with snow on top
    return col


def backdrop():
    img = a.Image(BACK_W, BACK_H)
    rnd = random.Random(23)
    for py in range(BACK_H):
        y = py + BACK_Y0 + 0.5
        row = py * BACK_W
        for px in range(BACK_W):
            p = img.px[row + px]
            c = pixel(px + BACK_X0 + 0.5, y, None)
            p[0], p[1], p[2], p[3] = c[0], c[1], c[2], 1.0
    for _ in range(700):
        sx, sy = rnd.uniform(BACK_X0 + EDGE_PLAIN, BACK_X0 + BACK_W - EDGE_PLAIN), rnd.uniform(BACK_Y0 + EDGE_PLAIN, GROUND - 40)
        if inside_roof(sx, sy) or (HOUSE_L - 20 <= sx <= HOUSE_R + 20 and sy > EAVES - 20) or abs(sx - FIR_X) < 170 and sy > 360:
            continue
        v = rnd.uniform(0.2, 0.9)
        ix, iy = int(sx - BACK_X0), int(sy - BACK_Y0)
        for oy in (-1, 0, 1):
            for ox in (-1, 0, 1):
                k = v * (1.0 if ox == 0 and oy == 0 else 0.25 if ox == 0 or oy == 0 else 0.0)
                img.add(ix + ox, iy + oy, k * 0.9, k * 0.93, k)
    fir(img)
    return img


def fir(img):
    """A fir beside the house, dark against the sky, with snow on its tiers."""
    top, base, height = 330, GROUND + 10, GROUND + 10 - 330
    for py in range(int(top - BACK_Y0) - 2, int(base - BACK_Y0) + 2):
        for px in range(int(FIR_X - 200 - BACK_X0), int(FIR_X + 200 - BACK_X0)):
            u, v = px + BACK_X0 + 0.5 - FIR_X, py + BACK_Y0 + 0.5 - top
            f = v / height
            tier = (f * 5) % 1
            hw = height * 0.3 * f * (0.6 + 0.4 * tier)
            cov = min(1.0, max(0.0, hw - abs(u) + 0.5)) * min(1.0, max(0.0, v + 0.5)) * (f < 0.93)
            if abs(u) < 14 and 0.9 < f < 1.0:
                cov = 1.0
            if cov > 0:
                green = a.lerp(a.rgb255((10, 36, 28)), a.rgb255((150, 166, 204)), 0.5 * a.smoothstep(0.8, 1.0, tier) * (1 - f * 0.5))
                img.over(px, py, *green, cov)


# --- the strings ---------------------------------------------------------------------------------

CLASSIC = ["#ff3030", "#30ff50", "#3070ff", "#ffc030", "#ff40c0"]
WARM = ["#ffd8a0", "#fff0d0"]
CANDY = ["#ff2020", "#ffffff"]
ICE = ["#80c8ff", "#ffffff", "#4080ff"]
GOLD = ["#ffb020", "#ff6010", "#ffe070"]


def string(name, prefix, count, path, palette, scale, smooth=False, closed=False, wire=True, sprite="sprites/glow_white.png"):
    s = {"prefix": prefix, "count": count, "path": [[round(x, 1), round(y, 1)] for x, y in path],
         "sprite": sprite, "scale": scale, "palette": palette, "order": 3}
    if smooth:
        s["smooth"] = True
    if closed:
        s["closed"] = True
    if wire:
        s["wire"] = {"color": "#141814", "width": 2.5, "order": 2}
    return {"name": name, "string": s}


def fir_spiral():
    """A zigzag of swags down the fir, left to right and back, widening with the tiers."""
    pts = []
    for i in range(7):
        y = 380 + i * 78
        half = (y - 330) * 0.3 * 0.85
        pts.append((FIR_X + (-half if i % 2 == 0 else half), y))
    return pts


def scene():
    objs = [{"name": "house_front", "position": [REF_W / 2, REF_H / 2],
             "sprite_renderer": a.sprite_ref("sprites/house.png", 0)}]
    objs.append(string("roofline", "roof", 63, [ROOF_L, APEX, ROOF_R], CLASSIC, 0.62))
    objs.append(string("eaves", "eave", 40, [(HOUSE_L - 10, EAVES + 14), (HOUSE_R + 10, EAVES + 14)], WARM, 0.5))
    swag = []
    for i in range(9):
        swag.append((HOUSE_L + 10 + i * (HOUSE_R - HOUSE_L - 20) / 8, SWAG_Y + (20 if i % 2 else 0)))
    objs.append(string("swags", "swag", 49, swag, GOLD, 0.46, smooth=True))
    left, right, top = DOOR
    arch = [(left - 14, GROUND - 4), (left - 14, top), ((left + right) / 2, top - 40), (right + 14, top), (right + 14, GROUND - 4)]
    objs.append(string("door", "door", 27, arch, CANDY, 0.5, smooth=True))
    for i, (x0, y0, w, h) in enumerate(WINDOWS[:2]):
        box = [(x0 - 14, y0 - 14), (x0 + w + 14, y0 - 14), (x0 + w + 14, y0 + h + 14), (x0 - 14, y0 + h + 14)]
        objs.append(string(f"window{i}", f"win{i}_", 28, box, ICE, 0.42, closed=True))
    objs.append(string("fir_lights", "fir", 48, fir_spiral(), CLASSIC[::-1], 0.55, smooth=True))
    objs.append({"name": "switch", "components": [{"type": "scene1"}]})
    objs.append({"name": "to_garland", "position": [1740, 1010],
                 "button": {"label": "Garland", "size": [220, 64],
                            "on_click": {"object": "switch", "component": "scene1", "action": "loadlevel"}}})
    return {"$schema": a.SCENE_SCHEMA, "reference_size": [REF_W, REF_H], "backdrop": "house_front",
            "background": [round(c, 4) for c in SKY_TOP], "objects": objs}


def main():
    import json
    sprites = os.path.join(a.ROOT, "sprites")
    a.glow(100, (1.0, 1.0, 1.0)).save(os.path.join(sprites, "glow_white.png"))
    backdrop().save(os.path.join(sprites, "house.png"), dither=True)
    with open(os.path.join(a.ROOT, "scenes", "house.json"), "w") as f:
        json.dump(scene(), f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
