"""`lightshow serve --mqtt` against Debian's mosquitto broker on loopback in a private network
namespace (the test runs itself again under `unshare -n`, or `unshare -rn` when not root, so
nothing outside sees or disturbs the broker), read and driven with mosquitto_sub and mosquitto_pub:
Home Assistant's discovery messages, the retained state, a scene and a power command, the broker
killed and started again while the show keeps its pace and the player comes back by itself, and
under --sync-clock a scene command passed on to a peer that changes on the same frame.
Usage: mqtt_test.py LIGHTSHOW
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
from support import Player, check, failures  # noqa: E402

lightshow = sys.argv[1]
for tool in ("mosquitto", "mosquitto_sub", "mosquitto_pub"):
    if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
        print(f"mqtt test: {tool} not found (./dev installs it)")
        sys.exit(1 if os.environ.get("CI") == "true" else 77)
broker_program = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


def in_private_namespace():
    """Runs this test again in a network namespace of its own, with its loopback up; its exit
    status. Where no namespace can be made, a skip (77), and in CI a failure."""
    outer = os.readlink("/proc/self/ns/net")
    env = dict(os.environ, LIGHTSHOW_OUTER_NETNS=outer)
    ip = shutil.which("ip") or "/usr/sbin/ip"
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    probe = subprocess.run(unshare + [ip, "link", "set", "lo", "up"], capture_output=True)
    if probe.returncode != 0:
        print("mqtt test: no private network namespace:", probe.stderr.decode().strip())
        return 1 if os.environ.get("CI") == "true" else 77
    script = '"$0" link set lo up && exec "$@"'
    return subprocess.run(unshare + ["sh", "-c", script, ip, sys.executable] + sys.argv, env=env).returncode


if "LIGHTSHOW_OUTER_NETNS" not in os.environ:
    sys.exit(in_private_namespace())
if os.readlink("/proc/self/ns/net") == os.environ["LIGHTSHOW_OUTER_NETNS"]:
    raise SystemExit("mqtt test: still in the outer network namespace")
print("mqtt test: in network namespace", os.readlink("/proc/self/ns/net"), flush=True)

tmp = tempfile.mkdtemp(prefix="mqtt_test_")
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
config = os.path.join(tmp, "mosquitto.conf")
with open(config, "w") as f:
    f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")


def start_broker():
    b = subprocess.Popen([broker_program, "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return b
        except OSError:
            time.sleep(0.05)
    raise SystemExit("mosquitto did not start")


def sub(topic, count=1, seconds=20):
    out = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-C", str(count),
                          "-W", str(seconds), "-v"], capture_output=True, timeout=seconds + 10)
    return [line.split(" ", 1) for line in out.stdout.decode().splitlines() if " " in line]


def pub(topic, payload):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-m", payload], timeout=20)


broker = start_broker()
try:
    with Player(lightshow, ["--mqtt", f"127.0.0.1:{port}", "--mqtt-prefix", "porch"]) as p:
        found = {t: json.loads(m) for t, m in sub("homeassistant/+/porch/+/config", 3)}
        select = found.get("homeassistant/select/porch/scene/config", {})
        check(select.get("command_topic") == "porch/scene/set" and "tree" in select.get("options", []),
              f"the scene's select: {select}")
        check(found.get("homeassistant/switch/porch/power/config", {}).get("payload_on") == "ON",
              f"discovery: {sorted(found)}")
        check("homeassistant/number/porch/brightness/config" in found, f"discovery: {sorted(found)}")
        check(sub("porch/availability") == [["porch/availability", "online"]], "not online")

        pub("porch/scene/set", "tree")
        check(p.wait_for(lambda s: s["scene"]["name"] == "tree"), "the scene command did not switch")
        # The state is published by the bridge's own thread a moment after the show changed: the
        # retained scene is read again until it is tree or the deadline passes.
        deadline = time.monotonic() + 20
        while sub("porch/scene") != [["porch/scene", "tree"]] and time.monotonic() < deadline:
            time.sleep(0.1)
        check(sub("porch/scene") == [["porch/scene", "tree"]], "the retained scene is not tree")
        pub("porch/power/set", "OFF")
        check(p.wait_for(lambda s: s["power"] == "off"), "the power command did nothing")
        pub("porch/brightness/set", "400")  # out of range: refused, nothing changes
        time.sleep(0.3)
        check(p.api("GET", "/api/state")[1]["brightness"] == 100, "an out-of-range brightness was taken")
        pub("porch/brightness/set", "40")  # Home Assistant's plain number
        check(p.wait_for(lambda s: s["brightness"] == 40), "a plain brightness of 40 was not taken")

        # The broker goes away: the show keeps its pace; it comes back: so does the player.
        broker.send_signal(signal.SIGKILL)
        broker.wait()
        f0 = p.api("GET", "/api/state")[1]["frame"]
        time.sleep(2.0)
        f1 = p.api("GET", "/api/state")[1]["frame"]
        check(f1 - f0 >= 60, f"without the broker the show made {f1 - f0} frames in 2 s")
        broker = start_broker()
        check(sub("porch/availability", seconds=40) == [["porch/availability", "online"]],
              "the player did not come back to the broker")
        pub("porch/power/set", "ON")
        check(p.wait_for(lambda s: s["power"] == "on", 20), "after the broker's return, commands do nothing")

    # Under the wall clock, a scene command on one player's topics is passed on to its peer: both
    # change on the same frame.
    clock = ["--sync-clock", "--epoch", str(int(time.time()) - 3 * 24 * 3600 - 17)]
    with Player(lightshow, clock) as peer, \
         Player(lightshow, clock + ["--peer", f"127.0.0.1:{peer.port}", "--mqtt", f"127.0.0.1:{port}",
                                    "--mqtt-prefix", "yard"]) as p:
        check(sub("yard/availability") == [["yard/availability", "online"]], "the clock-driven player not online")
        pub("yard/scene/set", "house")
        both = p.wait_for(lambda s: s["scene"]["name"] == "house") and peer.wait_for(
            lambda s: s["scene"]["name"] == "house")
        sa, sb = p.api("GET", "/api/state")[1], peer.api("GET", "/api/state")[1]
        check(both and sa["frame"] - sa["scene_frame"] == sb["frame"] - sb["scene_frame"],
              f"an MQTT scene command: {sa['scene']} from frame {sa['frame'] - sa['scene_frame']}, the peer "
              f"{sb['scene']} from frame {sb['frame'] - sb['scene_frame']}")
finally:
    broker.send_signal(signal.SIGTERM)
    broker.wait()
print("mqtt test:", "FAIL" if failures else "ok")
sys.exit(1 if failures else 0)
