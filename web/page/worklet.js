// The instrument in the audio thread: one WebAssembly module (the object's
// own sources with the playing layer), compiled by the page and handed over
// with the processor's options. The page sends MIDI messages, control values,
// tuning files, the recording switch and, when it lets the instrument go,
// 'stop' through the port; the processor
// sends back the level (peak per channel, about 20 times a second), whether
// a tuning file was taken and, while recording, every rendered block.
//
// A tuning file is parsed here, in the port's message handler: between two
// render quanta, never inside process(). The module lives in this scope
// only, and a file is at most 1 MiB (the page refuses more), parsed in one
// pass.
'use strict';

// The modules import nothing but, perhaps, a WASI call or two that no path
// reached after creation takes; each answers "not supported".
function stubImports(module) {
  const imports = {};
  for (const { module: name, name: field, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== 'function') continue;
    imports[name] = imports[name] || {};
    imports[name][field] = field === 'proc_exit' ? (code) => { throw new Error(`module exit ${code}`); } : () => 52;
  }
  return imports;
}

class InstrumentProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, controls } = options.processorOptions;
    this.wasm = new WebAssembly.Instance(module, stubImports(module)).exports;
    if (this.wasm._initialize) this.wasm._initialize();
    this.ok = this.wasm.wi_create(sampleRate) === 1;
    this.channels = this.wasm.wi_channels();
    (controls || []).forEach((v, i) => this.wasm.wi_set_control(i, v));
    this.recording = false;
    this.stopped = false;
    this.peak = [0, 0];
    this.framesToReport = 0;
    this.port.onmessage = (m) => this.take(m.data);
    this.port.postMessage({ type: 'ready', ok: this.ok, channels: this.channels, latency: this.wasm.wi_latency() });
  }

  take(d) {
    if (d.type === 'midi') {
      const b = d.bytes;
      this.wasm.wi_midi(0, b.length, b[0] | 0, b[1] | 0, b[2] | 0);
    } else if (d.type === 'control') {
      this.wasm.wi_set_control(d.index, d.value);
    } else if (d.type === 'tuning') {
      // d.bytes: the file's text as UTF-8 (empty: none of that part).
      const at = this.wasm.wi_text_buffer(d.bytes.length);
      let ok = false;
      let error = new Uint8Array(0);
      if (at !== 0) {
        new Uint8Array(this.wasm.memory.buffer, at, d.bytes.length).set(d.bytes);
        ok = this.wasm.wi_tuning(d.part === 'keymap' ? 1 : 0, d.bytes.length) === 1;
        const text = new Uint8Array(this.wasm.memory.buffer, this.wasm.wi_tuning_error());
        error = text.slice(0, text.indexOf(0));
      }
      this.port.postMessage({ type: 'tuning', part: d.part, name: d.name, ok, error });
    } else if (d.type === 'record') {
      this.recording = d.on;
    } else if (d.type === 'stop') {
      this.stopped = true;
    }
  }

  // Until the page lets the instrument go ('stop'): a processor that
  // returns true is kept running, and computing, after its node is
  // disconnected and dropped.
  process(inputs, outputs) {
    if (this.stopped) return false;
    const out = outputs[0];
    const n = out[0].length;
    this.wasm.wi_render(n);
    const memory = this.wasm.memory.buffer;
    const rendered = [];
    for (let c = 0; c < out.length; ++c) {
      const from = Math.min(c, this.channels - 1);
      const samples = new Float32Array(memory, this.wasm.wi_output(from), n);
      out[c].set(samples);
      if (c < 2) {
        let p = this.peak[c];
        for (let i = 0; i < n; ++i) p = Math.max(p, Math.abs(samples[i]));
        this.peak[c] = p;
      }
      if (this.recording) rendered.push(samples.slice());
    }
    if (this.recording) this.port.postMessage({ type: 'block', channels: rendered }, rendered.map((r) => r.buffer));
    this.framesToReport -= n;
    if (this.framesToReport <= 0) {
      this.port.postMessage({ type: 'level', peak: this.peak });
      this.peak = [0, 0];
      this.framesToReport = Math.round(sampleRate / 20);
    }
    return true;
  }
}

registerProcessor('instrument', InstrumentProcessor);
