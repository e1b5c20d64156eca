// The analysis page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. It serves build/web (tools/web/build.sh) on 127.0.0.1, then:
// analyses a won position to depth 12 with two lines (legal lines, the right
// sign), stops, answers bad input (illegal FEN, broken PGN, a wrong network
// file) with a message while the engine stays usable, plays ten moves against
// the engine (the first by dragging, the others typed) and saves a screenshot.
// Every request to another host fails the test (and finds no host).
// Usage: node web/test/browser_test.mjs [build/web]   (NO_ISOLATION=1: the engine without threads)
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';
import { Chess } from 'chess.js';

const folder = resolve(process.argv[2] || 'build/web');
const shot = resolve('build', process.env.NO_ISOLATION === '1' ? 'browser-test-single.png' : 'browser-test.png');
const started = Date.now();
const elapsed = () => `${((Date.now() - started) / 1000).toFixed(1)} s`;
const step = (text) => console.log(`[${elapsed()}] ${text}`);

function findChromium() {
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // try the next name
        }
    }
    console.error('chromium is not on PATH (Debian: sudo apt-get install chromium)');
    process.exit(1);
}

function fail(message) {
    throw new Error(message);
}

// The server on a free port; its first line names the port.
function startServer() {
    const server = spawn(process.execPath, [resolve('web/serve.mjs'), folder, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolvePort, reject) => {
        server.stdout.once('data', (chunk) => {
            const m = String(chunk).match(/127\.0\.0\.1:(\d+)/);
            m ? resolvePort({ server, port: Number(m[1]) }) : reject(new Error(`server said: ${chunk}`));
        });
        server.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
    });
}

const profile = mkdtempSync(join(tmpdir(), 'varnok-browser-'));
const { server, port } = await startServer();
const origin = `http://127.0.0.1:${port}`;
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];
if (process.getuid?.() === 0)
    args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findChromium(), headless: false, args, ignoreDefaultArgs: ['--user-data-dir'] });
