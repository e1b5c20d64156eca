// Varnok's analysis page: the board and the rules (cm-chessboard, chess.js)
// and the engine in a Web Worker (engine-worker.js), spoken to in UCI.
import { Chessboard, COLOR, INPUT_EVENT_TYPE, FEN } from './vendor/cm-chessboard/src/Chessboard.js';
import { Markers, MARKER_TYPE } from './vendor/cm-chessboard/src/extensions/markers/Markers.js';
import {
    PromotionDialog,
    PROMOTION_DIALOG_RESULT_TYPE,
} from './vendor/cm-chessboard/src/extensions/promotion-dialog/PromotionDialog.js';
import { Chess } from './vendor/chess.js';

const $ = (id) => document.getElementById(id);

// ---- messages on the page ----

function showMessage(text, kind = 'error') {
    const box = $('message');
    box.textContent = text;
    box.className = kind;
    box.hidden = false;
}

function clearMessage() {
    $('message').hidden = true;
}

let lastLogged = null;

// The engine's messages; a line that repeats the one before (one per search) is not shown again.
function log(line) {
    if (line === lastLogged)
        return;
    lastLogged = line;
    const pre = $('engine-log');
    pre.textContent += line + '\n';
    const lines = pre.textContent.split('\n');
    if (lines.length > 300)
        pre.textContent = lines.slice(-300).join('\n');
    pre.scrollTop = pre.scrollHeight;
}

// ---- the game: a start position and the moves played from it ----

const game = {
    startFen: new Chess().fen(),
    moves: [],  // { san, uci, fen } with fen the position after the move
    ply: 0,     // how many of the moves the board shows
};

function currentFen() {
    return game.ply === 0 ? game.startFen : game.moves[game.ply - 1].fen;
}

function currentChess() {
    return new Chess(currentFen());
}

function positionCommand() {
    const moves = game.moves.slice(0, game.ply).map((m) => m.uci);
    return `position fen ${game.startFen}` + (moves.length ? ` moves ${moves.join(' ')}` : '');
}

function uciOf(move) {
    return move.from + move.to + (move.promotion || '');
}

// Plays a move (chess.js move input: SAN text or {from, to, promotion}) on the
// shown position; later moves of the list are replaced. Returns the move or null.
function playMove(input) {
    const chess = currentChess();
    let move;
    try {
        move = chess.move(input);
    } catch {
        return null;
    }
    if (!move)
        return null;
    game.moves = game.moves.slice(0, game.ply);
    game.moves.push({ san: move.san, uci: uciOf(move), fen: chess.fen() });
    game.ply = game.moves.length;
    positionChanged();
    return move;
}

function setGame(startFen, moves, ply) {
    game.startFen = startFen;
    game.moves = moves;
    game.ply = ply;
    positionChanged();
}

