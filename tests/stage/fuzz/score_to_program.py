#!/usr/bin/env python3
"""Turns a score (the command-line host's text format) into a fuzz program,
so that the example scores seed the fuzzers' corpora.

    score_to_program.py SCORE OUT   [--sr HZ] [--vs N]

Events become the session's opcodes in time order, with vectors run between
them; numbers are written as raw doubles, signals as constants or sines.
"""
import re
import struct
import sys

OP = dict(create=0, float=1, int=2, bang=3, list=4, connect=5, disconnect=6, dsp=7, run=8, free=9)


def value(x):
    return bytes([255]) + struct.pack("<d", x)


def number(token):
    return float(token.rstrip("s"))


def sample_time(token, rate):
    if token.endswith("smp"):
        return int(token[:-3])
    if token.endswith("ms"):
        return round(float(token[:-2]) * rate / 1000.0)
    return round(float(token.rstrip("s")) * rate)


def convert(text, rate, vs):
    out = bytearray([OP["create"]]) + value(rate) + bytes([0])
    events = []
    for n, line in enumerate(text.splitlines()):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        time = sample_time(words[0], rate)
        inlet = 0
        if len(words) > 1 and re.fullmatch(r"-?\d+:", words[1]):
            inlet = int(words[1][:-1])
            words = [words[0]] + words[2:]
        events.append((time, n, inlet, words[1:]))
    events.sort(key=lambda e: (e[0], e[1]))
    now = 0
    out += bytes([OP["dsp"]]) + value(rate) + struct.pack("<H", vs)
    for time, _, inlet, msg in events:
        while now + vs <= time and len(out) < 4000:
            vectors = min(16, max(1, (time - now) // vs))
            out += bytes([OP["run"], vectors - 1])
            now += vectors * vs
        head = msg[0]
        if head == "bang":
            out += bytes([OP["bang"], inlet & 0xFF])
        elif head == "~off":
            out += bytes([OP["disconnect"], inlet])
        elif head == "~const":
            out += bytes([OP["connect"], inlet, 0]) + value(float(msg[1]))
        elif head == "~sine":
            args = [float(a) for a in msg[1:]] + [1.0, 0.0][len(msg) - 2:]
            out += bytes([OP["connect"], inlet, 1]) + value(args[0]) + value(args[1]) + value(args[2])
        elif head == "~ramp":
            out += bytes([OP["connect"], inlet, 0]) + value(float(msg[1]))
        elif head == "!dsp":
            r = float(msg[1]) if len(msg) > 1 else rate
            v = int(msg[2]) if len(msg) > 2 else vs
            out += bytes([OP["dsp"]]) + value(r) + struct.pack("<H", v)
        elif head == "!end":
            break
        elif re.fullmatch(r"[-+]?\d+", head):
            out += bytes([OP["int"], inlet & 0xFF]) + struct.pack("<i", int(head))
        elif re.fullmatch(r"[-+.\deEinfaINFA]+", head):
            out += bytes([OP["float"], inlet & 0xFF]) + value(float(head))
        else:
            atoms = msg[1:9]
            out += bytes([OP["list"], 0, len(atoms)])
            for a in atoms:
                if re.fullmatch(r"[-+]?\d+", a):
                    out += bytes([1]) + struct.pack("<i", int(a))
                else:
                    try:
                        out += bytes([2]) + struct.pack("<f", float(a))
                    except ValueError:
                        out += bytes([3, 3]) + struct.pack("<i", 0)
            out += bytes([inlet & 0xFF])
    out += bytes([OP["run"], 15])
    return bytes(out)


def main():
    args = sys.argv[1:]
    rate, vs = 44100.0, 64
    if "--sr" in args:
        i = args.index("--sr")
        rate = float(args[i + 1])
        del args[i : i + 2]
    if "--vs" in args:
        i = args.index("--vs")
        vs = int(args[i + 1])
        del args[i : i + 2]
    with open(args[0]) as f:
        program = convert(f.read(), rate, vs)
    with open(args[1], "wb") as f:
        f.write(program)


if __name__ == "__main__":
    main()
