// The long crash loop: SIGKILL of the real host while it saves a 5 MB map,
// 50 rounds by default; every round checks the file byte for byte and that the
// next save leaves no temporary file. The test suite runs the same loop short.
//
//   node bench/kill-save-loop.mjs [rounds]      (VELMARIS_BIN picks the binary)
import fs from 'node:fs';
import { makeTempDir } from '../tests/api/host.mjs';
import { killSaveLoop } from '../tests/api/kill-save-loop.mjs';

const rounds = Number(process.argv[2] || process.env.KILL_ROUNDS || 50);
const work = fs.realpathSync(makeTempDir('velmaris-kill-loop-'));
try {
  const started = Date.now();
  await killSaveLoop({ work, rounds, log: (line) => console.log(line) });
  console.log(`every round kept a whole version; ${((Date.now() - started) / 1000).toFixed(0)} s in all`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
