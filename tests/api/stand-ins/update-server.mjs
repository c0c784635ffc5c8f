// Stand-in for the maker's download server: the release manifest at
// /api/latest.json and installers under /download/. Tests describe what it
// serves through setup() (or POST /__setup when it runs as its own process)
// and read back what it was asked for through stats() (GET /__stats).
//
// Installer delivery modes:
//   length   - Content-Length and the whole body (the default)
//   chunked  - no Content-Length
//   short    - announces the whole length, sends half and hangs up
//   hold     - announces the whole length, sends half, and the rest only
//              after release(name) (POST /__release?name=…)
//   status:N - answers status N with a short text body
import http from 'node:http';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { portFileArgument, runAlone } from './run-alone.mjs';

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// A body from its description: { text }, { base64 } or { size, seed }.
export function bodyBytes(spec) {
  if (spec.base64 !== undefined) return Buffer.from(spec.base64, 'base64');
  if (spec.text !== undefined) return Buffer.from(spec.text, 'utf8');
  const bytes = Buffer.alloc(spec.size);
  const seed = spec.seed ?? 0;
  for (let i = 0; i < spec.size; i++) bytes[i] = (i * 31 + seed * 7 + (i >> 8)) & 255;
  return bytes;
}

function pick(list, index) {
  return list[Math.min(index, list.length - 1)];
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export async function startUpdateServer() {
  let manifests = [];
  let installers = {};
  let stats = { manifestRequests: 0, downloads: {} };
  const held = new Map(); // name -> [resume functions]
  const released = new Set();

  function setup(description) {
    manifests = description.manifests ?? [];
    installers = {};
    const described = {};
    for (const [name, item] of Object.entries(description.installers ?? {})) {
      const bodies = item.bodies.map(bodyBytes);
      installers[name] = { mode: item.mode ?? 'length', bodies };
      described[name] = bodies.map((b) => ({ size: b.length, sha256: sha256Hex(b) }));
    }
    stats = { manifestRequests: 0, downloads: {} };
    released.clear();
    return { installers: described };
  }

  function release(name) {
    released.add(name);
    for (const resume of held.get(name) ?? []) resume();
    held.delete(name);
  }

  function serveManifest(res) {
    const index = stats.manifestRequests++;
    if (manifests.length === 0) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      return res.end('no release');
    }
    const manifest = pick(manifests, index);
    const text = typeof manifest === 'string' ? manifest : JSON.stringify(manifest);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(text);
  }

  function serveInstaller(name, res) {
    const installer = installers[name];
    const index = stats.downloads[name] ?? 0;
    stats.downloads[name] = index + 1;
    if (!installer) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      return res.end('not found');
    }
    const body = pick(installer.bodies, index);
    const mode = installer.mode;
    if (mode.startsWith('status:')) {
      res.writeHead(Number(mode.slice(7)), { 'Content-Type': 'text/plain' });
      return res.end('refused');
    }
    if (mode === 'chunked') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      const half = body.length >> 1;
      res.write(body.subarray(0, half));
      return res.end(body.subarray(half));
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    if (mode === 'length') return res.end(body);
    const half = body.length >> 1;
    res.write(body.subarray(0, half));
    if (mode === 'short') {
      res.socket.end(() => res.socket.destroy());
      return;
    }
    const finish = () => res.end(body.subarray(half));
    if (released.has(name)) return finish();
    held.set(name, [...(held.get(name) ?? []), finish]);
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://stand-in');
    try {
      if (req.method === 'POST' && url.pathname === '/__setup') {
        const answer = setup(JSON.parse(await readBody(req)));
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(answer));
      }
      if (req.method === 'POST' && url.pathname === '/__release') {
        release(url.searchParams.get('name'));
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end('{}');
      }
      if (req.method === 'GET' && url.pathname === '/__stats') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(stats));
      }
      if (req.method === 'GET' && url.pathname === '/api/latest.json') return serveManifest(res);
      if (req.method === 'GET' && url.pathname.startsWith('/download/'))
        return serveInstaller(decodeURIComponent(url.pathname.slice('/download/'.length)), res);
      res.writeHead(404);
      res.end();
    } catch (error) {
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    port,
    base: `http://127.0.0.1:${port}`,
    setup,
    release,
    stats: () => structuredClone(stats),
    close: () =>
      new Promise((resolve) => {
        for (const name of held.keys()) release(name);
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// Run on its own (the host unit tests do this); run-alone.mjs says how it
// reports its port and when it ends.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  runAlone(await startUpdateServer(), portFileArgument());
}
