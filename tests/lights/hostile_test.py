"""Hostile lights files are bounded: outputs that together take more than the 4,000,000 channels a
file may have are refused at load, naming the file, the output and the figures, before anything
is held for them; a file at the limit plays in bounded memory and ends at once on SIGTERM; and
`check --lights` reports an output none of whose lights any scene has. Peak memory is measured.
Usage: hostile_test.py LIGHTSHOW BUILD_FILE
"""
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

lightshow, build = sys.argv[1:3]
MiB = 1 << 20
# The sanitizer build's shadow memory and freed-block quarantine add to every peak; the bounds there
# are looser and still far below what the files took before they were bounded (679 and 977 MiB).
SLACK = 3 if os.environ.get("LIGHTSHOW_SANITIZED") else 1
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def peak_of(cmd, seconds=None):
    """Exit status, stderr and peak resident memory (bytes) of one run, in a child of its own."""
    code = ("import resource, subprocess, sys, signal, time\n"
            "p = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)\n"
            "t = float(sys.argv[1])\n"
            "if t > 0:\n"
            "    time.sleep(t); t0 = time.monotonic(); p.send_signal(signal.SIGTERM)\n"
            "err = p.communicate(timeout=60)[1]\n"
            "ended = time.monotonic() - t0 if t > 0 else 0\n"
            "print(p.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024, ended)\n"
            "sys.stderr.write(err)\n")
    r = subprocess.run([sys.executable, "-c", code, str(seconds or 0)] + cmd, capture_output=True, text=True,
                       timeout=120)
    status, peak, ended = r.stdout.split()
    return int(status), r.stderr, int(peak), float(ended)


sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sink.bind(("127.0.0.1", 0))
port = sink.getsockname()[1]


def output(ranges):
    return {"protocol": "ddp", "host": "127.0.0.1", "port": port, "pixels": ranges}


far = [{"lights": "drita", "from": 0, "to": 0, "start": 1048575}]
with tempfile.TemporaryDirectory(prefix="lightshow_hostile_") as tmp:
    files = {
        # 150 outputs of one light at the highest pixel: 18 KB that took 977 MiB.
        "far": ({"outputs": [output(far) for _ in range(150)]},
                "outputs[1]: 3145728 channels (3 x 1048576 pixels) bring the file's outputs to 6291456 channels "
                "in all, more than the 4000000 a lights file may have"),
        # 4 outputs of every pixel: 461 bytes that took 679 MB.
        "full": ({"outputs": [output([{"lights": "drita", "from": 0, "to": 1048575}]) for _ in range(4)]},
                 "outputs[1]: 3145728 channels"),
    }
    for name, (content, message) in files.items():
        path = os.path.join(tmp, name + ".json")
        json.dump(content, open(path, "w"))
        for cmd in (["check", "--lights", path], ["play", "--display", "none", "--lights", path, "--frames", "5"]):
            status, err, peak, _ = peak_of([lightshow] + cmd)
            check(status == 1 and f"{path}: {message}" in err, f"{name} {cmd[0]}: refused naming the output: {status} {err!r}")
            check(peak < 120 * MiB * SLACK, f"{name} {cmd[0]}: peak {peak / MiB:.0f} MiB")

    # At the limit: one output whose one light is at the highest pixel. Sent as it should be,
    # in bounded memory, at the show's pace, and it ends at once on SIGTERM.
    path = os.path.join(tmp, "limit.json")
    json.dump({"outputs": [output(far)]}, open(path, "w"))
    status, err, peak, ended = peak_of([lightshow, "play", "--display", "none", "--lights", path], seconds=3)
    check(status in (128 + signal.SIGTERM, -signal.SIGTERM), f"limit: ends on SIGTERM as the README says ({status}): {err!r}")
    check(peak < 150 * MiB * SLACK, f"limit: peak {peak / MiB:.0f} MiB")
    check(ended < 1.0, f"limit: SIGTERM took {ended:.2f} s")

    # An output whose lights no scene has is a problem check reports, not "no problems".
    path = os.path.join(tmp, "unlit.json")
    json.dump({"outputs": [output([{"lights": "nothere", "from": 0, "to": 9}])]}, open(path, "w"))
    r = subprocess.run([lightshow, "check", "--build", build, "--lights", path], capture_output=True, text=True)
    check(r.returncode == 1 and "outputs[0]" in r.stdout + r.stderr and "no problems" not in r.stdout,
          f"check reports the unlit output: {r.returncode} {r.stdout!r} {r.stderr!r}")
sink.close()

if failures:
    sys.exit(f"{len(failures)} failure(s)")
print("hostile lights files: refused at load in bounded memory; the limit plays and ends at once")
