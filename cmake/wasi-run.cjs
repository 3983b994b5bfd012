// Runs a WebAssembly program built for WASI (wasm32-wasi) in node, with its
// arguments and its exit status (scripts/wasm-test.sh runs the tests so).
//   node --experimental-wasi-unstable-preview1 cmake/wasi-run.cjs PROGRAM.wasm [ARGS...]
// (the flag is needed before node 20 and harmless from it on)
'use strict';
const fs = require('node:fs');
const { WASI } = require('node:wasi');

const [program, ...args] = process.argv.slice(2);
const wasi = new WASI({ version: 'preview1', args: [program, ...args], env: process.env, returnOnExit: true });
const compiled = new WebAssembly.Module(fs.readFileSync(program));
const instance = new WebAssembly.Instance(compiled, wasi.getImportObject());
process.exitCode = wasi.start(instance);