// A FEN is six fields with eight ranks in the first; anything else is read as PGN.
function looksLikeFen(text) {
    return /^[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*\/[^\s]*(\s|$)/.test(text) && !text.includes('[');
}

function importText(text) {
    text = text.trim();
    if (!text) {
        showMessage('Paste a FEN or a PGN first.');
        return;
    }
    if (looksLikeFen(text)) {
        let chess;
        try {
            chess = new Chess(text);
        } catch (error) {
            showMessage(`Not a legal FEN: ${error.message}`);
            return;
        }
        clearMessage();
        setGame(chess.fen(), [], 0);
        return;
    }
    const chess = new Chess();
    try {
        chess.loadPgn(text);
    } catch (error) {
        showMessage(`The PGN could not be read: ${error.message}`);
        return;
    }
    const history = chess.history({ verbose: true });
    const startFen = history.length ? history[0].before : chess.fen();
    clearMessage();
    setGame(startFen, history.map((m) => ({ san: m.san, uci: uciOf(m), fen: m.after })), 0);
}

// ---- the board ----

const board = new Chessboard($('board'), {
    position: FEN.start,
    assetsUrl: 'vendor/cm-chessboard/assets/',
    style: { pieces: { file: 'pieces/standard.svg' } },
    extensions: [{ class: Markers }, { class: PromotionDialog }],
});

function userMayMove() {
    if (play.active)
        return !search.active && game.ply === game.moves.length && currentChess().turn() !== play.engineSide;
    return true;
}

board.enableMoveInput((event) => {
    switch (event.type) {
    case INPUT_EVENT_TYPE.moveInputStarted: {
        if (!userMayMove())
            return false;
        const chess = currentChess();
        return chess.moves({ square: event.squareFrom }).length > 0;
    }
    case INPUT_EVENT_TYPE.validateMoveInput: {
        const chess = currentChess();
        const candidates = chess.moves({ square: event.squareFrom, verbose: true }).filter((m) => m.to === event.squareTo);
        if (candidates.length === 0)
            return false;
        if (candidates[0].promotion) {
            const color = chess.turn() === 'w' ? COLOR.white : COLOR.black;
            board.showPromotionDialog(event.squareTo, color, (result) => {
                if (result.type === PROMOTION_DIALOG_RESULT_TYPE.pieceSelected)
                    userMove({ from: event.squareFrom, to: event.squareTo, promotion: result.piece.charAt(1) });
                else
                    showPosition();
            });
            return true;
        }
        // The board is redrawn from the game once the piece has landed.
        setTimeout(() => userMove({ from: event.squareFrom, to: event.squareTo }), 0);
        return true;
    }
    default:
        return true;
    }
});

function userMove(input) {
    if (!userMayMove()) {
        showMessage(play.active ? 'Wait for your turn.' : 'That move cannot be played now.');
        showPosition();
        return false;
    }
    if (!playMove(input)) {
        showMessage(`Not a legal move here: ${typeof input === 'string' ? input : uciOf(input)}`);
        showPosition();
        return false;
    }
    clearMessage();
    if (play.active)
        afterUserMoveInGame();
    return true;
}

function showPosition() {
    board.setPosition(currentFen(), false);
    board.removeMarkers();
    if (game.ply > 0) {
        const uci = game.moves[game.ply - 1].uci;
        board.addMarker(MARKER_TYPE.square, uci.slice(0, 2));
        board.addMarker(MARKER_TYPE.square, uci.slice(2, 4));
    }
    $('fen').textContent = currentFen();
    const list = $('move-list');
    list.textContent = '';
    const blackFirst = game.startFen.split(' ')[1] === 'b';
    const firstNumber = Number(game.startFen.split(' ')[5] || 1);
    game.moves.forEach((m, i) => {
        const index = i + (blackFirst ? 1 : 0);
        if (index % 2 === 0 || i === 0)
            list.appendChild(document.createTextNode(`${firstNumber + Math.floor(index / 2)}.${index % 2 ? '…' : ''} `));
        const span = document.createElement('span');
        span.textContent = m.san;
        span.dataset.ply = String(i + 1);
        if (i + 1 === game.ply)
            span.className = 'current';
        span.onclick = () => step(i + 1);
        list.appendChild(span);
        list.appendChild(document.createTextNode(' '));
    });
}

function positionChanged() {
    showPosition();
    clearLines();
    if (analysis.wanted)
        startAnalysis();
}

function step(ply) {
    if (play.active && search.active)
        return;
    game.ply = Math.max(0, Math.min(game.moves.length, ply));
    positionChanged();
}

// ---- the engine ----

const build = self.crossOriginIsolated && typeof SharedArrayBuffer === 'function' ? 'threads' : 'single';
const maxThreads = build === 'threads' ? Math.max(1, Math.min(navigator.hardwareConcurrency || 2, 8)) : 1;
// Without threads "go" runs on the worker's own thread and cannot hear "stop":
// analysis is a timed search, and "Stop" starts a fresh engine.
const SingleAnalysisMs = 15000;

const engine = {
    worker: null,
    ready: false,
    listeners: [],
    options: {},  // option name -> value, set again on a fresh engine
};

const search = {
    active: false,
    fen: null,
    waiters: [],
    purpose: null,  // 'analysis' or 'play'
};

const analysis = { wanted: false, lines: new Map(), requests: 0 };
const play = { active: false, engineSide: 'b' };

function send(command) {
    engine.worker.postMessage(command);
}

function setOption(name, value) {
    engine.options[name] = value;
    send(`setoption name ${name} value ${value}`);
}

function setStatus(text, state) {
    $('engine-status').textContent = `Engine: ${text}`;
    $('engine-status').dataset.state = state;
}

function startEngine() {
    if (engine.worker)
        engine.worker.terminate();
    engine.ready = false;
    search.active = false;
    setStatus('loading…', 'loading');
    const worker = new Worker('engine-worker.js');
    engine.worker = worker;
    worker.onmessage = (event) => {
        if (worker !== engine.worker)
            return;
        const data = event.data;
        if (data.failed) {
            engineFailed(data.failed);
        } else if (data.line !== undefined) {
            onEngineLine(data.line, data.stream);
        }
    };
    worker.onerror = (event) => engineFailed(event.message || 'the engine worker failed');
    worker.postMessage({ build, threads: maxThreads });
    send('uci');
    setOption('UCI_ShowWDL', 'true');
    for (const [name, value] of Object.entries(engine.options))
        if (name !== 'UCI_ShowWDL')
            send(`setoption name ${name} value ${value}`);
    send('isready');
}

function engineFailed(reason) {
    showMessage(`The engine stopped (${reason}); it is started again with its default network.`);
    delete engine.options.EvalFile;
    finishSearch(null);
    startEngine();
}

function onEngineLine(line, stream) {
    if (line.startsWith('info string') || stream === 'err' || line.startsWith('id name'))
        log(line);
    if (line === 'readyok' && !engine.ready) {
        engine.ready = true;
        setStatus(`ready (${build === 'threads' ? `up to ${maxThreads} threads` : 'one thread, no stop'})`, 'ready');
        updateButtons();
        if (play.active)
            continueGame();
        else if (analysis.wanted)
            startAnalysis();
        return;
    }
    if (line.startsWith('info string ERROR')) {
        showMessage(line.slice('info string '.length));
        if (line.includes('will be terminated'))
            engineFailed('network file not loaded');
        return;
    }
    if (line.startsWith('info string Invalid') || line.startsWith('info string Unable'))
        showMessage(line.slice('info string '.length));
    if (line.startsWith('info ') && line.includes(' pv ') && search.purpose === 'analysis')
        onInfoLine(line);
    else if (line.startsWith('bestmove'))
        finishSearch(line.split(' ')[1]);
}

function finishSearch(bestmove) {
    if (!search.active)
        return;
    search.active = false;
    const purpose = search.purpose;
    const fen = search.fen;
    search.purpose = null;
    updateButtons();
    const waiters = search.waiters;
    search.waiters = [];
    waiters.forEach((resolve) => resolve());
    if (purpose === 'play' && bestmove && play.active && fen === currentFen())
        engineMoveInGame(bestmove);
    else if (purpose === 'analysis' && analysis.wanted && !waiters.length)
        $('search-state').textContent = 'Analysis finished.';
}

// Ends the running search and waits for its "bestmove".
function stopSearch() {
    if (!search.active)
        return Promise.resolve();
    return new Promise((resolve) => {
        search.waiters.push(resolve);
        if (build === 'threads') {
            send('stop');
        } else {
            // The single-thread engine cannot be interrupted: a fresh one replaces it.
            finishSearch(null);
            startEngine();
        }
    });
}

function go(purpose, limits) {
    search.active = true;
    search.purpose = purpose;
    search.fen = currentFen();
    send(positionCommand());
    send(`go ${limits}`);
    updateButtons();
}

async function startAnalysis() {
    analysis.wanted = true;
    // Only the latest request starts a search (the board may step on while one waits).
    const request = ++analysis.requests;
    await stopSearch();
    if (request !== analysis.requests || search.active || !engine.ready || play.active)
        return;
    const multipv = Number($('multipv').value);
    setOption('MultiPV', multipv);
    clearLines();
    const chess = currentChess();
    if (chess.isGameOver()) {
        $('search-state').textContent = gameOverText(chess);
        return;
    }
    $('search-state').textContent = 'Analysing…';
    go('analysis', build === 'threads' ? 'infinite' : `movetime ${SingleAnalysisMs}`);
}

async function stopAnalysis() {
    analysis.wanted = false;
    await stopSearch();
    $('search-state').textContent = 'Stopped.';
}

// ---- the engine's lines ----

function clearLines() {
    analysis.lines.clear();
    renderLines();
}

function parseInfo(line) {
    const words = line.split(' ');
    const info = { multipv: 1 };
    for (let i = 1; i < words.length; i++) {
        const w = words[i];
        if (w === 'depth') info.depth = Number(words[++i]);
        else if (w === 'seldepth') info.seldepth = Number(words[++i]);
        else if (w === 'multipv') info.multipv = Number(words[++i]);
        else if (w === 'score') {
            const kind = words[++i];
            info.score = { kind, value: Number(words[++i]) };
            if (words[i + 1] === 'lowerbound' || words[i + 1] === 'upperbound')
                info.bound = words[++i];
        } else if (w === 'wdl') {
            info.wdl = [Number(words[++i]), Number(words[++i]), Number(words[++i])];
        } else if (w === 'nodes') info.nodes = Number(words[++i]);
        else if (w === 'nps') info.nps = Number(words[++i]);
        else if (w === 'pv') {
            info.pv = words.slice(i + 1);
            break;
        }
    }
    return info;
}

// The score from White's side: centipawns, or a mate as +-(100000 - plies).
function whiteScore(score, whiteToMove) {
    let value = score.kind === 'mate' ? Math.sign(score.value) * (100000 - Math.abs(score.value)) : score.value;
    if (score.kind === 'mate' && score.value === 0)
        value = -100000;
    return whiteToMove ? value : -value;
}

function scoreText(score, whiteToMove) {
    if (score.kind === 'mate') {
        const moves = whiteToMove ? score.value : -score.value;
        return moves >= 0 ? `#${moves}` : `#-${-moves}`;
    }
    const pawns = (whiteToMove ? score.value : -score.value) / 100;
    return (pawns > 0 ? '+' : '') + pawns.toFixed(2);
}

// The line in SAN from the searched position; an illegal move ends it.
function sanLine(fen, uciMoves) {
    const chess = new Chess(fen);
    const parts = [];
    for (const uci of uciMoves) {
        let move = null;
        try {
            move = chess.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] });
        } catch {
            move = null;
        }
        if (!move) {
            parts.push(`(illegal ${uci})`);
            break;
        }
        const number = chess.moveNumber();
        if (move.color === 'w')
            parts.push(`${number}. ${move.san}`);
        else
            parts.push(parts.length === 0 ? `${number - 1}… ${move.san}` : move.san);
    }
    return parts.join(' ');
}

