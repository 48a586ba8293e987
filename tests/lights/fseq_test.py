"""Reads the sequence files `lightshow render --lights FILE --out FILE.fseq` writes, field by field,
from the format's description, and checks every frame's channels against the show's pixels worked
out from `lightshow trace`: uncompressed and zstd (each block through `zstd -t`, sized as players'
writers size them), every channel or --sparse ranges, with and without a --media header, a plain
run and a seamless --cycle file, a --fps other than the default; and that the same run gives the
same bytes.
Usage: fseq_test.py LIGHTSHOW LIGHTS_FILE BUILD_FILE
"""
import os
import shutil
import struct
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


def read_fseq(path):
    data = open(path, "rb").read()
    h = {}
    h["magic"] = data[0:4]
    h["offset"], = struct.unpack_from("<H", data, 4)
    h["minor"], h["major"] = data[6], data[7]
    h["header_length"], = struct.unpack_from("<H", data, 8)
    h["channels"], h["frames"] = struct.unpack_from("<II", data, 10)
    h["step"] = data[18]
    h["flags"] = data[19]
    h["compression"] = data[20] & 0x0F
    blocks = data[21] | ((data[20] >> 4) << 8)
    h["ranges"] = data[22]
    h["flags2"] = data[23]
    h["id"], = struct.unpack_from("<Q", data, 24)
    table = [struct.unpack_from("<II", data, 32 + 8 * i) for i in range(blocks)]
    h["blocks"] = table
    h["sparse"] = []
    for i in range(h["ranges"]):
        at = 32 + 8 * blocks + 6 * i
        h["sparse"].append((int.from_bytes(data[at:at + 3], "little"), int.from_bytes(data[at + 3:at + 6], "little")))
    pos = 32 + 8 * blocks + 6 * h["ranges"]
    variable = {}
    while pos + 4 <= h["offset"]:
        length, = struct.unpack_from("<H", data, pos)
        if length < 4:
            break
        variable[data[pos + 2:pos + 4].decode()] = data[pos + 4:pos + length]
        pos += length
    h["variable"] = variable
    body = data[h["offset"]:]
    if h["compression"] == 0:
        frames = [body[k * h["channels"]:(k + 1) * h["channels"]] for k in range(h["frames"])]
        check(len(body) == h["frames"] * h["channels"], f"{path}: data is frames x channels bytes")
    else:
        raw = b""
        at = 0
        for first, size in table:
            check(first * h["channels"] == len(raw), f"{path}: block starting at frame {first} follows on")
            block = body[at:at + size]
            test = subprocess.run(["zstd", "-t", "-q"], input=block, capture_output=True)
            check(test.returncode == 0, f"{path}: zstd -t on the block at frame {first}: {test.stderr!r}")
            out = subprocess.run(["zstd", "-d", "-c", "-q"], input=block, capture_output=True, check=True)
            raw += out.stdout
            at += size
        check(at == len(body), f"{path}: the blocks fill the file")
        frames = [raw[k * h["channels"]:(k + 1) * h["channels"]] for k in range(h["frames"])]
    return h, frames


sp = show_pixels.show(lights_file, build_file)
outputs = sp.outputs()
channels = sum(sp.channels_per_pixel(o) * sp.pixel_count(o) for o in outputs)


def mapped_ranges():
    """The channels the lights file's ranges fill, merged where they touch: a sparse file's ranges."""
    used, offset = [], 0
    for o in outputs:
        width = sp.channels_per_pixel(o)
        for r in o["pixels"]:
            count = (r["to"] - r.get("from", 0) + 1) * r.get("pixels_per_light", 1)
            used.append((offset + r.get("start", 0) * width, count * width))
        offset += width * sp.pixel_count(o)
    merged = []
    for a, n in sorted(used):
        if merged and a <= merged[-1][0] + merged[-1][1]:
            merged[-1] = (merged[-1][0], max(merged[-1][0] + merged[-1][1], a + n) - merged[-1][0])
        else:
            merged.append((a, n))
    return merged


