# Reference models of the elements more than one instrument plays, written
# from the design independently of the C++ code.
from common import f32

# The design's value for 2 pi, cut off after nine decimals (not math.tau):
# the resonator and vibrato coefficients are defined with it.
TRUNCATED_TWO_PI = 6.283185307

class LinearDelay:
    def __init__(self, length):
        self.length = length; self.buf = [0.0] * length
        self.w = 0; self.r = length // 2; self.f = 0.0; self.omf = 0.0; self.last = 0.0
    def set_delay(self, d):
        L = self.length
        if d > L - 1 or d != d:
            p = self.w + 1.0
        else:
            p = self.w - d
        while p < 0: p += L
        while p >= L: p -= L
        self.r = int(p)
        self.f = f32(p - self.r); self.omf = f32(1.0 - (p - self.r))
    def tick(self, x):
        self.buf[self.w] = x; self.w += 1
        if self.w == self.length: self.w = 0
        a = f32(self.buf[self.r] * self.omf)
        later = 0 if self.r == self.length - 1 else self.r + 1
        self.last = f32(self.buf[later] * self.f + a)
        self.r = later
        return self.last
