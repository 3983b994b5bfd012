// The web page's WebAssembly modules in node, for the checks: a module
// loaded as the page's worklet loads it, lv2render's event files and
// maxhost's scores read (the parts the examples use), and WAV files read.
'use strict';
const fs = require('node:fs');

function load(path) {
  const module = new WebAssembly.Module(fs.readFileSync(path));
  const imports = {};
  const unexpected = [];
  for (const { module: name, name: field, kind } of WebAssembly.Module.imports(module)) {
    imports[name] = imports[name] || {};
    imports[name][field] = () => {
      throw new Error(`${path} called its import ${name}.${field}`);
    };
    unexpected.push(`${name}.${field} (${kind})`);
  }
  const wasm = new WebAssembly.Instance(module, imports).exports;
  if (wasm._initialize) wasm._initialize();
  return { wasm, imports: unexpected };
}

// seconds (0.5, 0.5s), milliseconds (250ms) or frames (1024smp) as a
// frame: round(t x rate), half away from zero, as both hosts count.
function frames(token, rate) {
  const m = /^([0-9.eE+-]+)(s|ms|smp)?$/.exec(token);
  if (!m) throw new Error(`not a time: ${token}`);
  const v = Number(m[1]);
  if (m[2] === 'smp') return Math.round(v);
  const t = (m[2] === 'ms' ? v / 1000 : v) * rate;
  return Math.sign(t) * Math.round(Math.abs(t));
}

