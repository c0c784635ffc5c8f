// The host's own server behaviour: port choice, the script route, the server's
// own answers and the loopback safety checks, against the real program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeTempDir, startHost } from './host.mjs';

// Holds a port like another program would; connections are dropped at once.
function occupy(port) {
  return new Promise((resolve, reject) => {
    const server = net.createServer((socket) => socket.destroy());
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

// A request with exactly the given headers (no launch cookie unless given).
function rawRequest(port, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'GET', path: '/_config', headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end();
  });
}

// Takes the first `count` free ports from 3461 upward (on a quiet machine
// exactly 3461, 3462, …) and names the first free port after them, where the
// host must then listen.
async function occupyFirstFree(count) {
  const servers = [];
  let port = 3461;
  for (; servers.length < count; port++) {
    try {
      servers.push(await occupy(port));
    } catch {
      // another program has it already; the host skips it too
    }
  }
  for (;; port++) {
    try {
      const probe = await occupy(port);
      await new Promise((resolve) => probe.close(resolve));
      return { servers, expected: port };
    } catch {
      // taken: keep looking
    }
  }
}

describe('port choice', () => {
  for (const count of [1, 10]) {
    test(`with the first ${count} free port(s) from 3461 taken, the host listens on the next one`, async () => {
      const { servers, expected } = await occupyFirstFree(count);
      try {
        const host = await startHost();
        try {
          assert.equal(host.port, expected);
        } finally {
          await host.stop();
        }
      } finally {
        await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
      }
    });
  }
});

describe('one running host', () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host.stop();
  });

  test('a first start writes config.json and the served script carries its values', async () => {
    const config = JSON.parse(fs.readFileSync(path.join(host.dataDir, 'config.json'), 'utf8'));
    assert.equal(config.usage_count, 1);
    assert.match(config.hw_device_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(
      { w: config.window_width, h: config.window_height, recent: config.recent_files, last: config.last_file },
      { w: 0, h: 0, recent: [], last: '' });
    const page = await host.request('GET', '/');
    assert.equal(page.status, 200);
    const block = /<script type="application\/json" id="pageConfig">([^<]*)<\/script>/.exec(page.text);
    assert.ok(block, 'the page carries its configuration');
    assert.deepEqual(JSON.parse(block[1]), { version: '1.0.9', deviceId: config.hw_device_id, usageCount: 1, portable: true, update: null });
  });

  test('the server answers as the route table says', async () => {
    const threeMiB = 3 * 1024 * 1024;
    const cases = [
      { name: 'a module of the bundle', method: 'GET', path: '/app/01-core.js', status: 404, text: '' },
      { name: 'bare app folder', method: 'GET', path: '/app/', status: 404, text: '' },
      { name: 'wrong method', method: 'POST', path: '/_config', status: 405, text: '' },
      { name: 'unknown path', method: 'GET', path: '/nothing', status: 404, text: '' },
      { name: 'body over the limit', method: 'POST', path: '/_prefs', options: { declaredLength: threeMiB, headers: { 'Content-Type': 'application/json' } },
        status: 413, text: 'Failed to buffer the request body: length limit exceeded' },
      { name: 'JSON route without content type', method: 'POST', path: '/_prefs', options: { body: '{}' },
        status: 415, text: 'Expected request with `Content-Type: application/json`' },
      { name: 'body that is not JSON', method: 'POST', path: '/_prefs', options: { body: '{', headers: { 'Content-Type': 'application/json' } },
        status: 400, prefix: 'Failed to parse the request body as JSON: ' },
      { name: 'JSON of the wrong shape', method: 'POST', path: '/_open-path', options: { json: { file: 'x' } },
        status: 422, prefix: 'Failed to deserialize the JSON body into the target type: ' },
    ];
    for (const c of cases) {
      const res = await host.request(c.method, c.path, c.options);
      assert.equal(res.status, c.status, c.name);
      if (c.prefix) assert.ok(res.text.startsWith(c.prefix), `${c.name}: ${res.text}`);
      else assert.equal(res.text, c.text, c.name);
    }
  });

  test('requests from anywhere but our page are refused', async () => {
    const token = fs.readFileSync(
      path.join(host.dataDir, 'WebView2', 'instances', String(host.pid), 'launch-token'), 'utf8').trim();
    const ours = { Host: `127.0.0.1:${host.port}`, Cookie: `velmaris_launch=${token}` };
    const cases = [
      { name: 'our page', headers: ours, status: 200 },
      { name: 'rebinding Host', headers: { ...ours, Host: 'evil.example' }, status: 403 },
      { name: 'cross-site Origin', headers: { ...ours, Origin: 'https://evil.example' }, status: 403 },
      { name: 'cross-site fetch', headers: { ...ours, 'Sec-Fetch-Site': 'cross-site' }, status: 403 },
      { name: 'no launch cookie', headers: { Host: ours.Host }, status: 403 },
    ];
    for (const c of cases) {
      const res = await rawRequest(host.port, c.headers);
      assert.equal(res.status, c.status, c.name);
      if (c.status === 403) assert.equal(res.text, '', c.name);
    }
  });
});

test('the start count grows with every start', async () => {
  const localAppData = makeTempDir();
  try {
    for (const expected of [1, 2]) {
      const host = await startHost({ localAppData });
      try {
        const page = await host.request('GET', '/');
        const config = JSON.parse(fs.readFileSync(path.join(host.dataDir, 'config.json'), 'utf8'));
        assert.equal(config.usage_count, expected);
        const block = /<script type="application\/json" id="pageConfig">([^<]*)<\/script>/.exec(page.text);
        assert.equal(JSON.parse(block[1]).usageCount, expected, 'the served count is the one written at this start');
      } finally {
        await host.stop();
      }
    }
  } finally {
    fs.rmSync(localAppData, { recursive: true, force: true });
  }
});
