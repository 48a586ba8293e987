"""Wireshark's dissectors (Debian's tshark) as a second, independent reader of what
`lightshow play --lights` sends: packets captured on the loopback are decoded as E1.31 (with the
ACN heuristics) and Art-Net (ArtDmx and ArtSync) by tshark, and their fields and slots checked
against the pixels worked out from `lightshow trace`; the checks are shown to fail on a wrong
sender (ArtSync missing or early, a wrong universe). Skipped (exit 77) where tshark or a loopback
capture is not available.
Usage: tshark_test.py LIGHTSHOW LIGHTS_FIXTURE BUILD_FILE
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import show_pixels  # noqa: E402

lightshow, fixture, build_file = sys.argv[1:4]
FRAMES = 40
if not shutil.which("tshark") or not shutil.which("dumpcap"):
    print("skipped: tshark is not installed (Debian package tshark)")
    sys.exit(77)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        if len(failures) < 30:
            print("FAIL:", what)


tmp = tempfile.mkdtemp()
lights = json.load(open(fixture))
lights["outputs"] = [o for o in lights["outputs"] if o["protocol"] in ("e131", "artnet")]
socks = []
for o in lights["outputs"]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind(("127.0.0.1", 0))  # listening, so no ICMP comes back
    socks.append(s)
    o["port"] = s.getsockname()[1]
lights_file = os.path.join(tmp, "lights.json")
json.dump(lights, open(lights_file, "w"))
capture = os.path.join(tmp, "lights.pcapng")
ports = " or ".join(f"udp dst port {o['port']}" for o in lights["outputs"])

dumpcap = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", ports, "-w", capture],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
for _ in range(100):  # the capture is running once its file exists
    if os.path.exists(capture) or dumpcap.poll() is not None:
        break
    time.sleep(0.05)
time.sleep(0.3)
if dumpcap.poll() is not None:
    print("skipped: no capture on the loopback here:", dumpcap.stderr.read().strip())
    sys.exit(77)
subprocess.run([lightshow, "play", "--build", build_file, "--display", "none", "--speed", "4", "--frames",
                str(FRAMES), "--lights", lights_file], check=True)
time.sleep(0.3)
dumpcap.send_signal(signal.SIGINT)
dumpcap.communicate(timeout=10)

# The JSON view with raw bytes (-x): keys repeat within a layer, so each packet's fields are
# gathered in order, every occurrence kept.
out = subprocess.run(["tshark", "-r", capture, "--enable-heuristic", "acn", "-o", "acn.dmx_enable:TRUE",
                      "-T", "json", "-x"], capture_output=True, text=True, check=True).stdout


def gather(pairs):
    return ("pairs", pairs)


def flatten(node, into):
    if isinstance(node, tuple) and node[0] == "pairs":
        for k, v in node[1]:
            if isinstance(v, (str, int)) or (isinstance(v, list) and v and not isinstance(v[0], tuple)):
                into.setdefault(k, []).append(v)
            flatten(v, into)
    elif isinstance(node, list):
        for v in node:
            flatten(v, into)


rows = []
for packet in json.loads(out, object_pairs_hook=gather):
    f = {}
    flatten(packet, f)
    rows.append({k: v[0] for k, v in f.items()})
sp = show_pixels.show(lights_file, build_file)
lines = show_pixels.trace(lightshow, FRAMES, "--build", build_file)
e131 = next(o for o in lights["outputs"] if o["protocol"] == "e131")
artnet = next(o for o in lights["outputs"] if o["protocol"] == "artnet")


def data_of(raw):
    """A field's bytes from its _raw entry: [hex, offset, length, ...]."""
    return bytes.fromhex(raw[0]) if raw else b""


e = [r for r in rows if r.get("udp.dstport") == str(e131["port"])]
a = [r for r in rows if r.get("udp.dstport") == str(artnet["port"])]
e_parts = sp.universes(e131, sp.channels(e131, lines[0]))
a_parts = sp.universes(artnet, sp.channels(artnet, lines[0]))
# tshark dissects E1.31 data, not its synchronization packets: those are told apart by their
# length (49 bytes) here and read field by field in receiver_test.py.
e_sync = [r for r in e if r.get("udp.length") == str(8 + 49)]
e = [r for r in e if r.get("udp.length") != str(8 + 49)]
# The sender sends the newest frame it was handed: at four steps a picture, or under load, a frame
# can be replaced by a later one before it goes out, so the frames captured must be later and
# later frames of the show (show_pixels.frames_sent), the last one the show's last.
sent = len(e) // len(e_parts) - 3
check(len(e) == len(e_parts) * (sent + 3) and sent >= 5, f"tshark: {len(e)} E1.31 data packets in whole frames")
check(len(e_sync) == sent, f"tshark: {len(e_sync)} E1.31 sync packets for {sent} frames")
a_sync = [r for r in a if r.get("artnet.header.opcode") == "0x5200"]
a = [r for r in a if r.get("artnet.header.opcode") != "0x5200"]
a_sent = len(a) // len(a_parts)
check(len(a) == len(a_parts) * a_sent and a_sent >= 5, f"tshark: {len(a)} ArtDmx packets in whole frames")
check(len(a_sync) == a_sent, f"tshark: {len(a_sync)} ArtSync packets for {a_sent} frames")
check(not any("_ws.expert" in r or "_ws.malformed" in r for r in rows), "tshark: no warnings on any packet")


