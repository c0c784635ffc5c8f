// Saving and reading back large documents, against plain tools on the same bytes.
//
//   node bench/save_bench.mjs            (VELMARIS_BIN picks the binary, as for the API tests)
//
// POST /_save of a 10 MB and a 50 MB document, end to end, against `cp` + `sync`
// of a file of the same bytes; GET /_autosave of a 50 MB snapshot against
// `cat` of the stored file into this process. Each figure is the median of
// several alternating runs; the ratios are what to compare across machines.
//
// The save's body is sent as bytes encoded once beforehand, as the page's
// request hands them to the network: encoding a 50 MB JavaScript string on
// every run is this process's work, not the host's, and took more of the CPU
// than the host itself (BENCH_BODY=string sends the string as it is).
//
// How a save runs now: the body is read a piece at a time (64 KiB reads), and
// each piece goes at once through a resumable scanner (json_stream_scanner)
// that checks the JSON and UTF-8, outlines the top-level object and, once the
// "path" was read, decodes the "content" straight into the temporary file beside
// the document, the SHA-256 taken on the way: one walk over the bytes, while
// the rest of the body is still arriving. The file starts on its way to the
// disk every 8 MB (sync_file_range), so the one fsync of the file at the end
// waits for the last stretch only; then the rename and one fsync of the
// folder. The recent files and the history (two small atomic writes, four
// fsyncs, 20-50 ms on this machine) reach the disk after the answer, on a
// queue every later reader of those stores waits for; the bench waits for
// them untimed after each save. A large body is received into the room the
// last one left, so its pages are not faulted in and cleared again.
// Where a 50 MB save's host CPU went (perf record -g, 6 saves, loaded 2-core
// machine; about 205 ms of CPU per save, against 336 ms before the body was
// read as it arrived and 354 ms with the one-pass scanner alone):
// - the scanner (string_bytes and emitting decoded runs, 39 %): the bench's
//   map text is itself JSON inside the body's string, so a one-letter escape
//   comes every few bytes and each ends a run. On the 50 MB save's 60 MB body
//   alone (user CPU, best of 7, same machine): the check and then the decoding,
//   two walks, 106-112 ms; the one walk in 64 KiB pieces 71-74 ms;
// - the SHA-256 of the file version (libcrypto, 19 %);
// - the kernel (32 %): the socket's copy into the body, the copy into the page
//   cache and the virtual machine's interrupt handling;
// - libc (8 %): appending each read to the kept body (Beast's string body
//   resizes, zero-filling, then copies). The body is kept whole for the
//   answers of bodies that are not the usual save: an invalid one answers the
//   general reader's message, another shape is written the general way.
// On a loaded machine (load 7-16 on 2 cores) each save's CPU is stretched
// several times over while cp + sync mostly waits for the disk, so the ratio
// there says more about the load than about the save: measured in alternating
// runs, main before these changes 2.74 / 3.22 and 4.12 / 4.57 (10 / 50 MB),
// now 2.45 / 2.98 and 2.10 / 2.43; at load 2-4, in alternating runs of 7
// and 11, main before 1.68-3.26 / 3.35-4.84 (medians 2.67 / 4.43), now
// 1.36-3.90 / 2.48-3.06 (medians 1.83 / 2.86). The 10 MB save is near its
// floor (the fsync of the same bytes as cp + sync, plus about 50 ms of
// receiving and scanning; starting the disk write every 2 MB instead of 8
// measured no different); the 50 MB save is bound by host CPU (scanner,
// digest, copies). Left: a SIMD scan of the runs, the digest on a second
// thread, and receiving into the body without Beast's zero-fill.
// simdjson was measured against the scanner on the same 60 MB body (CPU time,
// this machine): DOM parse with a fresh parser 260-315 ms (its buffers are a
// second copy of the document), with a parser kept warm 68-87 ms plus 15 ms
// writing; the scanner's check 48-52 ms plus 87-97 ms decoding into the file,
// with no buffer of the document's size. The scanner stays.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeTempDir, startHost } from '../tests/api/host.mjs';

const runs = Number(process.env.BENCH_RUNS || 5);
const MB = 1_000_000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Map-like JSON text of about `size` bytes: nested nodes with quotes to escape, some Chinese.
function mapDocument(size) {
  const parts = ['{"root":{"data":{"text":"中心主题"},"children":['];
  let length = parts[0].length;
  for (let i = 0; length < size - 64; i++) {
    const node = `${i ? ',' : ''}{"data":{"text":"节点 ${i} \\"quoted\\" text","uid":"${i.toString(16).padStart(8, '0')}"},"children":[]}`;
    parts.push(node);
    length += Buffer.byteLength(node);
  }
  parts.push(']}}');
  return parts.join('');
}

