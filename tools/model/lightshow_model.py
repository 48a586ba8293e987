#!/usr/bin/env python3
# Independent model of the show's rules: reads a build and its scenes and prints, frame by frame,
# the JSON Lines of `lightshow trace`, so the program can be checked against it value for value.
# Drawing keys (position, scale, order, button size and label, scene-wide keys) are read past.
"""Independent model of the light show: prints the per-frame trace of a build."""

import argparse
import json
import math
import os
import struct
import sys
from fractions import Fraction

# ---------------------------------------------------------------------------------------------
# 32-bit float arithmetic

_PACK_F = struct.Struct('<f')
_PACK_I = struct.Struct('<I')
F32_MAX_BITS = 0x7F7FFFFF


def f32(x):
    """The 32-bit float nearest to the double x (round to nearest, ties to even)."""
    return _PACK_F.unpack(_PACK_F.pack(x))[0]


def f32_bits(x):
    """The bit pattern of x, which must already be a 32-bit float value."""
    return _PACK_I.unpack(_PACK_F.pack(x))[0]


def f32_from_bits(bits):
    return _PACK_F.unpack(_PACK_I.pack(bits))[0]


def f32_sub(a, b):
    """a - b in 32-bit float arithmetic. The double difference of two 32-bit floats rounds to
    32 bits exactly as a single-precision subtraction would (53 >= 2 * 24 + 2 bits)."""
    return f32(a - b)


def f32_from_fraction(q, negative_zero=False):
    """The 32-bit float nearest to the exact rational q, ties to even, with no double rounding."""
    if q == 0:
        return -0.0 if negative_zero else 0.0
    if q < 0:
        return -f32_from_fraction(-q)
    guess = f32(float(q))        # within one 32-bit step of the right answer
    if guess == float('inf'):
        raise OverflowError('number out of the 32-bit float range')
    bits = f32_bits(guess)
    best = None
    for cand in (bits - 1, bits, bits + 1):
        if cand < 0 or cand > F32_MAX_BITS:
            continue
        dist = abs(Fraction(f32_from_bits(cand)) - q)
        if best is None or dist < best[0] or (dist == best[0] and cand % 2 == 0):
            best = (dist, cand)
    return f32_from_bits(best[1])


def f32_from_text(text):
    """The 32-bit float nearest to a decimal text, correctly rounded."""
    text = text.strip()
    return f32_from_fraction(Fraction(text), negative_zero=text.startswith('-'))


TWO = f32(2.0)                   # full level
STEP = f32_from_text('0.07')     # every light's step
THRESHOLD = f32_from_text('1.9')  # chaining threshold of the sweeps
DARK = 0.0                       # darkness bound of the lap-end tests
CHANNEL = f32(255.0)             # red, green and blue of a light colour

_text_cache = {}


def _reads_back(text, bits):
    try:
        return f32_bits(f32_from_text(text)) == bits
    except OverflowError:           # a rounded text just past the largest float
        return False


def format_f32(x):
    """The shortest decimal text that reads back as the same 32-bit float."""
    if x == 0.0:
        return '-0' if str(x).startswith('-') else '0'
    text = _text_cache.get(x)
    if text is None:
        bits = f32_bits(x)
        for digits in range(1, 10):
            text = '%.*g' % (digits, x)
            if _reads_back(text, bits):
                break
        # The same digits, in plain notation where that is how a double would print them.
        plain = repr(float(text))
        if plain.endswith('.0'):
            plain = plain[:-2]
        if _reads_back(plain, bits):
            text = plain
        _text_cache[x] = text
    return text


def wrap_i32(v):
    """Signed 32-bit wrap-around of an int counter."""
    return (v + 2 ** 31) % 2 ** 32 - 2 ** 31


# ---------------------------------------------------------------------------------------------
# Errors

class InputError(Exception):
    """Bad build, scene or click: reported on stderr with exit 1."""


class NullReference(Exception):
    """The engine's null-reference error: a light or a renderer that is not there."""


# ---------------------------------------------------------------------------------------------
# Build and scene descriptions (parsed once, instantiated afresh on every load)