def fields_match(what, r, want):
    for k, v in want.items():
        check(r.get(k) == v, f"{what}: {k} is {r.get(k)!r}, not {v!r}")


def shown(rows, parts, field, o, pad):
    groups = [[data_of(r.get(field)) for r in rows[i * parts:(i + 1) * parts]] for i in range(len(rows) // parts)]

    def want(f):
        return [x + b"\0" * (len(x) % 2 if pad else 0) for x in sp.universes(o, sp.channels(o, lines[f - 1]))]
    fs = show_pixels.frames_sent(groups, want, FRAMES)
    check(fs is not None and groups and groups[-1] == want(FRAMES),
          f"{field}: tshark's frames are no later and later frames of the trace, the last the show's last")
    return fs or [FRAMES] * len(groups)


n = len(e_parts)
e_frames = shown(e[:n * sent], n, "acn.dmx.data_raw", e131, False)
for i, r in enumerate(e):
    k = i % n
    frame = e_frames[min(i // n, sent - 1)]
    terminated = i >= n * sent
    want = sp.universes(e131, sp.channels(e131, lines[frame - 1]))[k]
    fields_match(f"e131 {i}", r, {
        "acn.packet_identifier": "ASC-E1.17", "acn.dmx.source_name": "lightshow", "acn.dmx.priority": "100",
        "acn.dmx.seq_number": str((i // n + 1) % 256), "acn.dmx.option_s": "1" if terminated else "0",
        "acn.dmx.option_p": "0", "acn.dmx.universe": str(e131["universe"] + k),
        "acn.dmx.first_property_address": "0", "acn.dmx.increment": "1", "acn.dmx.count": str(len(want) + 1),
        "acn.dmx.start_code2": "0"})
    check(data_of(r.get("acn.dmx.data_raw")) == want, f"e131 {i}: tshark's slots differ from the trace")
a_frames = shown(a, len(a_parts), "dmx_chan.data_filter_raw", artnet, True)
for i, r in enumerate(a):
    frame, k = a_frames[i // len(a_parts)], i % len(a_parts)
    want = sp.universes(artnet, sp.channels(artnet, lines[frame - 1]))[k]
    want += b"\0" * (len(want) % 2)
    fields_match(f"artnet {i}", r, {
        "artnet.header.id": "Art-Net", "artnet.header.opcode": "0x5000", "artnet.header.protver": "14",
        "artnet.output.sequence": str(i // len(a_parts) % 255 + 1), "artnet.output.physical": "0",
        "artnet.output.universe": str(artnet["universe"] + k), "artnet.output.length": str(len(want))})
    check(data_of(r.get("dmx_chan.data_filter_raw")) == want, f"artnet {i}: tshark's data differs from the trace")
for i, r in enumerate(a_sync):
    fields_match(f"artsync {i}", r, {"artnet.header.id": "Art-Net", "artnet.header.protver": "14",
                                     "udp.length": str(8 + 14)})


# ArtSync follows each frame's ArtDmx packets in the capture; each E1.31 data packet is of its
# universe in turn.
def artnet_in_order(rs):
    order = [x.get("artnet.header.opcode") for x in rs if x.get("udp.dstport") == str(artnet["port"])]
    frames = len(order) // (len(a_parts) + 1)
    return frames > 0 and order == (["0x5000"] * len(a_parts) + ["0x5200"]) * frames


def e131_universes(rs):
    return [r.get("acn.dmx.universe") for r in rs] == [str(e131["universe"] + i % n) for i in range(len(rs))]


check(artnet_in_order(rows), "artnet: each frame's ArtDmx, then ArtSync")
check(e131_universes(e), "e131: each frame's universes in turn")
# The checks catch a wrong sender: ArtSync missing or before its frame's data, a universe wrong.
dmx_rows = [r for r in rows if r.get("artnet.header.opcode") != "0x5200"]
first_sync = next(i for i, r in enumerate(rows) if r.get("artnet.header.opcode") == "0x5200")
early = rows[:first_sync - 1] + [rows[first_sync], rows[first_sync - 1]] + rows[first_sync + 1:]
check(not artnet_in_order(dmx_rows) and not artnet_in_order(early), "the check catches ArtSync missing or early")
check(not e131_universes([dict(e[0], **{"acn.dmx.universe": "9"})] + e[1:]), "the check catches a wrong universe")
if failures:
    print("kept for a look:", tmp)
else:
    shutil.rmtree(tmp)
print(f"tshark decoded {len(e)} E1.31 data, {len(a)} ArtDmx and {len(a_sync)} ArtSync packets: "
      f"{len(failures)} failures")
sys.exit(1 if failures else 0)
