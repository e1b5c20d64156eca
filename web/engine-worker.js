// The engine's Web Worker: the first message names the build ("threads" or
// "single") and the most search threads; every later message is one UCI
// command line, or a network file to place in the engine's file system. Every line the engine writes comes back as a message.
'use strict';

let engine = null;
const waiting = [];

function post(line, stream) {
    postMessage({ line, stream });
}

function run(line) {
    try {
        engine.ccall('varnok_command', 'number', ['string'], [line]);
    } catch (error) {
        // A fatal engine error ends its runtime: the page starts a new worker.
        postMessage({ failed: String(error && error.message || error) });
        engine = null;
    }
}

self.onmessage = (event) => {
    const data = event.data;
    if (typeof data === 'string') {
        if (engine)
            run(data);
        else
            waiting.push(data);
        return;
    }
    if (data.file) {
        // A network file chosen on the page, for "setoption name EvalFile value /<name>".
        if (engine)
            engine.FS.writeFile('/' + data.file, new Uint8Array(data.bytes));
        return;
    }
    const folder = data.build === 'threads' ? 'engine/' : 'engine-single/';
    const script = new URL(folder + 'varnok.js', self.location.href).href;
    try {
        importScripts(script);
    } catch (error) {
        postMessage({ failed: 'the engine script ' + folder + 'varnok.js could not be loaded' });
        return;
    }
    self.VarnokEngine({
        varnokThreads: data.threads,
        mainScriptUrlOrBlob: script,
        locateFile: (name) => new URL(folder + name, self.location.href).href,
        print: (line) => post(line, 'out'),
        printErr: (line) => post(line, 'err'),
        onAbort: (what) => postMessage({ failed: 'the engine stopped: ' + what }),
    }).then((module) => {
        engine = module;
        engine.ccall('varnok_set_thread_limit', null, ['number'], [data.threads]);
        postMessage({ ready: true });
        while (waiting.length && engine)
            run(waiting.shift());
    }, (error) => postMessage({ failed: 'the engine did not start: ' + error }));
};
