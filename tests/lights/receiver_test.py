"""An independent receiver for `lightshow play --display none --lights FILE --frames N`: listens on
the loopback for DDP, E1.31 (data and universe synchronization) and Art-Net (ArtDmx and ArtSync),
parses every packet field by field, and checks each pixel against the value worked out from
`lightshow trace` of the same frames. The checks are then shown to fail on wrong senders (sync
missing or out of place, a wrong universe).
Usage: receiver_test.py LIGHTSHOW LIGHTS_FIXTURE BUILD_FILE
"""
import json
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import show_pixels  # noqa: E402

lightshow, fixture, build_file = sys.argv[1:4]
FRAMES = 150
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        if len(failures) < 30:
            print("FAIL:", what)


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind(("127.0.0.1", 0))
    return s


def parse_ddp(p):
    f = {"flags": p[0], "sequence": p[1] & 0x0F, "type": p[2], "id": p[3]}
    f["offset"], f["length"] = struct.unpack(">IH", p[4:10])
    f["data"] = p[10:]
    return f


def parse_e131(p):
    f = {}
    f["preamble"], f["postamble"] = struct.unpack(">HH", p[0:4])
    f["acn"] = p[4:16]
    f["root_fl"], f["root_vector"] = struct.unpack(">HI", p[16:22])
    f["cid"] = p[22:38]
    f["frame_fl"], f["frame_vector"] = struct.unpack(">HI", p[38:44])
    f["source"] = p[44:108]
    f["priority"] = p[108]
    f["sync"], = struct.unpack(">H", p[109:111])
    f["sequence"], f["options"] = p[111], p[112]
    f["universe"], = struct.unpack(">H", p[113:115])
    f["dmp_fl"], = struct.unpack(">H", p[115:117])
    f["dmp_vector"], f["address_type"] = p[117], p[118]
    f["first"], f["increment"], f["count"] = struct.unpack(">HHH", p[119:125])
    f["start_code"] = p[125]
    f["data"] = p[126:]
    return f


def parse_artnet(p):
    f = {"id": p[0:8]}
    f["opcode"], = struct.unpack("<H", p[8:10])
    f["version"], = struct.unpack(">H", p[10:12])
    f["sequence"], f["physical"] = p[12], p[13]
    f["port_address"], = struct.unpack("<H", p[14:16])
    f["length"], = struct.unpack(">H", p[16:18])
    f["data"] = p[18:]
    return f


lights = json.load(open(fixture))
socks = {}
for o in lights["outputs"]:
    s = listener()
    socks[o["protocol"]] = s
    o["port"] = s.getsockname()[1]
tmp = tempfile.mkdtemp()
lights_file = os.path.join(tmp, "lights.json")
json.dump(lights, open(lights_file, "w"))

# 240 steps a second (four times the speed) keep the test short; the pace itself is play's clock, measured in bench/check.
t0 = time.monotonic()
play = subprocess.Popen([lightshow, "play", "--build", build_file, "--display", "none", "--speed", "4",
                         "--frames", str(FRAMES), "--lights", lights_file], stderr=subprocess.PIPE, text=True)
received = {k: [] for k in socks}
by_fd = {s.fileno(): k for k, s in socks.items()}
while True:
    ready, _, _ = select.select(list(socks.values()), [], [], 0.2)
    for s in ready:
        received[by_fd[s.fileno()]].append(s.recv(65536))
    if not ready and play.poll() is not None:
        break
err = play.stderr.read()
check(play.returncode == 0, f"play exits 0 (got {play.returncode}): {err}")
check(err == "", f"nothing on stderr when every receiver listens: {err!r}")
wall = time.monotonic() - t0
print(f"play: {FRAMES} frames in {wall:.2f} s; received " +
      ", ".join(f"{len(v)} {k} packets" for k, v in received.items()))

sp = show_pixels.show(lights_file, build_file)
lines = show_pixels.trace(lightshow, FRAMES, "--build", build_file)
outputs = {o["protocol"]: o for o in lights["outputs"]}

# The sender sends the newest frame it was handed: at four steps a picture, or under load, a frame
# can be replaced by a later one before it goes out. So each output's frames, as received, must be
# later and later frames of the show (show_pixels.frames_sent), the last one the show's last.
def show_frames(groups, want, check, what):
    fs = show_pixels.frames_sent(groups, want, FRAMES)
    check(fs is not None and len(fs) >= 10 and groups[-1] == want(FRAMES),
          f"{what}: {len(groups)} frames received are no later and later frames of the show ending at "
          f"{FRAMES}: {fs if fs is None else fs[-5:]}")
    return fs if fs else [FRAMES] * len(groups)


