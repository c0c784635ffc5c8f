// A host killed at any moment of a save leaves the old or the new document,
// never a mix, and the next save clears what the killed one left. A short
// loop here; bench/kill-save-loop.mjs runs the long one.
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { makeTempDir } from './host.mjs';
import { killSaveLoop } from './kill-save-loop.mjs';

const rounds = 6;
let work;

before(() => {
  work = fs.realpathSync(makeTempDir('velmaris-crash-'));
});

after(() => {
  fs.rmSync(work, { recursive: true, force: true });
});

describe('crash safety', () => {
  it('SIGKILL during 5 MB saves keeps either the whole old or the whole new file', async () => {
    await killSaveLoop({ work, rounds, log: (line) => console.log(`crash safety: ${line}`) });
  });
});
