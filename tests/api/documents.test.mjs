// Document endpoints: open, save, save as, the hot-exit snapshot and the current document.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { hostPath, localPath, makeTempDir, onWindows, startHost, waitFor } from './host.mjs';

let host;
let work; // the test's own files, canonical

// A file of the test's folder, named as the host names it (Z:\… under Wine).
function file(name, bytes) {
  const target = path.join(work, name);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  if (bytes !== undefined) fs.writeFileSync(target, bytes);
  return hostPath(target);
}
const inWork = (...parts) => hostPath(path.join(work, ...parts));
const read = (hostNamed, encoding) => fs.readFileSync(localPath(hostNamed), encoding);

// The version of a file as the host names it: size and whole milliseconds of its time.
function version(target) {
  const info = fs.statSync(localPath(target), { bigint: true });
  return { mtime: Number(info.mtimeNs / 1_000_000n), size: Number(info.size) };
}

function seededLibrary() {
  const history = [];
  for (let i = 0; i < 200; i++) history.push({ path: `/seed/${i}.smm`, last_open: 1_700_000_000 - i });
  return JSON.stringify({ history, favorites: [] });
}

before(async () => {
  work = fs.realpathSync(makeTempDir('velmaris-docs-'));
  const localAppData = path.join(work, 'appdata');
  fs.mkdirSync(path.join(localAppData, 'velmaris'), { recursive: true });
  fs.writeFileSync(path.join(localAppData, 'velmaris', 'library.json'), seededLibrary());
  host = await startHost({ localAppData });
});

after(async () => {
  await host?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

const post = (route, json) => host.request('POST', route, { json });
const config = () => JSON.parse(fs.readFileSync(path.join(host.dataDir, 'config.json'), 'utf8'));
const library = async () => (await host.request('GET', '/_library')).json;

// What /_open-path answers for each kind of file, in its JSON form.
function openCases() {
  const xmindBytes = Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x00, 0xff, 0x80]);
  return [
    { name: 'map', path: file('a.smm', '{"root":1}'), status: 200, json: { kind: 'text', name: 'a.smm', content: '{"root":1}' } },
    { name: 'upper-case XMind', path: file('Map.XMIND', xmindBytes), status: 200,
      json: { kind: 'binary', name: 'Map.XMIND', contentBase64: xmindBytes.toString('base64') } },
    { name: 'invalid UTF-8 becomes U+FFFD', path: file('legacy.md', Buffer.from([0x41, 0xb0, 0xa1, 0x42])), status: 200,
      json: { kind: 'text', name: 'legacy.md', content: 'A\uFFFD\uFFFDB' } },
    { name: 'byte-order mark kept', path: file('bom.mm', Buffer.from([0xef, 0xbb, 0xbf, 0x3c])), status: 200,
      json: { kind: 'text', name: 'bom.mm', content: '\uFEFF<' } },
    { name: 'JSON map', path: file('b.JSON', '[]'), status: 200, json: { kind: 'text', name: 'b.JSON', content: '[]' } },
    { name: 'OPML outline', path: file('feeds.opml', '<opml/>'), status: 200, json: { kind: 'text', name: 'feeds.opml', content: '<opml/>' } },
    { name: 'OPML declared ISO-8859-1', path: file('latin.opml', Buffer.concat([
      Buffer.from('<?xml version="1.0" encoding="ISO-8859-1"?><opml><body><outline text="Caf'), Buffer.from([0xe9, 0x20, 0x80]),
      Buffer.from('"/></body></opml>')])), status: 200, json: { kind: 'text', name: 'latin.opml',
      content: '<?xml version="1.0" encoding="ISO-8859-1"?><opml><body><outline text="Café €"/></body></opml>' } },
    { name: 'FreeMind without a declaration, not UTF-8', path: file('old.mm', Buffer.from([0x3c, 0x6d, 0x3e, 0xfc, 0x3c])), status: 200,
      json: { kind: 'text', name: 'old.mm', content: '<m>ü<' } },
    { name: 'XML declared UTF-8 keeps U+FFFD', path: file('bad.mm', Buffer.from('<?xml version="1.0" encoding="utf-8"?>\xfc', 'latin1')), status: 200,
      json: { kind: 'text', name: 'bad.mm', content: '<?xml version="1.0" encoding="utf-8"?>\uFFFD' } },
    { name: 'unsupported extension', path: file('notes.txt', 'x'), status: 404, json: { error: '不支持的文件类型：.txt' } },
    { name: 'no extension', path: file('README', 'x'), status: 404, json: { error: '不支持的文件类型：.' } },
    { name: 'missing file', path: inWork('missing.smm'), status: 404, json: { error: '文件不存在' } },
    { name: 'Chinese file name', path: file('中文/思维导图.smm', '{"根":1}'), status: 200,
      json: { kind: 'text', name: '思维导图.smm', content: '{"根":1}' } },
    { name: 'signs in the name', path: file('signs/a b%2B+&#;.smm', '{}'), status: 200,
      json: { kind: 'text', name: 'a b%2B+&#;.smm', content: '{}' } },
  ];
}

