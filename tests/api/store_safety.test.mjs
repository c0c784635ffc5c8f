// Stores that cannot be read are kept aside, and what killed saves left behind is cleared.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { hostPath, makeTempDir, onWindows, startHost, waitFor } from './host.mjs';

let work;

before(() => {
  work = fs.realpathSync(makeTempDir('velmaris-stores-'));
});

after(() => {
  fs.rmSync(work, { recursive: true, force: true });
});

// The id of a process that has ended.
function deadPid() {
  return spawnSync(process.execPath, ['-e', '']).pid;
}

describe('store files', () => {
  it('keeps a corrupt config, prefs and library file before the defaults replace it', async () => {
    const localAppData = path.join(work, 'corrupt');
    const dataDir = path.join(localAppData, 'velmaris');
    fs.mkdirSync(dataDir, { recursive: true });
    const stores = {
      'config.json': '{"window_width": "wide"',
      'prefs.json': '[1, 2',
      'library.json': '{"history": {"not": "a list"}}',
    };
    for (const [name, text] of Object.entries(stores)) fs.writeFileSync(path.join(dataDir, name), text);

    const host = await startHost({ localAppData });
    try {
      // The start-up read the three stores; the prefs are written back with defaults on a change.
      assert.equal((await host.request('POST', '/_prefs', { json: { theme: 'x' } })).status, 200);
      const names = fs.readdirSync(dataDir);
      for (const [name, text] of Object.entries(stores)) {
        const kept = names.filter((entry) => new RegExp(`^${name.replace('.', '\\.')}\\.corrupt-\\d{8}-\\d{6}$`).test(entry));
        assert.equal(kept.length, 1, `${name} kept once: ${names}`);
        assert.equal(fs.readFileSync(path.join(dataDir, kept[0]), 'utf8'), text);
        assert.match(host.stderr(), new RegExp(`${name.replace('.', '\\.')} 内容损坏，已保留原文件: .*${kept[0]}`));
      }
      assert.equal(JSON.parse(fs.readFileSync(path.join(dataDir, 'prefs.json'), 'utf8')).theme, 'x');
    } finally {
      await host.stop();
    }
  });

  // The running and ended writers here are processes of this machine, whose ids mean nothing to a program under Wine.
  const linuxIds = onWindows && 'writers are Linux processes';
  it('removes temporary files of ended writers at start-up and at the next save, never those of running ones', { skip: linuxIds }, async () => {
    const localAppData = path.join(work, 'leftovers');
    const dataDir = path.join(localAppData, 'velmaris');
    const folder = path.join(work, 'maps');
    fs.mkdirSync(dataDir, { recursive: true });
    fs.mkdirSync(folder, { recursive: true });
    const dead = deadPid();
    const alive = process.pid;
    const leftovers = (dir, name) => ({
      gone: path.join(dir, `${name}.tmp-${dead}-3`),
      kept: path.join(dir, `${name}.tmp-${alive}-3`),
    });
    const data = leftovers(dataDir, 'library.json');
    const doc = leftovers(folder, 'a.smm');
    const other = path.join(folder, `b.smm.tmp-${dead}-0`); // another file's leftover waits for its own save
    for (const file of [data.gone, data.kept, doc.gone, doc.kept, other]) fs.writeFileSync(file, 'partial');

    const host = await startHost({ localAppData });
    try {
      await waitFor('the start-up clean-up', () => !fs.existsSync(data.gone));
      assert.ok(fs.existsSync(data.kept));
      assert.ok(fs.existsSync(doc.gone), 'only the data folder is cleared at start-up');

      const target = path.join(folder, 'a.smm');
      const saved = await host.request('POST', '/_save', { json: { path: target, content: '{"a":1}' } });
      assert.equal(saved.status, 200);
      assert.equal(fs.readFileSync(target, 'utf8'), '{"a":1}');
      assert.ok(!fs.existsSync(doc.gone));
      assert.ok(fs.existsSync(doc.kept));
      assert.ok(fs.existsSync(other));
    } finally {
      await host.stop();
    }
  });
});

describe('two instances on one data folder', () => {
  it('keep each other\'s history, favourites and recent files', async () => {
    const localAppData = path.join(work, 'shared');
    const folder = path.join(work, 'docs');
    fs.mkdirSync(folder, { recursive: true });
    const perHost = 99; // and one more each at the end: 200 documents, as many as the history holds
    const hosts = [await startHost({ localAppData }), await startHost({ localAppData })];
    const files = hosts.map((_, h) => Array.from({ length: perHost }, (_, i) => {
      const file = path.join(folder, `h${h}-${i}.smm`);
      fs.writeFileSync(file, '{}');
      return hostPath(file);
    }));
    try {
      await Promise.all(hosts.map(async (host, h) => {
        for (const file of files[h]) {
          assert.equal((await host.request('POST', '/_open-path', { json: { path: file } })).status, 200);
          assert.equal((await host.request('POST', '/_favorite', { json: { path: file, kind: 'file' } })).status, 200);
        }
      }));
      // Both open one more document at the same moment: both are among the recent files.
      const last = hosts.map((_, h) => {
        const file = path.join(folder, `h${h}-last.smm`);
        fs.writeFileSync(file, '{}');
        return hostPath(file);
      });
      await Promise.all(hosts.map((host, h) => host.request('POST', '/_open-path', { json: { path: last[h] } })));
      const dataDir = hosts[0].dataDir;
      const library = JSON.parse(fs.readFileSync(path.join(dataDir, 'library.json'), 'utf8'));
      assert.deepEqual(library.history.map((row) => row.path).sort(), [...files.flat(), ...last].sort());
      assert.deepEqual(library.favorites.map((row) => row.path).sort(), files.flat().sort());
      const config = JSON.parse(fs.readFileSync(path.join(dataDir, 'config.json'), 'utf8'));
      assert.deepEqual(config.recent_files.slice(0, 2).sort(), [...last].sort());
    } finally {
      await Promise.all(hosts.map((host) => host.stop()));
    }
  });
});
