#!/usr/bin/env node
// Tactical suite runner: gives a UCI engine a fixed time per EPD position and counts how many
// "bm" moves it finds ("am" moves count as misses when played).
//   node tools/dev/wac.mjs --engine PATH [--movetime 1000 | --nodes N] [--epd FILE] [--concurrency N]
//                      [--option NAME=VALUE]... --match-dir DIR
// With --nodes every position gets a fixed node count instead of a time, which
// a single-threaded engine answers the same way on every run.
// DIR is a folder with chess.js installed under node_modules (the match runner's folder after
// `npm install`); chess.js turns the suite's SAN moves into coordinate moves.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import readline from 'node:readline';

const args = process.argv.slice(2);
const opts = { movetime: 1000, nodes: 0, concurrency: 1, options: [], epd: null, engine: null, matchDir: null };
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--engine') opts.engine = args[++i];
  else if (a === '--movetime') opts.movetime = Number(args[++i]);
  else if (a === '--nodes') opts.nodes = Number(args[++i]);
  else if (a === '--epd') opts.epd = args[++i];
  else if (a === '--concurrency') opts.concurrency = Number(args[++i]);
  else if (a === '--option') opts.options.push(args[++i]);
  else if (a === '--match-dir') opts.matchDir = args[++i];
  else { console.error(`unknown argument ${a}`); process.exit(2); }
}
if (!opts.engine || !opts.matchDir || !opts.epd) {
  console.error('usage: wac.mjs --engine PATH --epd FILE --match-dir DIR [--movetime MS] [--concurrency N] [--option N=V]');
  process.exit(2);
}
const chessjs = path.resolve(opts.matchDir, 'node_modules/chess.js/dist/esm/chess.js');
const { Chess } = await import(pathToFileURL(chessjs).href);

function parseLine(line) {
  const m = line.match(/^(\S+ \S+ \S+ \S+)\s+(.*)$/);
  if (!m) return null;
  const fen = `${m[1]} 0 1`;
  const ops = {};
  for (const part of m[2].split(';')) {
    const t = part.trim();
    if (!t) continue;
    const sp = t.indexOf(' ');
    ops[t.slice(0, sp)] = t.slice(sp + 1).replace(/"/g, '');
  }
  const toUci = (san) => {
    const board = new Chess(fen);
    const mv = board.move(san);
    return mv.from + mv.to + (mv.promotion ?? '');
  };
  return {
    fen, id: ops.id ?? '?',
    bm: (ops.bm ?? '').split(/\s+/).filter(Boolean).map(toUci),
    am: (ops.am ?? '').split(/\s+/).filter(Boolean).map(toUci),
  };
}

// Castling is the one move whose coordinate form differs between engines (king to rook or to
// g/c file); standard-chess engines print e1g1, which is what chess.js gives.
class Engine {
  constructor(cmd) {
    this.proc = spawn(cmd, [], { stdio: ['pipe', 'pipe', 'ignore'] });
    this.waiters = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (l) => {
      const w = this.waiters[0];
      if (w && l.startsWith(w.prefix)) { this.waiters.shift(); w.resolve(l); }
    });
  }
  send(l) { this.proc.stdin.write(l + '\n'); }
  wait(prefix, ms) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timeout waiting for ${prefix}`)), ms);
      this.waiters.push({ prefix, resolve: (l) => { clearTimeout(timer); resolve(l); } });
    });
  }
  async start(options) {
    this.send('uci');
    await this.wait('uciok', 10000);
    for (const o of options) {
      const eq = o.indexOf('=');
      this.send(`setoption name ${o.slice(0, eq)} value ${o.slice(eq + 1)}`);
    }
    this.send('isready');
    await this.wait('readyok', 10000);
  }
  async solve(p, movetime, nodes) {
    this.send('ucinewgame');
    this.send(`position fen ${p.fen}`);
    this.send(nodes ? `go nodes ${nodes}` : `go movetime ${movetime}`);
    const line = await this.wait('bestmove', nodes ? 600000 : movetime + 10000);
    return line.split(/\s+/)[1];
  }
  quit() { this.send('quit'); }
}

const positions = readFileSync(opts.epd, 'utf8').split('\n').map((l) => l.trim()).filter(Boolean).map(parseLine).filter(Boolean);
let next = 0, solved = 0;
const misses = [];
async function worker() {
  const e = new Engine(opts.engine);
  await e.start(opts.options);
  while (next < positions.length) {
    const p = positions[next++];
    const mv = await e.solve(p, opts.movetime, opts.nodes);
    const ok = (p.bm.length === 0 || p.bm.includes(mv)) && !p.am.includes(mv);
    if (ok) solved++; else misses.push(`${p.id}:${mv}`);
  }
  e.quit();
}
const t0 = Date.now();
await Promise.all(Array.from({ length: opts.concurrency }, worker));
console.log(`engine: ${opts.engine}`);
const limit = opts.nodes ? `nodes: ${opts.nodes}` : `movetime: ${opts.movetime} ms`;
console.log(`${limit}, concurrency: ${opts.concurrency}, wall: ${((Date.now() - t0) / 1000).toFixed(0)} s`);
console.log(`missed: ${misses.sort().join(' ')}`);
console.log(`solved: ${solved} / ${positions.length}`);