// The answer's own bytes (Accept: application/octet-stream): the file's bytes,
// or a text format's UTF-8 text, with the rest of the JSON form in headers.
const asBytes = { Accept: 'application/octet-stream' };
function assertDocumentBytes(res, c, expectedPath) {
  assert.equal(res.status, 200, c.name);
  assert.equal(res.headers['content-type'], 'application/octet-stream', c.name);
  const expected = c.json.kind === 'binary' ? Buffer.from(c.json.contentBase64, 'base64') : Buffer.from(c.json.content);
  assert.deepEqual(res.body, expected, c.name);
  const headers = {
    kind: res.headers['document-kind'],
    name: decodeURIComponent(res.headers['document-name']),
    path: decodeURIComponent(res.headers['document-path']),
    mtime: Number(res.headers['document-mtime']),
    size: Number(res.headers['document-size']),
  };
  assert.deepEqual(headers, { kind: c.json.kind, name: c.json.name, path: expectedPath, ...version(expectedPath) }, c.name);
  assert.match(res.headers['document-name'] + res.headers['document-path'], /^[\x21-\x7e]*$/, 'headers stay ASCII');
}

describe('/_open-path', () => {
  it('answers documents and errors by kind', async () => {
    for (const c of openCases()) {
      const res = await post('/_open-path', { path: c.path });
      assert.equal(res.status, c.status, c.name);
      const expected = c.status === 200 ? { ...c.json, path: c.path, ...version(c.path) } : c.json;
      assert.deepEqual(res.json, expected, c.name);
    }
  });

  it('answers a document as its own bytes when asked, errors as JSON', async () => {
    for (const c of openCases()) {
      const res = await host.request('POST', '/_open-path', { json: { path: c.path }, headers: asBytes });
      if (c.status !== 200) {
        assert.equal(res.status, c.status, c.name);
        assert.deepEqual(res.json, c.json, c.name);
        continue;
      }
      assertDocumentBytes(res, c, c.path);
    }
    const big = Buffer.from(JSON.stringify({ root: { data: { text: '中文 "x" ' + 'y'.repeat(3_000_000) }, children: [] } }));
    const bigPath = file('大/big map.smm', big);
    const res = await host.request('POST', '/_open-path', { json: { path: bigPath }, headers: asBytes });
    assert.equal(res.status, 200);
    assert.ok(res.body.equals(big), 'a large file comes back byte for byte');
    assert.equal(decodeURIComponent(res.headers['document-path']), bigPath);
    assert.equal((await library()).current_path, bigPath);
  });

  it('reports an unreadable file with the read error', async () => {
    file('folder.smm/inner.smm', 'x');
    const res = await post('/_open-path', { path: inWork('folder.smm') });
    assert.equal(res.status, 404);
    assert.match(res.json.error, /^读取文件失败：./);
  });

  it('refuses a body without a path', async () => {
    const res = await post('/_open-path', {});
    assert.equal(res.status, 422);
    assert.equal(res.text, 'Failed to deserialize the JSON body into the target type: missing field `path`');
  });

  it('forgets a file that cannot be opened any more', async () => {
    const target = file('gone.smm', '{}');
    assert.equal((await post('/_open-path', { path: target })).status, 200);
    assert.equal(config().last_file, target);
    assert.equal((await host.request('GET', '/_config')).json.recent_files[0], target);
    fs.rmSync(localPath(target));
    assert.deepEqual((await post('/_open-path', { path: target })).json, { error: '文件不存在' });
    assert.ok(!(await host.request('GET', '/_config')).json.recent_files.includes(target));
    assert.equal(config().last_file, '');
    assert.ok(!config().recent_files.includes(target));
  });

  it('counts two spellings of one file once', { skip: onWindows && 'Wine shows the symbolic links of this machine as plain folders' }, async () => {
    const target = file('same/one.smm', '{}');
    fs.symlinkSync(path.join(work, 'same'), path.join(work, 'same-link'));
    await post('/_open-path', { path: target });
    await post('/_open-path', { path: inWork('same-link', '..', 'same', '.', 'one.smm') });
    await post('/_open-path', { path: inWork('same-link', 'one.smm') });
    const recent = (await host.request('GET', '/_config')).json.recent_files;
    assert.equal(recent.filter((p) => p === target).length, 1);
    assert.equal(recent.length, new Set(recent).size);
    const rows = (await library()).history.filter((row) => row.path === target);
    assert.equal(rows.length, 1);
    assert.equal((await library()).current_path, target);
  });

  it('keeps ten recent files and 200 history rows', async () => {
    const before = await library();
    assert.equal(before.history.length, 200);
    const oldest = before.history.at(-1).path;
    const opened = [];
    for (let i = 0; i < 11; i++) {
      const target = file(`recent/${i}.smm`, '{}');
      assert.equal((await post('/_open-path', { path: target })).status, 200);
      opened.push(target);
    }
    const recent = (await host.request('GET', '/_config')).json.recent_files;
    assert.deepEqual(recent, opened.slice(1).reverse());
    assert.deepEqual(config().recent_files, recent);
    const after = await library();
    assert.equal(after.history.length, 200);
    assert.equal(after.history[0].path, opened[10]);
    assert.ok(!after.history.some((row) => row.path === oldest), 'the oldest row fell off');
    const now = Math.floor(Date.now() / 1000);
    assert.ok(Math.abs(after.history[0].last_open - now) < 60);
  });
});