let status = 0;
try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    const foreign = [];
    const pageErrors = [];
    // Recorded, not intercepted: interception would also hold the requests of
    // the engine's workers, which the page's handler never sees. Other hosts
    // do not resolve (--host-resolver-rules), so such a request also fails.
    page.on('request', (request) => {
        const url = request.url();
        if (!url.startsWith(origin + '/') && !url.startsWith('data:') && !url.startsWith('blob:'))
            foreign.push(url);
    });
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    page.on('console', (message) => {
        if (message.type() === 'error')
            pageErrors.push(message.text());
    });

    await page.goto(origin + '/', { waitUntil: 'load' });
    await page.waitForSelector('#engine-status[data-state="ready"]', { timeout: 90000 });
    const build = await page.evaluate(() => window.varnokPage.build);
    const isolated = await page.evaluate(() => self.crossOriginIsolated);
    step(`engine ready: build ${build}, cross-origin isolated ${isolated}`);
    if (process.env.NO_ISOLATION !== '1' && build !== 'threads')
        fail('the served page is isolated, yet the engine without threads was chosen');

    const setText = async (selector, text) => {
        await page.$eval(selector, (element, value) => { element.value = value; }, text);
    };
    const message = () => page.$eval('#message', (m) => (m.hidden ? '' : m.textContent));
    const load = async (text) => {
        await setText('#import-text', text);
        await page.click('#import');
    };
    const lines = () => page.$$eval('#lines tbody tr', (rows) => rows.map((r) => ({
        multipv: Number(r.dataset.multipv), depth: Number(r.dataset.depth), score: Number(r.dataset.scoreWhite),
        uci: r.dataset.uci.split(' '), fen: r.dataset.fen, san: r.cells[3].textContent,
    })));
    const analyseTo = async (depth, count, timeout = 180000) => {
        await page.click('#analyse');
        await page.waitForFunction((d, n) => {
            const rows = [...document.querySelectorAll('#lines tbody tr')];
            return rows.length >= n && rows.every((r) => Number(r.dataset.depth) >= d);
        }, { timeout, polling: 200 }, depth, count);
    };

    // A won position with Black to move: White has an extra queen, so the
    // score shown (from White's side) must be well above zero.
    const won = 'rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1';
    await load(won);
    await page.select('#multipv', '2');
    await analyseTo(12, 2);
    const found = await lines();
    for (const line of found) {
        if (line.fen !== won)
            fail(`line ${line.multipv} belongs to ${line.fen}`);
        const chess = new Chess(won);
        for (const uci of line.uci) {
            try {
                chess.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] });
            } catch {
                fail(`line ${line.multipv} has an illegal move ${uci}: ${line.uci.join(' ')}`);
            }
        }
        if (line.san.includes('illegal') || !line.san)
            fail(`line ${line.multipv} shown as "${line.san}"`);
        if (!(line.score > 300))
            fail(`line ${line.multipv} scores ${line.score} for White, who is a queen up`);
    }
    step(`depth ${found[0].depth}: ${found.map((l) => `[${l.score}] ${l.san}`).join(' | ')}`);
    const evalText = await page.$eval('#eval-text', (e) => e.textContent);
    if (!evalText.startsWith('+') && !evalText.startsWith('#'))
        fail(`the evaluation bar shows ${evalText}`);

    await page.click('#stop');
    await page.waitForFunction(() => !window.varnokPage.search.active, { timeout: 30000 });
    step('analysis stopped');

    // Bad input: a message, the position unchanged, the engine still usable.
    const before = await page.evaluate(() => window.varnokPage.currentFen());
    for (const [what, text, expected] of [
        ['FEN without kings', '8/8/8/8/8/8/8/8 w - - 0 1', /Not a legal FEN/],
        ['FEN with a bad rank', 'rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1', /Not a legal FEN/],
        ['PGN with an illegal move', '1. e4 e5 2. Qxe8 *', /PGN could not be read/],
    ]) {
        await load(text);
        const shown = await message();
        if (!expected.test(shown))
            fail(`${what}: message "${shown}"`);
        if ((await page.evaluate(() => window.varnokPage.currentFen())) !== before)
            fail(`${what}: the position changed`);
    }
    const badNetwork = join(profile, 'broken.nnue');
    writeFileSync(badNetwork, Buffer.alloc(4096, 7));
    const upload = await page.$('#network-file');
    await upload.uploadFile(badNetwork);
    await page.waitForFunction(() => /not a network file/.test(document.getElementById('message').textContent), { timeout: 10000 });
    step('bad FEN, PGN and network file answered on the page');

    // A PGN stepped through, then analysed briefly: the engine still works.
    await load('[Event "t"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *');
    if (await message())
        fail(`a good PGN gave "${await message()}"`);
    await page.click('#last');
    await page.click('#back');
    const stepped = await page.evaluate(() => window.varnokPage.game.ply);
    if (stepped !== 5)
        fail(`after end and back the page shows ply ${stepped}, not 5`);
    await page.select('#multipv', '1');
    await analyseTo(8, 1, 60000);
    // Stepping fast while analysing: the lines follow the last position shown.
    for (const button of ['#back', '#back', '#forward', '#back'])
        await page.click(button);
    await page.waitForFunction(() => {
        const row = document.querySelector('#lines tbody tr');
        return row && row.dataset.fen === window.varnokPage.currentFen() && Number(row.dataset.depth) >= 8
            && window.varnokPage.search.active;
    }, { timeout: 60000, polling: 200 });
    await page.click('#stop');
    await page.waitForFunction(() => !window.varnokPage.search.active, { timeout: 30000 });
    step('PGN stepped through and analysed after the bad input');

    // Ten moves against the engine, which plays Black.
    await page.click('#new-game');
    await setText('#skill', '5');
    await setText('#move-time', '0.2');
    await page.select('#engine-side', 'b');
    await page.click('#play');
    // The centre of a square on the board's drawing (White at the bottom).
    const moveBox = async (square) => {
        const box = await (await page.$('#board svg .board')).boundingBox();
        const file = square.charCodeAt(0) - 97, rank = Number(square[1]) - 1;
        return { x: box.x + (file + 0.5) * box.width / 8, y: box.y + (7.5 - rank) * box.height / 8 };
    };
    for (let n = 0; n < 10; n++) {
        await page.waitForFunction(() => {
            const p = window.varnokPage;
            return !p.play.active || (!p.search.active && p.game.moves.length % 2 === 0);
        }, { timeout: 60000, polling: 100 });
        if (!(await page.evaluate(() => window.varnokPage.play.active)))
            break;
        const fen = await page.evaluate(() => window.varnokPage.currentFen());
        const legal = new Chess(fen).moves({ verbose: true });
        // Captures first, then the first move in chess.js's order: a fixed game.
        const move = legal.find((m) => m.captured) || legal[n % legal.length];
        const count = await page.evaluate(() => window.varnokPage.game.moves.length);
        if (n === 0) {
            const from = await moveBox(move.from), to = await moveBox(move.to);
            await page.mouse.move(from.x, from.y);
            await page.mouse.down();
            await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 5 });
            await page.mouse.move(to.x, to.y, { steps: 5 });
            await page.mouse.up();
        } else {
            await setText('#move-input', move.san);
            await page.click('#move-form button');
        }
        await page.waitForFunction((c) => window.varnokPage.game.moves.length > c, { timeout: 10000 }, count);
        const played = await page.evaluate((c) => window.varnokPage.game.moves[c].san, count);
        if (played !== move.san)
            fail(`move ${n + 1}: ${move.san} was sent, ${played} was played`);
    }
    await page.waitForFunction(() => !window.varnokPage.search.active, { timeout: 60000 });
    const record = await page.evaluate(() => window.varnokPage.game.moves.map((m) => m.san).join(' '));
    const replay = new Chess();
    for (const san of record.split(' '))
        replay.move(san);
    step(`game: ${record}`);
    if (record.split(' ').length < 20 && !replay.isGameOver())
        fail('fewer than ten moves for each side were played');
    await page.click('#resign');

    // The final position analysed, for the screenshot.
    await page.select('#multipv', '3');
    await analyseTo(10, 1, 60000);
    await page.screenshot({ path: shot, fullPage: true });
    await page.click('#stop');
    step(`screenshot ${shot}`);
    if (foreign.length)
        fail(`requests to other hosts: ${foreign.join(', ')}`);
    if (pageErrors.length)
        fail(`errors on the page: ${pageErrors.join(' | ')}`);
    console.log(`browser test passed in ${elapsed()}`);
} catch (error) {
    status = 1;
    console.error(`browser test FAILED after ${elapsed()}: ${error.message}`);
    try {
        const pages = await browser.pages();
        console.error(await pages[pages.length - 1].evaluate(() => JSON.stringify({
            moves: window.varnokPage.game.moves.map((m) => m.san), ply: window.varnokPage.game.ply,
            search: { active: window.varnokPage.search.active, purpose: window.varnokPage.search.purpose },
            play: window.varnokPage.play, message: document.getElementById('message').textContent,
            state: document.getElementById('game-state').textContent,
            log: document.getElementById('engine-log').textContent.slice(-600) })));
        await pages[pages.length - 1].screenshot({ path: shot.replace('.png', '-failed.png'), fullPage: true });
    } catch {
        // no screenshot of a page that is gone
    }
} finally {
    await browser.close();
    server.kill();
    rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
