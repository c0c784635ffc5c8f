// Starts the real velmaris binary for API tests and talks to its loopback server.
//
//   const host = await startHost({ env, dialogs, args });
//   const res = await host.request('POST', '/_prefs', { json: { theme: 'dark' } });
//   res.status, res.json, res.text, res.body (Buffer), res.headers
//   await host.stop();
//
// request() options: `json` (sent with Content-Type: application/json), `body`
// (a string or Buffer, sent as it is), `headers`, `declaredLength`, `raw`, `timeoutMs`.
// The host's port is found among its listening sockets and confirmed with the
// launch token, which every request carries as the velmaris_launch cookie.
//
// Every host gets a fresh temporary LOCALAPPDATA unless `localAppData` names one
// that should outlive it (its data folder is host.dataDir),
// runs hidden with the DevTools backend, and answers dialogs from a script file:
// `dialogs` is the list of first answers ({ path } or { cancel: true }), and
// host.answerDialogs(...) appends more at any time; with no answer left a dialog
// is cancelled (`dialogs: null` leaves the host its own dialogs).
// host.dialogRequests() lists the dialogs the host asked for. `env` is laid
// over the environment (a value of undefined removes the variable), `cwd` is
// the host's working folder. The end-to-end harness starts its hosts here too.
//
// With VELMARIS_TEST_WINDOWS=1 the host is the Windows program
// build-win/velmaris.exe, run window-less under Wine (scripts/test-windows.sh
// prepares the Wine prefix and its server). Paths the host is given go
// through hostPath() (Wine's Z: drive shows the whole file system); dialog
// answers and LOCALAPPDATA are converted here.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const onWindows = Boolean(process.env.VELMARIS_TEST_WINDOWS);
export const velmarisBin = process.env.VELMARIS_BIN ||
  (onWindows ? path.join(repoRoot, 'build-win', 'velmaris.exe') : path.join(repoRoot, 'build', 'velmaris'));
const wineLoader = '/usr/lib/wine/wine64';

// A local path as the host names it: the same path on Linux, Z:\… under Wine.
export function hostPath(localPath) {
  return onWindows ? 'Z:' + localPath.replaceAll('/', '\\') : localPath;
}

// A path the host answered with, as this machine names it.
export function localPath(hostNamed) {
  if (!onWindows || !/^[zZ]:\\/.test(hostNamed)) return hostNamed;
  return hostNamed.slice(2).replaceAll('\\', '/');
}

function dialogLine(answer) {
  const converted = answer.path === undefined ? answer : { ...answer, path: hostPath(answer.path) };
  return JSON.stringify(converted) + '\n';
}

// The instance folders of a data folder (one per running or ended instance, named by process id).
function instanceFolders(dataDir) {
  try {
    return new Set(fs.readdirSync(path.join(dataDir, 'WebView2', 'instances')));
  } catch {
    return new Set();
  }
}

const firstPort = 3461;
const startDeadlineMs = 60_000;

function shortly(value) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    text = String(value);
  }
  return String(text).slice(0, 500);
}

