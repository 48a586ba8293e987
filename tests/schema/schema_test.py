#!/usr/bin/env python3
"""Checks the JSON Schemas in docs/schema/ with a maintained validator (python3-jsonschema): every
shipped and fixture file validates against the schema of its kind, and a table of files that the
show's loader rejects for their structure (run through `lightshow check`) the schema rejects too.
Usage: schema_test.py LIGHTSHOW   (exit 77, skipped, without the jsonschema module)"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("skipped: the jsonschema module (Debian: python3-jsonschema) is not installed")
    sys.exit(77)

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
KINDS = ("build", "scene", "lights")


def validator(kind):
    with open(os.path.join(ROOT, "docs", "schema", kind + ".schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


VALIDATORS = {k: validator(k) for k in KINDS}


def kind_of(doc):
    """Which schema a document answers to, by the key every file of that kind must have."""
    if isinstance(doc, dict):
        for key, kind in (("scenes", "build"), ("objects", "scene"), ("outputs", "lights")):
            if key in doc:
                return kind
    return None


def errors(kind, doc):
    return [e.message for e in VALIDATORS[kind].iter_errors(doc)]


def every_file_validates(failures):
    """Every JSON file shipped in assets/ or kept as a test fixture."""
    seen = 0
    for top in ("assets", os.path.join("tests", "fixtures")):
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in sorted(names):
                if not name.endswith(".json"):
                    continue
                path = os.path.join(folder, name)
                shown = os.path.relpath(path, ROOT)
                with open(path, encoding="utf-8") as f:
                    doc = json.load(f)
                kind = kind_of(doc)
                if kind is None:
                    failures.append("%s: not a build, scene or lights file" % shown)
                    continue
                seen += 1
                for e in errors(kind, doc):
                    failures.append("%s (%s schema): %s" % (shown, kind, e))
                if top == "assets" and "$schema" not in doc:
                    failures.append("%s: names no \"$schema\"" % shown)
    if seen < 3:
        failures.append("found only %d files to validate" % seen)


def named(doc, name):
    return next(o for o in doc["objects"] if o["name"] == name)


def string_object(**changes):
    """A light string along a path, with `changes` to its string keys (None removes one)."""
    keys = {"prefix": "s", "count": 3, "path": [[0, 0], [100, 0]], "sprite": "sprites/glow_0.png"}
    for k, v in changes.items():
        if v is None:
            keys.pop(k)
        else:
            keys[k] = v
    return {"name": "a_string", "string": keys}


# Files the loader rejects for their structure: (kind, what is wrong, change to a shipped file,
# the start of what the loader says after the file's name).
REJECTED = [
    ("build", "unknown key", lambda d: d.update(title="x"), 'unknown key "title"'),
    ("build", "no scenes", lambda d: d.update(scenes=[]), "scenes: build has no scenes"),
    ("build", "scenes not a list", lambda d: d.update(scenes="scenes/tree.json"), "scenes: expected an array"),
    ("build", "scene path not a string", lambda d: d["scenes"].append(3), "scenes[3]: expected a string"),
    ("build", "missing scenes", lambda d: d.pop("scenes"), 'missing key "scenes"'),
    ("build", "$schema not a string", lambda d: d.update({"$schema": 1}), "$schema: expected a string"),
    ("scene", "unknown key", lambda d: d.update(layers=[]), 'unknown key "layers"'),
    ("scene", "missing objects", lambda d: d.pop("objects"), 'missing key "objects"'),
    ("scene", "objects not a list", lambda d: d.update(objects={}), "objects: expected an array"),
    ("scene", "reference size not positive", lambda d: d.update(reference_size=[540, 0]), "reference_size[1]"),
    ("scene", "reference size of one number", lambda d: d.update(reference_size=[540]), "reference_size: expected"),
    ("scene", "background out of 0..1", lambda d: d.update(background=[0, 0, 2]), "background[2]"),
    ("scene", "background of five numbers", lambda d: d.update(background=[0, 0, 0, 1, 1]), "background: expected"),
    ("scene", "backdrop not a name", lambda d: d.update(backdrop=["night"]), "backdrop: expected a string"),
    ("scene", "object without a name", lambda d: named(d, "star").pop("name"), 'objects[3]: missing key "name"'),
    ("scene", "name not a string", lambda d: named(d, "star").update(name=3), "objects[3].name: expected a string"),
    ("scene", "unknown object key", lambda d: named(d, "star").update(positon=[0, 0]), 'objects[3]: unknown key "positon"'),
    ("scene", "active not a bool", lambda d: named(d, "star").update(active=1), "objects[3].active: expected true or false"),
    ("scene", "position of three numbers", lambda d: named(d, "star").update(position=[1, 2, 3]), "objects[3].position: expected"),
    ("scene", "position past a float", lambda d: named(d, "star").update(position=[0, 1e39]), "objects[3].position[1]: number out of range"),
    ("scene", "scale not a number", lambda d: named(d, "star").update(scale="big"), "objects[3].scale: expected a number"),
    ("scene", "unknown renderer key", lambda d: named(d, "star")["sprite_renderer"].update(colour=[1, 1, 1, 1]),
     'objects[3].sprite_renderer: unknown key "colour"'),
    ("scene", "tint of three numbers", lambda d: named(d, "star")["sprite_renderer"].update(color=[1, 1, 1]),
     "objects[3].sprite_renderer.color: expected"),
    ("scene", "order not whole", lambda d: named(d, "star")["sprite_renderer"].update(order=1.5),
     "objects[3].sprite_renderer.order: expected an integer"),
    ("scene", "order past 32 bits", lambda d: named(d, "star")["sprite_renderer"].update(order=2 ** 31),
     "objects[3].sprite_renderer.order: integer out of range"),
    ("scene", "sprite not a string", lambda d: named(d, "star")["sprite_renderer"].update(sprite=5),
     "objects[3].sprite_renderer.sprite: expected a string"),
    ("scene", "component without a type", lambda d: named(d, "treetop")["components"][0].pop("type"),
     'objects[2].components[0]: missing key "type"'),
    ("scene", "unknown key of a light chain", lambda d: named(d, "treetop")["components"][0].update(speed=2),
     'objects[2].components[0]: unknown key "speed"'),
    ("scene", "faded not a bool", lambda d: named(d, "treetop")["components"][0].update(faded="no"),
     "objects[2].components[0].faded: expected true or false"),
    ("scene", "chain sprite neither name nor null", lambda d: named(d, "treetop")["components"][0].update(sprite=1),
     "objects[2].components[0].sprite: expected null or the name"),
    ("scene", "a key a scene switch lacks", lambda d: named(d, "switch")["components"][0].update(faded=True),
     'objects[45].components[0]: unknown key "faded"'),
    ("scene", "button without a size", lambda d: named(d, "to_garland")["button"].pop("size"),
     'objects[46].button: missing key "size"'),
    ("scene", "button size not positive", lambda d: named(d, "to_garland")["button"].update(size=[0, 64]),
     "objects[46].button.size[0]: expected a positive number"),
    ("scene", "label not a string", lambda d: named(d, "to_garland")["button"].update(label=None),
     "objects[46].button.label: expected a string"),
    ("scene", "on_click without an action", lambda d: named(d, "to_garland")["button"]["on_click"].pop("action"),
     'objects[46].button.on_click: missing key "action"'),
    ("scene", "unknown on_click key", lambda d: named(d, "to_garland")["button"]["on_click"].update(when="now"),
     'objects[46].button.on_click: unknown key "when"'),
    ("scene", "$schema not a string", lambda d: d.update({"$schema": None}), "$schema: expected a string"),
    ("scene", "string count below 2", lambda d: d["objects"].append(string_object(count=1)),
     "objects[47].string.count: expected a number of lights from 2"),
    ("scene", "string without a path", lambda d: d["objects"].append(string_object(path=None)),
     'objects[47].string: missing key "path"'),
    ("scene", "string path of one point", lambda d: d["objects"].append(string_object(path=[[0, 0]])),
     "objects[47].string.path: expected at least 2 points"),
    ("scene", "unknown string key", lambda d: d["objects"].append(string_object(speed=2)),
     'objects[47].string: unknown key "speed"'),
    ("scene", "palette colour not #rrggbb", lambda d: d["objects"].append(string_object(palette=["red"])),
     'objects[47].string.palette[0]: expected a colour'),
    ("scene", "palette channel past 255", lambda d: d["objects"].append(string_object(palette=[[0, 0, 300]])),
     'objects[47].string.palette[0][2]: expected a whole number from 0 to 255'),
    ("scene", "unknown wire key", lambda d: d["objects"].append(string_object(wire={"colour": "#000000"})),
     'objects[47].string.wire: unknown key "colour"'),
    ("scene", "string object with a position", lambda d: d["objects"].append(dict(string_object(), position=[0, 0])),
     'objects[47]: unknown key "position"'),
    ("scene", "light_string step 0", lambda d: named(d, "treetop")["components"].append({"type": "light_string", "step": 0}),
     "objects[2].components[1].step: expected a step above 0"),
    ("lights", "unknown key", lambda d: d.update(fps=60), 'unknown key "fps"'),
    ("lights", "no outputs", lambda d: d.update(outputs=[]), "outputs: lights file has no outputs"),
    ("lights", "unknown protocol", lambda d: d["outputs"][0].update(protocol="udp"), 'outputs[0].protocol: unknown protocol "udp"'),
    ("lights", "DDP without a host", lambda d: d["outputs"][0].pop("host"), 'outputs[0]: missing key "host"'),
    ("lights", "empty host", lambda d: d["outputs"][0].update(host=""), "outputs[0].host: expected a host name"),
    ("lights", "port 0", lambda d: d["outputs"][0].update(port=0), "outputs[0].port: expected an integer from 1"),
    ("lights", "a universe on DDP", lambda d: d["outputs"][0].update(universe=1), 'outputs[0]: unknown key "universe"'),
    ("lights", "unknown colour order", lambda d: d["outputs"][0].update(color_order="RGG"), "outputs[0].color_order: unknown colour order"),
    ("lights", "brightness past 100", lambda d: d["outputs"][0].update(brightness=150), "outputs[0].brightness: expected a number from 0 to 100"),
    ("lights", "gamma 0", lambda d: d["outputs"][0].update(gamma=0), "outputs[0].gamma: expected a number above 0"),
    ("lights", "range without its end", lambda d: d["outputs"][0]["pixels"][0].pop("to"), 'outputs[0].pixels[0]: missing key "to"'),
    ("lights", "empty name prefix", lambda d: d["outputs"][0]["pixels"][0].update(lights=""), "outputs[0].pixels[0].lights: expected a light name prefix"),
    ("lights", "colour neither sprite nor rgb", lambda d: d["outputs"][0]["pixels"][0].update(color="red"), "outputs[0].pixels[0].color: expected [r, g, b] or \"sprite\""),
    ("lights", "colour channel past 255", lambda d: d["outputs"][0]["pixels"][0].update(color=[0, 0, 256]), "outputs[0].pixels[0].color[2]: expected an integer from 0 to 255"),
    ("lights", "start past an output's pixels", lambda d: d["outputs"][0]["pixels"][0].update(start=2 ** 20), "outputs[0].pixels[0].start: expected an integer from 0"),
]


def loader_says(lightshow, build_dir, args):
    r = subprocess.run([lightshow, "check", *args], cwd=build_dir, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stderr


def rejected_by_both(lightshow, failures):
    with tempfile.TemporaryDirectory() as tmp:
        build = os.path.join(tmp, "assets")
        shutil.copytree(os.path.join(ROOT, "assets"), build)
        files = {"build": "build.json", "scene": os.path.join("scenes", "tree.json"), "lights": "lights.json"}
        originals = {}
        for kind, rel in files.items():
            with open(os.path.join(build, rel), encoding="utf-8") as f:
                originals[kind] = f.read()
        for kind, what, change, message in REJECTED:
            doc = json.loads(originals[kind])
            change(doc)
            path = os.path.join(build, files[kind])
            with open(path, "w", encoding="utf-8") as f:
                json.dump(doc, f)
            args = ["--build", "build.json"] + (["--lights", "lights.json"] if kind == "lights" else [])
            code, err = loader_says(lightshow, build, args)
            with open(path, "w", encoding="utf-8") as f:
                f.write(originals[kind])
            label = "%s file, %s" % (kind, what)
            if code != 1 or (": " + message) not in err:
                failures.append("%s: the loader should refuse it with %r, but exit %d, said %r" % (label, message, code, err))
            if not errors(kind, doc):
                failures.append("%s: the loader refuses it (%s) but the %s schema accepts it" % (label, message, kind))
        code, err = loader_says(lightshow, build, ["--build", "build.json", "--lights", "lights.json"])
        if code != 0:
            failures.append("the shipped build, restored, should check clean: exit %d, %r" % (code, err))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    failures = []
    every_file_validates(failures)
    rejected_by_both(os.path.abspath(sys.argv[1]), failures)
    for f in failures:
        print("FAIL " + f)
    print("%d problems; %d loader-rejected files checked" % (len(failures), len(REJECTED)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
