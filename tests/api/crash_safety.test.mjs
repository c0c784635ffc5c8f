// A host killed at any moment of a save leaves the old or the new document, never a mix.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeTempDir, startHost } from './host.mjs';

const rounds = 15;
const documentSize = 16 * 1024 * 1024;
let work;

before(() => {
  work = fs.realpathSync(makeTempDir('velmaris-crash-'));
});

after(() => {
  fs.rmSync(work, { recursive: true, force: true });
});

function digest(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

function version(label) {
  const text = `{"version":"${label}","data":"` + label.repeat(documentSize / label.length) + '"}';
  return { text, digest: digest(text) };
}

describe('crash safety', () => {
  it('SIGKILL during large saves keeps either the whole old or the whole new file', async () => {
    const target = path.join(work, 'maps', 'big.smm');
    const versions = [version('A'), version('B')];
    fs.mkdirSync(path.dirname(target));
    fs.writeFileSync(target, versions[0].text);
    let expectedOld = versions[0];
    const localAppData = path.join(work, 'appdata');

    // One full save first, to learn how long a save takes on this machine.
    const probe = await startHost({ localAppData });
    const started = Date.now();
    const saved = await probe.request('POST', '/_save', { json: { path: target, content: versions[1].text } });
    const saveMs = Date.now() - started;
    await probe.stop();
    assert.equal(saved.status, 200);
    assert.equal(digest(fs.readFileSync(target)), versions[1].digest);
    expectedOld = versions[1];

    const outcomes = { old: 0, new: 0 };
    for (let round = 0; round < rounds; round++) {
      const next = expectedOld === versions[0] ? versions[1] : versions[0];
      const host = await startHost({ localAppData });
      const request = host.request('POST', '/_save', { json: { path: target, content: next.text } }).catch(() => null);
      const delay = Math.floor(Math.random() * saveMs * 1.5);
      await new Promise((resolve) => setTimeout(resolve, delay));
      await host.kill();
      await request;
      await host.stop();

      const found = digest(fs.readFileSync(target));
      assert.ok(found === expectedOld.digest || found === next.digest, `round ${round}: the file is neither version`);
      if (found === next.digest) {
        outcomes.new++;
        expectedOld = next;
      } else {
        outcomes.old++;
      }
    }
    // Temporary files of killed writers may stay behind; the target never depends on them.
    const leftovers = fs.readdirSync(path.dirname(target)).filter((n) => n.includes('.tmp-'));
    for (const name of leftovers) fs.rmSync(path.join(path.dirname(target), name));
    console.log(`crash safety: ${rounds} kills, ${outcomes.old} left the old file, ${outcomes.new} the new one, ${leftovers.length} temporary files left`);
  });
});
