// The page: an instrument chosen from instruments.json (its controls and
// presets, written by the build from the port layout), its WebAssembly
// module run in an AudioWorklet (worklet.js), played from the computer
// keyboard, the on-screen keyboard and Web MIDI; a Scala tuning from a
// scale (.scl) and a keyboard map (.kbm) chosen on the page; a level meter
// and a recorder that saves a WAV of what was played.
'use strict';

const lowerRow = ['z', 's', 'x', 'd', 'c', 'v', 'g', 'b', 'h', 'n', 'j', 'm'];
const upperRow = ['q', '2', 'w', '3', 'e', 'r', '5', 't', '6', 'y', '7', 'u', 'i'];
const noteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const kVelocity = 100;

const $ = (id) => document.getElementById(id);

const state = {
  instruments: [],
  current: null, // the instrument's entry in instruments.json
  values: {}, // stem -> the control values
  modules: {}, // stem -> WebAssembly.Module
  context: null,
  node: null,
  ready: false,
  pending: [], // MIDI messages sent before the node was ready
  base: 48, // the lower octave's C
  held: new Map(), // what holds each sounding note: key name or 'pointer'
  take: null, // channels of Float32Array blocks while recording
  takeUrl: null,
  // The tuning files the module took ({ part, name, bytes } by part), sent
  // again to each new instrument; those sent and not yet answered; those
  // chosen before the sound started.
  tuning: { scale: null, keymap: null },
  inFlight: [],
  waiting: [],
};
const kLargestTuningFile = 1 << 20;

function noteName(n) {
  return noteNames[n % 12] + (Math.floor(n / 12) - 1);
}

function setStatus(text) {
  $('status').textContent = text;
}

// ---- audio -------------------------------------------------------------

async function moduleFor(stem) {
  if (!state.modules[stem]) {
    const response = await fetch(`${stem}.wasm`);
    if (!response.ok) throw new Error(`${stem}.wasm: ${response.status}`);
    state.modules[stem] = await WebAssembly.compile(await response.arrayBuffer());
  }
  return state.modules[stem];
}

async function startAudio() {
  if (state.context) {
    if (state.context.state !== 'running') await state.context.resume();
    $('sound').textContent = 'Sound off';
    return;
  }
  state.context = new AudioContext({ latencyHint: 'interactive' });
  $('sound').textContent = 'Sound off';
  await state.context.audioWorklet.addModule('worklet.js');
  await connectInstrument();
  startMidi();
}

async function connectInstrument() {
  const ctx = state.context;
  if (!ctx) return;
  const inst = state.current;
  if (state.node) {
    state.node.port.onmessage = null;
    state.node.port.postMessage({ type: 'stop' });
    state.node.disconnect();
    state.node = null;
  }
  state.ready = false;
  const module = await moduleFor(inst.stem);
  if (state.current !== inst) return; // another was chosen meanwhile
  const node = new AudioWorkletNode(ctx, 'instrument', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module, controls: state.values[inst.stem] },
  });
  node.port.onmessage = (m) => fromWorklet(m.data);
  node.connect(ctx.destination);
  state.node = node;
  if (state.take) node.port.postMessage({ type: 'record', on: true });
}

function fromWorklet(d) {
  if (d.type === 'ready') {
    if (!d.ok) {
      setStatus(`${state.current.name} could not be created at ${state.context.sampleRate} Hz.`);
      return;
    }
    state.ready = true;
    setStatus(`${state.current.name} playing at ${state.context.sampleRate} Hz` +
              (state.current.notes ? '.' : ': it plays by itself.'));
    for (const bytes of state.pending) sendMidi(bytes);
    state.pending = [];
    // The tuning taken so far, then what the last instrument had not answered
    // and what waited for the sound.
    const again = [state.tuning.scale, state.tuning.keymap].filter((t) => t).concat(state.inFlight, state.waiting);
    state.inFlight = [];
    state.waiting = [];
    for (const file of again) sendTuning(file);
  } else if (d.type === 'level') {
    for (let c = 0; c < 2; ++c) {
      const db = d.peak[c] > 0 ? 20 * Math.log10(d.peak[c]) : -Infinity;
      $(`meter${c}`).value = Math.max(-60, Math.min(0, db));
      $(`level${c}`).textContent = Number.isFinite(db) ? `${db.toFixed(1)} dB` : '-inf dB';
    }
  } else if (d.type === 'tuning') {
    tuningAnswer(d);
  } else if (d.type === 'block' && state.take) {
    state.take.push(d.channels);
  }
}

function sendMidi(bytes) {
  if (!state.ready) {
    state.pending.push(bytes);
    return;
  }
  state.node.port.postMessage({ type: 'midi', bytes: Array.from(bytes) });
}