// The one poll of the tests, for what no event announces (files another
// process writes, a server's or a window's state): looks again every few
// milliseconds until `probe()` gives a truthy value, or a value `accept`
// takes, and returns it; past `limitMs` it fails naming `what` and the last
// value seen.
export async function waitFor(what, probe, { accept = Boolean, limitMs = 60_000 } = {}) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (accept(value)) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}; last value: ${shortly(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export function makeTempDir(prefix = 'velmaris-api-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A loopback port nobody listens on at this moment.
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// `declaredLength` sends only the headers, announcing a body of that size: the
// way to see a 413 answer, since the server closes the connection on a body it
// refuses and the kernel may drop the answer under a body still being sent.
// `raw` leaves the answer as bytes (no text, no JSON), for timing large answers.
function send(port, token, agent, method, urlPath, { json, body, headers = {}, declaredLength, raw = false, timeoutMs } = {}) {
  const allHeaders = { Host: `127.0.0.1:${port}`, Cookie: `velmaris_launch=${token}`, ...headers };
  let payload = body;
  if (json !== undefined) {
    payload = JSON.stringify(json);
    if (!Object.keys(allHeaders).some((k) => k.toLowerCase() === 'content-type')) {
      allHeaders['Content-Type'] = 'application/json';
    }
  }
  if (payload !== undefined) allHeaders['Content-Length'] = Buffer.byteLength(payload);
  if (declaredLength !== undefined) allHeaders['Content-Length'] = declaredLength;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers: allHeaders, agent: declaredLength === undefined ? agent : false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const buffer = Buffer.concat(chunks);
        if (raw) return resolve({ status: res.statusCode, headers: res.headers, body: buffer });
        const text = buffer.toString('utf8');
        let parsed;
        if ((res.headers['content-type'] || '').startsWith('application/json')) parsed = JSON.parse(text);
        resolve({ status: res.statusCode, headers: res.headers, body: buffer, text, json: parsed });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    if (timeoutMs) req.setTimeout(timeoutMs, () => req.destroy(new Error(`no answer within ${timeoutMs} ms`)));
    if (declaredLength !== undefined) req.flushHeaders();
    else if (payload !== undefined) req.end(payload);
    else req.end();
  });
}

// The loopback ports the process listens on, from its socket descriptors and the kernel's TCP table
// (under Wine the host is a grandchild: every listening port, the token tells which is ours).
function listeningPorts(pid) {
  if (onWindows) return tcpListeners(() => true);
  const inodes = new Set();
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      try {
        const match = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (match) inodes.add(match[1]);
      } catch {
        // closed meanwhile
      }
    }
  } catch {
    return [];
  }
  return tcpListeners((inode) => inodes.has(inode));
}

function tcpListeners(owned) {
  const ports = [];
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 10 || fields[3] !== '0A' || !owned(fields[9])) continue; // 0A: listening
    ports.push(parseInt(fields[1].split(':')[1], 16));
  }
  return ports;
}

// The port whose server accepts this instance's token (another instance refuses it with 403).
async function findPort(pid, token, agent, isAlive) {
  while (isAlive()) {
    for (const port of listeningPorts(pid)) {
      if (port < firstPort) continue;
      try {
        const res = await send(port, token, agent, 'GET', '/_config', { timeoutMs: 5000 });
        if (res.status === 200) return port;
      } catch {
        // not the server, or not answering yet
      }
    }
    await sleep(50);
  }
  throw new Error('the host ended before its server answered');
}

// The live processes of a process group: the host, its browser and the
// browser's helpers, which all stay in the group the host was started in.
function processGroupMembers(group) {
  const members = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat = '';
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const [state, , processGroup] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(processGroup) === group && state !== 'Z') members.push(Number(entry));
  }
  return members;
}

// Ends whatever is left of a host's process group and waits until it is
// gone, so that nothing writes into the data folder any more.
export async function endProcessGroup(group) {
  await waitFor(`the processes of the host's group ${group} to end`, () => {
    try {
      process.kill(-group, 'SIGKILL');
    } catch (error) {
      if (error.code !== 'ESRCH') throw error;
    }
    return processGroupMembers(group);
  }, { accept: (members) => members.length === 0, limitMs: 15_000 });
}

// Hosts still running when this process ends (a failed or interrupted test) are ended with it.
const runningGroups = new Set();
process.on('exit', () => {
  for (const group of runningGroups) {
    try {
      process.kill(-group, 'SIGKILL');
    } catch {
      // the group is gone
    }
  }
});

