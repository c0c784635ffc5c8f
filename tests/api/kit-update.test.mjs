// The update service of the real binary against the stand-in download server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { localPath, makeTempDir, startHost, waitFor } from './host.mjs';
import { bodyBytes, sha256Hex, startUpdateServer } from './stand-ins/update-server.mjs';

const installerName = 'velmaris-setup-1.0.10.exe';

// Polls until `probe` returns something truthy; throws when it never does.
let server;
let work;
before(async () => {
  server = await startUpdateServer();
  work = makeTempDir('velmaris-kit-update-');
});
after(async () => {
  await server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

function freshAppData(name) {
  const dir = path.join(work, name);
  fs.mkdirSync(path.join(dir, 'velmaris'), { recursive: true });
  return dir;
}

const startWithStandIn = (localAppData, env = {}) =>
  startHost({ localAppData, env: { VELMARIS_UPDATE_MOCK_BASE: `  ${server.base}/// `, ...env } });

// The download's status once it has ended, its path named as this machine names it.
async function waitForDownload(host) {
  const status = await waitFor('the download to end', async () => {
    const current = (await host.request('GET', '/_update/status')).json;
    return current.phase !== 'downloading' && current;
  });
  return { ...status, path: localPath(status.path) };
}

describe('background check at start-up', () => {
  it('checks once, records the release and skips a second start within a day', async () => {
    server.setup({ manifests: [{ version: '1.0.10', changelog: '修复', sha256: 'ab'.repeat(32) }] });
    const appData = freshAppData('twice');
    const stateFile = path.join(appData, 'velmaris', 'corvel-state.json');

    const first = await startWithStandIn(appData);
    await waitFor('the found line', () => first.stderr().includes('[update] 发现新版本: 1.0.9 → 1.0.10\n'));
    await first.stop();
    const stored = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
    assert.equal(stored.update_available_version, '1.0.10');
    assert.equal(stored.update_setup_url, `${server.base}/download/${installerName}`);
    assert.equal(stored.update_url, 'https://velmaris.app/download.html');
    assert.ok(Math.abs(stored.last_update_check_ts - Date.now() / 1000) < 600);

    const second = await startWithStandIn(appData);
    await waitFor('the skip line', () => second.stderr().includes('[update] 距上次检查不足 24h，跳过\n'));
    const cached = await second.request('GET', '/_update/cached');
    await second.stop();
    assert.deepEqual(cached.json, { has_update: true, version: '1.0.10' });
    assert.equal(server.stats().manifestRequests, 1);
  });

  it('logs a failed check and records nothing', async () => {
    server.setup({ manifests: ['<html>maintenance</html>'] });
    const appData = freshAppData('failing');
    const host = await startWithStandIn(appData);
    await waitFor('the failure line', () => /\[update\] 检查失败: 响应解析失败: .*\n/.test(host.stderr()));
    await host.stop();
    assert.equal(fs.existsSync(path.join(appData, 'velmaris', 'corvel-state.json')), false);
  });
});

describe('update endpoints', () => {
  let host;
  let appData;
  before(async () => {
    server.setup({ manifests: [{ version: '1.0.9' }] });
    appData = freshAppData('endpoints');
    host = await startWithStandIn(appData);
    // Let the start-up check finish so that it does not read the manifests set up below.
    await waitFor('the start-up check', () => host.stderr().includes('[update] 已是最新版本 1.0.9\n'));
  });
  after(() => host?.stop());

  // The stored release as the served page's configuration carries it.
  const storedNotice = async () => {
    const page = (await host.request('GET', '/')).text;
    return JSON.parse(/<script type="application\/json" id="pageConfig">([^<]*)<\/script>/.exec(page)[1]).update;
  };

  it('answers a check, and the page carries the stored release', async () => {
    const rows = [
      {
        manifest: { version: '1.0.9' },
        answer: { has_update: false, current_version: '1.0.9', latest_version: '1.0.9', url: 'https://velmaris.app/download.html', changelog: '', setup_url: `${server.base}/download/velmaris-setup-1.0.9.exe`, setup_sha256: '' },
        cached: { has_update: false, version: '' },
        notice: null,
      },
      {
        manifest: { version: '1.0.10', url: "https://velmaris.example/it's", changelog: 'a\nb', sha256: 'cd'.repeat(32) },
        answer: { has_update: true, current_version: '1.0.9', latest_version: '1.0.10', url: "https://velmaris.example/it's", changelog: 'a\nb', setup_url: `${server.base}/download/${installerName}`, setup_sha256: 'cd'.repeat(32) },
        cached: { has_update: true, version: '1.0.10' },
        notice: { version: '1.0.10', url: "https://velmaris.example/it's" },
      },
      {
        manifest: 'not json',
        answer: { has_update: false, error: /^响应解析失败: / },
        cached: { has_update: true, version: '1.0.10' }, // a failed check leaves the stored release
        notice: { version: '1.0.10', url: "https://velmaris.example/it's" },
      },
      {
        manifest: { version: '../1.0.11' },
        answer: { has_update: false, error: /^响应解析失败: version contains a path separator$/ },
        cached: { has_update: true, version: '1.0.10' },
        notice: { version: '1.0.10', url: "https://velmaris.example/it's" },
      },
    ];
    for (const row of rows) {
      server.setup({ manifests: [row.manifest] });
      const res = await host.request('GET', '/_update/check');
      assert.equal(res.status, 200);
      if (row.answer.error) {
        assert.equal(res.json.has_update, false);
        assert.match(res.json.error, row.answer.error);
        assert.deepEqual(Object.keys(res.json), ['has_update', 'error']);
      } else {
        assert.deepEqual(res.json, row.answer);
        assert.deepEqual(Object.keys(res.json), Object.keys(row.answer));
      }
      assert.deepEqual((await host.request('GET', '/_update/cached')).json, row.cached);
      assert.deepEqual(await storedNotice(), row.notice, JSON.stringify(row.manifest));
    }
  });

  it('refuses download requests it cannot serve', async () => {
    server.setup({ manifests: [{ version: '1.0.9' }] });
    await host.request('GET', '/_update/check'); // nothing stored
    const rows = [
      { json: {}, status: 200, answer: { ok: false, error: '下载地址不在允许列表内' } },
      { json: { url: 'https://elsewhere.example/download/x.exe', version: '1.0.10' }, status: 200, answer: { ok: false, error: '下载地址不在允许列表内' } },
      { json: { url: server.base.replace('http:', 'https:') + '/download/x.exe', version: '1.0.10' }, status: 200, answer: { ok: false, error: '下载地址不在允许列表内' } },
      { json: { url: `${server.base}/download/x.exe` }, status: 200, answer: { ok: false, error: '缺少 url 或 version' } },
      { json: { url: `${server.base}/download/x.exe`, version: '../x' }, status: 200, answer: { ok: false, error: '缺少 url 或 version' } },
      { json: { url: 5 }, status: 422, text: /^Failed to deserialize the JSON body into the target type: / },
      { json: [], status: 422, text: /^Failed to deserialize the JSON body into the target type: / },
    ];
    for (const row of rows) {
      const res = await host.request('POST', '/_update/download', { json: row.json });
      assert.equal(res.status, row.status, JSON.stringify(row.json));
      if (row.answer) assert.deepEqual(res.json, row.answer, JSON.stringify(row.json));
      else assert.match(res.text, row.text);
    }
    assert.deepEqual((await host.request('GET', '/_update/status')).json, { phase: 'idle', received: 0, total: 0, version: '', path: '', error: '' });
  });

  it('downloads the stored installer for an empty request, and not twice', async () => {
    const body = { size: 1_500_000, seed: 4 };
    server.setup({
      manifests: [{ version: '1.0.10', sha256: sha256Hex(bodyBytes(body)) }],
      installers: { [installerName]: { bodies: [body] } },
    });
    assert.equal((await host.request('GET', '/_update/check')).json.has_update, true);
    assert.deepEqual((await host.request('POST', '/_update/download', { json: { url: '', version: '', sha256: '' } })).json, { ok: true });
    const installer = path.join(appData, 'velmaris', 'update', installerName);
    assert.deepEqual(await waitForDownload(host), { phase: 'downloaded', received: 1_500_000, total: 1_500_000, version: '1.0.10', path: installer, error: '' });
    assert.equal(fs.statSync(installer).size, 1_500_000);
    assert.equal(fs.existsSync(installer + '.part'), false);
    assert.match(host.stderr(), /\[update\] 下载完成: v1\.0\.10（1500000 字节）\n/);

    // Asked again (after a restart the page does this), it is reported at once.
    assert.deepEqual((await host.request('POST', '/_update/download', { json: {} })).json, { ok: true });
    assert.equal((await host.request('GET', '/_update/status')).json.phase, 'downloaded');
    assert.deepEqual(server.stats().downloads, { [installerName]: 1 });
  });

  it('reports a short body as incomplete and leaves no partial file', async () => {
    server.setup({
      manifests: [{ version: '1.0.11' }],
      installers: { 'velmaris-setup-1.0.11.exe': { mode: 'short', bodies: [{ size: 80_000 }] } },
    });
    await host.request('GET', '/_update/check');
    assert.deepEqual((await host.request('POST', '/_update/download', { json: {} })).json, { ok: true });
    const status = await waitForDownload(host);
    assert.equal(status.phase, 'failed');
    assert.equal(status.error, '下载不完整（已接收 40000 / 应为 80000 字节），请重试');
    assert.deepEqual(fs.readdirSync(path.join(appData, 'velmaris', 'update')).filter((n) => n.includes('1.0.11')), []);
    assert.match(host.stderr(), /\[update\] 下载失败: 下载不完整/);
  });

  it('heals a stale checksum once, with one more download', async () => {
    const body = { size: 30_000, seed: 12 };
    const fresh = sha256Hex(bodyBytes(body));
    const stale = 'e'.repeat(64);
    server.setup({
      manifests: [{ version: '1.0.12', sha256: stale }, { version: '1.0.12', sha256: fresh }],
      installers: { 'velmaris-setup-1.0.12.exe': { bodies: [body] } },
    });
    await host.request('GET', '/_update/check');
    await host.request('POST', '/_update/download', { json: {} });
    const status = await waitForDownload(host);
    assert.equal(status.phase, 'downloaded', status.error);
    assert.equal(server.stats().downloads['velmaris-setup-1.0.12.exe'], 2);
    assert.ok(host.stderr().includes(`[update] 校验值已过期（本地 eeeeeeee… → 服务器 ${fresh.slice(0, 8)}…），换新值重试\n`));
  });
});

describe('update folder at start-up', () => {
  it('keeps only the stored installer and files that are not installers', async () => {
    server.setup({ manifests: [{ version: '1.0.10' }] });
    const appData = freshAppData('cleanup');
    const update = path.join(appData, 'velmaris', 'update');
    fs.mkdirSync(update, { recursive: true });
    for (const name of [installerName, 'velmaris-setup-1.0.8.exe', `${installerName}.part`, 'readme.txt'])
      fs.writeFileSync(path.join(update, name), 'x');
    fs.writeFileSync(
      path.join(appData, 'velmaris', 'corvel-state.json'),
      JSON.stringify({ last_update_check_ts: Math.floor(Date.now() / 1000), update_available_version: '1.0.10' }),
    );
    const host = await startWithStandIn(appData);
    const left = fs.readdirSync(update).sort();
    await host.stop();
    assert.deepEqual(left, ['readme.txt', installerName]);
  });
});
