# Reference model of mandolin~, written from the design independently of
# the C++ code: elements, voice and object in plain Python doubles, rounded
# to 32 bits exactly where the design stores a 32-bit value.
import math, re, sys
from common import f32, run, write_f32
from elements import LinearDelay

def load_tables(path):
    src = open(path).read()
    body = src[src.index('{'):]
    nums = re.findall(r'[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?f', body)
    vals = [f32(float(x[:-1])) for x in nums]
    assert len(vals) == 12 * 721, len(vals)
    return [vals[k * 721:(k + 1) * 721] for k in range(12)]

class DlineA:
    def __init__(self, length):
        self.length = length; self.buf = [0.0] * length
        self.w = 0; self.r = length // 2
        self.frac = 0.0; self.coef = 0.0; self.prev = 0.0; self.last = 0.0
    def set_delay(self, d):
        L = self.length
        if d > L - 1 or d != d:
            p = self.w + 1.0
        elif d < 0.1:
            p = self.w + 0.8999999999
        else:
            p = self.w - d + 1.0
        if p < 0: p += L
        i = int(p)
        self.frac = i + 1.0 - p
        self.r = 0 if i == L else i
        if self.frac < 0.1 and self.r != self.w:
            self.r += 1
            if self.r == L: self.r = 0
            self.frac += 1.0
        self.coef = (1.0 - self.frac) / (1.0 + self.frac)
    def tick(self, x):
        self.buf[self.w] = x; self.w += 1
        if self.w == self.length: self.w = 0
        t = self.buf[self.r]; self.r += 1
        if self.r == self.length: self.r = 0
        self.last = (t * self.coef - self.coef * self.last) + self.prev
        self.prev = t
        return self.last

class OneZero:
    def __init__(self):
        self.zc = 1.0; self.g = 0.5; self.prev = 0.0; self.last = 0.0
    def tick(self, x):
        s = x * self.g
        self.last = f32(self.zc * self.prev + s)
        self.prev = f32(s)
        return self.last

class HeaderSnd:
    def __init__(self, src, L, mode):
        self.N = L - 1
        self.s = [src[i] for i in range(self.N)] + [0.0]
        if mode == 'looping':
            self.looping = 1; self.s[self.N] = self.s[0]
        else:
            self.looping = 0; self.s[self.N] = self.s[self.N - 1]
        self.pos = 0.0; self.rate = 1.0; self.interp = 0; self.finished = 0; self.last = 0.0
        m = max(abs(v) for v in self.s[:self.N])
        if m > 0:
            sc = (1.0 / m) * 1.0
            self.s = [f32(v * sc) for v in self.s]
    def set_rate(self, r):
        self.rate = r
        self.interp = 1 if math.fmod(r, 1.0) > 0 else 0
    def reset(self):
        self.finished = 0; self.pos = 0.0; self.last = 0.0
    def tick(self):
        if self.finished: return 1
        i = int(self.pos)
        if self.interp:
            self.last = f32(self.s[i] + (self.s[i + 1] - self.s[i]) * (self.pos - i))
        else:
            self.last = self.s[i]
        self.pos = f32(self.pos + self.rate)
        N = self.N
        if self.looping:
            while self.pos >= N: self.pos = f32(self.pos - N)
            while self.pos < 0: self.pos = f32(self.pos + N)
            return 0
        if self.pos >= N:
            self.finished = 1; return 1
        if self.pos < 0: self.pos = 0.0
        return 0

class Mandolin:
    inlets = 6; outlets = 1
    def __init__(self, sr, tables):
        self.sr = f32(sr)
        self.stored = [f32(0.3), f32(0.4), 0.0, f32(0.995), 0.0, 440.0]
        self.mic = 0; self.pluckRequested = 0
        self.s1 = DlineA(2048); self.s2 = DlineA(2048); self.comb = LinearDelay(2048)
        self.f1 = OneZero(); self.f2 = OneZero()
        self.players = [HeaderSnd(tables[k], 721, 'oneshot') for k in range(12)]
        self.pluckCountdown = 0; self.dampingBase = f32(0.995)
        self.loopGain = 0.0; self.frequency = 0.0; self.loopLength = 0.0
        self.set_frequency(440.0)
        self.last5 = 440.0; self.last3 = f32(0.995)
        self.connected = [0] * 6
        self.lines = ["if you believe the mandolin is linear, i've got another one for ya..."]
    def gain(self, g):
        # held just within +-1 either way; within +-1 only rounded
        if g > 1.0: return f32(0.99999)
        if g < -1.0: return f32(-0.99999)
        return f32(g)
    def set_frequency(self, fr):
        if fr < 20 or fr != fr: fr = 20.0
        self.frequency = f32(fr)
        q = self.sr / self.frequency
        self.loopLength = f32(q)
        d = self.stored[3]
        if d != 0 and d == d:
            self.s1.set_delay(q / d - 0.5)
            self.s2.set_delay(d * self.loopLength - 0.5)
        self.loopGain = self.gain(self.frequency * 0.000005 + self.dampingBase)
    def set_detune(self, d):
        if d == 0 or d != d: return
        self.stored[3] = d
        self.s1.set_delay(self.loopLength / d - 0.5)
        self.s2.set_delay(d * self.loopLength - 0.5)
    def set_damping(self, dm):
        self.dampingBase = dm
        self.loopGain = self.gain(self.frequency * 0.000005 + dm)
    def pluck(self, amp, pos):
        self.stored[1] = pos
        self.players[self.mic].reset()
        self.stored[0] = amp
        self.comb.set_delay(f32((self.loopLength * pos) * 0.5))
        self.pluckCountdown = int(self.loopLength)
    def tick(self, amp):
        p = self.players[self.mic]
        p.tick()
        x = f32(amp * p.last)
        y = f32(x - self.comb.tick(x))
        if self.pluckCountdown >= 0:
            fac = 0.7; self.pluckCountdown -= 1
        else:
            fac = self.loopGain
        v = f32(self.s1.last * fac + y)
        s1 = f32(self.s1.tick(self.f1.tick(v)))
        v = f32(self.s2.last * fac + y)
        s2 = self.s2.tick(self.f2.tick(v))
        return f32(s2 + s1)
    # host interface
    def float(self, inlet, v):
        if 0 <= inlet < 6: self.stored[inlet] = f32(v)
    def int(self, inlet, v): self.float(inlet, float(v))
    def bang(self): self.pluckRequested = 1
    def message(self, name, atoms):
        assert name == 'mic'
        for k, v in atoms:
            if k in ('i', 'f'):
                n = int(v)
                self.mic = n % 12
                self.lines.append('mando: setting mic: %d' % n)
    def dsp(self, sr, conn):
        self.connected = conn[:6]; self.sr = f32(sr)
    def perform(self, ins, n):
        v = [ins[i][0] if (self.connected[i] and ins[i] is not None) else self.stored[i] for i in range(6)]
        if v[5] == v[5] and v[5] != self.last5:
            self.set_frequency(v[5]); self.last5 = v[5]
        for p in self.players: p.set_rate(v[4])
        self.set_damping(v[2])
        if v[3] == v[3] and v[3] != self.last3:
            self.set_detune(v[3]); self.last3 = v[3]
        if self.pluckRequested:
            self.pluck(v[0], v[1]); self.pluckRequested = 0
        return [[self.tick(v[0]) for _ in range(n)]]
