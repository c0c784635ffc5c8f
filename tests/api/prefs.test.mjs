// Preferences and the recent-files list.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeTempDir, startHost } from './host.mjs';

let host;
let work;
let prefsFile;

before(async () => {
  work = makeTempDir('velmaris-prefs-');
  const localAppData = path.join(work, 'appdata');
  fs.mkdirSync(path.join(localAppData, 'velmaris'), { recursive: true });
  prefsFile = path.join(localAppData, 'velmaris', 'prefs.json');
  fs.writeFileSync(prefsFile, '[1, 2]'); // not an object: the preferences start empty
  host = await startHost({ localAppData });
});

after(async () => {
  await host?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

const postPrefs = (json) => host.request('POST', '/_prefs', { json });
const prefsText = () => fs.readFileSync(prefsFile, 'utf8');

describe('/_prefs', () => {
  it('starts empty from a file that holds an array', async () => {
    const res = await host.request('GET', '/_prefs');
    assert.equal(res.status, 200);
    assert.deepEqual(res.json, {});
  });

  it('merges posts shallowly, deletes with null and writes sorted keys', async () => {
    const steps = [
      { post: { zoom: 2, theme: 'dark', Appearance: 'x' }, file: { Appearance: 'x', theme: 'dark', zoom: 2 } },
      { post: { theme: null }, file: { Appearance: 'x', zoom: 2 } },
      { post: { missing: null }, file: { Appearance: 'x', zoom: 2 } },
      { post: {}, file: { Appearance: 'x', zoom: 2 } },
      { post: { keys: { a: 1, b: 2 } }, file: { Appearance: 'x', keys: { a: 1, b: 2 }, zoom: 2 } },
      { post: { keys: { c: 3 } }, file: { Appearance: 'x', keys: { c: 3 }, zoom: 2 } },
      { post: { 中文: '值', list: [3, 1] }, file: { Appearance: 'x', keys: { c: 3 }, list: [3, 1], zoom: 2, 中文: '值' } },
    ];
    for (const step of steps) {
      assert.deepEqual((await postPrefs(step.post)).json, { ok: true }, JSON.stringify(step.post));
      assert.equal(prefsText(), JSON.stringify(step.file, null, 2), JSON.stringify(step.post));
      assert.deepEqual((await host.request('GET', '/_prefs')).json, step.file);
    }
  });

  it('refuses what is not a JSON object', async () => {
    const before = prefsText();
    const cases = [
      { options: { json: [1, 2] }, status: 400, json: { error: '偏好必须是 JSON 对象' } },
      { options: { json: 'text' }, status: 400, json: { error: '偏好必须是 JSON 对象' } },
      { options: { body: 'not json', headers: { 'Content-Type': 'application/json' } }, status: 400, text: /^Failed to parse the request body as JSON: / },
      { options: { body: '{}' }, status: 415, text: /^Expected request with `Content-Type: application\/json`$/ },
      { options: { declaredLength: 3 * 1024 * 1024, headers: { 'Content-Type': 'application/json' } }, status: 413, text: /^Failed to buffer the request body: length limit exceeded$/ },
    ];
    for (const c of cases) {
      const res = await host.request('POST', '/_prefs', c.options);
      assert.equal(res.status, c.status);
      if (c.json) assert.deepEqual(res.json, c.json);
      else assert.match(res.text, c.text);
    }
    assert.equal(prefsText(), before);
  });

  it('leaves dorvexPath to the user', async () => {
    const current = JSON.parse(prefsText());
    fs.writeFileSync(prefsFile, JSON.stringify({ ...current, dorvexPath: '/opt/by-hand/dorvex' }, null, 2));
    const posts = [{ dorvexPath: '/tmp/chosen-by-a-page', theme: 'light' }, { dorvexPath: null }, { other: 1 }];
    for (const post of posts) {
      assert.deepEqual((await postPrefs(post)).json, { ok: true });
      assert.equal(JSON.parse(prefsText()).dorvexPath, '/opt/by-hand/dorvex', JSON.stringify(post));
    }
    const prefs = (await host.request('GET', '/_prefs')).json;
    assert.equal(prefs.dorvexPath, '/opt/by-hand/dorvex');
    assert.equal(prefs.theme, 'light');
    assert.equal(prefs.other, 1);
  });
});

describe('/_config', () => {
  it('answers only the recent files', async () => {
    const res = await host.request('GET', '/_config');
    assert.equal(res.status, 200);
    assert.deepEqual(res.json, { recent_files: [] });
    assert.equal((await host.request('POST', '/_config')).status, 405);
  });
});
