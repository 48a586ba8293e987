#!/usr/bin/env python3
"""The command line's conventions, as one table: each row a command line, the exit code it must
give and the first line it must print (stderr when it says anything there, else stdout). Then the
help of every subcommand: labels only, no type noise, the no-subcommand line only at the top.
Usage: conventions_test.py LIGHTSHOW"""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ASSETS = os.path.join(ROOT, "assets")
BUILD = os.path.join(ASSETS, "build.json")
SCENE = os.path.join(ASSETS, "scenes", "tree.json")
VERSION = "lightshow 0.1.0"
COMMANDS = ["play", "trace", "check", "render", "timeline", "lights", "scenes", "serve"]

# (command line, exit code, first line). {tmp} is a fresh folder; {build} and {scene} the shipped
# build and its tree scene. A command line starting with ./dev runs the repository's script.
TABLE = [
    # unknown commands and options, named as such
    ("rendr", 2, 'lightshow: unknown command "rendr"; did you mean "render"?'),
    ("tmeline -n 3", 2, 'lightshow: unknown command "tmeline"; did you mean "timeline"?'),
    ("frobnicate", 2, 'lightshow: unknown command "frobnicate" (the commands: play, trace, check, render, timeline, lights, serve, scenes, new)'),
    ("render --bogus -n 1 -o {tmp}/a.png", 2, 'lightshow: unknown option "--bogus" for render'),
    ("render --fram 3 -o {tmp}/a.png", 2, 'lightshow: unknown option "--fram" for render; did you mean "--frames"?'),
    ("trace -n 1 -x", 2, 'lightshow: unknown option "-x" for trace'),
    ("-o {tmp}/a.png", 2, 'lightshow: unknown option "-o" for play'),
    ("render -n 1 -o", 2, "lightshow: --out needs a value (FILE)"),
    ("trace -n 1 --scene", 2, "lightshow: --scene needs a value (N|NAME)"),
    ("play --display foo", 2, 'lightshow: --display: "foo" is not one of window, terminal, none'),
    ("serve --listen 0.0.0.0:8080", 2, "lightshow: --listen 0.0.0.0:8080 lets other machines reach the player: give "
     "--token FILE, a file whose first line is the secret every remote must present (loopback needs none)"),
    ("check {build} extra", 2, 'lightshow: unexpected argument "extra"'),
    ("trace -s -1 -n 1", 2, 'lightshow: --scene "-1": {build} has no scene of that name (0 garland, 1 tree, 2 house)'),
    # a scene by its name, as `lightshow scenes` lists them
    ("trace -n 1 --scene tree", 0, '{"frame":1,"scene":1,"components":[{"object":"treetop",'),
    ("render -n 1 -s house -o {tmp}/house.png", 0, ""),
    ("trace -n 1 --scene tre", 2,
     'lightshow: --scene "tre": {build} has no scene of that name (0 garland, 1 tree, 2 house); did you mean "tree"?'),
    ("scenes", 0, "{build}: 3 scenes"),
    ("scenes {scene}", 0, "{scene}: 1 scene"),
    # help as a command
    ("help", 0, "lightshow: an endless animated light show of light chains and scene buttons."),
    ("help render", 0, "Run the show headless and write it to a file: a PNG, numbered PNG frames, a"),
    ("help rendr", 2, 'lightshow: unknown command "rendr"; did you mean "render"?'),
    ("help render trace", 2, "lightshow: help takes at most one command, got 2 words"),
    # short options for the common ones
    ("render -n 2 -s 1 -o {tmp}/short.png", 0, ""),
    ("trace -n 1 -s 1 --build {build}", 0, '{"frame":1,"scene":1,"components":[{"object":"treetop",'),
    # every bad value is exit 2, also those found against the build
    ("render -n 1", 2, "lightshow: --out is required"),
    ("render -n 1 --cycle -o {tmp}/a.png", 2, "lightshow: --frames excludes --cycle"),
    ("render -o {tmp}/a.png", 2, "lightshow: render needs --frames N, --duration TIME or --cycle"),
    ("render --duration 0 -o {tmp}/a.gif", 2,
     'lightshow: --duration: "0" is not a time such as 90, 2.5, 45s or 1m30s (above 0, at most 24h)'),
    ("render --duration 1m --cycle -o {tmp}/a.gif", 2, "lightshow: --cycle excludes --duration"),
    ("render -n 1 --format mp4 -o -", 2, "lightshow: --format: mp4 cannot go to standard output: ffmpeg goes back to finish it"),
    ("render -n 1 --format gif -o {tmp}/a.png", 2, "lightshow: --format: only with -o - (a file's name says its kind)"),
    ("render -n 1 -o {tmp}/a.txt", 2, 'lightshow: --out: "{tmp}/a.txt": write a .png, .gif, .mp4, .webm or (with --lights) .fseq file'),
    ("play --scene 5", 2, "lightshow: --scene 5: {build} has 3 scenes (0 to 2)"),
    ("render -s 3 -n 1 -o {tmp}/a.png", 2, "lightshow: --scene 3: {build} has 3 scenes (0 to 2)"),
    ("trace -n 1 -s 9", 2, "lightshow: --scene 9: {build} has 3 scenes (0 to 2)"),
    ("timeline --cycle -s 3 -o {tmp}/t.png", 2, "lightshow: --scene 3: {build} has 3 scenes (0 to 2)"),
    ("render -n 1 -o {tmp}/a.png --size 540", 2, 'lightshow: --size: "540" is not WxH with both sides from 1 to 16384, e.g. 540x960'),
    ("render -n 1 -o {tmp}/upper.png --size 54X96", 0, ""),
    # a click on an object no scene of the build has, before any frame; one on an object of
    # another scene is found as the show runs (bad input, exit 1)
    ("render -n 10 --click to_tre@5 -o {tmp}/c.png", 2,
     'lightshow: --click "to_tre@5": no scene of {build} has an object named "to_tre"; did you mean "to_tree"?'),
    ("trace -n 10 --click zzzzzz@5", 2,
     'lightshow: --click "zzzzzz@5": no scene of {build} has an object named "zzzzzz"'),
    ("timeline -n 10 --click to_garlnd@5 -o {tmp}/t.png", 2,
     'lightshow: --click "to_garlnd@5": no scene of {build} has an object named "to_garlnd"; did you mean "to_garland"?'),
    ("trace -n 10 -s 1 --click to_tree@5", 1, 'lightshow: frame 5: no active object named "to_tree" with a button in scene 1'),
    # --version and --help everywhere
    ("--version", 0, VERSION),
    *[(c + " --version", 0, VERSION) for c in COMMANDS],
    ("render -n 1 --version", 0, VERSION),
    ("--help", 0, "lightshow: an endless animated light show of light chains and scene buttons."),
    ("check --help", 0, "Validate a build and its scenes, and list what the components will not find at"),
    # timeline --cycle, like render
    ("timeline --cycle -o {tmp}/cycle.png", 0, ""),
    ("timeline -o {tmp}/t.png", 2, "lightshow: timeline needs --frames N or --cycle"),
    # a scene file where a build belongs: every command plays it on its own
    ("check --build {scene}", 0, "{scene}: 1 scene, no problems"),
    ("check {scene}", 0, "{scene}: 1 scene, no problems"),
    ("trace {scene} -n 1", 0, '{"frame":1,"scene":0,"components":[{"object":"treetop",'),
    ("trace {scene} --build {build} -n 1", 2, "lightshow: give the build either as FILE or with --build, not both"),
    ("play {scene} --scene 1", 2, "lightshow: --scene 1: {scene} has one scene (0)"),
    ("play {scene} --display none -n 5", 0, ""),
    ("{scene} --scene 1", 2, "lightshow: --scene 1: {scene} has one scene (0)"),
    ("play {scene} --build {build}", 2, "lightshow: give the build either as FILE or with --build, not both"),
    # a missing output folder: made for one file as for numbered frames; a file in the way, told alike
    ("render -n 1 -o {tmp}/new/deeper/one.png", 0, ""),
    ("render -n 1 -o {tmp}/new2/deeper/f%02d.png", 0, ""),
    ("timeline -n 2 -o {tmp}/new3/t.png", 0, ""),
    ("render -n 1 -o {tmp}/conventions_test.py/one.png", 1, 'lightshow: cannot write "{tmp}/conventions_test.py/one.png": "{tmp}/conventions_test.py" is not a folder'),
    ("render -n 1 -o {tmp}/conventions_test.py/f%02d.png", 1, 'lightshow: cannot write "{tmp}/conventions_test.py/f%02d.png": "{tmp}/conventions_test.py" is not a folder'),
    # the development script
    ("./dev --help", 0, "One entry point for working on lightshow from a fresh Debian 12 machine:"),
    ("./dev frob", 2, 'dev: unknown command "frob"'),
]