// ---- tuning ------------------------------------------------------------

function showTuning(text, error) {
  $('tuning-status').textContent = text;
  $('tuning-status').classList.toggle('error', error);
}

function describeTuning() {
  const { scale, keymap } = state.tuning;
  if (!scale && !keymap) return '12-tone equal temperament';
  return `${scale ? scale.name : '12-tone equal'}${keymap ? ` on ${keymap.name}` : ''}`;
}

// A file ({ part, name, bytes }; no name, no bytes: none of that part) to
// the worklet, which answers each in turn; before the sound starts it
// waits for the instrument.
function sendTuning(file) {
  if (state.node && state.ready) {
    state.inFlight.push(file);
    state.node.port.postMessage({ type: 'tuning', part: file.part, name: file.name, bytes: file.bytes });
  } else {
    state.waiting = state.waiting.filter((w) => w.part !== file.part).concat([file]);
    showTuning(`${file.name || 'Equal temperament'}: loads when the sound starts`, false);
  }
}

function tuningAnswer(d) {
  const file = state.inFlight.shift();
  if (!file) return;
  if (d.ok) {
    state.tuning[file.part] = file.name ? file : null;
    showTuning(describeTuning(), false);
  } else {
    const kind = file.part === 'scale' ? 'scale' : 'keyboard map';
    showTuning(`${file.name}: ${new TextDecoder().decode(d.error)}; the tuning stays as it was (${describeTuning()})`,
               true);
    console.warn(`the ${kind} ${file.name} was refused`);
  }
}

async function chooseTuningFile(part, input) {
  const f = input.files[0];
  input.value = '';
  if (!f) return;
  if (f.size > kLargestTuningFile) {
    showTuning(`${f.name}: more than 1 MiB, not a tuning file; the tuning stays as it was`, true);
    return;
  }
  sendTuning({ part, name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) });
}

function clearTuning() {
  for (const part of ['scale', 'keymap']) sendTuning({ part, name: '', bytes: new Uint8Array(0) });
}

function sendControl(index, value) {
  if (state.node) state.node.port.postMessage({ type: 'control', index, value });
}

// ---- notes -------------------------------------------------------------

function noteOn(note, holder) {
  if (!state.current.notes || note < 0 || note > 127 || state.held.has(note)) return;
  state.held.set(note, holder);
  startAudio().catch(fail);
  sendMidi([0x90, note, kVelocity]);
  showKey(note, true);
}

function noteOff(note) {
  if (!state.held.has(note)) return;
  state.held.delete(note);
  sendMidi([0x80, note, 0]);
  showKey(note, false);
}

function allNotesOff() {
  for (const note of [...state.held.keys()]) noteOff(note);
}

function keyNote(key) {
  let i = lowerRow.indexOf(key);
  if (i >= 0) return state.base + i;
  i = upperRow.indexOf(key);
  if (i >= 0) return state.base + 12 + i;
  return null;
}

function shiftOctave(by) {
  const base = state.base + 12 * by;
  if (base < 0 || base + 24 > 127) return;
  allNotesOff();
  state.base = base;
  $('octave-value').textContent = noteName(base);
  drawKeyboard();
}

function onKeyDown(e) {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  // A select takes letters to choose an option; sliders and checkboxes
  // take only arrows and space, so the notes still play there.
  const t = e.target;
  if (t && (t.tagName === 'SELECT' || (t.tagName === 'INPUT' && t.type !== 'checkbox' && t.type !== 'range'))) return;
  const key = e.key.toLowerCase();
  if (key === '-') return shiftOctave(-1);
  if (key === '=') return shiftOctave(1);
  const note = keyNote(key);
  if (note === null) return;
  e.preventDefault();
  if (!e.repeat) noteOn(note, key);
}

function onKeyUp(e) {
  const note = keyNote(e.key.toLowerCase());
  if (note !== null) noteOff(note);
}

function drawKeyboard() {
  const board = $('keyboard');
  board.textContent = '';
  let x = 0;
  for (let i = 0; i <= 24; ++i) {
    const note = state.base + i;
    const black = [1, 3, 6, 8, 10].includes(note % 12);
    const key = document.createElement('div');
    key.className = `key ${black ? 'black' : 'white'}`;
    key.dataset.note = note;
    key.title = noteName(note);
    if (black) {
      key.style.left = `${x - 13}px`;
    } else {
      key.style.left = `${x}px`;
      x += 40;
    }
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = (i < 12 ? lowerRow[i] : upperRow[i - 12]).toUpperCase();
    key.appendChild(label);
    key.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      key.setPointerCapture(e.pointerId);
      noteOn(note, 'pointer');
    });
    const up = () => {
      if (state.held.get(note) === 'pointer') noteOff(note);
    };
    key.addEventListener('pointerup', up);
    key.addEventListener('pointercancel', up);
    board.appendChild(key);
    if (state.held.has(note)) key.classList.add('down');
  }
  board.style.width = `${x}px`;
}

