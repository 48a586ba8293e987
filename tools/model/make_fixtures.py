#!/usr/bin/env python3
# Writes the builds under tests/fixtures/model/ that the trace comparison runs on: small scenes
# with light chains, broken and duplicated lights, stored values and scene buttons, plus the tiny
# PNG sprites they show. The output is committed; run this again only to change the fixtures.
"""Regenerates tests/fixtures/model/ (builds, scenes and sprites for the trace comparison)."""

import json
import os
import struct
import sys
import zlib
from decimal import Decimal, getcontext

getcontext().prec = 80

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, '..', '..', 'tests', 'fixtures', 'model'))

SPRITE_COLOURS = {
    'red': (230, 40, 40, 255),
    'green': (40, 200, 60, 255),
    'blue': (50, 80, 230, 255),
    'own': (250, 250, 250, 128),
}


def png_bytes(rgba, width=2, height=2):
    """A valid RGBA PNG of one colour, small enough to commit."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b''.join(b'\x00' + bytes(rgba) * width for _ in range(height))
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


class Num:
    """A number written into the scene exactly as this text (for colour parsing cases)."""

    def __init__(self, text):
        self.text = text


def dump_scene(objects):
    texts = {}

    def enc(v):
        if isinstance(v, Num):
            key = '@@num%d@@' % len(texts)
            texts[key] = v.text
            return key
        raise TypeError(v)
    lines = []
    for o in objects:
        line = json.dumps(o, default=enc, separators=(', ', ': '))
        for key, text in texts.items():
            line = line.replace('"%s"' % key, text)
        lines.append('  ' + line)
    return '{"objects": [\n' + ',\n'.join(lines) + '\n]}\n'


def light(name, sprite='red', color=None, active=True, renderer=True, **extra):
    o = {'name': name}
    if not active:
        o['active'] = False
    o.update(extra)
    if renderer:
        r = {}
        if sprite is not None:
            r['sprite'] = 'sprites/%s.png' % sprite
        elif sprite is None and color is None:
            r['sprite'] = None
        if color is not None:
            r['color'] = color
        o['sprite_renderer'] = r
    return o


def own(name, components, sprite='own', renderer=True, active=True, **extra):
    o = {'name': name}
    if not active:
        o['active'] = False
    o.update(extra)
    if renderer:
        o['sprite_renderer'] = {'sprite': 'sprites/%s.png' % sprite} if sprite else {}
    o['components'] = components
    return o


def lights(prefix, n, skip=(), sprites=('red', 'green', 'blue'), layout=False):
    """Lights prefix0 .. prefix(n-1) but `skip`, cycling sprites; every fifth has no sprite."""
    out = []
    for k in range(n):
        if k in skip:
            continue
        extra = {}
        if layout:
            extra = {'position': [k * 12 - 200, (k % 7) * 9], 'scale': 0.5}
        sprite = None if k % 5 == 4 else sprites[k % len(sprites)]
        colour = [1, 0.5, 0.25, 0.75] if k % 6 == 1 else None
        out.append(light(prefix + str(k), sprite=sprite, color=colour, **extra))
    return out


def write_build(name, scenes, rotation=None, stays=None):
    root = os.path.join(OUT, name)
    os.makedirs(os.path.join(root, 'scenes'), exist_ok=True)
    os.makedirs(os.path.join(root, 'sprites'), exist_ok=True)
    used = set()
    paths = []
    for scene_name, objects in scenes:
        rel = 'scenes/%s.json' % scene_name
        paths.append(rel)
        text = dump_scene(objects)
        if stays and scene_name in stays:
            text = text.replace('{"objects": [', '{"rotation": %s, "objects": [' % json.dumps(stays[scene_name]), 1)
        with open(os.path.join(root, rel), 'w') as f:
            f.write(text)
        for s in SPRITE_COLOURS:
            if 'sprites/%s.png' % s in text:
                used.add(s)
    for s in sorted(used):
        with open(os.path.join(root, 'sprites', s + '.png'), 'wb') as f:
            f.write(png_bytes(SPRITE_COLOURS[s]))
    with open(os.path.join(root, 'build.json'), 'w') as f:
        doc = {'scenes': paths}
        if rotation is not None:
            doc['rotation'] = rotation
        f.write(json.dumps(doc, indent=2) + '\n')


def chain(type_name, **stored):
    c = {'type': type_name}
    c.update(stored)
    return c


def main():
    # The three variants side by side, as the shipped show has them, with drawing keys around.
    write_build('all_variants', [('garland', (
        [own('garland33', [chain('dritat_tek_cift33')], position=[0, 300], scale=1.5)]
        + lights('drita', 34, layout=True)
        + [own('square', [chain('dritatpasq')])]
        + lights('4drita', 34, sprites=('blue', 'green'))
        + lights('-drita', 41, sprites=('green',), layout=True)
        + [own('garland40', [chain('dritat_tek_cift40')],
               sprite='red')]))])

    # Missing lights: the first of one chain, a middle one of another, the last of the third.
    write_build('missing_lights', [('gaps', (
        [own('first_gone', [chain('dritat_tek_cift33')])] + lights('drita', 34, skip={0})
        + [own('middle_gone', [chain('dritatpasq')])] + lights('4drita', 34, skip={17})
        + [own('last_gone', [chain('dritat_tek_cift40')])] + lights('-drita', 41, skip={40})))])

    # An inactive light, a light without a renderer, and an own object without a renderer.
    pasq = lights('4drita', 34)
    pasq[20] = {'name': '4drita20'}
    d33 = lights('drita', 34)
    d33[12]['active'] = False
    write_build('broken_lights', [('broken', (
        [own('sleepy_light', [chain('dritat_tek_cift33')])] + d33
        + [own('bare_light', [chain('dritatpasq')])] + pasq
        + [own('no_renderer', [chain('dritat_tek_cift40')], renderer=False)]
        + lights('-drita', 41)))])

    # Duplicate names and stored public values. drita5: an inactive one first, the active one at
    # the end; drita7: two active ones with different sprites; drita11: an inactive one without a
    # renderer before the real one; drita20: the own object of the 41-light chain comes first, so
    # the 34-light chain finds it. Stored `sprite` values name other objects; a chain on an
    # inactive object keeps its stored values, since it is never called.
    d33 = lights('drita', 34)
    lead = [light('drita5', sprite='blue', active=False),
            light('drita11', active=False, renderer=False),
            own('drita20', [chain('dritat_tek_cift40', faded=False, sprite='drita3')],
                sprite='green')]
    d33 = d33[:5] + d33[6:8] + [light('drita7', sprite='blue', color=[0.2, 0.4, 0.6, 0.8])] \
        + d33[8:]
    write_build('duplicates', [('twins', (
        lead
        + [own('garland33', [chain('dritat_tek_cift33', faded=False, sprite='drita30')])]
        + d33
        + [light('drita5', sprite='green', color=[0.9, 0.9, 0.9, 0.9])]
        + lights('-drita', 41)
        + [{'name': 'twin', 'components': []},
           light('twin', sprite='own', active=False),
           own('sleeper', [chain('dritatpasq', faded=False, sprite='twin'),
                           chain('dritat_tek_cift33', sprite=None)], active=False),
           own('sleeper2', [chain('dritat_tek_cift40', faded=True, sprite='garland33')],
               active=False, renderer=False)]))])

    # Several chains of one type drive the same lights; one of them on an object with two chains,
    # one on an object without a renderer (it fails at its first light in every frame).
    write_build('same_type_twice', [('crowd', (
        [own('left', [chain('dritat_tek_cift33')], sprite='red')]
        + lights('drita', 34)
        + [own('pair', [chain('dritat_tek_cift33'), chain('dritat_tek_cift40')], sprite='blue'),
           own('right', [chain('dritat_tek_cift33')], renderer=False)]
        + lights('-drita', 41)))])

    # Two scenes that switch through buttons, each with a button that loads itself again.
    switcher = {'name': 'switcher', 'components': [{'type': 'scene1'}, {'type': 'scene2'}]}
    garland = (
        [own('garland', [chain('dritat_tek_cift33')])] + lights('drita', 34)
        + [switcher,
           {'name': 'to_tree', 'sprite_renderer': {'sprite': 'sprites/blue.png', 'order': 5},
            'button': {'label': 'tree', 'size': [120, 40],
                       'on_click': {'object': 'switcher', 'component': 'scene2',
                                    'action': 'loadlevel'}}},
           {'name': 'again', 'button': {'label': 'again', 'size': [80, 40],
                                        'on_click': {'object': 'switcher', 'component': 'scene1',
                                                     'action': 'loadlevel',
                                                     'argument': 'garland'}}}])
    tree = (
        [{'name': 'sw', 'components': [{'type': 'scene2'}, {'type': 'scene1'}]},
         own('tree40', [chain('dritat_tek_cift40')]), own('tree4', [chain('dritatpasq')])]
        + lights('-drita', 41) + lights('4drita', 34, sprites=('green', 'red'))
        + [{'name': 'to_garland', 'button': {'label': 'garland', 'size': [120, 40],
                                             'on_click': {'object': 'sw', 'component': 'scene1',
                                                          'action': 'loadlevel',
                                                          'argument': ''}}},
           {'name': 'again', 'sprite_renderer': {'sprite': 'sprites/red.png'},
            'button': {'label': 'again', 'size': [80, 40],
                       'on_click': {'object': 'sw', 'component': 'scene2',
                                    'action': 'loadlevel'}}},
           {'name': 'hidden', 'active': False,
            'button': {'label': 'hidden', 'size': [10, 10],
                       'on_click': {'object': 'sw', 'component': 'scene1',
                                    'action': 'loadlevel'}}}])
    write_build('two_scenes', [('garland', garland), ('tree', tree)])

    # Colours written as decimal texts that are hard to round to 32 bits: exactly between two
    # floats plus a little (a double on the way would round it the wrong way), signed zero,
    # exponents, integers. Objects outside any chain keep their colours for the whole run.
    def midpoint(base, ulp_exp):
        """The exact decimal text halfway between the float `base` and the next one up."""
        return str(Decimal(base) + Decimal(2) ** (ulp_exp - 1))
    tie_one = midpoint(1, -23)        # 1 and 1 + 2^-23: ties to 1
    tie_half = midpoint(0.5, -24)     # 0.5 and 0.5 + 2^-24: ties to 0.5
    tie_three = midpoint(3, -22)      # 3 and 3 + 2^-22: ties to 3
    tie_odd = midpoint(1 + 2 ** -23, -23)  # ties up, to the even 1 + 2^-22
    decor = [
        light('tie_up', sprite='own', color=[
            Num(tie_one + '000000000001'), Num(tie_half + '0000000001'),
            Num(tie_three + '00000000000000001'), Num('1')]),
        light('tie_even', sprite='own', color=[
            Num(tie_one), Num(tie_odd), Num('0.1'), Num('0.7')]),
        light('odd_texts', sprite=None, color=[
            Num('-0.0'), Num('1e-3'), Num('2.5E+2'), Num('-1.9')]),
    ]
    write_build('colour_text', [('colours', (
        decor + [own('garland', [chain('dritatpasq')])] + lights('4drita', 34)))])

    # Light strings of several counts, prefixes, steps and palettes; one with a missing and an
    # inactive light, one with its settings left at the defaults (the drita chain's).
    gappy = lights('e', 10, skip={4})
    gappy[7]['active'] = False
    write_build('strings', [('counts', (
        [own('two', [chain('light_string', prefix='a', count=2)])] + lights('a', 2)
        + [own('three', [chain('light_string', prefix='b', count=3, step=0.05,
                               palette=['#ff0000', [0, 128, 255]])])] + lights('b', 3)
        + [own('forty_one', [chain('light_string', prefix='c', count=41, palette='#10ff7f')])]
        + lights('c', 41)
        + [own('thousand', [chain('light_string', prefix='long_string_', count=1000, step=0.5,
                                  palette=[[255, 255, 255], '#808080', [1, 2, 3]])])]
        + lights('long_string_', 1000, sprites=('blue',))
        + [own('gaps', [chain('light_string', prefix='e', count=10, faded=False)])] + gappy
        + [own('defaults', [chain('light_string')])] + lights('drita', 34)))])

    # Strings along paths: open and closed, straight and smooth, with and without a wire, sprites
    # and scales cycled; the lights they expand into are ordinary objects other things can find.
    write_build('string_paths', [('paths', (
        [light('backdrop', sprite='blue')]
        + [{'name': 'eaves', 'string': {
            'prefix': 'eave', 'count': 25, 'path': [[10, 10], [200, 60], [400, 10]],
            'sprite': ['sprites/red.png', 'sprites/green.png'], 'scale': [0.5, 0.25, 1],
            'palette': ['#ff0000', '#00ff00', [0, 0, 255]], 'wire': {'color': '#102010', 'width': 3}}},
           {'name': 'wreath', 'active': True, 'string': {
               'prefix': 'wreath', 'count': 7, 'path': [[0, 0], [50, 0], [50, 50]], 'smooth': True,
               'closed': True, 'sprite': 'sprites/green.png', 'step': 0.125, 'faded': False,
               'order': 5, 'wire': {'order': 0}}},
           {'name': 'asleep', 'active': False, 'string': {
               'prefix': 'zz', 'count': 3, 'path': [[0, 0], [1, 1]], 'sprite': 'sprites/red.png'}}]
        + [own('chain_over_a_string', [chain('dritat_tek_cift33')])] + lights('drita', 30)
        + [{'name': 'tail', 'string': {'prefix': 'drita', 'count': 4, 'path': [[0, 0], [9, 0]],
                                       'sprite': 'sprites/red.png'}}]))])

    # Scenes that change by themselves: two cycles of the first light chain or string of each
    # scene in the order 0, 2, 1; the string scene stays 3.5 seconds instead; a scene without any
    # chain counts a cycle every 474 frames; a button still switches scenes.
    def short_string(prefix, count):
        return [own(prefix + '_string', [chain('light_string', prefix=prefix, count=count)])] + lights(prefix, count)
    button = {'name': 'next', 'button': {'label': 'Next', 'size': [10, 10], 'on_click': {
        'object': 'switch', 'component': 'scene2', 'action': 'loadlevel'}}}
    write_build('rotation', [
        ('first', [own('garland', [chain('dritat_tek_cift33')])] + lights('drita', 34)
         + [own('switch', [chain('scene2')], renderer=False), button]),
        ('strings', short_string('s', 5) + short_string('t', 60)),
        ('still', [light('lamp')]),
    ], rotation={'cycles': 2, 'order': [0, 2, 1]}, stays={'strings': {'seconds': 3.5}})

    # One string of ten thousand lights, along a path.
    write_build('long_string', [('long', (
        [{'name': 'long', 'string': {'prefix': 'l', 'count': 10000, 'path': [[0, 0], [1000, 0]],
                                     'smooth': True, 'sprite': 'sprites/red.png',
                                     'palette': ['#ff8000', '#ffffff']}}]))])
    return 0


if __name__ == '__main__':
    sys.exit(main())
