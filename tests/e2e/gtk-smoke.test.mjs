// Smoke test of the GTK window: the real host on a virtual X display with a
// WebKitGTK view, observed through WebKit's own remote inspector (the page is
// not changed for it). It proves that the page boots inside the frameless
// window and its `ui-ready` reaches the host, which answers with the
// page-ready calls, and that `win-close` ends the process with status 0
// after writing the window's geometry to config.json.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { createServer } from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { fileURLToPath } from 'node:url'

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const hostBinary = process.env.VELMARIS_BIN || path.join(repoRoot, 'build/velmaris')
const { ws: WebSocket } = createRequire(import.meta.url)('playwright-core/lib/utilsBundle')

const WAIT_LIMIT_MS = 60_000
// The saved geometry asks for less than the window's minimum size (900 x 560),
// so only the close routine, which records the window as it really is, writes
// the minimum size back (physical pixels; the virtual screen has scale 1).
const SEEDED_GEOMETRY = { window_width: 800, window_height: 500, window_x: 40, window_y: 30 }
const CLOSING_GEOMETRY = { window_width: 900, window_height: 560, window_x: 40, window_y: 30, window_maximized: false }
const PAGE_READY_CALLS = [
  'if(window.__onWinState)window.__onWinState(false,false)',
  'window.__launchReady&&window.__launchReady()',
]

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function waitFor(what, probe) {
  const deadline = Date.now() + WAIT_LIMIT_MS
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > deadline) throw new Error('gave up waiting for ' + what)
    await delay(100)
  }
}

async function freePort() {
  const server = createServer()
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const { port } = server.address()
  server.close()
  await once(server, 'close')
  return port
}

// A private X server on a display number it picks itself (-displayfd).
async function startXvfb() {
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

// The inspector's HTTP server lists its targets as a page with one
// "Inspect" button per web view, each naming its socket path.
async function findPageSocket(inspectorPort) {
  return waitFor('the page in the inspector listing', async () => {
    const listing = await fetch(`http://127.0.0.1:${inspectorPort}/`).then((r) => r.text(), () => '')
    const row = listing.match(/class="targeturl">(http:\/\/127\.0\.0\.1:\d+\/)<[\s\S]*?(socket\/\d+\/\d+\/WebPage)/)
    return row && { pageUrl: row[1], socketPath: row[2] }
  })
}

// WebKit's inspector protocol: the socket speaks for the page's targets, and
// each command goes to the page target wrapped in Target.sendMessageToTarget.
class PageInspector {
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

async function seedConfig(dataFolder) {
  await mkdir(dataFolder, { recursive: true })
  const config = {
    ...SEEDED_GEOMETRY,
    window_maximized: false,
    recent_files: [],
    last_file: '',
    hw_device_id: '',
    usage_count: 0,
  }
  await writeFile(path.join(dataFolder, 'config.json'), JSON.stringify(config, null, 2))
}

test('the GTK window boots the page, hears ui-ready and closes on win-close', { timeout: 180_000 }, async (t) => {
  const root = await mkdtemp(path.join(os.tmpdir(), 'velmaris-gtk-'))
  t.after(() => rm(root, { recursive: true, force: true }))
  const dataFolder = path.join(root, 'velmaris')
  const configFile = path.join(dataFolder, 'config.json')
  await seedConfig(dataFolder)

  const xvfb = await startXvfb()
  t.after(() => xvfb.stop())
  const inspectorPort = await freePort()

  const env = { ...process.env, DISPLAY: xvfb.display, LOCALAPPDATA: root, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}` }
  for (const name of ['VELMARIS_REMOTE_DEBUG', 'VELMARIS_TEST_HIDDEN', 'VELMARIS_TEST_DIALOGS', 'WAYLAND_DISPLAY']) delete env[name]
  const host = spawn(hostBinary, [], { cwd: root, env, stdio: ['ignore', 'ignore', 'pipe'] })
  let hostLog = ''
  host.stderr.on('data', (chunk) => { hostLog += chunk })
  const exited = once(host, 'exit')
  t.after(() => { if (host.exitCode === null && host.signalCode === null) host.kill() })

  const { pageUrl, socketPath } = await findPageSocket(inspectorPort)
  const inspector = await PageInspector.connect(inspectorPort, socketPath)
  t.after(() => inspector.close())

  // The first boot: the page runs with the bridge in place and the window is
  // on screen (after ui-ready, at the latest after the start-up fallback).
  await waitFor('the start page', async () => (await inspector.evaluate('location.href')) === pageUrl)
  assert.equal(await inspector.evaluate('typeof window.ipc.postMessage'), 'function')
  await waitFor('the window to be shown', () => inspector.evaluate("document.visibilityState === 'visible'"))

  // A second boot, watched from its first script on: the host's answers to
  // the page's own ui-ready are scripts evaluated in the page's document.
  // Scripts the first document already ran are reported too, so only those
  // parsed after the reload cleared it count.
  const hostScripts = []
  let reloaded = false
  inspector.on('Debugger.globalObjectCleared', () => { reloaded = true })
  inspector.on('Debugger.scriptParsed', ({ scriptId, url }) => {
    if (!reloaded || url !== pageUrl) return // host-evaluated scripts carry the document's address
    inspector.send('Debugger.getScriptSource', { scriptId }).then(
      ({ scriptSource }) => hostScripts.push(scriptSource),
      (error) => t.diagnostic(`script ${scriptId} unreadable: ${error.message}`),
    )
  })
  await inspector.send('Debugger.enable')
  await inspector.send('Debugger.setBreakpointsActive', { active: false })
  await inspector.send('Page.reload')
  await waitFor('the page-ready calls', () => PAGE_READY_CALLS.every((call) => hostScripts.includes(call)))
  assert.equal(await inspector.evaluate('location.href'), pageUrl)

  // win-close: the close routine records the geometry and ends the process with 0.
  void inspector.send('Runtime.evaluate', { expression: "window.ipc.postMessage('win-close')" }) // no reply: the process ends
  const [code, signal] = await exited
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, hostLog)

  const config = JSON.parse(await readFile(configFile, 'utf8'))
  const recorded = Object.fromEntries(Object.keys(CLOSING_GEOMETRY).map((key) => [key, config[key]]))
  assert.deepEqual(recorded, CLOSING_GEOMETRY)
})