mapped = mapped_ranges()
tmp = tempfile.mkdtemp()
try:
    media = ["--media", "music/the song.mp3"]
    runs = [
        ("plain", ["--frames", "300"], 25, None),
        ("cycle", ["--cycle", "--no-rotate"], 25, None),
        ("cycle at 20 fps", ["--cycle", "--fps", "20", "--no-rotate"], 50, None),
        ("rotation", ["--cycle"], 25, None),
        ("plain sparse with media", ["--frames", "300", "--sparse", *media], 25, None),
    ]
    if not shutil.which("zstd"):
        check(os.environ.get("CI") != "true", "the zstd program is missing (Debian package zstd)")
        print("note: no zstd program here; the compressed files' blocks are not decoded")
    else:
        runs += [
            ("cycle zstd", ["--cycle", "--compress", "zstd", "--no-rotate"], 25, "zstd"),
            ("long zstd sparse", ["--frames", "1200", "--compress", "zstd", "--sparse"], 25, "zstd"),
            ("cycle zstd with media", ["--cycle", "--compress", "zstd", "--no-rotate", *media], 25, "zstd"),
        ]
    for name, args, step, compression in runs:
        out = os.path.join(tmp, name.replace(" ", "_") + ".fseq")
        subprocess.run([lightshow, "render", "--build", build_file, "--lights", lights_file, "--out", out, *args],
                       check=True)
        h, frames = read_fseq(out)
        check(h["magic"] == b"PSEQ", f"{name}: magic")
        check((h["major"], h["minor"]) == (2, 0), f"{name}: version 2.0")
        check(h["offset"] % 4 == 0 and h["offset"] >= h["header_length"], f"{name}: data offset {h['offset']}")
        check(h["header_length"] == 32 + 8 * len(h["blocks"]) + 6 * h["ranges"], f"{name}: header length")
        check(h["step"] == step, f"{name}: step {h['step']} ms")
        sparse = "--sparse" in args
        want_ranges = mapped if sparse else []
        check(h["sparse"] == want_ranges, f"{name}: sparse ranges {h['sparse']} (want {want_ranges})")
        check(h["channels"] == (sum(c for _, c in mapped) if sparse else channels),
              f"{name}: channels {h['channels']}")
        check(h["flags"] == 0 and h["flags2"] == 0, f"{name}: flags")
        check(h["id"] > 0, f"{name}: unique id")
        check(h["variable"].get("sp", b"").startswith(b"lightshow") and h["variable"]["sp"].endswith(b"\0"),
              f"{name}: producer header {h['variable']}")
        check(h["variable"].get("mf") == (b"music/the song.mp3\0" if "--media" in args else None),
              f"{name}: media header {h['variable'].get('mf')!r}")
        if compression:
            check(h["compression"] == 1 and len(h["blocks"]) >= 1, f"{name}: zstd with a block table")
            firsts = [b[0] for b in h["blocks"]]
            check(firsts == sorted(firsts) and firsts[0] == 0, f"{name}: blocks start at frame 0 and rise")
            # As players' writers size them: a first block of 10 frames, then at least 64 KiB each
            # (the last may be shorter), at most 255 blocks.
            ends = firsts[1:] + [h["frames"]]
            check(len(firsts) <= 255 and ends[0] == min(10, h["frames"]), f"{name}: first block {ends[0]} frames")
            check(all((e - f) * h["channels"] >= 65536 for f, e in list(zip(firsts, ends))[1:-1]),
                  f"{name}: later blocks of at least 64 KiB: {firsts[:6]}")
        else:
            check(h["compression"] == 0 and h["blocks"] == [], f"{name}: uncompressed, no blocks")

        n = h["frames"]
        if name == "plain":
            check(n == (300 - 1) * 1000 // (60 * step) + 1, f"{name}: {n} frames cover steps 1 to 300")
        if name.startswith("cycle"):
            # The garland's chains repeat every 474 steps: a whole number of cycles in whole frames.
            check(n * step * 60 % (474 * 1000) == 0, f"{name}: {n} frames of {step} ms are whole cycles")
        if name == "rotation":
            # The shipped build rotates through its three scenes, two cycles each (948, 1004 and
            # 1180 steps): the file holds the whole rotation, so the tree's lights (the first
            # output's pixels 34 to 74) are lit in it as well as the garland's.
            check(n * step * 60 == 3132 * 1000, f"{name}: {n} frames of {step} ms are the whole rotation")
            tree = [any(f[3 * 34:3 * 75]) for f in frames]
            garland = [any(f[0:3 * 34]) for f in frames]
            check(any(tree) and any(garland), f"{name}: the garland's and the tree's channels are both lit")
        steps_needed = (n * 60 * step) // 1000 + 2
        lines = show_pixels.trace(lightshow, steps_needed, "--build", build_file,
                                  *(["--no-rotate"] if "--no-rotate" in args else []))

        def expected(step_number):
            full = b"".join(sp.channels(o, lines[step_number - 1]) for o in outputs)
            return b"".join(full[a:a + n] for a, n in mapped) if sparse else full

        bad = [k for k in range(n) if frames[k] != expected(k * 60 * step // 1000 + 1)]
        check(not bad, f"{name}: frames {bad[:5]} differ from the show at their time")
        if name.startswith("cycle") or name == "rotation":
            # Looping: what follows the last frame, in the show, is what frame 0 holds.
            check(expected(n * 60 * step // 1000 + 1) == frames[0], f"{name}: frame 0 follows the last seamlessly")
            if name != "rotation":  # the house's strings are on no output: its part stays black
                check(len({bytes(f) for f in frames}) > n // 4, f"{name}: the frames change as the show runs")
        print(f"{name}: {n} frames, {h['channels']} channels, {step} ms, compression {h['compression']}, "
              f"{len(h['blocks'])} blocks: checked")

    # The same run gives the same bytes: the id comes from the content, or from SOURCE_DATE_EPOCH.
    def render(out, env=None, frames="60"):
        subprocess.run([lightshow, "render", "--build", build_file, "--lights", lights_file, "--frames", frames,
                        "--out", out], check=True, env=env)
        return open(out, "rb").read()

    a, b = render(os.path.join(tmp, "a.fseq")), render(os.path.join(tmp, "b.fseq"))
    check(a == b, "two runs give the same file")
    other = render(os.path.join(tmp, "c.fseq"), None, "61")
    check(other[24:32] != a[24:32], "another content, another id")
    fixed = render(os.path.join(tmp, "d.fseq"), dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    check(struct.unpack_from("<Q", fixed, 24)[0] == 1700000000 * 10**6, "SOURCE_DATE_EPOCH is the id, in microseconds")
    check(fixed[:24] == a[:24] and fixed[32:] == a[32:], "only the id differs")
finally:
    shutil.rmtree(tmp)
sys.exit(1 if failures else 0)