VARIANTS = {
    # type: (name prefix, lights driven, levels declared)
    'dritat_tek_cift33': ('drita', 34, 34),
    'dritatpasq': ('4drita', 34, 34),
    'dritat_tek_cift40': ('-drita', 41, 67),
}
SWITCHES = {'scene1': 0, 'scene2': 1}   # type: build index its loadlevel loads
STRING = 'light_string'                 # the chain's machine on any prefix, count, step, palette
STRING_FIELDS = ('faded', 'sprite', 'prefix', 'count', 'step', 'palette')
TYPES = set(VARIANTS) | set(SWITCHES) | {STRING}

OBJECT_KEYS = {'name', 'active', 'position', 'scale', 'sprite_renderer', 'components', 'button'}
RENDERER_KEYS = {'sprite', 'color', 'order'}


def _fail(where, path, what):
    raise InputError('%s: %s: %s' % (where, path, what))


def _is_number(v):
    return isinstance(v, (int, Fraction)) and not isinstance(v, bool)


def _parse_json(text, where):
    try:
        return json.loads(text, parse_float=_parse_number_text)
    except ValueError as e:
        raise InputError('%s: not valid JSON: %s' % (where, e))


def _inside(root, rel, where, path):
    """The file `rel` names, relative to root; it must stay inside root."""
    if not isinstance(rel, str) or rel == '' or os.path.isabs(rel):
        _fail(where, path, 'not a relative path %s' % json.dumps(rel))
    full = os.path.realpath(os.path.join(root, rel))
    real_root = os.path.realpath(root)
    if os.path.commonpath([full, real_root]) != real_root:
        _fail(where, path, 'path leaves the build folder "%s"' % rel)
    return full


def parse_scene(doc, where, root):
    """Checks a scene document and returns its list of object descriptions (plain dicts)."""
    if not isinstance(doc, dict) or not isinstance(doc.get('objects'), list):
        _fail(where, 'objects', 'missing or not an array')
    objects = []
    for i, o in enumerate(doc['objects']):
        p = 'objects[%d]' % i
        if not isinstance(o, dict):
            _fail(where, p, 'not an object')
        if 'string' in o:
            objects.extend(_expand_string(o, where, p))
            continue
        for k in o:
            if k not in OBJECT_KEYS:
                _fail(where, p, 'unknown key "%s"' % k)
        name = o.get('name')
        if not isinstance(name, str):
            _fail(where, p + '.name', 'missing or not a string')
        active = o.get('active', True)
        if not isinstance(active, bool):
            _fail(where, p + '.active', 'not a bool')
        d = {'name': name, 'active': active, 'renderer': None, 'components': [], 'button': None}
        r = o.get('sprite_renderer')
        if r is not None:
            if not isinstance(r, dict):
                _fail(where, p + '.sprite_renderer', 'not an object')
            for k in r:
                if k not in RENDERER_KEYS:
                    _fail(where, p + '.sprite_renderer', 'unknown key "%s"' % k)
            sprite = r.get('sprite')
            if sprite is not None:
                if root is not None:
                    full = _inside(root, sprite, where, p + '.sprite_renderer.sprite')
                    try:
                        with open(full, 'rb') as f:
                            head = f.read(8)
                    except OSError:
                        _fail(where, p + '.sprite_renderer.sprite', 'no such file "%s"' % sprite)
                    if head != b'\x89PNG\r\n\x1a\n':
                        _fail(where, p + '.sprite_renderer.sprite', 'not a PNG file "%s"' % sprite)
                elif not isinstance(sprite, str):
                    _fail(where, p + '.sprite_renderer.sprite', 'not a string')
            color = r.get('color', [1, 1, 1, 1])
            if not (isinstance(color, list) and len(color) == 4 and all(map(_is_number, color))):
                _fail(where, p + '.sprite_renderer.color', 'not four numbers')
            try:
                tint = [f32_from_fraction(Fraction(c), negative_zero=_is_negative_zero(c))
                        for c in color]
            except OverflowError:
                _fail(where, p + '.sprite_renderer.color', 'number out of range')
            d['renderer'] = {'sprite': sprite, 'color': tint}
        comps = o.get('components', [])
        if not isinstance(comps, list):
            _fail(where, p + '.components', 'not an array')
        for j, c in enumerate(comps):
            cp = '%s.components[%d]' % (p, j)
            if not isinstance(c, dict) or c.get('type') not in TYPES:
                _fail(where, cp + '.type', 'unknown component type %s'
                      % json.dumps(c.get('type') if isinstance(c, dict) else c, default=str))
            stored = {}
            for k, v in c.items():
                if k == 'type':
                    continue
                allowed = STRING_FIELDS if c['type'] == STRING else ('faded', 'sprite')
                if c['type'] in SWITCHES or k not in allowed:
                    _fail(where, cp, 'unknown field "%s"' % k)
                if c['type'] == STRING and k in ('prefix', 'count', 'step', 'palette'):
                    v = _string_setting(k, v, where, cp + '.' + k)
                if k == 'faded' and not isinstance(v, bool):
                    _fail(where, cp + '.faded', 'not a bool')
                if k == 'sprite' and v is not None and not isinstance(v, str):
                    _fail(where, cp + '.sprite', 'not an object name or null')
                stored[k] = v
            d['components'].append({'type': c['type'], 'stored': stored, 'path': cp})
        btn = o.get('button')
        if btn is not None:
            oc = btn.get('on_click') if isinstance(btn, dict) else None
            if not isinstance(oc, dict):
                _fail(where, p + '.button.on_click', 'missing or not an object')
            d['button'] = {'object': oc.get('object'), 'component': oc.get('component'),
                           'action': oc.get('action'), 'path': p + '.button.on_click'}
        objects.append(d)
    # Resolve what loading resolves: stored sprite references and button bindings.
    for d in objects:
        for c in d['components']:
            ref = c['stored'].get('sprite')
            if ref is not None:
                idx = next((i for i, t in enumerate(objects)
                            if t['name'] == ref and t['renderer'] is not None), None)
                if idx is None:
                    _fail(where, c['path'] + '.sprite', 'no object with a sprite renderer named "%s"'
                          % ref)
                c['sprite_index'] = idx
        b = d['button']
        if b is not None:
            target = next((t for t in objects if t['name'] == b['object']
                           and any(c['type'] == b['component'] for c in t['components'])), None)
            if target is None:
                _fail(where, b['path'], 'no object "%s" with a component "%s"'
                      % (b['object'], b['component']))
            if b['component'] not in SWITCHES or b['action'] != 'loadlevel':
                _fail(where, b['path'] + '.action', 'no action "%s" on "%s"'
                      % (b['action'], b['component']))
            b['loads'] = SWITCHES[b['component']]
    return objects