function onInfoLine(line) {
    const info = parseInfo(line);
    if (!info.pv || !info.score || search.fen !== currentFen())
        return;
    const whiteToMove = search.fen.split(' ')[1] === 'w';
    info.fen = search.fen;
    info.white = whiteScore(info.score, whiteToMove);
    info.text = scoreText(info.score, whiteToMove) + (info.bound ? (info.bound === 'lowerbound' ? ' ≥' : ' ≤') : '');
    if (info.wdl)
        info.wdlText = (whiteToMove ? info.wdl : [...info.wdl].reverse()).map((p) => (p / 10).toFixed(1)).join(' / ');
    info.san = sanLine(search.fen, info.pv);
    analysis.lines.set(info.multipv, info);
    // Lines beyond the MultiPV setting belong to an earlier setting.
    for (const k of analysis.lines.keys())
        if (k > Number($('multipv').value))
            analysis.lines.delete(k);
    renderLines();
    $('search-state').textContent = `Depth ${info.depth}` + (info.nodes ? `, ${info.nodes} nodes` : '')
        + (info.nps ? `, ${Math.round(info.nps / 1000)} kN/s` : '');
}

function renderLines() {
    const body = $('lines').tBodies[0];
    body.textContent = '';
    const keys = [...analysis.lines.keys()].sort((a, b) => a - b);
    for (const k of keys) {
        const info = analysis.lines.get(k);
        const row = body.insertRow();
        row.dataset.multipv = String(k);
        row.dataset.depth = String(info.depth);
        row.dataset.scoreWhite = String(info.white);
        row.dataset.uci = info.pv.join(' ');
        row.dataset.fen = info.fen;
        row.insertCell().textContent = String(info.depth);
        row.insertCell().textContent = info.text;
        row.insertCell().textContent = info.wdlText || '';
        const cell = row.insertCell();
        cell.className = 'line';
        cell.textContent = info.san;
    }
    const best = analysis.lines.get(1);
    const fill = $('eval-fill');
    if (!best) {
        fill.style.height = '50%';
        $('eval-text').textContent = '';
        return;
    }
    const cp = Math.max(-100000, Math.min(100000, best.white));
    const share = Math.abs(cp) > 50000 ? (cp > 0 ? 1 : 0) : 1 / (1 + Math.exp(-cp / 250));
    const flipped = board.getOrientation() === COLOR.black;
    fill.style.height = `${(flipped ? 1 - share : share) * 100}%`;
    if (flipped) {
        fill.style.top = '0';
        fill.style.bottom = '';
    } else {
        fill.style.bottom = '0';
        fill.style.top = '';
    }
    $('eval-text').textContent = best.text;
}