def filled(text, tmp):
    return text.replace("{tmp}", tmp).replace("{build}", BUILD).replace("{scene}", SCENE)


def run(lightshow, line, tmp):
    words = [filled(w, tmp) for w in line.split(" ")]
    command = [os.path.join(ROOT, "dev")] + words[1:] if words[0] == "./dev" else [lightshow] + words
    r = subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=tmp, stdin=subprocess.DEVNULL)
    said = r.stderr if r.stderr.strip() else r.stdout
    return r.returncode, (said.splitlines() or [""])[0], r.stdout


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    lightshow = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "conventions_test.py"), "w") as f:
            f.write("a file where a folder would be\n")
        for line, code, first in TABLE:
            want = filled(first, tmp)
            got_code, got_first, _ = run(lightshow, line, tmp)
            # The trace's first line is long: its start is what the row says.
            same = got_first.startswith(want) if want.startswith('{"frame"') else got_first == want
            if got_code == 0 and code == 0 and "{tmp}/new" in line and not os.path.exists(filled(line.split("-o ")[1].split(" ")[0].replace("%02d", "01"), tmp)):
                failures.append("%s: wrote no file" % line)
            if got_code != code or not same:
                failures.append("%s\n    want exit %d: %s\n    got  exit %d: %s" % (line, code, want, got_code, got_first))
        for c in [""] + COMMANDS:
            _, _, text = run(lightshow, (c + " --help").strip(), tmp)
            for noise in ("INT", "TEXT", "REQUIRED", "Excludes", "=60", "=0", "[0 - "):
                if noise in text:
                    failures.append("%s --help shows type noise %r" % (c or "lightshow", noise))
            if ("Without a subcommand" in text) != (c == ""):
                failures.append("%s --help: the no-subcommand line belongs to the top-level help only" % (c or "lightshow"))
            if "--version" not in text:
                failures.append("%s --help does not list --version" % (c or "lightshow"))
            # Not a terminal: wrapped to 80 columns, with examples to start from.
            wide = [l for l in text.splitlines() if len(l) > 80]
            if wide:
                failures.append("%s --help has %d lines over 80 columns: %r" % (c or "lightshow", len(wide), wide[0]))
            if c and "Examples:" not in text:
                failures.append("%s --help has no examples" % c)
    for f in failures:
        print("FAIL " + f)
    print("%d of %d command lines wrong" % (len(failures), len(TABLE)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