function showKey(note, down) {
  const key = document.querySelector(`.key[data-note="${note}"]`);
  if (key) key.classList.toggle('down', down);
}

// ---- Web MIDI ----------------------------------------------------------

// A MIDI input's message: channel messages only (no clock, no system
// exclusive), and none while the sound is off, where the worklet would keep
// them all and play them at once when it comes back on.
function fromMidiInput(data) {
  const status = data[0];
  if (!state.context || state.context.state !== 'running') return;
  if (status >= 0x80 && status < 0xf0 && data.length <= 3) sendMidi(data);
}

function startMidi() {
  if (!navigator.requestMIDIAccess) {
    $('midi-status').textContent = 'MIDI input: not offered by this browser.';
    return;
  }
  navigator.requestMIDIAccess().then((access) => {
    const listen = () => {
      const names = [];
      for (const input of access.inputs.values()) {
        input.onmidimessage = (m) => fromMidiInput(m.data);
        names.push(input.name);
      }
      $('midi-status').textContent = names.length ? `MIDI input: ${names.join(', ')}` : 'MIDI input: none connected.';
    };
    access.onstatechange = listen;
    listen();
  }, () => {
    $('midi-status').textContent = 'MIDI input: not allowed.';
  });
}

// ---- controls and presets ----------------------------------------------

function formatValue(c, v) {
  if (c.toggle) return v > 0.5 ? 'on' : 'off';
  if (c.enumeration) {
    const p = c.scalePoints.find((s) => s.value === v);
    return p ? p.label : String(v);
  }
  const digits = c.integer ? 0 : Math.abs(v) >= 100 ? 1 : Math.abs(v) >= 10 ? 2 : 3;
  return `${v.toFixed(digits)}${c.unit ? ' ' + c.unit : ''}`;
}

// A slider's position 0..1000 and a control's value: linear, or
// logarithmic where the control says so.
const kSteps = 1000;
function toPosition(c, v) {
  if (c.integer) return v;
  if (c.logarithmic && c.lo > 0) return Math.round((kSteps * Math.log(v / c.lo)) / Math.log(c.hi / c.lo));
  return Math.round((kSteps * (v - c.lo)) / (c.hi - c.lo));
}
function fromPosition(c, p) {
  if (c.integer) return p;
  const f = p / kSteps;
  const v = c.logarithmic && c.lo > 0 ? c.lo * Math.pow(c.hi / c.lo, f) : c.lo + f * (c.hi - c.lo);
  return Math.fround(v);
}

function setValue(c, v) {
  state.values[state.current.stem][c.index] = v;
  sendControl(c.index, v);
  const shown = document.getElementById(`value-${c.symbol}`);
  if (shown) shown.textContent = formatValue(c, v);
}

function drawControls() {
  const box = $('controls');
  box.textContent = '';
  const values = state.values[state.current.stem];
  for (const c of state.current.controls) {
    const label = document.createElement('label');
    label.textContent = c.name;
    label.title = c.comment;
    label.htmlFor = `control-${c.symbol}`;
    let input;
    if (c.toggle) {
      input = document.createElement('input');
      input.type = 'checkbox';
      input.checked = values[c.index] > 0.5;
      input.addEventListener('change', () => setValue(c, input.checked ? 1 : 0));
    } else if (c.enumeration) {
      input = document.createElement('select');
      for (const p of c.scalePoints) {
        const o = document.createElement('option');
        o.value = p.value;
        o.textContent = p.label;
        input.appendChild(o);
      }
      input.value = values[c.index];
      input.addEventListener('change', () => setValue(c, Number(input.value)));
    } else {
      input = document.createElement('input');
      input.type = 'range';
      input.min = c.integer ? c.lo : 0;
      input.max = c.integer ? c.hi : kSteps;
      input.step = 1;
      input.value = toPosition(c, values[c.index]);
      input.addEventListener('input', () => setValue(c, fromPosition(c, Number(input.value))));
    }
    input.id = `control-${c.symbol}`;
    input.title = `${c.comment} (${formatValue(c, c.lo)} to ${formatValue(c, c.hi)})`;
    const value = document.createElement('span');
    value.className = 'value';
    value.id = `value-${c.symbol}`;
    value.textContent = formatValue(c, values[c.index]);
    box.append(label, input, value);
  }
}

function drawPresets() {
  const select = $('preset');
  select.textContent = '';
  state.current.presets.forEach((p, i) => {
    const o = document.createElement('option');
    o.value = i;
    o.textContent = p.name;
    o.title = p.comment;
    select.appendChild(o);
  });
}

