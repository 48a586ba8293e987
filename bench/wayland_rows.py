"""bench/check's Wayland background figures: `lightshow play --background` on headless sway (run
as a user that is not root, pixman renderer, one 1920x1080 output), its CPU share while the output
shows it and while a fullscreen window covers it (the compositor then sends no frame callbacks, so
nothing is drawn), each for one show per output and for --span (one canvas across the outputs).
Standard library only."""

import os
import shutil
import subprocess
import tempfile
import time

TEST_USER = "lightshow-test"  # the desktop tests' user, made by them (or here) when run as root


def _as_user():
    """The command prefix that runs a program as a user that is not root, or None if none can be."""
    if os.getuid() != 0:
        return []
    if subprocess.run(["id", TEST_USER], capture_output=True).returncode != 0:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", TEST_USER],
                       capture_output=True)
    if subprocess.run(["id", TEST_USER], capture_output=True).returncode != 0:
        return None
    return ["setpriv", f"--reuid={TEST_USER}", f"--regid={TEST_USER}", "--clear-groups", "--"]


def _ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def _share(pid, seconds):
    tick = os.sysconf("SC_CLK_TCK")
    c0, t0 = _ticks(pid), time.monotonic()
    time.sleep(seconds)
    return (_ticks(pid) - c0) / tick / (time.monotonic() - t0)


def _wait_for(what, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = what()
        if found:
            return found
        time.sleep(0.05)
    return None


def _shown_and_covered(t, program, args, client, procs, seconds):
    """The rows of `play ARGS` while it shows and while a fullscreen window covers its output."""
    name = "play " + " ".join(args)
    play = subprocess.Popen([str(program), "play"] + args, env=client, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    procs.append(play)
    time.sleep(2.0)
    shown = _share(play.pid, seconds)
    t.add(f"{name} shown 1920x1080", f"{100 * shown:.1f} % of a core", "< 10 % of a core",
          shown < 0.10, "headless sway, 60 pictures a second")
    cover = subprocess.Popen([str(program), "play", "--fullscreen", "--display", "window"], env=client,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(cover)
    time.sleep(3.0)
    covered = _share(play.pid, seconds)
    t.add(f"{name} covered 1920x1080", f"{100 * covered:.2f} % of a core", "< 0.5 % of a core",
          covered < 0.005, "a fullscreen window over it: no frame callbacks, nothing drawn")
    for p in (cover, play):
        p.terminate()
        p.wait()


def add_rows(t, program, seconds=10.0):
    prefix = _as_user()
    if not shutil.which("sway") or prefix is None:
        t.skip("play --background covered", "< 0.5 % of a core", "no sway, or no user to run it as")
        return
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        if os.getuid() == 0:
            shutil.chown(runtime, TEST_USER)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_HEADLESS_OUTPUTS="1")
        for k in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(k, None)
        sway = subprocess.Popen(prefix + ["sway", "-c", "/dev/null"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        procs = []
        try:
            sock = _wait_for(lambda: next((os.path.join(runtime, n) for n in os.listdir(runtime)
                                           if n.startswith("wayland-") and not n.endswith(".lock")), None))
            if not sock:
                t.skip("play --background covered", "< 0.5 % of a core", "sway did not start")
                return
            client = dict(os.environ, WAYLAND_DISPLAY=sock, SDL_VIDEODRIVER="wayland")
            client.pop("DISPLAY", None)
            for args in (["--background"], ["--background", "--span"]):
                _shown_and_covered(t, program, args, client, procs, seconds)
        finally:
            for p in procs:
                p.terminate()
                p.wait()
            sway.terminate()
            sway.wait()