// ---- playing against the engine ----

function gameOverText(chess) {
    if (chess.isCheckmate())
        return `Checkmate: ${chess.turn() === 'w' ? 'Black' : 'White'} wins.`;
    if (chess.isStalemate())
        return 'Stalemate: a draw.';
    if (chess.isThreefoldRepetition())
        return 'Draw by threefold repetition.';
    if (chess.isInsufficientMaterial())
        return 'Draw: insufficient material.';
    return 'Draw (fifty-move rule).';
}

async function startGame() {
    analysis.wanted = false;
    await stopSearch();
    clearLines();
    play.active = true;
    play.engineSide = $('engine-side').value;
    const skill = Math.max(0, Math.min(20, Math.round(Number($('skill').value)) || 0));
    $('skill').value = String(skill);
    setOption('MultiPV', 1);
    setOption('Skill Level', skill);
    $('search-state').textContent = '';
    board.setOrientation(play.engineSide === 'w' ? COLOR.black : COLOR.white);
    game.moves = game.moves.slice(0, game.ply);
    showPosition();
    $('game-state').textContent = `Game on: Varnok plays ${play.engineSide === 'w' ? 'White' : 'Black'} at Skill Level ${skill}.`;
    updateButtons();
    continueGame();
}

function endGame(text) {
    play.active = false;
    setOption('Skill Level', 20);
    $('game-state').textContent = text;
    updateButtons();
}

