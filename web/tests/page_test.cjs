// The web page in headless Chromium, played as a user plays it: load the
// page, start recording, play notes from the computer keyboard (with an
// octave shift) and the on-screen keyboard, move the gain slider, stop the
// recording, and take the WAV the page saves; choose another instrument (the
// last one's processor must stop). The take must hold the notes
// in order at their pitches (tools/pitch.py's estimator, through
// take_pitches.py), the note after the slider must be quieter by about what
// the slider says, and the browser's console must hold no error.
//   node page_test.cjs WEB_DIR PUPPETEER_DIR CHROMIUM PYTHON OUT_DIR [SCREENSHOT.png]
// (PYTHON: a Python 3 with numpy)
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { execFileSync } = require('node:child_process');

const [webDir, puppeteerDir, chromium, python, outDir, screenshot] = process.argv.slice(2);
let puppeteer;
try {
  puppeteer = require(path.resolve(puppeteerDir, 'node_modules', 'puppeteer-core'));
} catch (e) {
  console.error(`puppeteer-core is not in ${puppeteerDir} (the build installs it with npm): ${e.message}`);
  process.exit(1);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.wasm': 'application/wasm' };
function serve(dir) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/$/, '/index.html');
    const file = path.join(dir, path.normalize(name));
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Stops the recording, waits for the WAV the page saves and measures its
// notes (take_pitches.py).
const seen = new Set();
async function stopAndMeasure(page, played) {
  await page.click('#record');
  let take = null;
  for (let i = 0; i < 100 && !take; ++i) {
    await sleep(100);
    take = fs.readdirSync(outDir).find((f) => f.endsWith('.wav') && !seen.has(f));
  }
  if (!take) throw new Error('the page saved no take');
  seen.add(take);
  const result = JSON.parse(execFileSync(python, [path.join(__dirname, 'take_pitches.py'), path.join(outDir, take),
    ...played.map(String)], { encoding: 'utf8' }));
  console.log(`take ${take}: ${result.seconds.toFixed(2)} s at ${result.rate} Hz, ${result.notes.length} notes`);
  for (const n of result.notes) {
    console.log(`  at ${n.start.toFixed(3)} s: note ${n.note} (${n.expected?.toFixed(2)} Hz) measured ${n.hz?.toFixed(2)} Hz ` +
                `${n.cents?.toFixed(1)} cents, free ${n.free_hz?.toFixed(2)} Hz, peak ${n.peak.toFixed(4)}`);
  }
  return result;
}

// Every note played is in the take, in order, within 10 cents of its pitch
// (and its free pitch, measured with no note expected, within 50).
function checkNotes(result, played, problems) {
  if (result.notes.length !== played.length) problems.push(`${result.notes.length} notes in the take, ${played.length} played`);
  for (const n of result.notes) {
    if (n.cents === undefined || !(Math.abs(n.cents) < 10) || !(Math.abs(n.free_cents) < 50)) {
      problems.push(`note ${n.note} at ${n.start.toFixed(3)} s measures ${n.hz} Hz (free ${n.free_hz} Hz)`);
    }
  }
}

