#!/usr/bin/env node
// The wasm engine under Node, for tests and scripts: UCI on standard input and
// output like the native engine. Arguments are joined into one command, run
// once, and the engine exits after a search started this way has ended.
// VARNOK_THREADS sets how many search threads may be started (default 4).
'use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const threads = Math.max(1, parseInt(process.env.VARNOK_THREADS || '4', 10) || 1);
// Node's fetch does not read local files; the factory gets the bytes instead.
const wasmBinary = fs.readFileSync(path.join(__dirname, 'varnok.wasm'));
const factory = require(path.join(__dirname, 'varnok.js'));

// Lines printed while a command blocks (bench, a "go" waiting for the search
// before it) are written at once, unless the pipe is full.
factory({
    wasmBinary,
    varnokThreads: threads,
    print: (line) => process.stdout.write(line + '\n'),
    printErr: (line) => process.stderr.write(line + '\n'),
}).then((engine) => {
    engine.ccall('varnok_set_thread_limit', null, ['number'], [threads]);
    const run = (line) => engine.ccall('varnok_command', 'number', ['string'], [line]);
    // A pipe that is full queues the writes: exit only once both streams have
    // written everything (the workers would otherwise keep Node running).
    const finish = () => {
        engine.ccall('varnok_release', null, [], []);
        process.stderr.write('', () => process.stdout.write('', () => process.exit(0)));
    };
    const args = process.argv.slice(2);
    if (args.length > 0) {
        run(args.join(' ') + ' ');
        finish();
        return;
    }
    const input = readline.createInterface({ input: process.stdin, terminal: false });
    let ended = false;
    input.on('line', (line) => {
        if (ended)
            return;
        if (!run(line)) {
            ended = true;
            finish();
        }
    });
    input.on('close', () => {
        if (!ended) {
            ended = true;
            run('quit');
            finish();
        }
    });
});