export async function startHost({ env = {}, dialogs = [], args = [], localAppData, cwd } = {}) {
  const root = makeTempDir();
  const appData = localAppData || path.join(root, 'localappdata');
  fs.mkdirSync(appData, { recursive: true });
  const dataDir = path.join(appData, 'velmaris');
  const dialogsFile = path.join(root, 'dialogs.jsonl');
  if (dialogs) fs.writeFileSync(dialogsFile, dialogs.map(dialogLine).join(''));

  // The maker's servers are never reached from a test: unless a test gives
  // its stand-ins, both bases point at a local port nobody listens on.
  const nowhere = `http://127.0.0.1:${await freePort()}`;
  const foldersBefore = instanceFolders(dataDir);
  const windowsEnv = onWindows ? { WINEDEBUG: '-all', VELMARIS_WINDOWLESS: '1' } : {};
  // Wine sets LOCALAPPDATA from its own profile in every Windows process it
  // starts; a command shell sets the test's value again before the host starts.
  const windowsCommand = () => ['cmd', '/c',
    `set LOCALAPPDATA=${hostPath(appData)}&& ${[velmarisBin, ...args].map(hostPath).join(' ')}`];
  const [program, programArgs] = onWindows ? [wineLoader, windowsCommand()] : [velmarisBin, args];
  const child = spawn(program, programArgs, {
    env: {
      ...process.env,
      ...windowsEnv,
      VELMARIS_UPDATE_MOCK_BASE: nowhere,
      VELMARIS_FEEDBACK_MOCK_BASE: nowhere,
      LOCALAPPDATA: hostPath(appData),
      VELMARIS_TEST_HIDDEN: '1',
      VELMARIS_REMOTE_DEBUG: String(await freePort()),
      VELMARIS_TEST_DIALOGS: dialogs ? hostPath(dialogsFile) : undefined,
      ...env,
    },
    cwd,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true, // its own process group, so that stop() also ends the browser it started
  });
  runningGroups.add(child.pid);
  let stderrText = '';
  child.stderr.on('data', (chunk) => (stderrText += chunk));
  let exited = false;
  const exit = new Promise((resolve) => child.once('exit', (code, signal) => {
    exited = true;
    resolve({ code, signal });
  }));
  const spawnError = new Promise((_, reject) => child.once('error', reject));

  // The whole process group, also when the host itself has already ended:
  // the browser it started must not outlive it.
  const kill = async () => {
    await endProcessGroup(child.pid);
    runningGroups.delete(child.pid);
  };

  // The host's own process id names its instance folder. Under Wine that is
  // the Windows id, found as the folder that the new instance made.
  let hostPid = child.pid;
  const tokenFile = () => {
    if (onWindows) {
      const made = [...instanceFolders(dataDir)].filter((name) => !foldersBefore.has(name));
      if (made.length !== 1) return null;
      hostPid = Number(made[0]);
    }
    return path.join(dataDir, 'WebView2', 'instances', String(hostPid), 'launch-token');
  };
  const ready = (async () => {
    const deadline = Date.now() + startDeadlineMs;
    let token = '';
    while (!token) {
      if (exited) throw new Error(`the host ended at start:\n${stderrText}`);
      if (Date.now() > deadline) throw new Error(`no launch token after ${startDeadlineMs} ms:\n${stderrText}`);
      try {
        token = fs.readFileSync(tokenFile(), 'utf8').trim();
      } catch {
        await sleep(25);
      }
    }
    const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
    const port = await findPort(child.pid, token, agent, () => !exited);
    return { token, agent, port };
  })();
  let started;
  try {
    started = await Promise.race([ready, spawnError]);
  } catch (error) {
    await kill();
    await exit;
    fs.rmSync(root, { recursive: true, force: true });
    throw error;
  }
  const { token, agent, port } = started;
  spawnError.catch(() => {});

  return {
    port,
    token, // the launch cookie's value, for requests made by hand
    pid: hostPid,
    process: child,
    dataDir,
    root,
    dialogsFile,
    request: (method, urlPath, options) => send(port, token, agent, method, urlPath, options),
    answerDialogs: (...answers) => fs.appendFileSync(dialogsFile, answers.map(dialogLine).join('')),
    dialogRequests: () => {
      try {
        return fs.readFileSync(dialogsFile + '.log', 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
      } catch {
        return [];
      }
    },
    stderr: () => stderrText,
    exited: () => exited,
    // The host's exit: { code, signal }.
    waitForExit: () => exit,
    // Ends the host at once (SIGKILL to its process group) and waits for it.
    kill: async () => {
      await kill();
      await exit;
      agent.destroy();
    },
    // Ends the host and removes its temporary folder (a localAppData given by the caller stays).
    stop: async () => {
      await kill();
      await exit;
      agent.destroy();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