def _colour(v, where, path):
    """A palette colour "#rrggbb" or [r, g, b], as the (r, g, b) the string writes into a tint:
    a full channel as 255, any other as its share of 255."""
    if isinstance(v, str) and len(v) == 7 and v[0] == '#':
        try:
            rgb = [int(v[1:3], 16), int(v[3:5], 16), int(v[5:7], 16)]
        except ValueError:
            _fail(where, path, 'not a colour')
    elif isinstance(v, list) and len(v) == 3 and all(isinstance(x, int) and not isinstance(x, bool)
                                                    and 0 <= x <= 255 for x in v):
        rgb = v
    else:
        _fail(where, path, 'not a colour')
    return [CHANNEL if x == 255 else f32_from_fraction(Fraction(x, 255)) for x in rgb]


def _string_setting(key, v, where, path):
    """A light string's stored setting, checked and converted as the program keeps it."""
    if key == 'prefix':
        if not isinstance(v, str) or not 1 <= len(v.encode()) <= 20:
            _fail(where, path, 'not a prefix')
        return v
    if key == 'count':
        if not isinstance(v, int) or isinstance(v, bool) or not 2 <= v <= 100000:
            _fail(where, path, 'not a count from 2 to 100000')
        return v
    if key == 'step':
        if not _is_number(v) or not v > 0:
            _fail(where, path, 'not a step above 0')
        return f32_from_fraction(Fraction(v))
    if isinstance(v, str) or (isinstance(v, list) and len(v) == 3
                              and all(isinstance(x, int) and not isinstance(x, bool) for x in v)):
        return [_colour(v, where, path)]
    if not isinstance(v, list) or not v:
        _fail(where, path, 'not a palette')
    return [_colour(x, where, '%s[%d]' % (path, i)) for i, x in enumerate(v)]


