"""Two `lightshow serve --sync-clock` players started apart show the same frame at the same
instant: each tells its frame with the wall-clock time it was at it, and carried on at 60 frames a
second to one instant, the two differ by at most one frame and match the frame the epoch fixes.
A remote cannot change a clock-driven show's speed (409). Peers: a scene change asked of one
player, and a click asked of the peer that only learnt it, are made on the same frame by both;
a peer with another token refuses them and stays as it was; the token is in no log line. A
schedule's window changes the scene of both players on the same frame.
Usage: sync_test.py LIGHTSHOW
"""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from support import Player, check, failures  # noqa: E402

lightshow = sys.argv[1]
epoch_s = int(time.time()) - 3600 * 24 * 3 - 17  # three days and a bit ago: far past any cycle
args = ["--sync-clock", "--epoch", str(epoch_s)]


def frame_at(state, t_ms):
    return state["frame"] + (t_ms - state["time_ms"]) * 60 / 1000


with Player(lightshow, args) as a:
    time.sleep(1.3)  # the second joins later, at another point of the second
    with Player(lightshow, args) as b:
        worst = 0.0
        for _ in range(10):
            sa, sb = a.api("GET", "/api/state")[1], b.api("GET", "/api/state")[1]
            t = max(sa["time_ms"], sb["time_ms"])
            fa, fb = frame_at(sa, t), frame_at(sb, t)
            due = (t - epoch_s * 1000) * 60 / 1000
            worst = max(worst, abs(fa - fb))
            check(abs(fa - due) <= 2 and abs(fb - due) <= 2, f"frames {fa:.1f} and {fb:.1f}, the clock says {due:.1f}")
            check(sa["scene"] == sb["scene"], f"scenes {sa['scene']} and {sb['scene']}")
            check(sa["sync_clock"] and sa["epoch_ms"] == epoch_s * 1000, f"state: {sa}")
            time.sleep(0.15)
        check(worst <= 1.0, f"the two players are {worst:.2f} frames apart")
        status, answer = a.api("POST", "/api/speed", {"value": 2})
        check(status == 409 and answer.get("field") == "value", f"speed under the clock: {status} {answer}")

def switch_frame(state):
    """The clock's frame the scene shown now started on."""
    return state["frame"] - state["scene_frame"]


def wait_line(player, text, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if any(text in line for line in player.lines):
            return True
        time.sleep(0.05)
    return False


tmp = tempfile.mkdtemp(prefix="sync_test_")
secrets = {"shared": "peer-secret-Xy71-shared", "other": "peer-secret-Qw02-other"}
for name, secret in secrets.items():
    with open(os.path.join(tmp, name), "w") as f:
        f.write(secret + "\n")
with Player(lightshow, args + ["--token", os.path.join(tmp, "shared")], token=secrets["shared"]) as b, \
     Player(lightshow, args + ["--token", os.path.join(tmp, "other")], token=secrets["other"]) as c:
    peers = ["--peer", f"127.0.0.1:{b.port}", "--peer", f"127.0.0.1:{c.port}"]
    with Player(lightshow, args + ["--token", os.path.join(tmp, "shared")] + peers, token=secrets["shared"]) as a:
        check(wait_line(b, "POST /api/peer 200"), "the peer with the same token did not learn the player")
        check(wait_line(c, "POST /api/peer 401"), "the peer with another token did not refuse the player")
        asked = a.api("GET", "/api/state")[1]["frame"]
        status, answer = a.api("POST", "/api/scene", {"name": "tree"})
        check(status == 200, f"scene change: {status} {answer}")
        both = a.wait_for(lambda s: s["scene"]["name"] == "tree") and b.wait_for(lambda s: s["scene"]["name"] == "tree")
        sa, sb = a.api("GET", "/api/state")[1], b.api("GET", "/api/state")[1]
        check(both and switch_frame(sa) == switch_frame(sb),
              f"a scene change asked of one player: {sa['scene']} from frame {switch_frame(sa)}, its peer "
              f"{sb['scene']} from frame {switch_frame(sb)}")
        check(asked < switch_frame(sa) <= asked + 40, f"asked at frame {asked}, made at {switch_frame(sa)}")
        # The peer that learnt the player passes its own remotes' changes back.
        status, answer = b.api("POST", "/api/click", {"object": "to_garland"})
        check(status == 200, f"click: {status} {answer}")
        both = a.wait_for(lambda s: s["scene"]["name"] == "garland") and b.wait_for(
            lambda s: s["scene"]["name"] == "garland")
        sa, sb = a.api("GET", "/api/state")[1], b.api("GET", "/api/state")[1]
        check(both and switch_frame(sa) == switch_frame(sb),
              f"a click asked of the learnt peer: {sa['scene']} from frame {switch_frame(sa)}, its peer "
              f"{sb['scene']} from frame {switch_frame(sb)}")
        time.sleep(0.5)
        check(c.api("GET", "/api/state")[1]["scene"]["name"] == "garland" and
              not any("scene 1" in line for line in c.lines), "the peer with another token took a change")
    for p in (a, b, c):
        for secret in secrets.values():
            check(not any(secret in line for line in p.lines), "a token in a log line")

# A schedule under the clock: a window's scene comes one second after its start, on the frame that
# moment fixes, the same on both players (the window starts at the next whole minute).
start = (int(time.time()) // 60 + 1) * 60
if start - time.time() < 8:
    start += 60
schedule = os.path.join(tmp, "schedule.json")
with open(schedule, "w") as f:
    json.dump({"windows": [{"on": time.strftime("%H:%M", time.localtime(start)),
                            "off": time.strftime("%H:%M", time.localtime(start + 3600)), "scene": "house"}]}, f)
with Player(lightshow, args + ["--schedule", schedule]) as a, Player(lightshow, args + ["--schedule", schedule]) as b:
    check(a.api("GET", "/api/state")[1]["power"] == "off", "on before the window's start")
    wait = start - time.time() + 20
    both = a.wait_for(lambda s: s["scene"]["name"] == "house", wait) and b.wait_for(
        lambda s: s["scene"]["name"] == "house", 5)
    sa, sb = a.api("GET", "/api/state")[1], b.api("GET", "/api/state")[1]
    due = ((start + 1) * 1000 - epoch_s * 1000) * 60 // 1000
    check(both and switch_frame(sa) == switch_frame(sb) and abs(switch_frame(sa) - due) <= 1,
          f"the window's scene: {sa['scene']} from frame {switch_frame(sa)} and {sb['scene']} from "
          f"{switch_frame(sb)}, one second after the start is frame {due}")
    check(sa["power"] == "on" and sb["power"] == "on", "off in the window")
print("sync test:", "FAIL" if failures else "ok")
sys.exit(1 if failures else 0)
