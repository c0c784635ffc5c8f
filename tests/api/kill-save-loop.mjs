// Kills the real host with SIGKILL while it saves a large map, round after
// round, and checks what each kill left: the file holds the complete old or
// the complete new version, byte for byte, and the next save of the file
// leaves no temporary file behind. The crash-safety test runs a few rounds;
// bench/kill-save-loop.mjs runs the long loop with the same code.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { hostPath, startHost } from './host.mjs';

function digest(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// A map document of about `size` bytes whose nodes all name `label`.
export function mapVersion(label, size) {
  const nodes = [];
  let length = 64;
  for (let i = 0; length < size; i++) {
    const node = JSON.stringify({ data: { text: `${label} 节点 ${i} ` + 'x'.repeat(40) }, children: [] });
    nodes.push(node);
    length += node.length + 1;
  }
  const text = `{"layout":"logicalStructure","root":{"data":{"text":"${label}"},"children":[${nodes.join(',')}]}}`;
  return { label, text, digest: digest(text) };
}

const temporaryFiles = (folder) => fs.readdirSync(folder).filter((name) => name.includes('.tmp-'));

// Waits until a temporary file of the save shows in the folder (the write is
// under way) or the request has ended; polls without a timer so that the
// kill lands while the bytes are being written.
async function untilWriting(folder, finished) {
  while (!finished.value) {
    if (temporaryFiles(folder).length > 0) return true;
    await new Promise((resolve) => setImmediate(resolve));
  }
  return false;
}

/**
 * Runs the loop in `work` (a folder of the caller's) and answers what the kills left.
 * Each round starts a host, saves one version completely (no temporary file may
 * remain after it), starts saving the other version and kills the host: in
 * every other round as soon as the write is under way, else after a random
 * part of a save's duration.
 */
export async function killSaveLoop({ work, rounds, size = 5 * 1024 * 1024, log = () => {} }) {
  const folder = path.join(work, 'maps');
  const target = path.join(folder, 'big.smm');
  const localAppData = path.join(work, 'appdata');
  fs.mkdirSync(folder, { recursive: true });
  const versions = [mapVersion('Old', size), mapVersion('New', size)];
  fs.writeFileSync(target, versions[0].text);
  const outcomes = { old: 0, new: 0, duringWrite: 0, leftBehind: 0 };
  let saveMs = 0;

  for (let round = 0; round < rounds; round++) {
    const host = await startHost({ localAppData });
    try {
      const [settled, attempted] = round % 2 === 0 ? versions : [versions[1], versions[0]];
      outcomes.leftBehind += temporaryFiles(folder).length;
      const started = Date.now();
      const saved = await host.request('POST', '/_save', { json: { path: hostPath(target), content: settled.text } });
      saveMs = Math.max(saveMs, Date.now() - started);
      assert.equal(saved.status, 200, `round ${round}: the complete save failed: ${saved.text}`);
      assert.equal(digest(fs.readFileSync(target)), settled.digest, `round ${round}: the complete save is not on disk`);
      assert.deepEqual(temporaryFiles(folder), [], `round ${round}: a temporary file survived the save`);

      const finished = { value: false };
      const request = host.request('POST', '/_save', { json: { path: hostPath(target), content: attempted.text } })
        .catch(() => null)
        .finally(() => { finished.value = true; });
      if (round % 2 === 1) {
        if (await untilWriting(folder, finished)) outcomes.duringWrite++;
      } else {
        await new Promise((resolve) => setTimeout(resolve, Math.floor(Math.random() * saveMs * 2)));
      }
      await host.kill();
      await request;

      const found = digest(fs.readFileSync(target));
      assert.ok(found === settled.digest || found === attempted.digest, `round ${round}: the file is neither version`);
      if (found === attempted.digest) outcomes.new++;
      else outcomes.old++;
    } finally {
      await host.stop();
    }
  }
  log(`${rounds} kills while saving ${(size / 1024 / 1024).toFixed(0)} MB: ${outcomes.old} left the old file, ` +
    `${outcomes.new} the new one, ${outcomes.duringWrite} landed while the temporary file was written, ` +
    `${outcomes.leftBehind} temporary files were found before a next save (each removed by it)`);
  return outcomes;
}
