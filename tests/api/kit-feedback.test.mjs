// The feedback service of the real binary against the stand-in feedback
// server, which checks the signature of every request it receives.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeTempDir, startHost, waitFor } from './host.mjs';
import { startFeedbackServer } from './stand-ins/feedback-server.mjs';

const secret = 'a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90';

async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const b64 = (text) => Buffer.from(text).toString('base64');
const refused = (error) => ({ success: false, error });

let server;
let work;
let host;
let appData;
before(async () => {
  server = await startFeedbackServer({ secret });
  work = makeTempDir('velmaris-kit-feedback-');
  appData = path.join(work, 'appdata');
  host = await startHost({
    localAppData: appData,
    env: { VELMARIS_FEEDBACK_MOCK_BASE: server.base + '/', VELMARIS_FEEDBACK_SECRET: secret },
  });
  // The page's first notification poll starts a refresh; let it land before the tests look.
  await host.request('GET', '/_feedback/notifications');
  await waitFor('the first refresh', () => server.stats().requests.some((r) => r.route === '/messages'));
});
after(async () => {
  await host?.stop();
  await server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const post = (route, json) => host.request('POST', route, { json });

describe('submit and reply', () => {
  it('validates locally, then signs and relays', async () => {
    const rows = [
      { body: { kind: 'idea', content: 'hello world' }, answer: refused('反馈类型不合法') },
      { body: { kind: 'bug', content: 'abcd' }, answer: refused('反馈内容长度需在 5~2000 字符') },
      { body: { kind: 'bug', content: 'x'.repeat(2001) }, answer: refused('反馈内容长度需在 5~2000 字符') },
      { body: { kind: 'bug', content: '反'.repeat(2000) }, sent: true },
      { body: { kind: 'Feature', content: '  五个中文字  ' }, sent: true },
      { body: { kind: 'bug', content: 'hello world', contact: 'c'.repeat(201) }, answer: refused('联系方式过长') },
      { body: { kind: 'bug', content: 'hello world', contact: '' }, sent: true },
      {
        body: { kind: 'bug', content: 'hello world', attachments: Array(4).fill({ name: 'a.png', mime: 'image/png', data: '!!' }) },
        answer: refused('附件最多 3 个'),
      },
      { body: { kind: 'bug', content: 'hello world', attachments: [{ name: 'a.exe', mime: 'x', data: b64('x') }] }, answer: refused('附件类型不支持') },
      {
        body: { kind: 'bug', content: 'hello world', contact: ' qq 123 ', attachments: [{ name: ' shot.PNG ', mime: 'Image/PNG', data: 'data:image/png;base64,' + b64('png') }] },
        sent: true,
      },
      { body: { kind: 'bug', content: 5 }, status: 422 },
      // The largest attachments the rules allow: 20 MB in all.
      {
        body: {
          kind: 'bug', content: 'hello world',
          attachments: [
            { name: 'a.log', mime: 'text/plain', data: Buffer.alloc(10 * 1024 * 1024, 'a').toString('base64') },
            { name: 'b.zip', mime: 'application/zip', data: Buffer.alloc(5 * 1024 * 1024, 'b').toString('base64') },
            { name: 'c.png', mime: 'image/png', data: Buffer.alloc(5 * 1024 * 1024, 'c').toString('base64') },
          ],
        },
        sent: true,
      },
    ];
    const before = server.stats().received;
    let sent = 0;
    for (const row of rows) {
      const res = await post('/_feedback/submit', row.body);
      assert.equal(res.status, row.status ?? 200, JSON.stringify(row.body).slice(0, 80));
      if (row.sent) sent++;
      if (row.sent) assert.deepEqual(res.json, { success: true });
      else if (row.answer) assert.deepEqual(res.json, row.answer);
      assert.equal(server.stats().received - before, sent);
    }
    const submits = server.stats().requests.filter((r) => r.route === '/submit').map((r) => r.body);
    assert.equal(submits[1].kind, 'feature');
    assert.equal(submits[1].content, '五个中文字');
    assert.equal(submits[2].contact, null);
    assert.equal(submits[3].contact, 'qq 123');
    assert.deepEqual(submits[3].attachments, [{ name: 'shot.PNG', mime: 'image/png', data: 'data:image/png;base64,' + b64('png') }]);
    const config = JSON.parse(fs.readFileSync(path.join(appData, 'velmaris', 'config.json'), 'utf8'));
    for (const body of submits) {
      assert.equal(body.hw_id, config.hw_device_id);
      assert.equal(body.client_open_count, config.usage_count);
      assert.equal(body.app_version, '1.0.9');
    }
  });

  it('replies, lists, and hands the server answer on unchanged', async () => {
    server.setup({
      answers: {
        '/messages': { raw: '{"success":true,"threads":[{"id":"t1","status":1}], "extra" : 1.50}' },
        '/reply': { json: { success: false, error: 'too_fast' }, status: 429 },
      },
    });
    const list = await post('/_feedback/list', {});
    assert.equal(list.text, '{"success":true,"threads":[{"id":"t1","status":1}], "extra" : 1.50}');
    const rows = [
      { body: { thread_id: ' ', content: 'hi' }, answer: refused('反馈不存在') },
      { body: { thread_id: 't1', content: '   ' }, answer: refused('回复内容不能为空') },
      { body: { thread_id: 't1', content: 'x'.repeat(2001) }, answer: refused('回复内容长度需在 1~2000 字符') },
      { body: { thread_id: 't1', content: '好' }, answer: { success: false, error: 'too_fast' } },
    ];
    for (const row of rows) assert.deepEqual((await post('/_feedback/reply', row.body)).json, row.answer);
    server.setup({ answers: {} });
  });

  it('answers offline when the server cannot be reached or does not answer JSON', async () => {
    server.setup({ answers: { '/submit': { raw: '<h1>502</h1>', status: 502 } } });
    assert.deepEqual((await post('/_feedback/submit', { kind: 'bug', content: 'hello world' })).json, refused('offline'));
    server.setup({ answers: {} });
    const other = await startHost({
      env: { VELMARIS_FEEDBACK_MOCK_BASE: `http://127.0.0.1:${await closedPort()}`, VELMARIS_FEEDBACK_SECRET: secret },
    });
    try {
      assert.deepEqual((await other.request('POST', '/_feedback/list', { json: {} })).json, refused('offline'));
    } finally {
      await other.stop();
    }
  });
});

describe('notifications', () => {
  it('shows an answer up to its show count and forgets the thread after', async () => {
    fs.writeFileSync(
      path.join(appData, 'velmaris', 'corvel-state.json'),
      JSON.stringify({
        feedback_pending_threads: [{ id: 't7', replies: [{ id: 'r7', content: '已修复', show_count: 3 }] }],
      }),
    );
    const shown = [];
    for (let i = 0; i < 4; i++) {
      const res = await host.request('GET', '/_feedback/notifications');
      assert.equal(res.json.success, true);
      const ids = res.json.threads.flatMap((t) => t.replies.map((r) => r.id));
      shown.push(ids.length);
      if (ids.length) assert.deepEqual((await post('/_feedback/ack', { shown_ids: ids })).json, { success: true });
    }
    assert.deepEqual(shown, [1, 1, 1, 0]);
    const state = JSON.parse(fs.readFileSync(path.join(appData, 'velmaris', 'corvel-state.json'), 'utf8'));
    assert.deepEqual(state.feedback_pending_threads, []);
    assert.deepEqual(state.feedback_reply_show_counts, {});
  });

  it('closing a card marks the answer read and reports it', async () => {
    server.setup({
      answers: {
        '/messages': {
          success: true,
          feedback_threads: [{ id: 't9', replies: [{ id: 'r9', content: 'hi' }] }],
          announcements: [{ id: 'n1', title: '新版本', show_once: false }],
        },
      },
    });
    // Refresh by hand: restart the host so that its first poll refreshes.
    const other = await startHost({
      localAppData: appData,
      env: { VELMARIS_FEEDBACK_MOCK_BASE: server.base, VELMARIS_FEEDBACK_SECRET: secret },
    });
    try {
      await other.request('GET', '/_feedback/notifications');
      const res = await waitFor('the refreshed thread', async () => {
        const answer = (await other.request('GET', '/_feedback/notifications')).json;
        return answer.threads.length && answer;
      });
      assert.deepEqual(res.threads, [{ id: 't9', replies: [{ id: 'r9', content: 'hi' }] }]);
      assert.deepEqual(res.announcements, [{ id: 'n1', title: '新版本', show_once: false }]);
      server.setup({ answers: {} }); // the server has nothing new from now on
      const ack = await other.request('POST', '/_feedback/ack', { json: { reply_ids: ['r9'], announcement_ids: ['n1'] } });
      assert.deepEqual(ack.json, { success: true });
      const after = (await other.request('GET', '/_feedback/notifications')).json;
      assert.deepEqual(after, { success: true, threads: [], announcements: [] });
      const reads = await waitFor('the two read reports', () => {
        const found = server.stats().requests.filter((r) => r.route.endsWith('/read'));
        return found.length === 2 && found;
      });
      const reported = reads.map((r) => JSON.stringify([r.route, r.body.reply_ids ?? r.body.announcement_ids, r.body.shown])).sort();
      assert.deepEqual(reported, [JSON.stringify(['/announcements/read', ['n1'], false]), JSON.stringify(['/read', ['r9'], undefined])]);
    } finally {
      await other.stop();
      server.setup({ answers: {} });
    }
  });

  it('two instances acknowledging at the same moment are both recorded', async () => {
    const second = await startHost({
      localAppData: appData,
      env: { VELMARIS_FEEDBACK_MOCK_BASE: server.base, VELMARIS_FEEDBACK_SECRET: secret },
    });
    try {
      const acks = [];
      for (let i = 0; i < 25; i++) {
        acks.push(post('/_feedback/ack', { shown_announcement_ids: [`one-${i}`] }));
        acks.push(second.request('POST', '/_feedback/ack', { json: { shown_announcement_ids: [`two-${i}`] } }));
      }
      for (const res of await Promise.all(acks)) assert.deepEqual(res.json, { success: true });
      // Each acknowledgement also reports the shown announcement in the background.
      await waitFor('the 50 shown reports',
        () => server.stats().requests.filter((r) => r.route === '/announcements/read' && /^(one|two)-/.test(r.body.announcement_ids[0])).length === 50);
    } finally {
      await second.stop();
    }
    const state = JSON.parse(fs.readFileSync(path.join(appData, 'velmaris', 'corvel-state.json'), 'utf8'));
    const counted = Object.keys(state.feedback_announcement_show_counts).filter((k) => /^(one|two)-/.test(k));
    assert.equal(counted.length, 50);
  });
});

describe('signatures and identity', () => {
  it('without a device identity nothing is sent', async () => {
    // (the background reports without an identity are covered by the unit tests)
    const configFile = path.join(appData, 'velmaris', 'config.json');
    const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
    fs.writeFileSync(configFile, JSON.stringify({ ...config, hw_device_id: '' }));
    const before = server.stats().received;
    try {
      assert.deepEqual((await post('/_feedback/submit', { kind: 'bug', content: 'hello world' })).json, refused('设备标识缺失'));
      assert.deepEqual((await post('/_feedback/reply', { thread_id: 't1', content: 'hi' })).json, refused('设备标识缺失'));
      assert.deepEqual((await post('/_feedback/list', {})).json, refused('设备标识缺失'));
      assert.deepEqual(server.stats().requests.slice(before), []);
    } finally {
      fs.writeFileSync(configFile, JSON.stringify(config, null, 2));
    }
  });

  it('every request the server received verifies, and the secret is never logged', () => {
    const stats = server.stats();
    assert.ok(stats.received > 10);
    assert.equal(stats.rejected, 0, JSON.stringify(stats.requests.filter((r) => !r.verified).map((r) => r.problem)));
    assert.equal(host.stderr().includes(secret), false);
  });
});
