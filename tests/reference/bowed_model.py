# Reference model of bowed~, written from the design independently of the
# C++ code.
import math, sys
from common import f32, run, write_f32
from elements import TRUNCATED_TWO_PI, LinearDelay

# The loop filter's pole, 0.6 - 2205 / rate, held at -0.99999 where it
# would pass -1 (below about 1378 Hz) and the loop would grow without end.
LARGEST_LOOP_POLE = f32(0.99999)
def loop_pole(sr):
    p = 0.6 - 2205 / sr
    return -LARGEST_LOOP_POLE if not p >= -LARGEST_LOOP_POLE else f32(p)

class OnePole:
    def __init__(self):
        self.pole = f32(0.9); self.gain = 1.0; self.ig = f32(0.1); self.prev = 0.0; self.last = 0.0
    def set_pole(self, p):
        self.pole = p
        self.ig = f32(self.gain * (1 - p)) if p > 0 else f32(self.gain * (1 + p))
    def set_gain(self, g):
        self.gain = g
        self.ig = f32(g * (1 - self.pole)) if self.pole > 0 else f32(g * (1 + self.pole))
    def tick(self, x):
        y = f32(self.ig * x + self.pole * self.prev)
        self.prev = self.last = y
        return y

class TwoPole:
    def __init__(self):
        self.p1 = self.p2 = self.z1 = self.z2 = 0.0; self.s1 = self.s2 = self.last = 0.0; self.gain = 1.0
    def set_resonance(self, fr, rad, sr):
        if not (sr > 0): sr = 44100.0
        self.p2 = f32(-(rad * rad))
        self.p1 = f32(2 * rad * math.cos(fr * TRUNCATED_TWO_PI / sr))
    def tick(self, x):
        w = self.gain * x + self.p1 * self.s1 + self.p2 * self.s2
        y = w + self.z1 * self.s1 + self.z2 * self.s2
        self.s2 = self.s1; self.s1 = f32(w); self.last = f32(y)
        return self.last

class BowCurve:
    def __init__(self): self.offset = 0.0; self.slope = 0.0; self.last = 0.0
    def tick(self, x):
        s = abs((x + self.offset) * self.slope) + 0.75
        y = math.pow(s, -4.0)
        if y > 1.0: y = 1.0
        self.last = f32(y); return self.last

class Vibrato:
    def __init__(self):
        step = TRUNCATED_TWO_PI / 1024
        self.table = [f32(math.sin(i * step)) for i in range(1024)]
        self.inc = 0.0; self.phase = 0.0
    def set_frequency(self, fr, isr):
        self.inc = f32(fr * isr * 1024)
    def tick(self):
        self.phase = f32(self.phase + self.inc)
        while self.phase >= 1024: self.phase = f32(self.phase - 1024)
        while self.phase < 0: self.phase = f32(self.phase + 1024)
        i = int(self.phase); f = self.phase - i
        a = self.table[i % 1024]; b = self.table[(i + 1) % 1024]
        return f32(a + (b - a) * f)

class Bowed:
    inlets = 6; outlets = 1
    def __init__(self, sr):
        self.stored = [0.5, f32(0.15), 0.5, 0.5, f32(0.05), 440.0]
        self.last5 = 440.0; self.connected = [0] * 6
        self.lines = ['scritch, scritch, SCRITCH...']
        self.sr = f32(sr); self.isr = f32(1 / self.sr)
        self.neck = LinearDelay(882); self.bridge = LinearDelay(441)
        self.vib = Vibrato(); self.vib.inc = 1.0; self.vib.phase = 0.0
        self.loop = OnePole(); self.curve = BowCurve(); self.curve.slope = 3.0
        self.bowPosition = 0.0; self.baseDelay = 0.0
        self.neck.set_delay(100.0); self.bridge.set_delay(29.0)
        self.loop.set_pole(loop_pole(self.sr)); self.loop.set_gain(f32(0.95))
        self.body = TwoPole(); self.body.set_resonance(500.0, f32(0.85), self.sr)
        self.body.z2 = -1.0; self.body.z1 = 0.0; self.body.gain = f32(0.2)
        self.set_frequency(440.0)
        self.vib.set_frequency(f32(5.925), self.isr)
        self.bowPosition = f32(0.127236)
    def set_frequency(self, fr):
        if fr < 20 or fr != fr: fr = 20.0
        self.baseDelay = f32(self.sr / fr - 4)
        self.bridge.set_delay(f32(self.baseDelay * self.bowPosition))
        self.neck.set_delay(f32((1 - self.bowPosition) * self.baseDelay))
    def set_bow_position(self, p):
        self.bowPosition = p
        self.bridge.set_delay(f32(p * self.baseDelay))
        self.neck.set_delay(f32((1 - self.bowPosition) * self.baseDelay))
    def tick(self, vel, depth):
        b = -self.loop.tick(self.bridge.last)
        n = self.neck.last
        d = f32(vel - (n + b))
        u = d * self.curve.tick(d)
        self.neck.tick(f32(b + u))
        self.bridge.tick(f32(n + u))
        if depth > 0:
            self.neck.set_delay(f32(self.vib.tick() * self.baseDelay * depth + (1 - self.bowPosition) * self.baseDelay))
        return self.body.tick(self.bridge.last)
    def float(self, inlet, v):
        if 0 <= inlet < 6: self.stored[inlet] = f32(v)
    def int(self, inlet, v): self.float(inlet, float(v))
    def bang(self): raise ValueError('no bang')
    def message(self, name, atoms): raise ValueError(name)
    def dsp(self, sr, conn):
        self.connected = conn[:6]; self.sr = f32(sr); self.isr = f32(1 / self.sr)
        self.loop.set_pole(loop_pole(self.sr))
    def perform(self, ins, n):
        v = [ins[i][0] if (self.connected[i] and ins[i] is not None) else self.stored[i] for i in range(6)]
        if v[5] == v[5] and v[5] != self.last5:
            self.set_frequency(v[5]); self.last5 = v[5]
        self.curve.slope = v[0]
        self.vib.set_frequency(v[3], self.isr)
        if v[1] == v[1] and v[1] != self.bowPosition:
            self.set_bow_position(v[1])
        return [[self.tick(v[2], v[4]) for _ in range(n)]]