function lines(text) {
  return text
    .split('\n')
    .map((l) => l.replace(/#.*/, '').trim())
    .filter((l) => l.length > 0)
    .map((l) => l.split(/\s+/));
}

// lv2render's event file: MIDI messages and port changes, by frame (file
// order among equal frames). Anything else is refused: the check would not
// play what lv2render plays.
function parseEvents(text, rate) {
  const events = lines(text).map((w, order) => {
    const frame = frames(w[0], rate);
    const n = (i, d) => (w[i] === undefined ? d : Number(w[i]));
    const ch = (i) => n(i, 1) - 1;
    switch (w[1]) {
      case 'on': return { frame, order, midi: [0x90 | ch(4), n(2), n(3)] };
      case 'off': return { frame, order, midi: [0x80 | ch(4), n(2), n(3, 0)] };
      case 'cc': return { frame, order, midi: [0xb0 | ch(4), n(2), n(3)] };
      case 'bend': {
        const v = n(2) + 8192;
        return { frame, order, midi: [0xe0 | ch(3), v & 0x7f, v >> 7] };
      }
      case 'midi': return { frame, order, midi: w.slice(2).map(Number) };
      case 'port': return { frame, order, port: w[2], value: Number(w[3]) };
      case 'scale': case 'keymap': return { frame, order, tuning: w[1], path: w[2] === '-' ? '' : w[2] };
      default: throw new Error(`event file: '${w[1]}' is not played by this check`);
    }
  });
  return events.sort((a, b) => a.frame - b.frame || a.order - b.order);
}

// A tuning file's text (a Buffer or a string; empty: none) given to the
// module as the scale or the keyboard map: { ok, error }.
function setTuning(wasm, part, text) {
  const bytes = Buffer.from(text);
  const at = wasm.wi_text_buffer(bytes.length);
  if (at === 0) return { ok: false, error: 'no buffer of that size' };
  new Uint8Array(wasm.memory.buffer, at, bytes.length).set(bytes);
  const ok = wasm.wi_tuning(part === 'keymap' ? 1 : 0, bytes.length) === 1;
  const message = new Uint8Array(wasm.memory.buffer, wasm.wi_tuning_error());
  return { ok, error: Buffer.from(message.subarray(0, message.indexOf(0))).toString() };
}

// Renders `events` through the player of `wasm` at `rate` for `length`
// frames, in runs of `block` frames split at every port change (as
// lv2render splits its runs). Returns one Float32Array per channel. The
// tuning files' events are the caller's (setTuning), not played here.
function renderPlayer(wasm, controls, events, rate, length, block) {
  if (wasm.wi_create(rate) !== 1) throw new Error(`no player at ${rate} Hz`);
  events = events.filter((e) => e.tuning === undefined);
  const symbols = new Map(controls.map((c) => [c.symbol, c.index]));
  const channels = wasm.wi_channels();
  const out = Array.from({ length: channels }, () => new Float32Array(length));
  let next = 0;
  for (let at = 0; at < length;) {
    while (next < events.length && events[next].port !== undefined && events[next].frame <= at) {
      const e = events[next++];
      if (!symbols.has(e.port)) throw new Error(`no control ${e.port}`);
      wasm.wi_set_control(symbols.get(e.port), e.value);
    }
    let end = Math.min(length, at + block - (at % block));
    for (let k = next; k < events.length && events[k].frame < end; ++k) {
      if (events[k].port !== undefined && events[k].frame > at) {
        end = events[k].frame;
        break;
      }
    }
    while (next < events.length && events[next].midi && events[next].frame < end) {
      const e = events[next++];
      const b = e.midi;
      wasm.wi_midi(Math.max(0, e.frame - at), b.length, b[0], b[1] | 0, b[2] | 0);
    }
    wasm.wi_render(end - at);
    for (let c = 0; c < channels; ++c) {
      out[c].set(new Float32Array(wasm.memory.buffer, wasm.wi_output(c), end - at), at);
    }
    at = end;
  }
  return out;
}

// maxhost's score, numbers, bang and one-number messages only:
// { sample, inlet, number | bang | message, argument }.
function parseScore(text, rate) {
  return lines(text)
    .map((w, order) => {
      const sample = frames(w[0], rate);
      let inlet = 0;
      let rest = w.slice(1);
      const m = /^(\d+):$/.exec(rest[0]);
      if (m) {
        inlet = Number(m[1]);
        rest = rest.slice(1);
      }
      if (rest[0] === '!end') return { sample, order, end: true };
      if (rest[0].startsWith('~') || rest[0].startsWith('!')) throw new Error(`score: '${rest[0]}' is not played by this check`);
      if (rest[0] === 'bang') return { sample, order, inlet, bang: true };
      if (/^[-+0-9.]/.test(rest[0])) return { sample, order, inlet, number: Number(rest[0]) };
      return { sample, order, inlet, message: rest[0], argument: Number(rest[1]) };
    })
    .sort((a, b) => a.sample - b.sample || a.order - b.order);
}

// The bare object driven as maxhost drives it: the events due at or before
// a vector's first sample delivered before that vector.
function renderObject(wasm, events, rate, vectorSize, length, outlets) {
  if (wasm.wi_object_create(rate, vectorSize) !== 1) throw new Error('no object');
  const out = Array.from({ length: outlets }, () => new Float32Array(length));
  const scratch = wasm.wi_scratch();
  let next = 0;
  for (let at = 0; at < length; at += vectorSize) {
    while (next < events.length && events[next].sample <= at) {
      const e = events[next++];
      if (e.end) continue;
      if (e.bang) wasm.wi_object_bang();
      else if (e.number !== undefined) wasm.wi_object_float(e.inlet, e.number);
      else {
        const bytes = new Uint8Array(wasm.memory.buffer, scratch, 64);
        bytes.set(Buffer.from(`${e.message}\0`));
        wasm.wi_object_message(scratch, e.argument);
      }
    }
    const n = Math.min(vectorSize, length - at);
    wasm.wi_object_render(n);
    for (let j = 0; j < outlets; ++j) out[j].set(new Float32Array(wasm.memory.buffer, wasm.wi_object_outlet(j), n), at);
  }
  return out;
}

// A WAV file's channels (32-bit float or 16-bit PCM, plain or extensible).
function readWav(path) {
  const b = fs.readFileSync(path);
  if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${path}: not WAV`);
  let at = 12;
  let fmt = null;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      fmt = { tag: b.readUInt16LE(at + 8), channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
      if (fmt.tag === 0xfffe) fmt.tag = b.readUInt16LE(at + 32);
    } else if (id === 'data') {
      const width = fmt.bits / 8;
      const count = Math.floor(size / (width * fmt.channels));
      const channels = Array.from({ length: fmt.channels }, () => new Float32Array(count));
      for (let i = 0; i < count; ++i) {
        for (let c = 0; c < fmt.channels; ++c) {
          const p = at + 8 + (i * fmt.channels + c) * width;
          channels[c][i] = fmt.tag === 3 ? b.readFloatLE(p) : b.readInt16LE(p) / 32768;
        }
      }
      return { rate: fmt.rate, channels };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${path}: no data`);
}

// How far two renders are apart: samples that differ (a zero's sign
// counts as equal), the largest difference, the first differing sample.
function difference(a, b) {
  let differing = 0;
  let largest = 0;
  let first = -1;
  for (let c = 0; c < a.length; ++c) {
    for (let i = 0; i < a[c].length; ++i) {
      if (a[c][i] !== b[c][i] && !(Number.isNaN(a[c][i]) && Number.isNaN(b[c][i]))) {
        ++differing;
        largest = Math.max(largest, Math.abs(a[c][i] - b[c][i]));
        if (first < 0) first = i;
      }
    }
  }
  return { differing, largest, first };
}

module.exports = { load, parseEvents, setTuning, renderPlayer, parseScore, renderObject, readWav, difference };
