"""An independent receiver for `lightshow play --display none --lights FILE --frames N`: listens on
the loopback for DDP, E1.31 and Art-Net, parses every packet field by field, and checks each
pixel against the value worked out from `lightshow trace` of the same frames.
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

# DDP: 606 pixels = 1818 bytes, two packets a frame (1440 + 378), push on the second.
ddp = [parse_ddp(p) for p in received["ddp"]]
check(len(ddp) == 2 * FRAMES, f"ddp: {len(ddp)} packets for {FRAMES} frames")
for f in range(1, min(FRAMES, len(ddp) // 2) + 1):
    a, b = ddp[2 * f - 2], ddp[2 * f - 1]
    want = sp.channels(outputs["ddp"], lines[f - 1])
    for p, push, offset in ((a, 0, 0), (b, 1, 1440)):
        check(p["flags"] == 0x40 | push, f"ddp frame {f}: flags {p['flags']:#x}")
        check(p["sequence"] == (f - 1) % 15 + 1, f"ddp frame {f}: sequence {p['sequence']}")
        check(p["type"] == 0x0B and p["id"] == 1, f"ddp frame {f}: type {p['type']:#x} id {p['id']}")
        check(p["offset"] == offset, f"ddp frame {f}: offset {p['offset']}")
        check(p["length"] == len(p["data"]), f"ddp frame {f}: length {p['length']} of {len(p['data'])}")
    check(a["data"] + b["data"] == want, f"ddp frame {f}: pixels differ from the trace")

# E1.31: universes 7 (170 pixels) and 8 (10 pixels) each frame, then three terminated rounds.
e = [parse_e131(p) for p in received["e131"]]
check(len(e) == 2 * FRAMES + 6, f"e131: {len(e)} packets for {FRAMES} frames")
cids = {bytes(p["cid"]) for p in e}
check(len(cids) == 1, "e131: one CID for the output")
last_seq = {}
for i, p in enumerate(e):
    n = len(received["e131"][i])
    check((p["preamble"], p["postamble"]) == (0x0010, 0), f"e131 {i}: preamble/postamble")
    check(p["acn"] == b"ASC-E1.17\0\0\0", f"e131 {i}: ACN packet identifier")
    check(p["root_fl"] == 0x7000 | (n - 16) and p["root_vector"] == 4, f"e131 {i}: root layer")
    check(p["frame_fl"] == 0x7000 | (n - 38) and p["frame_vector"] == 2, f"e131 {i}: framing layer")
    check(p["source"] == b"lightshow".ljust(64, b"\0"), f"e131 {i}: source name")
    check(p["priority"] == 100 and p["sync"] == 0, f"e131 {i}: priority {p['priority']}, sync {p['sync']}")
    check(p["dmp_fl"] == 0x7000 | (n - 115) and p["dmp_vector"] == 2 and p["address_type"] == 0xA1,
          f"e131 {i}: DMP layer")
    check((p["first"], p["increment"]) == (0, 1), f"e131 {i}: first address and increment")
    check(p["count"] == 1 + len(p["data"]) and p["start_code"] == 0, f"e131 {i}: property count, start code")
    u = p["universe"]
    check(u in (7, 8), f"e131 {i}: universe {u}")
    if u in last_seq:
        check(p["sequence"] == (last_seq[u] + 1) % 256, f"e131 {i}: sequence {p['sequence']} after {last_seq[u]}")
    last_seq[u] = p["sequence"]
    frame = i // 2 + 1
    terminated = i >= 2 * FRAMES
    check(p["options"] == (0x40 if terminated else 0), f"e131 {i}: options {p['options']:#x}")
    want = sp.channels(outputs["e131"], lines[min(frame, FRAMES) - 1])
    part = want[:510] if u == 7 else want[510:]
    check(u == (7 if i % 2 == 0 else 8), f"e131 {i}: universes in order")
    check(p["data"] == part, f"e131 {i} (frame {frame}, universe {u}): slots differ from the trace")

# Art-Net: one universe (Port-Address 300), 15 slots.
a = [parse_artnet(p) for p in received["artnet"]]
check(len(a) == FRAMES, f"artnet: {len(a)} packets for {FRAMES} frames")
for f, p in enumerate(a, 1):
    check(p["id"] == b"Art-Net\0" and p["opcode"] == 0x5000 and p["version"] == 14, f"artnet {f}: header")
    check(p["sequence"] == (f - 1) % 255 + 1 and p["physical"] == 0, f"artnet {f}: sequence {p['sequence']}")
    check(p["port_address"] == 300, f"artnet {f}: Port-Address {p['port_address']}")
    check(p["length"] == 16 and len(p["data"]) == 16, f"artnet {f}: length {p['length']} (15 slots, even)")
    want = sp.channels(outputs["artnet"], lines[f - 1])
    check(p["data"] == want + b"\0", f"artnet {f}: slots differ from the trace")

changing = len({bytes(x["data"]) for x in a})
check(changing > 10, f"the pixels change as the show runs ({changing} distinct Art-Net frames)")
print("failures:", len(failures))
sys.exit(1 if failures else 0)
