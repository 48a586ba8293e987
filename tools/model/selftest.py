#!/usr/bin/env python3
# Checks the independent model of the show against the figures the show is defined by: the
# lap-end frames of the first cycle, the alpha values of a flash lap, the same-frame hand-overs
# and the cycle length. Needs no program and no files; exits 1 on the first failed check.
"""Self-test of lightshow_model.py against the show's own timing and alpha tables."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lightshow_model as m  # noqa: E402

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print('FAIL: ' + what)


def chain_world(type_name):
    prefix, n, _ = m.VARIANTS[type_name]
    objects = [{'name': 'own', 'sprite_renderer': {'sprite': 'own.png'},
                'components': [{'type': type_name}]}]
    objects += [{'name': prefix + str(k), 'sprite_renderer': {'sprite': 'l%d.png' % k}}
                for k in range(n)]
    scene = m.parse_scene({'objects': objects}, 'selftest', None)
    return m.World([scene], 0)


def state(world):
    c = world.scene.components[0]
    return (c.b, c.b1, c.btek, c.bcift, c.numeroxhirot, c.numeroxhirotlart, c.numeroxhirottek,
            c.numeroxhirotcift, c.numeroxhirotgjithsej, tuple(c.c), c.enabled)


def full_state(world):
    rends = tuple((o.renderer.sprite, tuple(o.renderer.color)) for o in world.scene.with_renderer)
    return state(world), rends


def phase(c):
    return [f for f in ('b', 'b1', 'btek', 'bcift') if getattr(c, f)]


def alpha(world, k):
    return world.scene.objects[1 + k].renderer.color[3]


def f(text):
    return m.f32_from_text(text)


# Lap-end frames of the first cycle: (frame, phase after it, counters after it).
TIMING = {
    'dritat_tek_cift33': {'sweep': 62, 'cycle': 474,
                          'laps': [62, 124, 185, 247], 'even': [275, 332, 389, 446],
                          'odd': [303, 360, 417, 474]},
    'dritat_tek_cift40': {'sweep': 69, 'cycle': 502,
                          'laps': [69, 138, 206, 275], 'even': [303, 360, 417, 474],
                          'odd': [331, 388, 445, 502]},
}
TIMING['dritatpasq'] = TIMING['dritat_tek_cift33']


def test_variant(type_name):
    t = TIMING[type_name]
    n = m.VARIANTS[type_name][1]
    last = n - 1
    odd_last = last if last % 2 else last - 1
    w = chain_world(type_name)
    comp = w.scene.components[0]
    expected_changes = (t['laps'] + sorted(t['even'] + t['odd']) + [t['cycle'] + 1])
    changes = []
    frames = {}
    prev = state(w)
    three = 3 * t['cycle'] + 10
    flash_alpha = {}
    for frame in range(1, three + 1):
        w.step()
        s = state(w)
        if s[:9] != prev[:9]:
            changes.append(frame)
        prev = s
        frames[frame] = full_state(w)
        check(len(phase(comp)) == 1 and comp.enabled and comp.numeroxhirottek == 0
              and comp.numeroxhirotcift == 0,
              '%s frame %d: one flag, switched on, flash counters 0' % (type_name, frame))
        check(comp.error is None, '%s frame %d: no error' % (type_name, frame))
        even_start = t['laps'][3]
        if even_start <= frame < even_start + 29:
            flash_alpha[frame - even_start + 1] = alpha(w, 0)
        if frame == t['laps'][0]:
            check(phase(comp) == ['b'] and comp.numeroxhirot == 1
                  and all(v == m.TWO for v in comp.c),
                  '%s: first forward lap end re-arms' % type_name)
        if frame == t['laps'][1]:
            check(phase(comp) == ['b1'] and comp.numeroxhirot == 2
                  and comp.numeroxhirotlart == 0 and comp.c[last] == f('1.93')
                  and alpha(w, last) == f('1.93')
                  and all(v == m.TWO for v in comp.c[:last]),
                  '%s: forward hand-over runs the first backward step' % type_name)
        if frame == t['laps'][3]:
            check(phase(comp) == ['btek'] and comp.numeroxhirot == 0
                  and comp.numeroxhirotlart == 2
                  and all(comp.c[k] == f('1.93') for k in range(0, n, 2))
                  and all(comp.c[k] == m.TWO for k in range(1, n, 2)),
                  '%s: backward hand-over runs the first even flash step' % type_name)
        if frame in t['even']:
            check(phase(comp) == ['bcift']
                  and all(comp.c[k] == m.TWO for k in range(0, n, 2))
                  and all(comp.c[k] == f('1.93') for k in range(1, n, 2))
                  and comp.scene.objects[0].renderer.sprite == 'l%d.png' % odd_last,
                  '%s frame %d: even flash hand-over runs the first odd step' % (type_name, frame))
        if frame in t['odd']:
            i = t['odd'].index(frame)
            check(comp.numeroxhirotgjithsej == i + 1
                  and phase(comp) == (['b'] if i == 3 else ['btek'])
                  and all(alpha(w, k) == f('-0.030000649') for k in range(n)),
                  '%s frame %d: odd flash lap end' % (type_name, frame))
        if frame == t['cycle'] + 1:
            check(comp.numeroxhirotgjithsej == 0 and phase(comp) == ['b']
                  and alpha(w, 0) == f('1.93'),
                  '%s: first forward step of the next cycle' % type_name)
        if frame == t['sweep'] and n == 34:
            check(m.format_f32(alpha(w, 0)).startswith('-2.34')
                  and m.format_f32(alpha(w, 1)).startswith('-2.27'),
                  '%s: unclamped alphas at the end of a forward lap' % type_name)
    first_cycle = [c for c in changes if c <= t['cycle'] + 1]
    check(first_cycle == expected_changes,
          '%s: lap-end frames %s, expected %s' % (type_name, first_cycle, expected_changes))
    table = {1: '1.9299999', 2: '1.8599999', 14: '1.0199993', 15: '0.94999927',
             28: '0.039999351', 29: '-0.030000649'}
    for step, text in table.items():
        check(flash_alpha.get(step) == f(text),
              '%s: flash step %d alpha %r, expected %s'
              % (type_name, step, flash_alpha.get(step), text))
    check(all(v > 1 for s, v in flash_alpha.items() if s <= 14)
          and all(v < 1 for s, v in flash_alpha.items() if s > 14),
          '%s: flash steps 1 to 14 above 1, later ones below' % type_name)
    # The state repeats with the cycle from the frame of the forward hand-over on: before it the
    # backward counter and the lights' colours still hold their construction-time values.
    cycle = t['cycle']
    bad = [fr for fr in range(t['laps'][1], three - cycle + 1) if frames[fr] != frames[fr + cycle]]
    check(not bad, '%s: state at f differs from f+%d at frames %s' % (type_name, cycle, bad[:5]))
    early = [fr for fr in range(1, t['laps'][1])
             if frames[fr][0][:5] + frames[fr][0][6:] != frames[fr + cycle][0][:5]
             + frames[fr + cycle][0][6:]]
    check(not early, '%s: first cycle differs from the second beyond the backward counter at %s'
          % (type_name, early[:5]))
    if type_name == 'dritat_tek_cift40':
        check(all(v == m.TWO for v in comp.c[41:]) and all(v == m.STEP for v in comp.delta[41:]),
              'levels and steps 41 to 66 keep their construction values')


def test_arithmetic():
    check(m.STEP == f('0.07') and m.format_f32(m.STEP) == '0.07', 'step constant')
    check(m.format_f32(m.THRESHOLD) == '1.9' and m.THRESHOLD < 1.9, 'threshold is 1.89999998')
    # A text just above the midpoint of 1 and the next float: a double on the way would land on
    # the midpoint and round to even (1); the nearest float is the one above.
    check(m.f32_bits(f('1.000000059604644775390625000000001')) == 0x3F800001, 'no double rounding')
    check(m.f32_bits(f('1.000000059604644775390625')) == 0x3F800000, 'ties to even')
    check(m.f32_bits(f('-0.0')) == 0x80000000 and m.format_f32(f('-0.0')) == '-0', 'signed zero')
    for text in ('1.93', '-0.03000065', '250', '0.001', '-142.481', '1.0000001'):
        check(m.format_f32(f(text)) == text, 'shortest text of %s' % text)


def test_errors():
    # A missing middle light stops the forward sweep there, every frame, keeping what came before.
    objects = [{'name': 'own', 'sprite_renderer': {}, 'components': [{'type': 'dritatpasq'}]}]
    objects += [{'name': '4drita%d' % k, 'sprite_renderer': {'sprite': 's%d' % k}}
                for k in range(34) if k != 3]
    w = m.World([m.parse_scene({'objects': objects}, 'selftest', None)], 0)
    for _ in range(200):
        w.step()
    c = w.scene.components[0]
    check(c.error is not None and c.c[3:] == [m.TWO] * 31 and c.c[0] < c.c[1] < c.c[2] < 0 and c.b,
          'missing light stops the sweep: %r' % (c.c[:5],))
    check(w.scene.objects[0].renderer.sprite == 's2', 'own sprite is the last light copied')


def main():
    test_arithmetic()
    for type_name in ('dritat_tek_cift33', 'dritatpasq', 'dritat_tek_cift40'):
        test_variant(type_name)
    test_errors()
    if FAILURES:
        print('%d check(s) failed' % len(FAILURES))
        return 1
    print('model self-test passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
