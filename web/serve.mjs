// A static file server for the page, on 127.0.0.1 only. It sends the two
// headers that make the page cross-origin isolated (SharedArrayBuffer, and so
// the engine's search threads); NO_ISOLATION=1 leaves them out, to try the
// engine without threads.
// Usage: node web/serve.mjs [folder] [port]   (default build/web 8080)
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';

const root = resolve(process.argv[2] || 'build/web');
const port = Number(process.argv[3] || process.env.PORT || 8080);
const isolated = process.env.NO_ISOLATION !== '1';
const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.nnue': 'application/octet-stream',
    '.json': 'application/json', '.png': 'image/png',
};

const server = createServer(async (request, response) => {
    const headers = { 'Cache-Control': 'no-cache' };
    if (isolated) {
        headers['Cross-Origin-Opener-Policy'] = 'same-origin';
        headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
    }
    let path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    if (path.endsWith('/'))
        path += 'index.html';
    const file = normalize(join(root, path));
    if (file !== root && !file.startsWith(root + sep)) {
        response.writeHead(403, headers).end('forbidden');
        return;
    }
    try {
        const body = await readFile(file);
        headers['Content-Type'] = types[extname(file)] || 'application/octet-stream';
        response.writeHead(200, headers).end(request.method === 'HEAD' ? undefined : body);
    } catch {
        response.writeHead(404, headers).end('not found');
    }
});
server.listen(port, '127.0.0.1', () => {
    const { port: bound } = server.address();
    console.log(`serving ${root} on http://127.0.0.1:${bound}/ (${isolated ? 'cross-origin isolated' : 'not isolated'})`);
});
