#!/usr/bin/env python3
# Runs `lightshow trace` and the independent model (lightshow_model.py) with the same arguments
# and compares their JSON Lines field by field on every frame: floats as 32-bit bit patterns
# (so -0 and 0 differ), error texts only as present or absent. Stops at the first difference.
"""Compares `lightshow trace` with the independent model of the show, frame by frame."""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from lightshow_model import f32_bits, f32_from_text  # noqa: E402

FLOAT_FIELDS = {'levels', 'color'}   # arrays of 32-bit floats
PRESENCE_FIELDS = {'error'}          # only null against non-null is compared


class NumberText(str):
    """A JSON number kept as its text, so it can be read as an int or as a 32-bit float."""


class Mismatch(Exception):
    pass


_bits_cache = {}


def float_bits(v):
    if not isinstance(v, NumberText):
        return None
    bits = _bits_cache.get(v)
    if bits is None:
        try:
            bits = f32_bits(f32_from_text(v))
        except (ValueError, OverflowError):
            return None
        _bits_cache[v] = bits
    return bits


def show(v):
    if isinstance(v, NumberText):
        return str(v)
    return json.dumps(v)


class Comparer:
    def __init__(self):
        self.values = 0
        self.components = 0
        self.renderers = 0

    def fail(self, where, what, prog, model):
        raise Mismatch('%s: %s: program %s, model %s' % (where, what, show(prog), show(model)))

    def exact(self, where, what, a, b):
        self.values += 1
        if isinstance(a, NumberText) or isinstance(b, NumberText):
            ok = (isinstance(a, NumberText) and isinstance(b, NumberText)
                  and a.lstrip('-').isdigit() and b.lstrip('-').isdigit() and int(a) == int(b))
        else:
            ok = type(a) is type(b) and a == b
        if not ok:
            self.fail(where, what, a, b)

    def floats(self, where, what, a, b):
        if not isinstance(a, list) or not isinstance(b, list) or len(a) != len(b):
            self.fail(where, what + ' (array length)', a if not isinstance(a, list) else len(a),
                      b if not isinstance(b, list) else len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            self.values += 1
            bx, by = float_bits(x), float_bits(y)
            if bx is None or by is None or bx != by:
                self.fail(where, '%s[%d]' % (what, i), x, y)

    def record(self, where, a, b):
        if not isinstance(a, dict):
            self.fail(where, 'entry', a, b)
        if set(a) != set(b):
            self.fail(where, 'fields', sorted(a), sorted(b))
        for key in b:
            if key in FLOAT_FIELDS:
                self.floats(where, key, a[key], b[key])
            elif key in PRESENCE_FIELDS:
                self.values += 1
                if (a[key] is None) != (b[key] is None):
                    self.fail(where, key, a[key], b[key])
            else:
                self.exact(where, key, a[key], b[key])

    def frame(self, n, a, b):
        where = 'line %d' % n
        if not isinstance(a, dict):
            self.fail(where, 'line', a, b)
        if set(a) != set(b):
            self.fail(where, 'top-level fields', sorted(a), sorted(b))
        where = 'frame %s' % b['frame']
        self.exact(where, 'frame', a['frame'], b['frame'])
        self.exact(where, 'scene', a['scene'], b['scene'])
        for key, label in (('components', 'component'), ('renderers', 'renderer')):
            pa, pb = a[key], b[key]
            if not isinstance(pa, list) or len(pa) != len(pb):
                self.fail(where, key + ' (count)', len(pa) if isinstance(pa, list) else pa,
                          len(pb))
            for i, (x, y) in enumerate(zip(pa, pb)):
                desc = '%s %s[%d] (object %s%s)' % (
                    where, key, i, json.dumps(y.get('object')),
                    ', type %s' % y['type'] if 'type' in y else '')
                self.record(desc, x, y)
            if key == 'components':
                self.components += len(pb)
            else:
                self.renderers += len(pb)


def parse(line, who, n):
    try:
        return json.loads(line, parse_float=NumberText, parse_int=NumberText)
    except ValueError as e:
        raise Mismatch('line %d: %s wrote no valid JSON (%s): %.200s' % (n, who, e, line))


def tail(path, limit=2000):
    with open(path, 'rb') as f:
        data = f.read()
    return data[-limit:].decode('utf-8', 'replace').strip()


def main(argv=None):
    ap = argparse.ArgumentParser(
        description='Run `LIGHTSHOW trace ARGS` and the independent model with the same ARGS and '
                    'compare every field of every frame. Exit 0 when they agree, 1 otherwise.')
    ap.add_argument('--model', default=os.path.join(HERE, 'lightshow_model.py'),
                    help='the model script (default: lightshow_model.py next to this one)')
    ap.add_argument('--expect-exit', type=int, default=0, metavar='CODE',
                    help='exit code both must end with (default 0); the lines before must agree')
    ap.add_argument('--label', default='', help='name for the summary line')
    ap.add_argument('lightshow', help='path of the lightshow program')
    ap.add_argument('args', nargs=argparse.REMAINDER,
                    help='trace arguments: [--build FILE] [--scene N] --frames N [--click O@F]...')
    opts = ap.parse_args(argv)
    trace_args = opts.args[1:] if opts.args[:1] == ['--'] else opts.args

    with tempfile.TemporaryDirectory() as tmp:
        err_p = os.path.join(tmp, 'program.err')
        err_m = os.path.join(tmp, 'model.err')
        with open(err_p, 'wb') as ep, open(err_m, 'wb') as em:
            prog = subprocess.Popen([opts.lightshow, 'trace'] + trace_args,
                                    stdout=subprocess.PIPE, stderr=ep)
            model = subprocess.Popen([sys.executable, opts.model] + trace_args,
                                     stdout=subprocess.PIPE, stderr=em)
        cmp = Comparer()
        n = 0
        try:
            try:
                while True:
                    la = prog.stdout.readline()
                    lb = model.stdout.readline()
                    if not la and not lb:
                        break
                    n += 1
                    if not la or not lb:
                        raise Mismatch('line %d: only the %s wrote it (the other ended after %d '
                                       'lines)' % (n, 'model' if lb else 'program', n - 1))
                    cmp.frame(n, parse(la, 'program', n), parse(lb, 'model', n))
                rc_p, rc_m = prog.wait(), model.wait()
                if rc_p != rc_m or rc_p != opts.expect_exit:
                    raise Mismatch('exit codes: program %d, model %d, expected %d'
                                   % (rc_p, rc_m, opts.expect_exit))
            finally:
                for p in (prog, model):
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    p.stdout.close()
        except Mismatch as e:
            print('MISMATCH %s' % opts.label if opts.label else 'MISMATCH')
            print('  trace ' + ' '.join(trace_args))
            print('  ' + str(e))
            for who, path in (('program', err_p), ('model', err_m)):
                text = tail(path)
                if text:
                    print('  %s stderr: %s' % (who, text))
            return 1
    print('%sagree: %d frames, %d component entries, %d renderer entries, %d values compared%s'
          % (opts.label + ': ' if opts.label else '', n, cmp.components, cmp.renderers, cmp.values,
             ', both exit %d' % opts.expect_exit if opts.expect_exit else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main())
