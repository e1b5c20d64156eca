#!/usr/bin/env node
// Reads a PGN file with chess.js and prints one line per game in the form of
// `varnok-analyse replay`: number, plies, result (or "-"), final FEN. With
// --comments it appends the number of comments chess.js found in the game.
// Games are split where a line starts with "[Event ", as the match runner and
// varnok-analyse write them.
//   node tools/analyse/check-pgn.mjs --match-dir DIR [--comments] FILE
// DIR is a folder with chess.js installed under node_modules (the match
// runner's folder after `npm install`).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const args = process.argv.slice(2);
let matchDir = null, comments = false, file = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--match-dir') matchDir = args[++i];
  else if (args[i] === '--comments') comments = true;
  else file = args[i];
}
if (!matchDir || !file) {
  console.error('usage: check-pgn.mjs --match-dir DIR [--comments] FILE');
  process.exit(2);
}
const { Chess } = await import(pathToFileURL(path.resolve(matchDir, 'node_modules/chess.js/dist/esm/chess.js')).href);

const games = [];
for (const line of readFileSync(file, 'utf8').split('\n')) {
  if (line.startsWith('[Event ') || games.length === 0) games.push([]);
  games[games.length - 1].push(line);
}
let failures = 0;
games.forEach((lines, i) => {
  const text = lines.join('\n');
  const chess = new Chess();
  try {
    chess.loadPgn(text);
  } catch (e) {
    console.log(`${i + 1} error ${e.message}`);
    failures++;
    return;
  }
  const result = (text.match(/(1-0|0-1|1\/2-1\/2|\*)\s*$/) ?? [null, '-'])[1];
  let out = `${i + 1} ${chess.history().length} ${result} ${chess.fen()}`;
  if (comments) out += ` comments ${chess.getComments().length}`;
  console.log(out);
});
process.exit(failures ? 1 : 0);