STRING_KEYS = {'prefix', 'count', 'path', 'smooth', 'closed', 'sprite', 'scale', 'order', 'palette',
               'step', 'faded', 'wire'}
HIDDEN = [f32(1.0), f32(1.0), f32(1.0), 0.0]   # a light's tint until its string first touches it


def _expand_string(o, where, p):
    """A string along a path, as the objects loading makes of it: the wire (when it has one),
    the lights prefix0 .. prefixN-1, then the object carrying the light_string component. Only
    what the trace shows is modelled: names, sprites, tints and the component's settings."""
    for k in o:
        if k not in ('name', 'active', 'string'):
            _fail(where, p, 'unknown key "%s"' % k)
    sp = p + '.string'
    keys = o['string']
    if not isinstance(keys, dict) or not isinstance(o.get('name'), str):
        _fail(where, sp, 'not a string object')
    for k in keys:
        if k not in STRING_KEYS:
            _fail(where, sp, 'unknown key "%s"' % k)
    for k in ('prefix', 'count', 'path', 'sprite'):
        if k not in keys:
            _fail(where, sp, 'missing "%s"' % k)
    stored = {}
    for k in ('prefix', 'count', 'step', 'palette'):
        if k in keys:
            stored[k] = _string_setting(k, keys[k], where, sp + '.' + k)
    if 'faded' in keys:
        stored['faded'] = keys['faded']
    sprites = keys['sprite'] if isinstance(keys['sprite'], list) else [keys['sprite']]
    out = []
    if 'wire' in keys:
        out.append({'name': o['name'] + '_wire', 'active': True, 'components': [], 'button': None,
                    'renderer': {'sprite': '(wire of %s in %s)' % (sp, where),
                                 'color': [f32(1.0)] * 4}})
    for k in range(stored['count']):
        out.append({'name': stored['prefix'] + str(k), 'active': True, 'components': [],
                    'button': None,
                    'renderer': {'sprite': sprites[k % len(sprites)], 'color': list(HIDDEN)}})
    out.append({'name': o['name'], 'active': o.get('active', True), 'button': None,
                'renderer': {'sprite': None, 'color': list(HIDDEN)},
                'components': [{'type': STRING, 'stored': stored, 'path': sp}]})
    return out


def _is_negative_zero(v):
    # A rational keeps no sign of zero, so a "-0.0" in a scene is marked when it is parsed.
    return isinstance(v, _SignedZero)


class _SignedZero(Fraction):
    """The rational 0 parsed from a decimal text with a minus sign."""


def _parse_number_text(text):
    """Exact rational of a JSON decimal text, so a colour rounds once, straight to 32 bits."""
    q = Fraction(text)
    if q == 0 and text.lstrip().startswith('-'):
        return _SignedZero(0)
    return q


def load_build(build_file):
    """The build's scene list: a list of parsed scene descriptions in build-index order."""
    try:
        with open(build_file, encoding='utf-8') as f:
            doc = _parse_json(f.read(), build_file)
    except OSError as e:
        raise InputError('%s: cannot read: %s' % (build_file, e.strerror))
    if not isinstance(doc, dict) or not isinstance(doc.get('scenes'), list):
        _fail(build_file, 'scenes', 'missing or not an array')
    root = os.path.dirname(os.path.abspath(build_file))
    scenes = Build()
    if 'rotation' in doc:
        r = doc['rotation']
        scenes.stay = _stay({k: v for k, v in r.items() if k in ('cycles', 'seconds')},
                            build_file, 'rotation')
        scenes.order = list(r.get('order', []))
    for i, rel in enumerate(doc['scenes']):
        full = _inside(root, rel, build_file, 'scenes[%d]' % i)
        try:
            with open(full, encoding='utf-8') as f:
                text = f.read()
        except OSError:
            _fail(build_file, 'scenes[%d]' % i, 'no such file "%s"' % rel)
        sdoc = _parse_json(text, rel)
        scenes.append(parse_scene(sdoc, rel, root))
        scenes.stays.append(_stay(sdoc['rotation'], rel, 'rotation') if 'rotation' in sdoc else None)
    return scenes