describe('/_open-dialog', () => {
  it('opens what the dialog picks', async () => {
    const picked = file('picked.smm', '{"x":1}');
    const cases = [
      { name: 'picked', answer: { path: localPath(picked) }, status: 200,
        json: { kind: 'text', name: 'picked.smm', path: picked, content: '{"x":1}', ...version(picked) } },
      { name: 'cancelled', answer: { cancel: true }, status: 200, json: { cancelled: true } },
      { name: 'any file type', answer: { path: localPath(file('notes.txt', 'x')) }, status: 400, json: { error: '不支持的文件类型：.txt' } },
      { name: 'no extension', answer: { path: localPath(file('README', 'x')) }, status: 400, json: { error: '不支持的文件类型：.' } },
      { name: 'missing', answer: { path: path.join(work, 'nothing.smm') }, status: 400 },
    ];
    for (const c of cases) {
      host.answerDialogs(c.answer);
      const res = await host.request('POST', '/_open-dialog');
      assert.equal(res.status, c.status, c.name);
      if (c.json) assert.deepEqual(res.json, c.json, c.name);
      else assert.match(res.json.error, /^读取文件失败：./, c.name);
    }
    assert.equal((await library()).current_path, picked);
    for (const c of cases) {
      host.answerDialogs(c.answer);
      const res = await host.request('POST', '/_open-dialog', { headers: asBytes });
      if (c.name === 'picked') {
        assertDocumentBytes(res, c, picked);
        continue;
      }
      assert.equal(res.status, c.status, c.name);
      if (c.json) assert.deepEqual(res.json, c.json, c.name);
      else assert.match(res.json.error, /^读取文件失败：./, c.name);
    }
    const asked = host.dialogRequests().filter((r) => r.kind === 'open');
    assert.ok(asked.length >= cases.length);
    assert.deepEqual(asked[0], {
      kind: 'open',
      title: '打开思维导图',
      filters: [
        { name: '思维导图 (*.smm; *.json; *.xmind; *.mm; *.md; *.opml)', extensions: ['smm', 'json', 'xmind', 'mm', 'md', 'opml'] },
        { name: '所有文件 (*.*)', extensions: ['*'] },
      ],
      proposedName: '',
    });
  });
});

