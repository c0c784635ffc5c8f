// Helpers for tests of the GTK window: a private X server, the real host on
// it with WebKit's remote inspector open, and a client of the inspector's
// protocol that evaluates in the page (the page is not changed for it).
import { execFile, spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { freePort, waitFor } from '../api/host.mjs'

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
export const hostBinary = process.env.VELMARIS_BIN || path.join(repoRoot, 'build/velmaris')
const { ws: WebSocket } = createRequire(import.meta.url)('playwright-core/lib/utilsBundle')

export { freePort, waitFor }

// A working folder for one GTK test, removed when the test ends, with the data
// folder's config.json seeded so that the window opens at a known size.
export async function gtkTestFolder(t, prefix) {
  const root = await mkdtemp(path.join(os.tmpdir(), prefix))
  t.after(() => rm(root, { recursive: true, force: true }))
  const dataFolder = path.join(root, 'velmaris')
  await mkdir(dataFolder, { recursive: true })
  await writeFile(path.join(dataFolder, 'config.json'), JSON.stringify({
    window_width: 1400, window_height: 900, window_x: 0, window_y: 0, window_maximized: false,
    recent_files: [], last_file: '', hw_device_id: '', usage_count: 0,
  }))
  return { root, dataFolder }
}

// A private X server on a display number it picks itself (-displayfd).
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  })
  let stderr = ''
  xvfb.stderr.on('data', (chunk) => { stderr += chunk })
  const display = await new Promise((resolve, reject) => {
    let text = ''
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk
      if (text.includes('\n')) resolve(':' + text.trim())
    })
    xvfb.once('error', reject)
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)))
  })
  return { display, stop: () => xvfb.kill() }
}

// The real host in its GTK window on a private X server, with `root` as its
// working folder and LOCALAPPDATA and WebKit's inspector open, and a client of
// the inspector connected to the page. All of it ends with the test `t`.
// `exited` resolves with the host's exit code and signal; `log()` is what the
// host has written to stderr so far. Options: `args` (the command line) and
// `dialogs` (the scripted answers of the file dialogs, {path} or {cancel: true};
// `dialogRequests()` lists what the host asked them). `startedAt` is the
// wall-clock time the host was started.
export async function startGtkHost(t, root, options = {}) {
  const xvfb = await startXvfb()
  t.after(() => xvfb.stop())
  const inspectorPort = await freePort()
  const nowhere = `http://127.0.0.1:${await freePort()}` // the maker's servers are never reached from a test
  const env = {
    ...process.env, DISPLAY: xvfb.display, LOCALAPPDATA: root, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
    VELMARIS_UPDATE_MOCK_BASE: nowhere, VELMARIS_FEEDBACK_MOCK_BASE: nowhere,
  }
  for (const name of ['VELMARIS_REMOTE_DEBUG', 'VELMARIS_TEST_HIDDEN', 'VELMARIS_TEST_DIALOGS', 'WAYLAND_DISPLAY']) delete env[name]
  let dialogScript
  if (options.dialogs) {
    dialogScript = path.join(root, 'dialogs.jsonl')
    await writeFile(dialogScript, options.dialogs.map((answer) => JSON.stringify(answer) + '\n').join(''))
    env.VELMARIS_TEST_DIALOGS = dialogScript
  }
  const startedAt = Date.now()
  const host = spawn(hostBinary, options.args ?? [], { cwd: root, env, stdio: ['ignore', 'ignore', 'pipe'] })
  let hostLog = ''
  host.stderr.on('data', (chunk) => { hostLog += chunk })
  const exited = once(host, 'exit')
  t.after(() => { if (host.exitCode === null && host.signalCode === null) host.kill() })

  const { pageUrl, socketPath } = await findPageSocket(inspectorPort)
  const inspector = await PageInspector.connect(inspectorPort, socketPath)
  t.after(() => inspector.close())
  const dialogRequests = async () => !dialogScript ? [] : (await readFile(dialogScript + '.log', 'utf8').catch(() => ''))
    .split('\n').filter(Boolean).map((line) => JSON.parse(line))
  return { inspector, pageUrl, exited, log: () => hostLog, display: xvfb.display, pid: host.pid, dialogRequests, startedAt }
}

// What shows that the page did not boot: errors of its scripts or the
// boot-failure overlay. Empty when it booted.
export const BOOT_FAILURE_PROBE = `JSON.stringify({
  bootErrors: window.__bootErrors || [],
  overlay: document.getElementById('bootFailure')?.textContent ?? null,
})`

// Waits until the page's application has started (the map exists and the
// window is shown) and fails when the page reported a boot failure instead.
export async function waitForBootedPage(inspector) {
  const state = await waitFor('the page to boot or fail', async () => {
    const [booted, failure] = await Promise.all([
      inspector.evaluate("!!window.velmarisTest && !!velmarisTest.mindMap && document.visibilityState === 'visible'").catch(() => false),
      inspector.evaluate(BOOT_FAILURE_PROBE).then(JSON.parse, () => null),
    ])
    if (failure && (failure.bootErrors.length || failure.overlay !== null)) return failure
    return booted && failure
  })
  if (state.bootErrors.length || state.overlay !== null) {
    throw new Error('the page did not boot: ' + JSON.stringify(state))
  }
}