class Build(list):
    """The build's scenes (object lists) in build-index order, with its rotation: the build's stay,
    each scene's own stay (or None) and the order of the rotation (empty: build order)."""

    def __init__(self):
        super().__init__()
        self.stay = None
        self.order = []
        self.stays = []

    def rotates(self):
        return len(self) >= 2 and (self.stay is not None or any(s is not None for s in self.stays))


def _stay(d, where, path):
    """A stay as ('cycles', n) or ('frames', n): seconds become frames at 60 a second."""
    if not isinstance(d, dict) or len(d) != 1:
        _fail(where, path, 'not a stay')
    (unit, amount), = d.items()
    if unit == 'cycles':
        return ('cycles', int(amount))
    if unit == 'seconds':
        return ('frames', max(1, math.floor(float(f32_from_fraction(Fraction(amount))) * 60.0 + 0.5)))
    _fail(where, path, 'not a stay')


# ---------------------------------------------------------------------------------------------
# A running scene

class Renderer:
    __slots__ = ('sprite', 'color')

    def __init__(self, sprite, color):
        self.sprite = sprite
        self.color = color


class SceneObject:
    __slots__ = ('name', 'active', 'renderer', 'components', 'button', 'name_json')

    def __init__(self, desc):
        self.name = desc['name']
        self.name_json = json.dumps(self.name)
        self.active = desc['active']
        r = desc['renderer']
        self.renderer = Renderer(r['sprite'], list(r['color'])) if r is not None else None
        self.components = []
        self.button = desc['button']


class SceneSwitch:
    """scene1 / scene2: no state and no per-frame call; loadlevel requests a load."""

    def __init__(self, type_name, obj):
        self.type = type_name
        self.obj = obj
        self.enabled = True
        self.error = None