describe('/_save', () => {
  it('writes exactly the given bytes', async () => {
    const bytes = Buffer.from([0, 1, 2, 0xff, 0x80, 0x0d, 0x0a]);
    const cases = [
      { name: 'text', body: { path: file('s/text.smm'), content: '中文\r\n{"a":1}' }, bytes: Buffer.from('中文\r\n{"a":1}') },
      { name: 'escapes across many pieces', body: { path: file('s/escapes.smm'), content: 'a"\\/\u0001é😀\t'.repeat(30000) + 'x'.repeat(200000) }, bytes: Buffer.from('a"\\/\u0001é😀\t'.repeat(30000) + 'x'.repeat(200000)) },
      { name: 'Base64 wins over content', body: { path: file('s/bin.xmind'), content: 'ignored', contentBase64: bytes.toString('base64') }, bytes },
      { name: 'content defaults to empty', body: { path: file('s/empty.md') }, bytes: Buffer.alloc(0) },
      { name: 'missing folders are created', body: { path: inWork('s/new/deeper/map.smm'), content: 'x' }, bytes: Buffer.from('x') },
      { name: 'Chinese file name', body: { path: inWork('中文/保存.smm'), content: '{"中":1}' }, bytes: Buffer.from('{"中":1}') },
    ];
    for (const c of cases) {
      const res = await post('/_save', c.body);
      assert.equal(res.status, 200, c.name);
      assert.deepEqual(res.json, { ok: true, path: c.body.path, ...version(c.body.path) }, c.name);
      assert.deepEqual(read(c.body.path), c.bytes, c.name);
    }
    assert.deepEqual(fs.readdirSync(path.join(work, 's')).filter((n) => n.includes('.tmp')), []);
    assert.equal((await library()).current_path, inWork('中文/保存.smm'));
    assert.equal(config().recent_files[0], inWork('中文/保存.smm'));
  });

  it('answers its errors', async () => {
    file('blocker', 'a file');
    file('folder-target.smm/inner', 'x');
    const cases = [
      { name: 'bad Base64', body: { path: file('s/b64.smm'), contentBase64: 'no base64!' }, status: 400, error: /^保存数据解码失败$/ },
      { name: 'folder cannot be created', body: { path: inWork('blocker', 'sub', 'a.smm'), content: 'x' }, status: 500, error: /^创建目录失败：./ },
      { name: 'rename fails', body: { path: inWork('folder-target.smm'), content: 'x' }, status: 500, error: /^写入失败：./ },
    ];
    for (const c of cases) {
      const res = await post('/_save', c.body);
      assert.equal(res.status, c.status, c.name);
      assert.match(res.json.error, c.error, c.name);
    }
    assert.ok(!fs.existsSync(path.join(work, 's/b64.smm')));
    assert.deepEqual(fs.readdirSync(work).filter((n) => n.includes('.tmp')), []);
  });

  it('refuses with 409 to overwrite a change made on disk since the version it expects', async () => {
    const target = file('v/doc.smm', 'opened');
    const local = localPath(target);
    const opened = await post('/_open-path', { path: target });
    const expect = { mtime: opened.json.mtime, size: opened.json.size };
    const later = (seconds) => new Date(fs.statSync(local).mtimeMs + seconds * 1000);
    const cases = [
      // [what, change behind the host's back, expect sent, status]
      ['the expected version', null, 'last', 200],
      ['another program rewrote it', () => fs.writeFileSync(local, 'theirs, longer'), 'last', 409],
      ['no version expected (an older page)', null, null, 200],
      ['touched only', () => fs.utimesSync(local, later(30), later(30)), 'last', 200],
      ['same size, time put back', () => {
        const { atime, mtime } = fs.statSync(local);
        fs.writeFileSync(local, 'X'.repeat(fs.statSync(local).size));
        fs.utimesSync(local, atime, mtime);
      }, 'last', 409],
      ['removed meanwhile', () => fs.rmSync(local), 'last', 200],
    ];
    let last = expect;
    for (const [what, change, sent, status] of cases) {
      change?.();
      const before = fs.existsSync(local) ? fs.readFileSync(local) : null;
      const content = `mine: ${what}`;
      const res = await post('/_save', { path: target, content, ...(sent ? { expect: last } : {}) });
      assert.equal(res.status, status, what);
      if (status === 409) {
        assert.deepEqual(res.json, { error: '文件已在外部修改', code: 'changed_on_disk' }, what);
        assert.deepEqual(fs.readFileSync(local), before, what);
      } else {
        assert.equal(fs.readFileSync(local, 'utf8'), content, what);
        last = { mtime: res.json.mtime, size: res.json.size };
        assert.deepEqual(last, version(target), what);
      }
    }
  });

  it('accepts large bodies that other routes refuse', async () => {
    const content = 'x'.repeat(3 * 1024 * 1024);
    const target = file('s/three-mib.smm');
    const saved = await post('/_save', { path: target, content });
    assert.equal(saved.status, 200);
    assert.equal(fs.statSync(localPath(target)).size, content.length);
    const prefs = await host.request('POST', '/_prefs', { declaredLength: Buffer.byteLength(JSON.stringify({ path: target, content })), headers: { 'Content-Type': 'application/json' } });
    assert.equal(prefs.status, 413);
    assert.equal(prefs.text, 'Failed to buffer the request body: length limit exceeded');
  });

  it('refuses bodies that are not JSON objects of the right shape', async () => {
    const cases = [
      { name: 'no content type', options: { body: '{"path":"/x"}' }, status: 415, text: 'Expected request with `Content-Type: application/json`' },
      { name: 'not JSON', options: { body: '{"path":', headers: { 'Content-Type': 'application/json' } }, status: 400, text: /^Failed to parse the request body as JSON: / },
      { name: 'no path', options: { json: { content: 'x' } }, status: 422, text: 'Failed to deserialize the JSON body into the target type: missing field `path`' },
      { name: 'content of the wrong type', options: { json: { path: '/tmp/x', content: 5 } }, status: 422, text: /content/ },
    ];
    for (const c of cases) {
      const res = await host.request('POST', '/_save', c.options);
      assert.equal(res.status, c.status, c.name);
      if (typeof c.text === 'string') assert.equal(res.text, c.text, c.name);
      else assert.match(res.text, c.text, c.name);
    }
  });
});

