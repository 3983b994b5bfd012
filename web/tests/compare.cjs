// The web modules against the native hosts, sample for sample:
//   node compare.cjs player WASM DATA_JSON EVENTS LV2RENDER BUNDLE OUT_DIR
//     the module's player (the playing layer over the object) against the
//     LV2 plug-in played by lv2render from the same event file, 44.1 kHz;
//   node compare.cjs object WASM SCORE MAXHOST OUT_DIR
//     the module's bare object against maxhost render of the same score;
//   node compare.cjs tuning WASM DATA_JSON PYTHON CHECKS_TUNING LV2RENDER BUNDLE OUT_DIR
//     the module's player with checks_tuning.py's 19-tone equal scale
//     (its text through wi_tuning) against lv2render loading the file; a
//     bad scale after it refused, naming its line, the samples the same;
//     without the scale, different samples.
// Prints the comparison; fails if any sample differs (a zero's sign aside).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const m = require('./modules.cjs');

const kRate = 44100;
const [mode, ...args] = process.argv.slice(2);

function report(what, reference, rendered) {
  const d = m.difference(reference, rendered);
  const samples = reference.reduce((n, c) => n + c.length, 0);
  const peak = reference.reduce((p, c) => c.reduce((q, x) => Math.max(q, Math.abs(x)), p), 0);
  console.log(`${what}: ${d.differing} of ${samples} samples differ` +
              (d.differing ? `, by at most ${d.largest.toExponential(3)} (first at frame ${d.first})` : '') +
              `; peak ${peak.toFixed(4)}`);
  if (peak === 0) throw new Error(`${what}: the reference is silent, nothing was compared`);
  if (d.differing) process.exitCode = 1;
}

function checkChannels(a, b, what) {
  if (a.length !== b.length || a[0].length !== b[0].length) {
    throw new Error(`${what}: ${a.length} channels of ${a[0].length} frames against ${b.length} of ${b[0].length}`);
  }
}

if (mode === 'player') {
  const [wasmPath, dataPath, eventsPath, lv2render, bundle, outDir] = args;
  const stem = path.basename(wasmPath, '.wasm');
  const data = JSON.parse(fs.readFileSync(dataPath, 'utf8')).instruments.find((i) => i.stem === stem);
  fs.mkdirSync(outDir, { recursive: true });
  const wav = path.join(outDir, `${stem}-${path.basename(eventsPath)}.wav`);
  execFileSync(lv2render, [`http://physical-instruments.example/lv2/${stem}`, eventsPath, '-o', wav, '--bundle',
    bundle, '--sr', String(kRate), '-q'], { stdio: 'inherit' });
  const reference = m.readWav(wav).channels;
  const { wasm, imports } = m.load(wasmPath);
  if (imports.length) console.log(`${stem}.wasm imports ${imports.join(', ')}`);
  const events = m.parseEvents(fs.readFileSync(eventsPath, 'utf8'), kRate);
  const rendered = m.renderPlayer(wasm, data.controls, events, kRate, reference[0].length, 64);
  checkChannels(reference, rendered, stem);
  report(`${stem} player, ${path.basename(eventsPath)}, wasm against lv2render`, reference, rendered);
} else if (mode === 'object') {
  const [wasmPath, scorePath, maxhost, outDir] = args;
  const stem = path.basename(wasmPath, '.wasm');
  fs.mkdirSync(outDir, { recursive: true });
  const wav = path.join(outDir, `${stem}-${path.basename(scorePath)}.wav`);
  execFileSync(maxhost, ['render', `${stem}~`, scorePath, '-o', wav, '--sr', String(kRate), '--quiet'], { stdio: 'inherit' });
  const reference = m.readWav(wav).channels;
  const { wasm } = m.load(wasmPath);
  const events = m.parseScore(fs.readFileSync(scorePath, 'utf8'), kRate);
  const rendered = m.renderObject(wasm, events, kRate, 64, reference[0].length, reference.length);
  checkChannels(reference, rendered, stem);
  report(`${stem}~ object, ${path.basename(scorePath)}, wasm against maxhost`, reference, rendered);
} else if (mode === 'tuning') {
  const [wasmPath, dataPath, python, checksTuning, lv2render, bundle, outDir] = args;
  const stem = path.basename(wasmPath, '.wasm');
  const data = JSON.parse(fs.readFileSync(dataPath, 'utf8')).instruments.find((i) => i.stem === stem);
  const dir = path.join(outDir, `${stem}-tuning`);
  fs.mkdirSync(dir, { recursive: true });
  const load = execFileSync(python, [checksTuning, 'write', 'edo19', dir], { encoding: 'utf8' });
  // lv2render's worker loads the file after the first run: the notes start later.
  const notes = [57, 70, 76].map((k, i) => `${0.1 + i} on ${k} 127\n${0.9 + i} off ${k}\n`).join('');
  const eventsPath = path.join(dir, 'tuning.events');
  fs.writeFileSync(eventsPath, load + notes);
  const wav = path.join(dir, 'tuning.wav');
  execFileSync(lv2render, [`http://physical-instruments.example/lv2/${stem}`, eventsPath, '-o', wav, '--bundle',
    bundle, '--sr', String(kRate), '--length', '3.2', '-q'], { stdio: 'inherit' });
  const reference = m.readWav(wav).channels;
  const { wasm } = m.load(wasmPath);
  const events = m.parseEvents(fs.readFileSync(eventsPath, 'utf8'), kRate);
  const render = () => m.renderPlayer(wasm, data.controls, events, kRate, reference[0].length, 64);
  for (const e of events.filter((x) => x.tuning)) {
    const r = m.setTuning(wasm, e.tuning, fs.readFileSync(e.path));
    if (!r.ok) throw new Error(`${e.path}: refused: ${r.error}`);
  }
  const rendered = render();
  checkChannels(reference, rendered, stem);
  report(`${stem} player, 19-EDO, wasm against lv2render`, reference, rendered);
  const bad = m.setTuning(wasm, 'scale', fs.readFileSync(path.join(dir, 'bad.scl')));
  console.log(`bad.scl: ${bad.ok ? 'taken' : `refused: ${bad.error}`}`);
  if (bad.ok || !bad.error.startsWith("line 5: '3/0' is a ratio with a zero")) process.exitCode = 1;
  report(`${stem} player after bad.scl, wasm against lv2render`, reference, render());
  if (!m.setTuning(wasm, 'scale', '').ok) throw new Error('no scale refused');
  const plain = m.difference(reference, render());
  console.log(`without the scale: ${plain.differing} samples differ`);
  if (plain.differing === 0) process.exitCode = 1;
} else {
  console.error('usage: compare.cjs player|object|tuning ...');
  process.exitCode = 2;
}