function continueGame() {
    const chess = currentChess();
    if (chess.isGameOver()) {
        endGame(`Game over. ${gameOverText(chess)}`);
        return;
    }
    if (chess.turn() === play.engineSide && !engine.ready) {
        $('game-state').textContent = 'Waiting for the engine…';
    } else if (chess.turn() === play.engineSide) {
        const seconds = Math.max(0.1, Math.min(60, Number($('move-time').value) || 1));
        $('game-state').textContent = 'Varnok is thinking…';
        go('play', `movetime ${Math.round(seconds * 1000)}`);
    } else {
        $('game-state').textContent = 'Your move.';
    }
}

function afterUserMoveInGame() {
    continueGame();
}

function engineMoveInGame(uci) {
    if (uci === '(none)' || !playMove({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] })) {
        endGame(`Game over: Varnok has no move (${uci}).`);
        return;
    }
    continueGame();
}

// ---- the controls ----

function updateButtons() {
    $('analyse').disabled = !engine.ready || play.active;
    $('stop').disabled = !search.active || play.active;
    $('play').disabled = !engine.ready || play.active;
    $('resign').disabled = !play.active;
}

for (let n = 1; n <= maxThreads; n++) {
    const option = document.createElement('option');
    option.textContent = String(n);
    $('threads').appendChild(option);
}
$('threads').disabled = maxThreads === 1;
$('threads').title = build === 'threads' ? '' : 'This page is not cross-origin isolated: one search thread';