describe('/_save of a body read as it arrives', () => {
  // The temporary files beside a document the host names.
  const leftovers = (hostNamed) => fs.readdirSync(path.dirname(localPath(hostNamed))).filter((n) => n.includes('.tmp'));
  const big = 'x'.repeat(3 * 1024 * 1024); // arrives in many reads

  it('keeps the file as it was when the body turns out wrong, and answers as for any body', async () => {
    const target = file('stream/kept.smm', 'the old content');
    const json = (text) => JSON.stringify(text);
    const cases = [
      // [what, body, status, answer]
      ['a second value at the very end', `{"path":${json(target)},"content":${json(big)}}x`, 400, /^Failed to parse the request body as JSON: /],
      ['one closer too many', `{"path":${json(target)},"content":"new"}}`, 400, /^Failed to parse the request body as JSON: /],
      ['a bad escape at the end of the content', `{"path":${json(target)},"content":${json(big).slice(0, -1)}\\q"}`, 400, /^Failed to parse the request body as JSON: /],
      ['a lone high surrogate', `{"path":${json(target)},"content":"${big}\\ud83d"}`, 400, /^Failed to parse the request body as JSON: /],
      ['invalid UTF-8 in the content', Buffer.concat([Buffer.from(`{"path":${json(target)},"content":"${big}`), Buffer.from([0xc0, 0xaf]), Buffer.from('"}')]), 400, /^Failed to parse the request body as JSON: /],
      ['a body cut short', `{"path":${json(target)},"content":"${big}`, 400, /^Failed to parse the request body as JSON: /],
      ['content of the wrong type after a path', `{"path":${json(target)},"content":5}`, 422, /content/],
    ];
    for (const [what, body, status, answer] of cases) {
      const res = await host.request('POST', '/_save', { body, headers: { 'Content-Type': 'application/json' } });
      assert.equal(res.status, status, what);
      assert.match(res.text, answer, what);
      assert.equal(read(target, 'utf8'), 'the old content', what);
      assert.deepEqual(leftovers(target), [], what);
    }
  });

  it('writes what the last members say when the body is not of the usual shape', async () => {
    const target = file('stream/shapes.smm', 'old');
    const other = file('stream/other.smm', 'other');
    const cases = [
      // [what, body, what the target holds after]
      ['usual', { path: target, content: big }, big],
      ['a second content', `{"path":${JSON.stringify(target)},"content":"first","content":"second"}`, 'second'],
      ['Base64 after the content', { path: target, content: big, contentBase64: Buffer.from('binary').toString('base64') }, 'binary'],
      ['content before the path', `{"content":"before","path":${JSON.stringify(target)}}`, 'before'],
      ['a second path', `{"path":${JSON.stringify(other)},"content":"moved","path":${JSON.stringify(target)}}`, 'moved'],
    ];
    for (const [what, body, expected] of cases) {
      const res = typeof body === 'string'
        ? await host.request('POST', '/_save', { body, headers: { 'Content-Type': 'application/json' } })
        : await post('/_save', body);
      assert.equal(res.status, 200, what);
      assert.deepEqual(res.json, { ok: true, path: target, ...version(target) }, what);
      assert.equal(read(target, 'utf8'), expected, what);
      assert.equal(read(other, 'utf8'), 'other', what);
      assert.deepEqual(leftovers(target), [], what);
    }
  });

  it('removes its temporary file when the sender goes before the body is complete', async () => {
    const target = file('stream/gone.smm', 'the old content');
    const head = Buffer.from(`{"path":${JSON.stringify(target)},"content":"${big}`);
    const socket = net.connect(host.port, '127.0.0.1');
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write(`POST /_save HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nCookie: velmaris_launch=${host.token}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${head.length + 100}\r\n\r\n`);
    socket.write(head);
    // The content goes to the file while the body arrives.
    await waitFor('the temporary file', () => leftovers(target).length === 1);
    socket.destroy();
    await waitFor('the temporary file to go', () => leftovers(target).length === 0);
    assert.equal(read(target, 'utf8'), 'the old content');
  });
});

