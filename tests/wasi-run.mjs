#!/usr/bin/env -S -u NODE_EXTRA_CA_CERTS node --no-turbo-fast-api-calls
// SPDX-License-Identifier: MIT
// Runs a WASI (preview 1) program under node, with this process's standard
// descriptors 0 to 2 as its own, its arguments and environment, and no
// directories; node exits with the program's status.
//
//     tests/wasi-run.mjs PROGRAM.wasm [ARGUMENT...]
//
// With its fast API calls into node:wasi, node 20 crashes (SIGSEGV) after
// the answer once a number of 8 Mi digits, which libc++ keeps whole, has
// grown the module's memory; with --no-turbo-fast-api-calls it exits 0.
//
// NODE_EXTRA_CA_CERTS, which a machine may set for node's TLS, makes node
// read and parse that bundle of certificates as it starts: on one such
// machine, 100 ms of processor time of a start that takes 32 ms without
// it. A WASI program makes no TLS connection, so node runs without it, and
// the program's environment lacks that one variable of node's.
//
// Only the global process is used: node:process would open process.stdin,
// which puts a terminal on stdin into non-blocking mode.
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';

const [program, ...args] = process.argv.slice(2);
if (program === undefined) {
  process.stderr.write('usage: wasi-run.mjs PROGRAM.wasm [ARGUMENT...]\n');
  process.exit(125);
}

// The notice that WASI is experimental would add lines to the program's
// stderr; node prints any other warning as it would.
process.removeAllListeners('warning');
process.on('warning', (warning) => {
  if (warning.name !== 'ExperimentalWarning' || !warning.message.startsWith('WASI ')) {
    process.stderr.write(`${warning.name}: ${warning.message}\n`);
  }
});

const wasi = new WASI({
  version: 'preview1',
  args: [program, ...args],
  env: process.env,
  stdin: 0,
  stdout: 1,
  stderr: 2,
  returnOnExit: true,
});
const module = await WebAssembly.compile(await readFile(program));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
