"""Two `lightshow serve --sync-clock` players started apart show the same frame at the same
instant: each tells its frame with the wall-clock time it was at it, and carried on at 60 frames a
second to one instant, the two differ by at most one frame and match the frame the epoch fixes.
A remote cannot change a clock-driven show's speed (409).
Usage: sync_test.py LIGHTSHOW
"""
import os
import sys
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
print("sync test:", "FAIL" if failures else "ok")
sys.exit(1 if failures else 0)