describe('/_save-as', () => {
  it('writes where the dialog points, or nothing when cancelled', async () => {
    const target = file('as/chosen.smm');
    host.answerDialogs({ path: localPath(target) }, { cancel: true });
    const saved = await post('/_save-as', { defaultName: '未命名.smm', content: '{"中":1}' });
    assert.deepEqual(saved.json, { saved: true, path: target, ...version(target) });
    assert.equal(read(target, 'utf8'), '{"中":1}');
    assert.equal((await library()).current_path, target);
    const cancelled = await post('/_save-as', { defaultName: 'b.smm', content: 'x' });
    assert.deepEqual(cancelled.json, { cancelled: true });
    const asked = host.dialogRequests().filter((r) => r.kind === 'save_as');
    assert.deepEqual(asked.slice(-2), [
      { kind: 'save_as', title: '保存思维导图', filters: [{ name: '思维导图 (*.smm)', extensions: ['smm'] }], proposedName: '未命名.smm' },
      { kind: 'save_as', title: '保存思维导图', filters: [{ name: '思维导图 (*.smm)', extensions: ['smm'] }], proposedName: 'b.smm' },
    ]);
    const missing = await post('/_save-as', { defaultName: 'c.smm' });
    assert.equal(missing.status, 422);
  });
});

describe('/_autosave', () => {
  const snapshotFile = () => path.join(host.dataDir, 'autosave.json');

  it('stores the snapshot byte for byte and reads it back with fileMtime', async () => {
    const document = file('snap/doc.smm', '{}');
    const mtime = fs.statSync(localPath(document), { bigint: true });
    const expectedMillis = Number(mtime.mtimeNs / 1_000_000n);
    const cases = [
      { name: 'document that exists', snapshot: { data: { root: { data: { text: '根' } } }, path: document, name: 'doc.smm', mdDoc: null, time: '2024-01-01T00:00:00.000Z' },
        fileMtime: expectedMillis },
      { name: 'untitled', snapshot: { data: { root: {} }, path: null, name: '', mdDoc: null, time: 't' } },
      { name: 'deleted document', snapshot: { data: {}, path: inWork('snap/deleted.smm'), name: 'x', mdDoc: null, time: 't' } },
      { name: 'path not a string', snapshot: { data: {}, path: 7 } },
      { name: 'empty object', snapshot: {} },
    ];
    for (const c of cases) {
      const text = JSON.stringify(c.snapshot, null, 1) + '\n';
      const stored = await host.request('POST', '/_autosave', { body: text });
      assert.deepEqual(stored.json, { ok: true }, c.name);
      assert.equal(fs.readFileSync(snapshotFile(), 'utf8'), text, c.name);
      const read = await host.request('GET', '/_autosave');
      assert.equal(read.status, 200, c.name);
      const expected = c.fileMtime === undefined ? c.snapshot : { ...c.snapshot, fileMtime: c.fileMtime };
      assert.deepEqual(read.json, expected, c.name);
    }
  });

  it('answers its errors', async () => {
    fs.writeFileSync(snapshotFile(), '{"data": ');
    assert.deepEqual(await pick(host.request('GET', '/_autosave')), { status: 500, json: { error: '快照内容损坏' } });
    const notUtf8 = await host.request('POST', '/_autosave', { body: Buffer.from([0x7b, 0xff, 0x7d]) });
    assert.equal(notUtf8.status, 400);
    assert.match(notUtf8.text, /^Request body didn't contain valid UTF-8: /);
    assert.equal(fs.readFileSync(snapshotFile(), 'utf8'), '{"data": ', 'a refused body changes nothing');
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(await pick(host.request('DELETE', '/_autosave')), { status: 200, json: { ok: true } });
    }
    assert.ok(!fs.existsSync(snapshotFile()));
    assert.deepEqual(await pick(host.request('GET', '/_autosave')), { status: 404, json: { error: '无快照' } });
  });

  it('offers, adopts and removes only snapshots that ended instances left', async () => {
    const orphanFile = path.join(host.dataDir, 'autosave-4.json');
    const snapshot = { data: { root: { data: { text: 'left' } } }, path: null, name: '', mdDoc: null, time: 't' };
    fs.rmSync(snapshotFile(), { force: true });
    fs.writeFileSync(orphanFile, JSON.stringify(snapshot));
    fs.writeFileSync(path.join(host.dataDir, 'autosave-2.json'), '{"not": ');
    assert.deepEqual(await pick(host.request('POST', '/_autosave?adopt=9')), { status: 404, json: { error: '无快照' } });
    assert.deepEqual(await pick(host.request('GET', '/_autosave?next=1&after=4')), { status: 404, json: { error: '无快照' } });
    // Without a snapshot of its own the instance is offered the first readable orphan.
    for (const route of ['/_autosave', '/_autosave?next=1', '/_autosave?next=1&after=2']) {
      assert.deepEqual(await pick(host.request('GET', route)), { status: 200, json: { ...snapshot, slot: 4 } }, route);
    }
    assert.deepEqual(await pick(host.request('POST', '/_autosave?adopt=4')), { status: 200, json: { ok: true } });
    assert.ok(!fs.existsSync(orphanFile));
    assert.deepEqual(JSON.parse(fs.readFileSync(snapshotFile(), 'utf8')), snapshot);
    assert.deepEqual(await pick(host.request('GET', '/_autosave')), { status: 200, json: snapshot });
    // A held orphan removed; one never offered is left alone.
    fs.writeFileSync(orphanFile, JSON.stringify(snapshot));
    assert.equal((await host.request('GET', '/_autosave?next=1')).json.slot, 4);
    for (const slot of [4, 2]) assert.deepEqual(await pick(host.request('DELETE', `/_autosave?slot=${slot}`)), { status: 200, json: { ok: true } });
    assert.ok(!fs.existsSync(orphanFile));
    assert.ok(fs.existsSync(path.join(host.dataDir, 'autosave-2.json')));
    assert.ok(fs.existsSync(snapshotFile()), 'the own snapshot stays');
    fs.rmSync(path.join(host.dataDir, 'autosave-2.json'));
  });

  it('takes 10 MB and refuses 70 MB', async () => {
    const ten = JSON.stringify({ data: 'x'.repeat(10_000_000), path: null });
    assert.equal((await host.request('POST', '/_autosave', { body: ten })).status, 200);
    assert.equal(fs.statSync(snapshotFile()).size, ten.length);
    const refused = await host.request('POST', '/_autosave', { declaredLength: 70_000_000 });
    assert.equal(refused.status, 413);
    assert.equal(fs.statSync(snapshotFile()).size, ten.length);
    const read = await host.request('GET', '/_autosave');
    assert.equal(read.json.data.length, 10_000_000);
  });
});