async function timed(fn) {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// The file's bytes as `cat` hands them to this process.
function catFile(file) {
  return new Promise((resolve, reject) => {
    const child = spawn('cat', [file], { stdio: ['ignore', 'pipe', 'inherit'] });
    const chunks = [];
    child.stdout.on('data', (c) => chunks.push(c));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(Buffer.concat(chunks)) : reject(new Error(`cat ${code}`))));
  });
}

async function benchSave(host, work, size) {
  const content = mapDocument(size);
  const bytes = Buffer.byteLength(content);
  const source = path.join(work, `source-${size}.smm`);
  fs.writeFileSync(source, content);
  const copyTarget = path.join(work, `copy-${size}.smm`);
  const saveTarget = path.join(work, `saved-${size}.smm`);
  const text = JSON.stringify({ path: saveTarget, content }); // prepared once, as the page has it ready
  const body = process.env.BENCH_BODY === 'string' ? text : Buffer.from(text);
  const plain = [];
  const saves = [];
  for (let run = 0; run < runs; run++) {
    plain.push(await timed(async () => {
      const result = spawnSync('sh', ['-c', 'cp "$1" "$2" && sync "$2"', 'sh', source, copyTarget]);
      if (result.status !== 0) throw new Error(`cp + sync failed: ${result.stderr}`);
    }));
    saves.push(await timed(async () => {
      const res = await host.request('POST', '/_save', { body, headers: { 'Content-Type': 'application/json' } });
      if (res.status !== 200) throw new Error(`save answered ${res.status}: ${res.text}`);
    }));
    // The recent files and the history reach the disk after the answer; the
    // next run waits for them (any read of those stores does), so that they
    // do not compete with it.
    await host.request('GET', '/_config');
  }
  if (!fs.readFileSync(saveTarget).equals(Buffer.from(content))) throw new Error('the saved file differs');
  return { bytes, plain: median(plain), save: median(saves) };
}

async function benchSnapshotRead(host, work, size) {
  const document = path.join(work, 'snapshot-doc.smm');
  fs.writeFileSync(document, '{}');
  const snapshot = `{"data":${mapDocument(size)},"path":${JSON.stringify(document)},"name":"snapshot-doc.smm","mdDoc":null,"time":"2024-01-01T00:00:00.000Z"}`;
  const stored = await host.request('POST', '/_autosave', { body: snapshot });
  if (stored.status !== 200) throw new Error(`snapshot store answered ${stored.status}`);
  const file = path.join(host.dataDir, 'autosave.json');
  const plain = [];
  const reads = [];
  for (let run = 0; run < runs; run++) {
    plain.push(await timed(async () => {
      const out = await catFile(file);
      if (out.length !== Buffer.byteLength(snapshot)) throw new Error('cat read a different size');
    }));
    reads.push(await timed(async () => {
      const res = await host.request('GET', '/_autosave', { raw: true });
      if (res.status !== 200 || res.body.length < Buffer.byteLength(snapshot)) throw new Error(`snapshot read answered ${res.status}`);
    }));
  }
  const check = await host.request('GET', '/_autosave');
  if (typeof check.json.fileMtime !== 'number') throw new Error('the snapshot came back without fileMtime');
  return { bytes: Buffer.byteLength(snapshot), plain: median(plain), read: median(reads) };
}

const work = fs.realpathSync(makeTempDir('velmaris-bench-'));
const host = await startHost();
try {
  console.log(`runs per figure: ${runs} (median)`);
  for (const size of [10 * MB, 50 * MB]) {
    const r = await benchSave(host, work, size);
    console.log(`POST /_save ${(r.bytes / MB).toFixed(1)} MB: ${r.save.toFixed(0)} ms; cp + sync: ${r.plain.toFixed(0)} ms; ratio ${(r.save / r.plain).toFixed(2)} (goal <= 1.5)`);
  }
  const r = await benchSnapshotRead(host, work, 50 * MB);
  console.log(`GET /_autosave ${(r.bytes / MB).toFixed(1)} MB: ${r.read.toFixed(0)} ms; cat: ${r.plain.toFixed(0)} ms; ratio ${(r.read / r.plain).toFixed(2)} (goal <= 3)`);
} finally {
  await host.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