class LightChain:
    """One light chain component: its fields, per-frame dispatch, phases and phase cycle."""

    def __init__(self, type_name, obj, stored=None):
        self.type = type_name
        self.obj = obj
        self.enabled = True
        if type_name == STRING:
            stored = stored or {}
            self.prefix = stored.get('prefix', 'drita')
            n = declared = stored.get('count', 34)
            step = stored.get('step', STEP)
            palette = stored.get('palette', [[CHANNEL, CHANNEL, CHANNEL]])
            self.colours = [palette[k % len(palette)] for k in range(n)]
        else:
            self.prefix, n, declared = VARIANTS[type_name]
            step = STEP
            self.colours = [[CHANNEL, CHANNEL, CHANNEL]] * n
        self.last = n - 1
        self.even = list(range(0, n, 2))
        self.odd = list(range(1, n, 2))
        # Construction values, in declared order.
        self.faded = True
        self.b, self.b1, self.btek, self.bcift = True, False, False, False
        self.sprite = None                 # the object whose renderer the field references
        self.numeroxhirot = 0
        self.numeroxhirotlart = 0
        self.numeroxhirottek = 0
        self.numeroxhirotcift = 0
        self.numeroxhirotgjithsej = 0
        self.c = [TWO] * declared
        self.delta = [step] * declared
        self.fade0, self.fade1, self.i = True, False, 0
        self.error = None
        self.scene = None

    # -- per-frame dispatch ------------------------------------------------------------------
    def frame_update(self):
        if self.b:
            own = self.begin_phase_step(True)
            if self.forward_sweep_step(own):
                self.end_forward_lap()
        if self.b1:
            own = self.begin_phase_step(False)
            if self.backward_sweep_step(own):
                self.end_backward_lap()
        if self.btek:
            own = self.begin_phase_step(False)
            if self.flash_step(self.even, own):
                self.end_even_flash_lap()
        if self.bcift:
            own = self.begin_phase_step(False)
            if self.flash_step(self.odd, own):
                self.end_odd_flash_lap()

    def begin_phase_step(self, forward):
        self.enabled = True
        self.sprite = self.obj if self.obj.renderer is not None else None
        if forward:
            self.numeroxhirotgjithsej = 0
        return self.obj.renderer

    # -- light lookup, sprite copy, colour ---------------------------------------------------
    def find_light(self, k):
        name = self.prefix + str(k)
        o = self.scene.find(name)
        if o is None:
            raise NullReference('no active object named "%s"' % name)
        if o.renderer is None:
            raise NullReference('object "%s" has no sprite renderer' % name)
        return o.renderer

    def copy_light_sprite(self, own, light):
        s = light.sprite
        if own is None:
            raise NullReference('object "%s" has no sprite renderer' % self.obj.name)
        own.sprite = s

    def write_light_colour(self, light, k, level):
        r, g, b = self.colours[k]
        light.color = [r, g, b, level]

    # -- sweeps ------------------------------------------------------------------------------
    def dim_light(self, k, own):
        light = self.find_light(k)
        self.copy_light_sprite(own, light)
        self.c[k] = f32_sub(self.c[k], self.delta[k])
        self.write_light_colour(light, k, self.c[k])

    def forward_sweep_step(self, own):
        c = self.c
        self.dim_light(0, own)
        for k in range(1, self.last + 1):
            if c[k - 1] <= THRESHOLD:
                self.dim_light(k, own)
        return c[self.last] <= DARK

    def backward_sweep_step(self, own):
        c = self.c
        self.dim_light(self.last, own)
        for k in range(self.last - 1, -1, -1):
            if c[k + 1] <= THRESHOLD:
                self.dim_light(k, own)
        return c[0] <= DARK

    # -- flashes -----------------------------------------------------------------------------
    def flash_step(self, members, own):
        found = []
        for pos, k in enumerate(members):
            target = own if pos == 0 else self.obj.renderer
            light = self.find_light(k)
            self.copy_light_sprite(target, light)
            found.append(light)
        d = self.delta[0]
        c = self.c
        for k in members:
            c[k] = f32_sub(c[k], d)
        for k, light in zip(members, found):
            self.write_light_colour(light, k, c[k])
        return c[members[-1]] <= DARK

    # -- phase cycle -------------------------------------------------------------------------
    def _reset(self, members):
        for k in members:
            self.c[k] = TWO

    def end_forward_lap(self):
        self.numeroxhirot = wrap_i32(self.numeroxhirot + 1)
        if self.numeroxhirot == 2:
            self.enabled = False
            self.b, self.b1 = False, True
            self._reset(range(self.last + 1))
            self.numeroxhirotlart = 0
        if self.numeroxhirot <= 1:
            self._reset(range(self.last + 1))

    def end_backward_lap(self):
        self.numeroxhirotlart = wrap_i32(self.numeroxhirotlart + 1)
        if self.numeroxhirotlart == 2:
            self.enabled = True
            self.btek, self.b, self.b1 = True, False, False
            self._reset(range(self.last + 1))
            self.numeroxhirot = 0
        if self.numeroxhirotlart <= 1:
            self._reset(range(self.last + 1))

    def end_even_flash_lap(self):
        self.numeroxhirottek = wrap_i32(self.numeroxhirottek + 1)
        if self.numeroxhirottek == 1:
            self.enabled = True
            self.b, self.b1, self.btek, self.bcift = False, False, False, True
            self._reset(self.even)
            self.numeroxhirottek = 0
        if self.numeroxhirottek <= 0:
            self._reset(self.even)

    def end_odd_flash_lap(self):
        self.numeroxhirotcift = wrap_i32(self.numeroxhirotcift + 1)
        self.numeroxhirotgjithsej = wrap_i32(self.numeroxhirotgjithsej + 1)
        if self.numeroxhirotgjithsej == 4:
            nxt = 'b'
        elif self.numeroxhirotcift == 1:
            nxt = 'btek'
        else:
            nxt = None
        if nxt is not None:
            self.enabled = True
            self.b1 = False
            self.b = nxt == 'b'
            self.btek = nxt == 'btek'
            self.bcift = False
            self._reset(self.odd)
            self.numeroxhirotcift = 0
        if self.numeroxhirotcift <= 0:
            self._reset(self.odd)


