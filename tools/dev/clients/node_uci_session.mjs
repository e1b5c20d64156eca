// A session through node-uci, a UCI client library from npm: reads the "uci"
// options, sets several, plays a few moves with the "info" lines parsed, and
// stops an infinite search. Prints what it saw; exits 1 on a fault.
// Run through tools/dev/clients/node_uci.sh, which installs the library.
import { createRequire } from 'node:module';

const require = createRequire(process.env.NODE_UCI_DIR + '/');
const { Engine } = require('node-uci');
const enginePath = process.argv[2];
const faults = [];
const check = (ok, what) => { if (!ok) faults.push(what); };

const engine = new Engine(enginePath);
await engine.init();
console.log(`id: ${engine.id.name} / ${engine.id.author}`);
const names = [...engine.options.keys()];
console.log(`options parsed: ${names.length}: ${names.join(', ')}`);
for (const name of ['Hash', 'Threads', 'MultiPV', 'UCI_ShowWDL', 'Skill Level', 'Analysis Contempt'])
    check(engine.options.has(name), `option ${name} not parsed`);
const hash = engine.options.get('Hash');
check(hash && hash.type === 'spin' && hash.default === 16 && hash.min === 1, 'Hash spin read wrongly');
const combo = engine.options.get('Analysis Contempt');
check(combo && combo.options && combo.options.includes('White'), 'Analysis Contempt choices read wrongly');

await engine.setoption('Hash', 32);
await engine.setoption('Threads', 2);
await engine.setoption('MultiPV', 2);
await engine.setoption('UCI_ShowWDL', true);
await engine.isready();
await engine.ucinewgame();

const moves = [];
for (let ply = 0; ply < 8; ply++) {
    await engine.position('startpos', moves);
    const result = await engine.go({ depth: 8 });
    const infos = result.info.filter(i => i.depth !== undefined);
    const last = infos[infos.length - 1];
    check(/^[a-h][1-8][a-h][1-8][qrbn]?$/.test(result.bestmove), `ply ${ply}: bestmove ${result.bestmove}`);
    check(last && last.depth === 8, `ply ${ply}: last info depth ${last && last.depth}`);
    check(last && last.score && ['cp', 'mate'].includes(last.score.unit), `ply ${ply}: no score`);
    check(infos.some(i => i.multipv === 2), `ply ${ply}: no second line with MultiPV 2`);
    check(last && typeof last.pv === 'string' && last.pv.split(' ')[0].length >= 4, `ply ${ply}: no pv`);
    console.log(`ply ${ply}: bestmove ${result.bestmove} ponder ${result.ponder}, ${infos.length} info lines, ` +
                `last: depth ${last.depth} score ${last.score.unit} ${last.score.value} nodes ${last.nodes} pv ${last.pv}`);
    moves.push(result.bestmove);
}

await engine.position('startpos', moves);
const seen = [];
const emitter = engine.goInfinite();
emitter.on('data', d => seen.push(d));
await new Promise(r => setTimeout(r, 500));
const t0 = Date.now();
const stopped = await engine.stop();
const latency = Date.now() - t0;
check(/^[a-h][1-8][a-h][1-8][qrbn]?$/.test(stopped.bestmove), `infinite: bestmove ${stopped.bestmove}`);
check(seen.some(d => d.depth !== undefined), 'infinite: no info while searching');
console.log(`infinite: ${seen.length} info lines in 500 ms, stop -> bestmove ${stopped.bestmove} in ${latency} ms`);
await engine.quit();

for (const f of faults) console.log('FAULT:', f);
console.log(faults.length ? `${faults.length} faults` : 'node-uci session: no faults');
process.exit(faults.length ? 1 : 0);
