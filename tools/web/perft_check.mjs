// Perft of the wasm build under Node against the counts of the suites in
// tests/data/perft: each position at its deepest listed depth whose count is
// at most the limit (Chess960 positions at a tenth of it, as there are 960).
// Usage: node tools/web/perft_check.mjs [limit]   (default 5000000)
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const limit = Number(process.argv[2] || 5000000);
const expected = [];
// The lines sent before each count: a "go" during a count stops it, so each
// batch goes out only once the count before it has been printed.
const batches = [];
let pending = [];
for (const [file, chess960] of [['standard6.epd', false], ['suite.epd', false], ['chess960.epd', true]]) {
    pending.push(`setoption name UCI_Chess960 value ${chess960}`);
    for (const line of readFileSync(`tests/data/perft/${file}`, 'utf8').split('\n')) {
        const [fen, ...fields] = line.split(';').map((s) => s.trim());
        if (!fen)
            continue;
        let pick = null;
        for (const f of fields) {
            const [, depth, count] = f.match(/^D(\d+)\s+(\d+)$/) || [];
            if (depth && Number(count) <= (chess960 ? limit / 10 : limit))
                pick = { depth: Number(depth), count: Number(count) };
        }
        if (!pick)
            continue;
        expected.push({ file, fen, ...pick });
        batches.push([...pending, `position fen ${fen}`, `go perft ${pick.depth}`]);
        pending = [];
    }
}

const started = Date.now();
const engine = spawn('node', ['build/wasm/varnok-node.js'], { stdio: ['pipe', 'pipe', 'inherit'] });
let index = 0, failures = 0, nodes = 0;
createInterface({ input: engine.stdout }).on('line', (line) => {
    const m = line.match(/^Nodes searched: (\d+)$/);
    if (!m)
        return;
    const e = expected[index++];
    nodes += Number(m[1]);
    if (Number(m[1]) !== e.count) {
        failures++;
        console.error(`${e.file}: ${e.fen} perft ${e.depth} gave ${m[1]}, expected ${e.count}`);
    }
    send();
});
function send() {
    if (index < batches.length)
        engine.stdin.write(batches[index].join('\n') + '\n');
    else
        engine.stdin.end('quit\n');
}
send();
engine.on('close', (code) => {
    const seconds = (Date.now() - started) / 1000;
    if (index !== expected.length) {
        console.error(`only ${index} of ${expected.length} perft results (engine exit ${code})`);
        process.exit(1);
    }
    console.log(`wasm perft: ${expected.length} positions, ${nodes} nodes, ${failures} wrong, ${seconds.toFixed(1)} s`);
    process.exit(failures ? 1 : 0);
});
