# Shared pieces of the reference models: 32-bit rounding, a score player
# that follows the command-line host's timing, and raw float files.
import ctypes, math, struct, sys

# The plug-ins run with flush-to-zero: a result that would be subnormal as a
# 32-bit float is stored as a zero of the same sign.
FTZ = True
TINY = 1.1754943508222875e-38
def f32(x):
    """Rounds a double to the nearest 32-bit float."""
    y = ctypes.c_float(x).value
    if FTZ and y != 0 and abs(y) < TINY:
        return math.copysign(0.0, y)
    return y

def parse_time(tok, sr):
    if tok.endswith('smp'):
        return int(tok[:-3])
    if tok.endswith('ms'):
        t = float(tok[:-2]) / 1000.0
    elif tok.endswith('s'):
        t = float(tok[:-1])
    else:
        t = float(tok)
    x = t * sr
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)

def parse_atom(tok):
    t = tok.lower()
    if t in ('nan', 'inf', '-inf', '+inf'):
        return ('f', float(t))
    try:
        if '.' not in tok and 'e' not in t:
            return ('i', int(tok))
        return ('f', float(tok))
    except ValueError:
        return ('s', tok)

def parse_score(path, sr):
    events = []
    for line in open(path):
        line = line.split('#')[0].strip()
        if not line:
            continue
        toks = line.split()
        t = parse_time(toks[0], sr)
        rest = toks[1:]
        inlet = 0
        if rest[0].endswith(':'):
            inlet = int(rest[0][:-1]); rest = rest[1:]
        events.append((t, inlet, rest))
    events.sort(key=lambda e: e[0])  # stable
    return events

class Signal:
    def __init__(self, kind, args, sr):
        self.kind, self.args, self.sr, self.n = kind, args, sr, 0
    def value(self, n):
        a = self.args
        if self.kind == '~const':
            return f32(a[0])
        if self.kind == '~sine':
            amp = a[1] if len(a) > 1 else 1.0
            off = a[2] if len(a) > 2 else 0.0
            return f32(off + amp * math.sin(6.283185307179586 * a[0] * (n / self.sr)))
        if self.kind == '~ramp':
            D = int(math.floor(a[2] * self.sr + 0.5))
            if n < D:
                return f32(a[0] + (a[1] - a[0]) * (n / D))
            return f32(a[1])
        raise ValueError(self.kind)

def run(obj, score, sr, vs, length):
    """Plays a score into a model object the way the command-line host does:
    events before each vector, "dsp" again after a connection change or
    !dsp, vectors until `length` samples (whole vectors) are computed.
    The object provides inlets, float(inlet, v), int(inlet, v), bang(),
    message(name, atoms), dsp(rate, connected) and perform(inlet vectors, n)
    returning its outlet vectors."""
    events = parse_score(score, sr) if score else []
    state = {'sr': sr, 'vs': vs}
    signals = [None] * obj.inlets
    total = length
    ei = 0
    def deliver(upto):
        nonlocal ei
        redsp = False
        while ei < len(events) and events[ei][0] <= upto:
            t, inlet, rest = events[ei]; ei += 1
            head = rest[0]
            if head.startswith('~'):
                if head == '~off':
                    signals[inlet] = None
                else:
                    signals[inlet] = Signal(head, [float(x) for x in rest[1:]], state['sr'])
                redsp = True
            elif head == '!end':
                return 'end'
            elif head == '!dsp':
                if len(rest) > 1: state['sr'] = float(rest[1])
                if len(rest) > 2: state['vs'] = int(rest[2])
                redsp = True
            elif head == 'bang':
                obj.bang()
            elif len(rest) == 1 and parse_atom(head)[0] != 's':
                k, v = parse_atom(head)
                if k == 'i':
                    obj.int(inlet, v)
                else:
                    obj.float(inlet, v)
            else:
                obj.message(head, [parse_atom(x) for x in rest[1:]])
        return 'dsp' if redsp else None
    r = deliver(0)
    obj.dsp(sr, [1 if s else 0 for s in signals])
    for s in signals:
        if s: s.n = 0
    pos = 0
    out = []
    while pos < total:
        r = deliver(pos)
        if r == 'end':
            break
        if r == 'dsp':
            vs = state['vs']
            for s in signals:
                if s: s.sr = state['sr']
            obj.dsp(state['sr'], [1 if s else 0 for s in signals])
        ins = []
        for s in signals:
            if s:
                ins.append([s.value(s.n + j) for j in range(vs)])
                s.n += vs
            else:
                ins.append(None)
        outs = obj.perform(ins, vs)
        for j in range(vs):
            out.append(tuple(o[j] for o in outs))
        pos += vs
    return out

def write_f32(path, frames):
    with open(path, 'wb') as f:
        for fr in frames:
            f.write(struct.pack('<%df' % len(fr), *fr))

def read_f32(path, channels):
    data = open(path, 'rb').read()
    n = len(data) // 4
    vals = struct.unpack('<%df' % n, data)
    return [tuple(vals[i:i + channels]) for i in range(0, n, channels)]