describe('/_current', () => {
  it('sets and clears the current document without touching the lists', async () => {
    const target = file('cur/doc.smm', '{}');
    fs.symlinkSync(path.join(work, 'cur'), path.join(work, 'cur-link'));
    const recentBefore = (await host.request('GET', '/_config')).json.recent_files;
    const historyBefore = (await library()).history;
    const cases = [
      // Wine shows the link as a plain folder: the path through it stays as given.
      { body: { path: inWork('cur-link', 'doc.smm') }, current: onWindows ? inWork('cur-link', 'doc.smm') : target },
      { body: { path: null }, current: '' },
      { body: { path: inWork('cur', 'unsaved.smm') }, current: inWork('cur', 'unsaved.smm') },
      { body: {}, current: '' },
      { body: { path: target }, current: target },
      { body: { path: '' }, current: '' },
    ];
    for (const c of cases) {
      assert.deepEqual((await post('/_current', c.body)).json, { ok: true }, JSON.stringify(c.body));
      assert.equal((await library()).current_path, c.current, JSON.stringify(c.body));
    }
    assert.deepEqual((await host.request('GET', '/_config')).json.recent_files, recentBefore);
    assert.deepEqual((await library()).history.map((r) => r.path), historyBefore.map((r) => r.path));
  });
});

async function pick(promise) {
  const res = await promise;
  return { status: res.status, json: res.json };
}
