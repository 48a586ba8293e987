"""`lightshow serve` against real peers: curl for every request, and loopback DDP and E1.31
receivers for what the LEDs get. The API's state and commands, brightness in the DDP data, power
off as black then E1.31 stream-terminated packets, and bad requests of every kind refused with a
4xx that names the field while the state stays as it was.
Usage: serve_test.py LIGHTSHOW
"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from support import Player, check, curl, failures  # noqa: E402

lightshow = sys.argv[1]


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind(("127.0.0.1", 0))
    s.settimeout(0.05)
    return s


def drain(s, seconds):
    """Every datagram that arrives on s in the next `seconds`."""
    got = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            got.append(s.recv(2048))
        except socket.timeout:
            pass
    return got


def ddp_max(packets):
    return max((max(p[10:]) for p in packets if len(p) > 10), default=None)


ddp, e131 = listener(), listener()
tmp = tempfile.mkdtemp(prefix="serve_test_")
lights_file = os.path.join(tmp, "lights.json")
with open(lights_file, "w") as f:
    json.dump({"outputs": [
        {"protocol": "ddp", "host": "127.0.0.1", "port": ddp.getsockname()[1],
         "pixels": [{"lights": "drita", "from": 0, "to": 33, "start": 0}]},
        {"protocol": "e131", "host": "127.0.0.1", "port": e131.getsockname()[1], "universe": 1,
         "pixels": [{"lights": "-drita", "from": 0, "to": 40, "start": 0}]}]}, f)

with Player(lightshow, ["--lights", lights_file]) as p:
    # The state, and a scene change by index and by name, each answered once carried out.
    status, s = p.api("GET", "/api/state")
    check(status == 200 and s["scene"] == {"index": 0, "name": "garland"} and s["frame"] >= 0, f"state: {s}")
    check(s["power"] == "on" and s["brightness"] == 100 and s["paused"] is False, f"state: {s}")
    check(len(s["outputs"]) == 2 and "ddp to 127.0.0.1" in s["outputs"][0]["name"], f"outputs: {s['outputs']}")
    status, s = p.api("POST", "/api/scene", {"index": 1})
    check(status == 200 and s["scene"]["name"] == "tree", f"scene by index: {status} {s}")
    status, s = p.api("POST", "/api/scene", {"name": "garland"})
    check(status == 200 and s["scene"]["index"] == 0, f"scene by name: {status} {s}")

    # Pause holds the frame; resume lets it run on.
    status, s = p.api("POST", "/api/pause")
    time.sleep(0.3)
    held = p.api("GET", "/api/state")[1]
    check(s["paused"] and held["frame"] == s["frame"], f"pause: frame {s['frame']} then {held['frame']}")
    p.api("POST", "/api/resume", {})
    check(p.wait_for(lambda s: s["frame"] > held["frame"] + 5), "resume: the frame did not move on")

    # Brightness on the DDP data: the brightest channel of a second of packets, halved at 50.
    full = ddp_max(drain(ddp, 1.0))
    p.api("POST", "/api/brightness", {"value": 50})
    drain(ddp, 0.1)
    half = ddp_max(drain(ddp, 1.0))
    check(full is not None and full > 100 and half is not None and abs(half - round(full * 0.5)) <= 1,
          f"brightness 50: brightest channel {half}, at 100 it was {full}")
    p.api("POST", "/api/brightness", {"value": 0})
    drain(ddp, 0.1)
    check(ddp_max(drain(ddp, 0.5)) == 0, "brightness 0: the DDP data is not black")
    p.api("POST", "/api/brightness", {"value": 100})

    # Power off: a black DDP frame, three E1.31 stream-terminated packets, then nothing.
    drain(ddp, 0.1)
    drain(e131, 0.1)
    status, s = p.api("POST", "/api/power", {"on": False})
    check(status == 200 and s["power"] == "off", f"power off: {status} {s}")
    d, e = [], []
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and len([x for x in e if len(x) > 112 and x[112] & 0x40]) < 3:
        d += drain(ddp, 0.1)
        e += drain(e131, 0.1)
    d += drain(ddp, 0.2)
    terminated = [x for x in e if len(x) > 112 and x[112] & 0x40]
    check(len(terminated) == 3, f"power off: {len(terminated)} stream-terminated E1.31 packets, not 3")
    check(d and ddp_max(d[-1:]) == 0, "power off: the last DDP packet was not black")
    check(not drain(ddp, 0.5) and not drain(e131, 0.5), "power off: packets still sent")
    p.api("POST", "/api/power", {"on": True})
    check(drain(e131, 2.0), "power on: no E1.31 packets came again")

    # Bad requests: a 4xx that names the field and why, and the state as it was.
    before = p.api("GET", "/api/state")[1]
    bad = [
        ("/api/scene", b'{"index": 3}', 400, "index"),
        ("/api/scene", b'{"index": "1"}', 400, "index"),
        ("/api/scene", b'{"name": "nope"}', 400, "name"),
        ("/api/scene", b'{"index": 0, "name": "tree"}', 400, "name"),
        ("/api/scene", b'{}', 400, "index"),
        ("/api/scene", b'{"index": 1, "at_frame": -3}', 400, "at_frame"),
        ("/api/brightness", b'{"value": 101}', 400, "value"),
        ("/api/brightness", b'{"value": 50.5}', 400, "value"),
        ("/api/brightness", b'{"value": true}', 400, "value"),
        ("/api/brightness", b'{"value": 1e400}', 400, None),
        ("/api/speed", b'{"value": 0}', 400, "value"),
        ("/api/speed", b'{"value": "fast"}', 400, "value"),
        ("/api/power", b'{"on": "off"}', 400, "on"),
        ("/api/power", b'{"on": false, "really": true}', 400, "really"),
        ("/api/pause", b'{"now": 1}', 400, "now"),
        ("/api/pause", b'[1, 2]', 400, None),
        ("/api/pause", b'{"a":', 400, None),
        ("/api/pause", b'\xff\xfe', 400, None),
        ("/api/brightness", b'{"value": 1' + b' ' * 5000 + b'}', 413, None),
        ("/api/nothing", b'{}', 404, None),
    ]
    for path, body, want, field in bad:
        status, answer = p.api("POST", path, body)
        check(status == want and "error" in answer and answer.get("field") == field,
              f"{path} {body[:40]!r}: {status} {answer}, expected {want} naming {field}")
    after = p.api("GET", "/api/state")[1]
    for key in ("scene", "paused", "brightness", "speed", "power", "version"):
        check(after[key] == before[key], f"a bad request changed {key}: {before[key]} to {after[key]}")
    status, _ = p.raw(["-X", "POST", "-H", "Content-Length: 100000000", "--data-binary", "x"], "/api/scene")
    check(status == 413, f"a body announced at 100 MB: {status}, not 413")

    # Another site's page, or a name that is not this machine's, gets nowhere.
    status, _ = p.raw(["-X", "POST", "-H", "Origin: http://elsewhere.example", "-d", "{}"], "/api/pause")
    check(status == 403, f"a command from another site's page: {status}, not 403")
    status, _ = p.raw(["-H", "Host: rebound.example"], "/api/state")
    check(status == 403, f"a request for another host name: {status}, not 403")

    # Slow clients hold nothing up. Eight that send half a request leave the rest served at once;
    # forty, more than the server has threads, stall other requests for a while (each is dropped
    # after 5 s) but never the show: the LEDs get their 60 frames a second throughout.
    slow = []
    for n in range(40):
        c = socket.create_connection(("127.0.0.1", p.port))
        c.sendall(b"POST /api/pause HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\n{")
        slow.append(c)
        if n == 7:
            t0 = time.monotonic()
            status, _ = p.api("GET", "/api/state")
            check(status == 200 and time.monotonic() - t0 < 4.0, f"with 8 slow clients: {status} after "
                  f"{time.monotonic() - t0:.1f} s")
    drain(ddp, 0.2)
    frames = len(drain(ddp, 1.0))
    check(20 <= frames <= 80, f"with 40 slow clients the LEDs got {frames} frames in 1 s")
    for c in slow:
        c.close()
    check(p.wait_for(lambda s: not s["paused"]), "a half-sent pause was carried out, or the server is gone")


# A flood from one address is slowed down with 429s (here at 10 requests a second).
with Player(lightshow, ["--rate", "10"]) as flooded:
    codes = curl.many(flooded.url("/api/state"), 150)
    check(codes.count(429) >= 50 and codes.count(200) >= 10, f"150 requests at once: {codes.count(200)} 200s, "
          f"{codes.count(429)} 429s")

status = p.proc.returncode
check(status == -15, f"serve ended by SIGTERM with {status}, not as the signal ends it")
terminated = [x for x in drain(e131, 0.2) if len(x) > 112 and x[112] & 0x40]
check(len(terminated) == 3, f"at the end: {len(terminated)} stream-terminated E1.31 packets, not 3")


# A schedule: outside its windows the LEDs are dark from the start; inside one, the window's scene.
def hhmm(t):
    return time.strftime("%H:%M", time.localtime(t))


now = time.time()
schedule_file = os.path.join(tmp, "schedule.json")
for window, on, scene in [({"on": hhmm(now + 7200), "off": hhmm(now + 10800)}, "off", 0),
                          ({"on": hhmm(now - 120), "off": hhmm(now + 7200), "scene": "tree"}, "on", 1)]:
    with open(schedule_file, "w") as f:
        json.dump({"windows": [window]}, f)
    drain(e131, 0.1)
    with Player(lightshow, ["--lights", lights_file, "--schedule", schedule_file]) as p:
        check(p.wait_for(lambda s: s["power"] == on and s["scene"]["index"] == scene),
              f"schedule {window}: not {on} in scene {scene}: {p.api('GET', '/api/state')[1]}")
        time.sleep(0.3)
        got = drain(e131, 0.3)
        if on == "off":
            terminated = [x for x in got if len(x) > 112 and x[112] & 0x40]
            check(len(terminated) == 3 and len(got) <= 4 and not drain(e131, 0.5),
                  f"outside the schedule's window: {len(got)} E1.31 packets, {len(terminated)} stream-terminated, "
                  "then more")

# A window's rotation: its scenes take turns in its order, half a second each, and no other shows.
with open(schedule_file, "w") as f:
    json.dump({"windows": [{"on": hhmm(now - 120), "off": hhmm(now + 7200),
                            "rotation": {"scenes": ["house", "tree"], "seconds": 0.5}}]}, f)
with Player(lightshow, ["--schedule", schedule_file]) as p:
    seen = []
    deadline = time.monotonic() + 30
    while len(seen) < 4 and time.monotonic() < deadline:
        scene = p.api("GET", "/api/state")[1]["scene"]["name"]
        if not seen or seen[-1] != scene:
            seen.append(scene)
        time.sleep(0.05)
    # The show starts in the build's first scene until the schedule is first looked at.
    check(seen[-4:] == ["house", "tree", "house", "tree"] and set(seen[1:]) <= {"house", "tree"},
          f"a window's rotation of house and tree showed {seen}")

print("serve test:", "FAIL" if failures else "ok")
sys.exit(1 if failures else 0)