function loadPreset(i) {
  const p = state.current.presets[i];
  if (!p) return;
  p.values.forEach((v, index) => {
    state.values[state.current.stem][index] = v;
    sendControl(index, v);
  });
  drawControls();
}

async function chooseInstrument(stem) {
  allNotesOff();
  state.pending = [];
  state.current = state.instruments.find((i) => i.stem === stem);
  $('summary').textContent = state.current.summary;
  $('playing').classList.toggle('disabled', !state.current.notes);
  drawPresets();
  drawControls();
  if (state.context) await connectInstrument();
}

// ---- recording ---------------------------------------------------------

function wavFile(take, channels, rate) {
  const frames = take.reduce((n, block) => n + block[0].length, 0);
  const bytes = 4 * frames * channels;
  const view = new DataView(new ArrayBuffer(44 + bytes));
  const text = (at, s) => [...s].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, 36 + bytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 3, true); // IEEE float
  view.setUint16(22, channels, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 4 * channels, true);
  view.setUint16(32, 4 * channels, true);
  view.setUint16(34, 32, true);
  text(36, 'data');
  view.setUint32(40, bytes, true);
  let at = 44;
  for (const block of take) {
    for (let i = 0; i < block[0].length; ++i) {
      for (let c = 0; c < channels; ++c) {
        view.setFloat32(at, block[c][i], true);
        at += 4;
      }
    }
  }
  return new Blob([view], { type: 'audio/wav' });
}

async function toggleRecord() {
  const button = $('record');
  if (!state.take) {
    await startAudio();
    state.take = [];
    state.node.port.postMessage({ type: 'record', on: true });
    button.textContent = 'Stop and save';
    button.classList.add('on');
    return;
  }
  if (state.node) state.node.port.postMessage({ type: 'record', on: false });
  const take = state.take;
  state.take = null;
  button.textContent = 'Record';
  button.classList.remove('on');
  if (take.length === 0) return;
  const channels = state.current.channels;
  const blob = wavFile(take, channels, state.context.sampleRate);
  if (state.takeUrl) URL.revokeObjectURL(state.takeUrl);
  state.takeUrl = URL.createObjectURL(blob);
  const link = $('take');
  const stamp = new Date().toISOString().replace(/[:.]/g, '-').slice(0, 19);
  link.href = state.takeUrl;
  link.download = `${state.current.stem}-${stamp}.wav`;
  link.textContent = `Save ${link.download} again`;
  link.hidden = false;
  link.click();
}

// ---- start -------------------------------------------------------------

function fail(e) {
  setStatus(`Error: ${e.message || e}`);
  throw e;
}

async function main() {
  const response = await fetch('instruments.json');
  const data = await response.json();
  // Notes first: the mandolin, the bowed string, then the rain.
  state.instruments = data.instruments.sort((a, b) => Number(b.notes) - Number(a.notes));
  for (const inst of state.instruments) {
    state.values[inst.stem] = inst.controls.map((c) => c.value);
    const o = document.createElement('option');
    o.value = inst.stem;
    o.textContent = inst.name;
    $('instrument').appendChild(o);
  }
  $('instrument').addEventListener('change', (e) => chooseInstrument(e.target.value).catch(fail));
  $('preset').addEventListener('change', (e) => loadPreset(Number(e.target.value)));
  $('sound').addEventListener('click', async () => {
    if (state.context && state.context.state === 'running') {
      // Every note ends, the MIDI inputs' too: their note-offs, while the
      // sound is off, are not taken.
      allNotesOff();
      sendMidi([0xb0, 120, 0]);
      await state.context.suspend();
      $('sound').textContent = 'Sound on';
      setStatus('Sound off.');
    } else {
      await startAudio();
      $('sound').textContent = 'Sound off';
      if (state.ready) setStatus(`${state.current.name} playing at ${state.context.sampleRate} Hz.`);
    }
  });
  $('record').addEventListener('click', () => toggleRecord().catch(fail));
  $('tuning-scale').addEventListener('change', (e) => chooseTuningFile('scale', e.target).catch(fail));
  $('tuning-keymap').addEventListener('change', (e) => chooseTuningFile('keymap', e.target).catch(fail));
  $('tuning-clear').addEventListener('click', clearTuning);
  $('octave-down').addEventListener('click', () => shiftOctave(-1));
  $('octave-up').addEventListener('click', () => shiftOctave(1));
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', allNotesOff);
  $('octave-value').textContent = noteName(state.base);
  await chooseInstrument(state.instruments[0].stem);
  drawKeyboard();
  document.body.dataset.loaded = 'true';
}

main().catch(fail);
