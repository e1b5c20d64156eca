// "Threads" in the wasm build under Node with a pool of 2 workers: "uci" offers
// at most what the host can start, and a larger value is clamped with a message.
// Usage: node tools/web/threads_check.mjs
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// Each step's lines go out once the line its predecessor waits for has come.
const steps = [
    { send: ['uci'], until: 'uciok', expect: ['option name Threads type spin default 1 min 1 max 2'] },
    {
        send: ['setoption name Threads value 8', 'isready'], until: 'readyok',
        expect: ['info string Threads 8 is more than this build can start here; using 2'],
    },
    { send: ['setoption name Threads value 2', 'isready'], until: 'readyok', expect: [], silent: true },
];

const engine = spawn('node', ['build/wasm/varnok-node.js'], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, VARNOK_THREADS: '2' },
});
let index = 0, seen = [], failures = 0;
createInterface({ input: engine.stdout }).on('line', (line) => {
    const step = steps[index];
    if (!step)
        return;
    if (line !== step.until) {
        seen.push(line);
        return;
    }
    for (const wanted of step.expect)
        if (!seen.includes(wanted)) {
            failures++;
            console.error(`after "${step.send.join(' / ')}": no line "${wanted}"`);
        }
    if (step.silent && seen.length) {
        failures++;
        console.error(`after "${step.send.join(' / ')}": unexpected output ${JSON.stringify(seen)}`);
    }
    seen = [];
    index++;
    send();
});
function send() {
    if (index < steps.length)
        engine.stdin.write(steps[index].send.join('\n') + '\n');
    else
        engine.stdin.end('quit\n');
}
send();
engine.on('close', (code) => {
    if (index !== steps.length) {
        console.error(`the engine ended after ${index} of ${steps.length} steps (exit ${code})`);
        process.exit(1);
    }
    console.log(`wasm Threads: ${steps.length} steps, ${failures} failed`);
    process.exit(failures ? 1 : 0);
});