// The inspector's HTTP server lists its targets as a page with one
// "Inspect" button per web view, each naming its socket path.
export async function findPageSocket(inspectorPort) {
  return waitFor('the page in the inspector listing', async () => {
    const listing = await fetch(`http://127.0.0.1:${inspectorPort}/`).then((r) => r.text(), () => '')
    const row = listing.match(/class="targeturl">(http:\/\/127\.0\.0\.1:\d+\/)<[\s\S]*?(socket\/\d+\/\d+\/WebPage)/)
    return row && { pageUrl: row[1], socketPath: row[2] }
  })
}

// WebKit's inspector protocol: the socket speaks for the page's targets, and
// each command goes to the page target wrapped in Target.sendMessageToTarget.
export class PageInspector {
  static async connect(inspectorPort, socketPath) {
    const socket = new WebSocket(`ws://127.0.0.1:${inspectorPort}/${socketPath}`)
    const inspector = new PageInspector(socket)
    await once(socket, 'open')
    await waitFor('the page target', () => inspector.targetId)
    return inspector
  }

  constructor(socket) {
    this.socket = socket
    this.targetId = null
    this.nextId = 1
    this.replies = new Map()
    this.listeners = new Map()
    socket.on('message', (data) => this.onMessage(JSON.parse(String(data))))
  }

  onMessage(message) {
    if (message.method === 'Target.targetCreated') {
      const { targetId, type, isProvisional } = message.params.targetInfo
      if (type === 'page' && !isProvisional) this.targetId = targetId
    } else if (message.method === 'Target.didCommitProvisionalTarget') {
      this.targetId = message.params.newTargetId // the page moved to another web process
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message)
      const reply = this.replies.get(inner.id)
      if (reply) {
        this.replies.delete(inner.id)
        if (inner.error) reply.reject(new Error(inner.error.message))
        else reply.resolve(inner.result)
      } else if (inner.method) {
        this.listeners.get(inner.method)?.(inner.params)
      }
    }
  }

  on(method, listener) { this.listeners.set(method, listener) }

  send(method, params = {}) {
    const id = this.nextId++
    const message = JSON.stringify({ id, method, params })
    this.socket.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: this.targetId, message } }))
    return new Promise((resolve, reject) => this.replies.set(id, { resolve, reject }))
  }

  async evaluate(expression) {
    const { result, wasThrown } = await this.send('Runtime.evaluate', { expression, returnByValue: true })
    if (wasThrown) throw new Error(`${expression} threw: ${JSON.stringify(result)}`)
    return result.value
  }

  close() { this.socket.terminate() }
}

// Real input on the host's X display: keys and the mouse through xdotool,
// the clipboard of other X clients through xclip.
export class XInput {
  constructor(t, display, pid) {
    this.t = t
    this.env = { ...process.env, DISPLAY: display }
    this.pid = pid
    this.windowId = null
  }

  run(program, args, input) {
    return new Promise((resolve, reject) => {
      const child = execFile(program, args, { env: this.env, encoding: 'buffer', maxBuffer: 64 << 20 }, (error, stdout) => {
        if (error) reject(error)
        else resolve(stdout)
      })
      if (input !== undefined) child.stdin.end(input)
    })
  }

  // The host's shown top-level window, given the keyboard focus.
  async focus() {
    this.windowId ??= await waitFor('the host window on the display', async () => {
      const ids = await this.run('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid)]).then(String, () => '')
      return ids.split('\n').filter(Boolean)[0]
    })
    await this.run('xdotool', ['windowfocus', '--sync', this.windowId])
    return this.windowId
  }

  // Key presses in xdotool's names, one after the other ('ctrl+z', 'F2', 'Return').
  async key(...keys) {
    await this.focus()
    await this.run('xdotool', ['key', '--clearmodifiers', ...keys])
  }

  async type(text) {
    await this.focus()
    await this.run('xdotool', ['type', '--delay', '30', text])
  }

  // A click at the centre of the element the page expression `element`
  // gives (button 1 left, 3 right) once it is shown; the view fills the
  // window, at scale 1.
  async click(inspector, element, button = 1) {
    const box = await waitFor('a shown ' + element, () => inspector.evaluate(`(() => {
      try {
        const el = ${element}
        const r = el && el.getBoundingClientRect()
        return r && r.width > 0 && r.height > 0 ? JSON.stringify({ x: r.left + r.width / 2, y: r.top + r.height / 2 }) : ''
      } catch (error) {
        return '' // not there yet, e.g. while the map is drawn again
      }
    })()`))
    const { x, y } = JSON.parse(box)
    await this.clickAt(x, y, button)
  }

  async clickAt(x, y, button = 1) {
    const id = await this.focus()
    await this.run('xdotool', ['mousemove', '--window', id, '--sync', String(Math.round(x)), String(Math.round(y))])
    await this.run('xdotool', ['click', String(button)])
  }

  // Another X client owns the clipboard with `data` of the type `target`
  // until someone else takes it or the test ends.
  async offerClipboard(target, data) {
    const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', target, '-i'], { env: this.env, stdio: ['pipe', 'ignore', 'pipe'] })
    this.t.after(() => { if (child.exitCode === null && child.signalCode === null) child.kill() })
    child.stdin.end(data)
    await waitFor('the clipboard offer of ' + target, async () =>
      (await this.run('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o']).then(String, () => '')).includes(target))
  }

  // What another X client reads from the clipboard as `target` (empty when nothing).
  readClipboard(target = 'UTF8_STRING') {
    return this.run('xclip', ['-selection', 'clipboard', '-t', target, '-o']).then(String, () => '')
  }
}
