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
// The host is timed once its browser has started and drawn the page (its
// process group has gone quiet): before that, the first figures timed the
// browser's start-up beside the save (a 10 MB save took 370-600 ms then,
// 53-120 ms after it).
//
// How a save runs now: the body is read a piece at a time (64 KiB reads), and
// each piece goes at once through a resumable scanner (json_stream_scanner)
// that checks the JSON and UTF-8, outlines the top-level object and, once the
// "path" was read, decodes the "content" while the rest of the body is still
// arriving. The scanner reads a string 16 bytes at a time (SSE2): one look
// finds every quote, backslash, control and non-ASCII byte of a block; the
// block is stored into the output at once, a one-letter escape puts its
// character and stores the block's rest again one byte further back, a
// UTF-8 sequence is checked where it stands. The decoded pieces go to a second
// thread (background_file_writer) that writes them into the temporary file
// beside the document and takes their SHA-256 (the version the host keeps to
// tell a later change on disk from its own write; OpenSSL's, with the CPU's
// SHA instructions). The file starts on its way to the disk every 8 MB
// (sync_file_range), so the one fsync of the file at the end waits for the
// last stretch only; then the rename and one fsync of the folder. The recent
// files and the history reach the disk after the answer, on a queue every
// later reader of those stores waits for; the bench waits for them untimed.
// Where a 50 MB save's host CPU goes now (perf record -g, 6-8 saves, loaded
// 2-core machine; 128-160 ms of CPU per save, against 205-220 ms before the
// block scanner, measured side by side):
// - the kernel (35 %): the socket's copy into the body, the copy into the page
//   cache, and the virtual machine's interrupt handling around task switches;
// - the SHA-256 (26 %, on the second thread, beside the scanner);
// - the scanner (27 %; 37-40 % with the 16-byte blocks read anew after each
//   stop, 46 % with the word-at-a-time skip before): the bench's map text is
//   itself JSON inside the body's string, so an escape or a UTF-8 sequence
//   comes every five bytes or so, and each costs a branch;
// - libc (9 %): Beast's string body zero-fills each read's room before it
//   copies the read into it (3-4 %), and the copies into the writer's buffers.
// Figures (medians of 5, alternating runs, load 9-15 on 2 cores): 50 MB, main
// before these changes 2.51 / 2.43 / 2.83 / 2.35 / 2.07, now 1.21 / 1.47 /
// 1.54 / 1.77 / 1.55; 10 MB with the host settled, before 1.45 / 1.10, now
// 0.61 / 0.87. The 10 MB save is near its floor (about 40 ms of CPU; the
// rest waits for the disk). The 50 MB save is at the goal on a quiet machine
// and over it when the two cores are shared with other work: cp + sync mostly
// waits for the disk, the save needs its CPU.
// Then a body of declared length is read from the socket straight into the
// request (no copy through the parser's buffer, no zero-fill of each read's
// room, reads as large as what has arrived instead of 64 KiB at most); the
// line also prints the host threads' context switches per save. Same run,
// load 9-12 on 2 cores, medians of 5: 50 MB before 253 ms (cp + sync 122 ms,
// 2.08×, 570 switches), after 165 ms (cp + sync 85 ms, 1.94×, 556
// switches); 10 MB before 83 ms (1.18×, 163 switches), after 37 ms (0.54×,
// 88 switches). The decoded content then went to the writer thread in 1 MiB
// buffers instead of 256 KiB ones: 50 MB, 326 switches per save against 593
// and 502 in the runs before and after it, in the same time (166 ms against
// 165 and 162; cp + sync 78-92 ms). The wake-ups were not what the 50 MB
// save waits for: it is its CPU (the scanner, the SHA-256, the kernel's
// copies) on two cores shared with other work, 1.8-2.1× cp + sync here.
// Left: a branch-free decoding of the escapes in a block.
// simdjson was measured against the scanner on the same 60 MB body (CPU time,
// this machine, with the scanner before the 16-byte blocks): DOM parse with a
// fresh parser 260-315 ms (its buffers are a second copy of the document),
// with a parser kept warm 68-87 ms plus 15 ms writing; the scanner's check
// 48-52 ms plus 87-97 ms decoding into the file, with no buffer of the
// document's size. The scanner stays.
// Where a 50 MB save's host CPU went next (perf record -g, the five saves
// after the first, about 160 ms per save): the scanner 36 % (57 ms, on the
// thread that receives), the kernel 32 % (the socket's copy 7 %, the copy into
// the page cache 5 %, task switches 3 %, the writeback and the old file's
// pages), the SHA-256 26 % (42 ms on the writer thread: OpenSSL's code with
// the CPU's SHA instructions, 1.1-1.5 GB/s on this machine), libc 4 %, most
// of it the copy of the decoded text from the scanner's gathering buffer into
// the writer's. A larger body's fresh pages are cleared in the first save
// only: its room is kept for the next. Now the scanner decodes the content
// straight into the writer's buffer (the writer offers the rest of the buffer
// it fills as room), and that copy is gone. Same run, alternating binaries,
// load 3-6 on 2 cores, medians of 5, before / after: 50 MB 300 / 207 ms
// (cp + sync 108 / 132 ms, 2.78x / 1.57x), 286 / 204 ms (119 / 112 ms,
// 2.39x / 1.82x). Profiled again (six saves): the scanner 39 %, the kernel
// 34 %, the SHA-256 25 %, libc 1 %; the saves under the profiler took
// 187-240 ms against 231-317 ms before. What bounds it is still the CPU: the scanner and the
// socket's copy on one thread, the SHA-256 and the page-cache copy on the
// other, on two cores shared with other work, where cp + sync mostly waits
// for the disk.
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

