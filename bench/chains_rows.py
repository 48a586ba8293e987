"""bench/check's figures for a scene of 10,000 light chains: what `render` costs a chain a frame
beside what `trace` costs (the show's own steps and a line of state per chain), once with lights
whose renderers hold no sprite (so nothing is drawn at all) and once with glowing lights, whose
last sprite each chain's own object then shows. CPU time of the process, which holds still on a
loaded machine where wall time does not. Standard library only."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile

CHAINS = 10000
FRAMES = 60


def make_build(folder, program, lit):
    """A build of one scene: 34 lights "drita0".."drita33" and CHAINS objects each carrying a
    dritat_tek_cift33 and a renderer with no sprite of its own."""
    subprocess.run([str(program), "new", str(folder / "start")], check=True, stdout=subprocess.DEVNULL)
    shutil.copytree(folder / "start" / "sprites", folder / "sprites")
    objects = []
    for k in range(34):
        renderer = {"order": 1, "color": [1, 1, 1, 0]}
        if lit:
            renderer["sprite"] = "sprites/glow_white.png"
        objects.append({"name": f"drita{k}", "position": [20 + 25 * k, 270], "scale": 0.3,
                        "sprite_renderer": renderer})
    for c in range(CHAINS):
        objects.append({"name": f"chain{c}", "position": [9.6 * (c % 100), 5.4 * (c // 100)], "scale": 0.1,
                        "sprite_renderer": {"order": 2}, "components": [{"type": "dritat_tek_cift33"}]})
    (folder / "scenes").mkdir()
    (folder / "scenes" / "chains.json").write_text(
        json.dumps({"reference_size": [960, 540], "background": [0, 0, 0], "objects": objects}))
    (folder / "build.json").write_text(json.dumps({"scenes": ["scenes/chains.json"]}))


def cpu_seconds(cmd, folder):
    """User and system CPU time of `cmd` (run in `folder`, its output discarded), in seconds."""
    p = subprocess.Popen([str(c) for c in cmd], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(str(c) for c in cmd)}: {err.strip()[-300:]}")
    return usage.ru_utime + usage.ru_stime


def add_rows(t, program, runs=3):
    for lit in (False, True):
        what = "glowing lights" if lit else "lights with no sprite"
        with tempfile.TemporaryDirectory(prefix="lightshow_chains_") as tmp:
            folder = pathlib.Path(tmp)
            make_build(folder, program, lit)
            (folder / "out").mkdir()
            trace = min(cpu_seconds([program, "trace", "--frames", FRAMES], folder) for _ in range(runs))
            render = min(cpu_seconds([program, "render", "--frames", FRAMES, "--jobs", 1, "--out", "out/f%03d.png"],
                                     folder) for _ in range(runs))
        per = 1e6 / (CHAINS * FRAMES)
        t.add(f"render {CHAINS:,} chains, {what}", f"{render * per:.2f} us a chain-frame", "<= 2 x trace",
              render <= 2 * trace,
              f"{render / trace:.2f} x trace ({trace * per:.2f} us); {FRAMES} frames at 960x540, one job, "
              "CPU time, start-up included")