class Scene:
    """The objects of one loaded scene, built afresh from its description."""

    def __init__(self, objects_desc, index):
        self.index = index
        self.objects = [SceneObject(d) for d in objects_desc]
        self.first_active = {}
        for o in self.objects:
            if o.active and o.name not in self.first_active:
                self.first_active[o.name] = o
        self.components = []
        for o, d in zip(self.objects, objects_desc):
            for cd in d['components']:
                if cd['type'] in VARIANTS or cd['type'] == STRING:
                    comp = LightChain(cd['type'], o, cd['stored'])
                    comp.scene = self
                    stored = cd['stored']
                    if 'faded' in stored:
                        comp.faded = stored['faded']
                    if 'sprite' in stored:
                        comp.sprite = (self.objects[cd['sprite_index']]
                                       if stored['sprite'] is not None else None)
                else:
                    comp = SceneSwitch(cd['type'], o)
                o.components.append(comp)
                self.components.append(comp)
        self.with_renderer = [o for o in self.objects if o.renderer is not None]

    def find(self, name):
        return self.first_active.get(name)

    def find_button(self, name):
        for o in self.objects:
            if o.active and o.name == name and o.button is not None:
                return o
        return None

    def update_components(self):
        for comp in self.components:
            comp.error = None
        for comp in self.components:
            if isinstance(comp, LightChain) and comp.obj.active and comp.enabled:
                try:
                    comp.frame_update()
                except NullReference as e:
                    comp.error = str(e)


# ---------------------------------------------------------------------------------------------
# Trace lines

def _b(v):
    return 'true' if v else 'false'


def trace_line(frame, scene, rotated_to=None):
    rot = ',"rotate_to":%d' % rotated_to if rotated_to is not None else ''
    parts = ['{"frame":%d,"scene":%d%s,"components":[' % (frame, scene.index, rot)]
    comps = []
    for c in scene.components:
        head = '{"object":%s,"type":"%s","enabled":%s' % (c.obj.name_json, c.type, _b(c.enabled))
        if isinstance(c, LightChain):
            comps.append(
                head + ',"b":%s,"b1":%s,"btek":%s,"bcift":%s,"numeroxhirot":%d,'
                '"numeroxhirotlart":%d,"numeroxhirottek":%d,"numeroxhirotcift":%d,'
                '"numeroxhirotgjithsej":%d,"levels":[%s],"faded":%s,"sprite":%s,"error":%s}'
                % (_b(c.b), _b(c.b1), _b(c.btek), _b(c.bcift), c.numeroxhirot,
                   c.numeroxhirotlart, c.numeroxhirottek, c.numeroxhirotcift,
                   c.numeroxhirotgjithsej, ','.join(map(format_f32, c.c)), _b(c.faded),
                   c.sprite.name_json if c.sprite is not None else 'null',
                   json.dumps(c.error) if c.error is not None else 'null'))
        else:
            comps.append(head + '}')
    parts.append(','.join(comps))
    parts.append('],"renderers":[')
    rends = []
    for o in scene.with_renderer:
        r = o.renderer
        rends.append('{"object":%s,"sprite":%s,"color":[%s]}'
                     % (o.name_json, json.dumps(r.sprite) if r.sprite is not None else 'null',
                        ','.join(map(format_f32, r.color))))
    parts.append(','.join(rends))
    parts.append(']}')
    return ''.join(parts)


# ---------------------------------------------------------------------------------------------
# The frame loop

