# Reference model of dripple~, written from the design independently of
# the C++ code, with the same portable random generator.
import math, struct, sys
from common import f32, run, write_f32
from elements import TRUNCATED_TWO_PI

def bad(y):  # subnormal, inf or nan as float32
    b = struct.unpack('<I', struct.pack('<f', y))[0] if math.isfinite(y) else None
    if b is None: return True
    e = (b >> 23) & 0xff
    return (e == 0 and y != 0) or e == 255

# A resonator's output beyond ten times what a fixed tuning can reach comes
# only from retuning while it rings, and clears both states. A fixed tuning
# reaches at most the largest input (noise x energy x at most 30/e) times
# sum (n + 1) r^n = 1 / (1 - r)^2, r = 0.9985, raised by 1 / (1 - G 2^-24)
# for the rounding of each output to float32 (G: that sum).
G = 1 / (1 - 0.9985) ** 2
PUMPED = f32(10 * (30 / math.e * 1.00000006) * G / (1 - G * 2.0 ** -24))

class Dripple:
    inlets = 4; outlets = 2
    def __init__(self, sr):
        self.sr = f32(sr)
        self.st1 = [0.0] * 3; self.st2 = [0.0] * 3; self.a1 = [0.0] * 3; self.a2 = [0.0] * 3
        self.energy = 0.0; self.amp = [0.0] * 3; self.decay = f32(0.95)
        self.freq = [600.0, 1200.0, 1800.0]
        self.density = 4; self.sv2 = f32(0.9); self.sv3 = f32(0.9); self.base = 500.0
        self.spacing = 0.25; self.spread = 0.25
        self.la0 = 4; self.la1 = 500.0; self.la2 = f32(0.9); self.la3 = f32(0.9)
        self.hist = [0.0] * 3; self.connected = [0] * 4
        self.lg = f32(0.76); self.rg = f32(0.76)
        T = [3769.9111842, 7539.8223684, 11309.7335526]
        for k in range(3):
            self.a2[k] = f32(0.99700224)
            self.a1[k] = f32(-1.997 * math.cos(T[k] / self.sr))
        self.seed = 0
        self.pending_seed = None
        self.lines = []
    def r(self):
        self.seed = (self.seed * 1103515245 + 12345) & 0xffffffff
        return (self.seed >> 16) & 32767
    def ridx(self, n): return (n * self.r()) >> 15
    def noise(self): return (self.r() - 16384) * 6.103516e-05
    def tick(self):
        if self.ridx(32767) < self.density:
            self.energy = 1.0
            p = self.r()
            self.lg = f32(p * 3.0519e-05); self.rg = f32(1 - p * 3.0519e-05)
            k = self.ridx(3)
            u = self.noise()
            if k == 0: m = (u * self.spread) + (1 - self.spacing)
            elif k == 1: m = (u * self.spread) + 1
            else: m = 2 * (u * self.spread) + 2 * self.spacing + 1
            self.freq[k] = f32(self.base * m)
            self.amp[k] = f32(abs(self.noise()))
        for k in range(3):
            a = self.amp[k] * 0.9985
            self.amp[k] = f32(a)
            if a > 0.001 and abs(self.freq[k]) < 0.5 * self.sr:
                nf = self.freq[k] * 1.0001
                self.freq[k] = f32(nf)
                self.a1[k] = f32(math.cos((nf * TRUNCATED_TWO_PI) / self.sr) * -1.997)
        self.energy = f32(self.decay * self.energy)
        u = self.noise(); x = u * self.energy
        xs = [x * self.amp[0], f32(x * self.amp[1]), f32(x * self.amp[2])]
        ys = []
        for k in range(3):
            y = f32((xs[k] - self.a1[k] * self.st1[k]) - self.a2[k] * self.st2[k])
            if not math.isfinite(y):
                self.st1[k] = self.st2[k] = 0.0; ys.append(0.0); continue
            if abs(y) > PUMPED:
                # Held at the limit: both states scaled by PUMPED / |y|.
                scale = PUMPED / abs(y)
                y = f32(y * scale); self.st2[k] = f32(self.st1[k] * scale); self.st1[k] = y; ys.append(y); continue
            if bad(y): y = 0.0
            self.st2[k] = self.st1[k]; self.st1[k] = y; ys.append(y)
        s = (ys[0] + ys[1]) + ys[2]; w = 4 * s
        self.hist[2] = self.hist[1]; self.hist[1] = self.hist[0]; self.hist[0] = f32(w)
        o = f32(self.hist[2] - w)
        return 0.0 if bad(o) else o
    def float(self, inlet, v):
        if v != v: return
        if inlet == 0: self.density = max(-2**31, min(2**31 - 1, int(v))) if math.isfinite(v) else (2**31 - 1 if v > 0 else -2**31)
        elif inlet == 1: self.base = f32(v)
        elif inlet == 2: self.sv2 = f32(v)
        elif inlet == 3: self.sv3 = f32(v)
    def int(self, inlet, v): self.float(inlet, float(v))
    def bang(self):
        self.lines.append('dripple: zeroing delay lines')
        self.st1 = [0.0] * 3; self.st2 = [0.0] * 3; self.hist = [0.0] * 3
    def message(self, name, atoms):
        # "seed N": the random source restarts from the last number, taken
        # toward zero and saturated to 32 bits, at the next vector.
        if name != 'seed': return
        for kind, v in atoms:
            if kind == 's' or v != v: continue
            if kind == 'f':
                v = int(v) if math.isfinite(v) else (2**31 if v > 0 else -2**31)
            self.pending_seed = max(-2**31, min(2**31 - 1, v)) & 0xffffffff
    def dsp(self, sr, conn): self.connected = conn[:4]; self.sr = f32(sr)
    def perform(self, ins, n):
        if self.pending_seed is not None:
            self.seed, self.pending_seed = self.pending_seed, None
        stored = [float(self.density), self.base, self.sv2, self.sv3]
        v = [ins[i][0] if (self.connected[i] and ins[i] is not None) else stored[i] for i in range(4)]
        if v[0] == v[0] and v[0] != float(self.la0):
            x = v[0]
            if x < 1: x = 1.0
            d = int(x) if math.isfinite(x) else 2**31 - 1
            d = min(d, 2**31 - 1)
            self.density = d; self.la0 = d
            self.amp[0] = 0.0 if math.isinf(x) else f32(30 * math.log(x) / x)
        if v[1] == v[1] and v[1] != self.la1: self.base = v[1]; self.la1 = v[1]
        if v[2] == v[2] and v[2] != self.la2: self.sv2 = self.la2 = self.spacing = v[2]
        if v[3] == v[3] and v[3] != self.la3: self.sv3 = self.la3 = self.spread = v[3]
        L = []; R = []
        for j in range(n):
            s = self.tick()
            l = f32(s * self.lg); r = f32(s * self.rg)
            L.append(l if math.isfinite(l) else 0.0); R.append(r if math.isfinite(r) else 0.0)
        return [L, R]
