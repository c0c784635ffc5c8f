// Helpers for tests of the GTK window: a private X server, the real host on
// it with WebKit's remote inspector open, and a client of the inspector's
// protocol that evaluates in the page (the page is not changed for it).
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { createRequire } from 'node:module'
import { createServer } from 'node:net'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
export const hostBinary = process.env.VELMARIS_BIN || path.join(repoRoot, 'build/velmaris')
const { ws: WebSocket } = createRequire(import.meta.url)('playwright-core/lib/utilsBundle')

export const WAIT_LIMIT_MS = 60_000
export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export async function waitFor(what, probe) {
  const deadline = Date.now() + WAIT_LIMIT_MS
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > deadline) throw new Error('gave up waiting for ' + what)
    await delay(100)
  }
}

export async function freePort() {
  const server = createServer()
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const { port } = server.address()
  server.close()
  await once(server, 'close')
  return port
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
// host has written to stderr so far.
export async function startGtkHost(t, root) {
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
  return { inspector, pageUrl, exited, log: () => hostLog }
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