$('analyse').onclick = () => startAnalysis();
$('stop').onclick = () => stopAnalysis();
$('multipv').onchange = () => {
    if (analysis.wanted)
        startAnalysis();
};
$('threads').onchange = async () => {
    await stopSearch();
    setOption('Threads', $('threads').value);
    if (analysis.wanted)
        startAnalysis();
};
$('first').onclick = () => step(0);
$('back').onclick = () => step(game.ply - 1);
$('forward').onclick = () => step(game.ply + 1);
$('last').onclick = () => step(game.moves.length);
$('flip').onclick = () => {
    board.setOrientation(board.getOrientation() === COLOR.white ? COLOR.black : COLOR.white);
    renderLines();
};
$('move-form').onsubmit = (event) => {
    event.preventDefault();
    const text = $('move-input').value.trim();
    if (!text)
        return;
    const coordinates = text.match(/^([a-h][1-8])([a-h][1-8])([qrbn])?$/i);
    const input = coordinates
        ? { from: coordinates[1].toLowerCase(), to: coordinates[2].toLowerCase(), promotion: coordinates[3]?.toLowerCase() }
        : text;
    if (userMove(input))
        $('move-input').value = '';
};
$('import').onclick = async () => {
    if (play.active)
        endGame('Game ended: a new position was loaded.');
    await stopSearch();
    importText($('import-text').value);
};
$('new-game').onclick = async () => {
    if (play.active)
        endGame('Game ended.');
    await stopSearch();
    clearMessage();
    setGame(new Chess().fen(), [], 0);
};
$('play').onclick = () => startGame();
$('resign').onclick = async () => {
    await stopSearch();
    endGame('Game ended.');
};
$('use-nnue').onchange = async () => {
    await stopSearch();
    setOption('Use NNUE', $('use-nnue').checked ? 'true' : 'false');
    if (analysis.wanted)
        startAnalysis();
};

// A network file is checked here before the engine sees it: the engine ends
// itself on a network it cannot load.
const NetworkVersion = 0x7af32f16, NetworkHash = 0x3e5aa6ee, SizeWithoutDescription = 21022697 - 177;
$('network-file').onchange = async () => {
    const file = $('network-file').files[0];
    if (!file)
        return;
    const bytes = await file.arrayBuffer();
    const view = new DataView(bytes);
    const name = file.name.replace(/[^A-Za-z0-9._-]/g, '_');
    const ok = name.endsWith('.nnue') && bytes.byteLength >= 12 && view.getUint32(0, true) === NetworkVersion
        && view.getUint32(4, true) === NetworkHash && bytes.byteLength === SizeWithoutDescription + view.getUint32(8, true);
    if (!ok) {
        showMessage(`${file.name} is not a network file of this engine (a .nnue file of ${SizeWithoutDescription + 177} bytes with its header); the network is unchanged.`);
        $('network-file').value = '';
        return;
    }
    await stopSearch();
    engine.worker.postMessage({ file: name, bytes }, [bytes]);
    setOption('EvalFile', '/' + name);
    showMessage(`Network ${name} loaded.`, 'info');
    if (analysis.wanted)
        startAnalysis();
};

// For the browser test and the curious: the page's state.
window.varnokPage = { game, analysis, play, search, engine, build, maxThreads, importText, currentFen, userMove };

showPosition();
startEngine();
updateButtons();