# DDP: 606 pixels = 1818 bytes, two packets a frame (1440 + 378), push on the second.
ddp = [parse_ddp(p) for p in received["ddp"]]
check(len(ddp) % 2 == 0, f"ddp: {len(ddp)} packets, two a frame")
for n in range(len(ddp) // 2):
    a, b = ddp[2 * n], ddp[2 * n + 1]
    for p, push, offset in ((a, 0, 0), (b, 1, 1440)):
        check(p["flags"] == 0x40 | push, f"ddp frame {n}: flags {p['flags']:#x}")
        check(p["sequence"] == n % 15 + 1, f"ddp frame {n}: sequence {p['sequence']}")
        check(p["type"] == 0x0B and p["id"] == 1, f"ddp frame {n}: type {p['type']:#x} id {p['id']}")
        check(p["offset"] == offset, f"ddp frame {n}: offset {p['offset']}")
        check(p["length"] == len(p["data"]), f"ddp frame {n}: length {p['length']} of {len(p['data'])}")
show_frames([ddp[2 * n]["data"] + ddp[2 * n + 1]["data"] for n in range(len(ddp) // 2)],
            lambda f: sp.channels(outputs["ddp"], lines[f - 1]), check, "ddp")

def parse_e131_sync(p):
    """A universe synchronization packet, field by field as the standard lays it out (49 bytes)."""
    f = {"size": len(p)}
    f["preamble"], f["postamble"] = struct.unpack(">HH", p[0:4])
    f["acn"] = p[4:16]
    f["root_fl"], f["root_vector"] = struct.unpack(">HI", p[16:22])
    f["cid"] = p[22:38]
    f["frame_fl"], f["frame_vector"] = struct.unpack(">HI", p[38:44])
    f["sequence"] = p[44]
    f["sync"], f["reserved"] = struct.unpack(">HH", p[45:49])
    return f


def e131_kind(p):
    """data, sync or unknown, by the root layer's vector."""
    vector = struct.unpack(">I", p[18:22])[0] if len(p) >= 22 else 0
    return {4: "data", 8: "sync"}.get(vector, "unknown")


def check_e131(packets, o, frames, check):
    """Every frame: each universe's data packet (naming the sync universe), then one sync packet;
    then three rounds of stream-terminated packets."""
    parts = sp.universes(o, sp.channels(o, lines[0]))
    universes = [o["universe"] + u for u in range(len(parts))]
    sync, sync_universe = sp.syncs(o)
    per_frame = len(universes) + (1 if sync else 0)
    sent = max(0, (len(packets) - 3 * len(universes)) // per_frame)
    check(len(packets) == per_frame * sent + 3 * len(universes),
          f"e131: {len(packets)} packets, not frames of {per_frame} and three terminated rounds")
    groups = [[parse_e131(raw)["data"] for raw in packets[n * per_frame:(n + 1) * per_frame]
               if e131_kind(raw) == "data"] for n in range(sent)]
    shown = show_frames(groups, lambda f: sp.universes(o, sp.channels(o, lines[f - 1])), check, "e131")
    last_seq, cids, sync_seq = {}, set(), None
    data_index = 0
    for i, raw in enumerate(packets):
        n = len(raw)
        terminated = i >= per_frame * sent
        frame = shown[min(i // per_frame, sent - 1)] if sent else frames
        kind = e131_kind(raw)
        want_kind = "sync" if sync and not terminated and i % per_frame == per_frame - 1 else "data"
        check(kind == want_kind, f"e131 {i}: a {kind} packet where a {want_kind} packet belongs")
        if kind == "sync":
            p = parse_e131_sync(raw)
            cids.add(bytes(p["cid"]))
            check(p["size"] == 49 and (p["preamble"], p["postamble"]) == (0x0010, 0), f"e131 sync {i}: size, preamble")
            check(p["acn"] == b"ASC-E1.17\0\0\0", f"e131 sync {i}: ACN packet identifier")
            check(p["root_fl"] == 0x7021 and p["frame_fl"] == 0x700B and p["frame_vector"] == 1,
                  f"e131 sync {i}: layer lengths and vector")
            check(p["sync"] == sync_universe and p["reserved"] == 0, f"e131 sync {i}: address {p['sync']}")
            if sync_seq is not None:
                check(p["sequence"] == (sync_seq + 1) % 256, f"e131 sync {i}: sequence {p['sequence']}")
            sync_seq = p["sequence"]
            continue
        if kind != "data":
            continue
        p = parse_e131(raw)
        cids.add(bytes(p["cid"]))
        check((p["preamble"], p["postamble"]) == (0x0010, 0), f"e131 {i}: preamble/postamble")
        check(p["acn"] == b"ASC-E1.17\0\0\0", f"e131 {i}: ACN packet identifier")
        check(p["root_fl"] == 0x7000 | (n - 16), f"e131 {i}: root layer")
        check(p["frame_fl"] == 0x7000 | (n - 38) and p["frame_vector"] == 2, f"e131 {i}: framing layer")
        check(p["source"] == b"lightshow".ljust(64, b"\0"), f"e131 {i}: source name")
        check(p["priority"] == 100 and p["sync"] == sync_universe,
              f"e131 {i}: priority {p['priority']}, sync universe {p['sync']}")
        check(p["dmp_fl"] == 0x7000 | (n - 115) and p["dmp_vector"] == 2 and p["address_type"] == 0xA1,
              f"e131 {i}: DMP layer")
        check((p["first"], p["increment"]) == (0, 1), f"e131 {i}: first address and increment")
        check(p["count"] == 1 + len(p["data"]) and p["start_code"] == 0, f"e131 {i}: property count, start code")
        k = data_index % len(universes)
        data_index += 1
        u = p["universe"]
        check(u == universes[k], f"e131 {i}: universe {u}, not {universes[k]}")
        if u in last_seq:
            check(p["sequence"] == (last_seq[u] + 1) % 256, f"e131 {i}: sequence {p['sequence']} after {last_seq[u]}")
        last_seq[u] = p["sequence"]
        check(p["options"] == (0x40 if terminated else 0), f"e131 {i}: options {p['options']:#x}")
        want = sp.universes(o, sp.channels(o, lines[frame - 1]))[k]
        check(p["data"] == want, f"e131 {i} (frame {frame}, universe {u}): slots differ from the trace")
    check(len(cids) == 1, "e131: one CID for the output, in data and sync packets alike")


def check_artnet(packets, o, frames, check):
    """Every frame: each universe's ArtDmx, then an ArtSync when the output spans universes."""
    parts = sp.universes(o, sp.channels(o, lines[0]))
    sync, _ = sp.syncs(o)
    per_frame = len(parts) + (1 if sync else 0)
    sent = len(packets) // per_frame
    check(len(packets) == per_frame * sent, f"artnet: {len(packets)} packets, not frames of {per_frame}")

    def want(f):
        w = sp.universes(o, sp.channels(o, lines[f - 1]))
        return [x + b"\0" * (len(x) % 2) for x in w]

    groups = [[parse_artnet(raw)["data"] for raw in packets[n * per_frame:n * per_frame + len(parts)]]
              for n in range(sent)]
    shown = show_frames(groups, want, check, "artnet")
    for i, raw in enumerate(packets):
        n, k = i // per_frame, i % per_frame
        frame = shown[min(n, len(shown) - 1)] if shown else frames
        if k == len(parts):
            check(raw == b"Art-Net\0" + bytes([0x00, 0x52, 0, 14, 0, 0]), f"artnet {i}: ArtSync, got {raw[:14]!r}")
            continue
        p = parse_artnet(raw)
        check(p["id"] == b"Art-Net\0" and p["opcode"] == 0x5000 and p["version"] == 14, f"artnet {i}: header")
        check(p["sequence"] == n % 255 + 1 and p["physical"] == 0, f"artnet {i}: sequence {p['sequence']}")
        check(p["port_address"] == o["universe"] + k, f"artnet {i}: Port-Address {p['port_address']}")
        want = sp.universes(o, sp.channels(o, lines[frame - 1]))[k]
        want += b"\0" * (len(want) % 2)
        check(p["length"] == len(want) == len(p["data"]), f"artnet {i}: length {p['length']} (even)")
        check(p["data"] == want, f"artnet {i} (frame {frame}): slots differ from the trace")


check_e131(received["e131"], outputs["e131"], FRAMES, check)
check_artnet(received["artnet"], outputs["artnet"], FRAMES, check)
changing = len({bytes(x) for x in received["artnet"]})
check(changing > 10, f"the pixels change as the show runs ({changing} distinct Art-Net packets)")


# The checks catch a wrong sender: each of these changes to what was received must fail them.
def fails(what, checker, packets, o):
    found = []
    checker(packets, o, FRAMES, lambda cond, why: found.append(why) if not cond else None)
    check(found, f"a wrong sender passes: {what}")


e, a = received["e131"], received["artnet"]
per = len(sp.universes(outputs["e131"], sp.channels(outputs["e131"], lines[0]))) + 1
no_sync = [p for p in e if e131_kind(p) != "sync"]
wrong_universe = [p[:113] + struct.pack(">H", 9) + p[115:] if i == 1 else p for i, p in enumerate(e)]
late_sync = e[:per - 2] + [e[per - 1], e[per - 2]] + e[per:]
fails("E1.31 without sync packets", check_e131, no_sync, outputs["e131"])
fails("E1.31 with a wrong universe", check_e131, wrong_universe, outputs["e131"])
fails("E1.31 with the sync packet before the data", check_e131, late_sync, outputs["e131"])
fails("Art-Net without ArtSync", check_artnet, [p for p in a if p[8:10] != b"\x00\x52"], outputs["artnet"])
fails("Art-Net with a wrong Port-Address", check_artnet,
      [p[:14] + b"\x2d\x01" + p[16:] if i == 0 else p for i, p in enumerate(a)], outputs["artnet"])
print("failures:", len(failures))
sys.exit(1 if failures else 0)