async function main() {
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'web-page-test-'));
  const server = await serve(path.resolve(webDir));
  const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, ignoreDefaultArgs: true, args: [...flags, 'about:blank'],
    pipe: true });
  const problems = [];
  try {
    const page = await browser.newPage();
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console: ${m.text()}`);
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
    page.on('response', (r) => {
      if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
    });
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: path.resolve(outDir) });
    await page.setViewport({ width: 1100, height: 820 });
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForSelector('body[data-loaded="true"]', { timeout: 10000 });
    const chosen = await page.$eval('#instrument', (s) => s.value);
    if (chosen !== 'mandolin') throw new Error(`the page starts on ${chosen}`);
    // Every control of the data as its kind of widget: a checkbox for a
    // toggle, a select of its labels for a list, a slider for the rest.
    const widgets = await page.evaluate(async () => {
      const data = await (await fetch('instruments.json')).json();
      const mandolin = data.instruments.find((i) => i.stem === 'mandolin');
      return mandolin.controls.map((c) => {
        const w = document.getElementById(`control-${c.symbol}`);
        const want = c.toggle ? 'checkbox' : c.enumeration ? 'select' : 'range';
        const kind = !w ? 'none' : w.tagName === 'SELECT' ? 'select' : w.type;
        const options = kind === 'select' ? w.options.length : c.scalePoints.length;
        return kind === want && options === c.scalePoints.length ? '' : `${c.symbol}: ${kind}, not ${want}`;
      });
    });
    if (widgets.length < 6 || widgets.some((w) => w)) throw new Error(`the controls: ${widgets.join(' ')}`);
    // A preset moves the controls it names, and the first brings back the defaults.
    const shown = () => page.evaluate(() => [document.getElementById('value-pluck_position').textContent,
      document.getElementById('control-mic').value, document.getElementById('value-gain').textContent].join(' '));
    await page.select('#preset', '1');
    const bridge = await shown();
    await page.select('#preset', '0');
    const concert = await shown();
    if (bridge !== '0.120 1 -4.000 dB' || concert !== '0.400 0 0.000 dB') {
      throw new Error(`the presets show ${bridge} and ${concert}`);
    }

    await page.click('#record');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('playing'), { timeout: 10000 });
    const press = async (key, ms = 450) => {
      await page.keyboard.down(key);
      await sleep(ms);
      await page.keyboard.up(key);
      await sleep(350);
    };
    const played = [];
    for (const [key, note] of [['q', 60], ['e', 64], ['t', 67], ['i', 72]]) {
      await press(key);
      played.push(note);
    }
    await page.keyboard.press('='); // an octave up: Q is now C5
    await press('q');
    played.push(72);
    const key = await page.$('.key[data-note="64"]');
    const box = await key.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 20);
    await page.mouse.down();
    await sleep(450);
    await page.mouse.up();
    await sleep(350);
    played.push(64);
    // The gain slider clicked at three quarters of its width: about -8 dB.
    const slider = await page.$('#control-gain');
    const s = await slider.boundingBox();
    await page.mouse.click(s.x + s.width * 0.75, s.y + s.height / 2);
    const gainText = await page.$eval('#value-gain', (e) => e.textContent);
    const gainDb = parseFloat(gainText);
    if (!(gainDb < -4 && gainDb > -12)) throw new Error(`the gain slider shows ${gainText}`);
    await sleep(100);
    await page.keyboard.down('q');
    await sleep(300);
    if (screenshot) await page.screenshot({ path: screenshot });
    await sleep(150);
    await page.keyboard.up('q');
    played.push(72);
    await sleep(500);
    const result = await stopAndMeasure(page, played);
    checkNotes(result, played, problems);
    // The last note against the same note before the slider moved, at full gain.
    const before = result.notes[4];
    const after = result.notes[result.notes.length - 1];
    if (before && after) {
      const drop = 20 * Math.log10(after.peak / before.peak);
      console.log(`  the gain slider at ${gainText}: the note after it ${drop.toFixed(1)} dB against the same note before`);
      if (!(Math.abs(drop - gainDb) < 1.5)) problems.push(`the gain slider at ${gainText} changed the level by ${drop.toFixed(1)} dB`);
    }

    // Another instrument from the list: the bowed string, one note. The
    // mandolin's processor stops: one left running keeps computing (and
    // reporting its level) after its node is dropped, one more at each choice.
    await page.evaluate(() => {
      const port = state.node.port;
      window.oldLevels = 0;
      port.addEventListener('message', (m) => { window.oldLevels += m.data.type === 'level' ? 1 : 0; });
      port.start();
    });
    await page.select('#instrument', 'bowed');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Bowed'), { timeout: 10000 });
    await sleep(200);
    const levelsThen = await page.evaluate(() => window.oldLevels);
    await sleep(500);
    const levelsSince = (await page.evaluate(() => window.oldLevels)) - levelsThen;
    if (levelsSince !== 0) {
      problems.push(`the mandolin's processor still runs after the bowed string was chosen (${levelsSince} reports in 0.5 s)`);
    }
    await page.click('#record');
    await press('e', 1300); // E5, the octave still shifted
    const bowed = await stopAndMeasure(page, [76]);
    checkNotes(bowed, [76], problems);

    // With the sound off, a MIDI keyboard's notes are not kept to sound all
    // at once when it comes back on, and a note held there is ended.
    const meterAtBottom = () => page.evaluate(() => Number(document.getElementById('meter0').value) <= -60);
    await page.evaluate(() => fromMidiInput([0x90, 69, 127]));
    await page.click('#sound');
    await page.waitForFunction(() => document.getElementById('sound').textContent === 'Sound on', { timeout: 5000 });
    await page.evaluate(() => {
      for (let note = 40; note < 80; ++note) fromMidiInput([0x90, note, 127]);
    });
    await page.click('#sound');
    await page.waitForFunction(() => document.getElementById('sound').textContent === 'Sound off', { timeout: 5000 });
    await sleep(400);
    if (!(await meterAtBottom())) {
      problems.push(`notes sound after the sound came back on: the meter shows ${await page.$eval('#level0', (e) => e.textContent)}`);
    }

    // A tuning chosen with the file inputs: a bad scale is refused with its
    // line shown, a good one named as in use, and the button goes back to
    // equal temperament (checks_tuning.py writes the files; the samples a
    // scale gives are the node checks').
    const tuningDir = path.join(outDir, 'tuning');
    fs.mkdirSync(tuningDir, { recursive: true });
    execFileSync(python, [path.join(__dirname, '..', '..', 'tests', 'lv2', 'checks_tuning.py'), 'write', 'edo19',
      tuningDir]);
    const tuningShows = async (file, text) => {
      if (file) await (await page.$('#tuning-scale')).uploadFile(path.join(tuningDir, file));
      else await page.click('#tuning-clear');
      await page.waitForFunction((t) => document.getElementById('tuning-status').textContent.includes(t),
                                 { timeout: 5000 }, text)
        .catch(async () => problems.push(`the tuning shows "${await page.$eval('#tuning-status', (e) => e.textContent)}", ` +
                                         `not "${text}"`));
    };
    await tuningShows('19edo.scl', '19edo.scl');
    await tuningShows('bad.scl', "bad.scl: line 5: '3/0' is a ratio with a zero");
    await tuningShows(null, '12-tone equal temperament');

    // The rain plays by itself: the meter moves with no key pressed.
    await page.select('#instrument', 'dripple');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('by itself'), { timeout: 10000 });
    await page.waitForFunction(() => Number(document.getElementById('meter0').value) > -60, { timeout: 10000 })
      .catch(() => problems.push('the rain left the level meter at the bottom'));
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  if (problems.length) {
    for (const p of problems) console.error(p);
    process.exitCode = 1;
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