// Context switches so far of the host's threads (each is one wake-up or one
// preemption): how often the host stopped and started again for a request.
function hostSwitches(pid) {
  let switches = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      for (const match of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) switches += Number(match[1]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return switches;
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
  const switches = [];
  for (let run = 0; run < runs; run++) {
    plain.push(await timed(async () => {
      const result = spawnSync('sh', ['-c', 'cp "$1" "$2" && sync "$2"', 'sh', source, copyTarget]);
      if (result.status !== 0) throw new Error(`cp + sync failed: ${result.stderr}`);
    }));
    const switchesBefore = hostSwitches(host.pid);
    saves.push(await timed(async () => {
      const res = await host.request('POST', '/_save', { body, headers: { 'Content-Type': 'application/json' } });
      if (res.status !== 200) throw new Error(`save answered ${res.status}: ${res.text}`);
    }));
    switches.push(hostSwitches(host.pid) - switchesBefore);
    // The recent files and the history reach the disk after the answer; the
    // next run waits for them (any read of those stores does), so that they
    // do not compete with it.
    await host.request('GET', '/_config');
  }
  if (!fs.readFileSync(saveTarget).equals(Buffer.from(content))) throw new Error('the saved file differs');
  return { bytes, plain: median(plain), save: median(saves), switches: median(switches) };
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

// CPU time (clock ticks) used so far by the processes of the host's group:
// the host and the browser it started.
function groupTicks(group) {
  let ticks = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === group) ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // the process ended meanwhile
    }
  }
  return ticks;
}

// Waits until the host's browser has started and drawn its page (the group
// uses under a fifth of a core over half a second), so that the figures time
// the save, not the start-up that runs beside the first ones.
async function settled(host) {
  const deadline = Date.now() + 30000;
  let last = groupTicks(host.pid);
  while (Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    const now = groupTicks(host.pid);
    if (now - last < 10) return;
    last = now;
  }
}

const work = fs.realpathSync(makeTempDir('velmaris-bench-'));
const host = await startHost();
await settled(host);
try {
  console.log(`runs per figure: ${runs} (median)`);
  for (const size of [10 * MB, 50 * MB]) {
    const r = await benchSave(host, work, size);
    const goal = size === 50 * MB ? 1.2 : 1.5;
    console.log(`POST /_save ${(r.bytes / MB).toFixed(1)} MB: ${r.save.toFixed(0)} ms; cp + sync: ${r.plain.toFixed(0)} ms; ratio ${(r.save / r.plain).toFixed(2)} (goal <= ${goal}); host context switches per save: ${r.switches}`);
  }
  const r = await benchSnapshotRead(host, work, 50 * MB);
  console.log(`GET /_autosave ${(r.bytes / MB).toFixed(1)} MB: ${r.read.toFixed(0)} ms; cat: ${r.plain.toFixed(0)} ms; ratio ${(r.read / r.plain).toFixed(2)} (goal <= 3)`);
} finally {
  await host.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