class World:
    """The build's scene list, the current scene and the frame loop."""

    def __init__(self, scenes, start, rotate=True):
        if not 0 <= start < len(scenes):
            raise InputError('the build has no scene %d (it has %d)' % (start, len(scenes)))
        if not isinstance(scenes, Build):  # a plain list of scenes: a build without rotation
            plain, scenes = scenes, Build()
            scenes.extend(plain)
            scenes.stays = [None] * len(plain)
        self.scenes = scenes
        self.rotating = rotate and scenes.rotates()
        self.rotated_to = None
        self.load(start)
        self.frame = 0
        self.pending_loads = []
        self.pending_clicks = []

    def load(self, idx):
        self.scene = Scene(self.scenes[idx], idx)
        self.stay_frames = 0
        self.stay_cycles = 0
        self.stay_phase = 1
        self.cycling = next((c for c in self.scene.components if isinstance(c, LightChain)), None)

    def advance_rotation(self):
        """Counts the scene's stay after its components ran; once it is over, asks for the next
        scene of the rotation, loaded at the start of the next frame as a button's load is."""
        self.rotated_to = None
        if not self.rotating:
            return
        self.stay_frames += 1
        if self.cycling is not None:
            c = self.cycling
            phase = 1 if c.b else 2 if c.b1 else 3 if c.btek else 4 if c.bcift else 0
            if phase == 1 and self.stay_phase != 1:
                self.stay_cycles += 1
            self.stay_phase = phase
        elif self.stay_frames % 474 == 0:
            self.stay_cycles += 1
        here = self.scene.index
        stay = self.scenes.stays[here] or self.scenes.stay
        if stay is None or self.pending_loads:
            return
        unit, amount = stay
        if (self.stay_cycles if unit == 'cycles' else self.stay_frames) < amount:
            return
        order = self.scenes.order
        if not order:
            nxt = (here + 1) % len(self.scenes)
        elif here in order:
            nxt = order[(order.index(here) + 1) % len(order)]
        else:
            nxt = order[0]
        if nxt != here:
            self.rotated_to = nxt
            self.pending_loads.append(nxt)

    def queue_click(self, name):
        """Dispatched in the next step, after that step's loads."""
        self.pending_clicks.append(name)

    def step(self):
        """One frame: requested loads in request order, then clicks, then component calls."""
        self.frame += 1
        loads, self.pending_loads = self.pending_loads, []
        for idx in loads:
            if not 0 <= idx < len(self.scenes):
                raise InputError('frame %d: the build has no scene %d' % (self.frame, idx))
            self.load(idx)
        clicks, self.pending_clicks = self.pending_clicks, []
        for name in clicks:
            o = self.scene.find_button(name)
            if o is None:
                raise InputError('frame %d: click on "%s": no active object with a button so named'
                                 % (self.frame, name))
            self.pending_loads.append(o.button['loads'])
        self.scene.update_components()
        self.advance_rotation()
        return self.scene


def run(scenes, start, frames, clicks, out, rotate=True):
    """Runs `frames` frames from build scene `start`, writing one trace line per frame.
    `clicks` is a list of (object name, frame) in command-line order."""
    by_frame = {}
    for name, f in clicks:
        by_frame.setdefault(f, []).append(name)
    world = World(scenes, start, rotate)
    for frame in range(1, frames + 1):
        for name in by_frame.get(frame, ()):
            world.queue_click(name)
        world.step()
        out.write(trace_line(frame, world.scene, world.rotated_to))
        out.write('\n')


def parse_click(text):
    name, sep, frame = text.rpartition('@')
    if not sep or not name or not frame.isdigit() or int(frame) < 1:
        raise ValueError('bad click "%s": expected OBJECT@FRAME with FRAME >= 1' % text)
    return name, int(frame)


def main(argv=None):
    ap = argparse.ArgumentParser(
        description='Independent model of the light show: prints the per-frame trace (JSON Lines) '
                    'that `lightshow trace` prints for the same build, scene, frames and clicks.')
    ap.add_argument('--build', required=True, help='build file (JSON with the scene list)')
    ap.add_argument('--scene', type=int, default=0, help='build index of the first scene (0)')
    ap.add_argument('--frames', type=int, required=True, help='number of frames to run')
    ap.add_argument('--click', action='append', default=[], metavar='OBJECT@FRAME',
                    help='use the button of OBJECT in frame FRAME (repeatable, in order)')
    ap.add_argument('--no-rotate', action='store_true', help='play scene by scene, without rotation')
    args = ap.parse_args(argv)
    try:
        clicks = [parse_click(c) for c in args.click]
    except ValueError as e:
        ap.error(str(e))
    if args.frames < 0:
        ap.error('--frames must be 0 or more')
    try:
        scenes = load_build(args.build)
        out = sys.stdout
        run(scenes, args.scene, args.frames, clicks, out, not args.no_rotate)
        out.flush()
    except InputError as e:
        sys.stdout.flush()
        print('lightshow_model: %s' % e, file=sys.stderr)
        return 1
    except BrokenPipeError:
        return 0
    return 0


if __name__ == '__main__':
    sys.exit(main())
