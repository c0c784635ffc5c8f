// Test harness for the adjusted engine: builds the page libraries into a temp
// folder, serves them with a minimal page from 127.0.0.1 and opens that page
// in headless Chromium. The page publishes `MindMap`, `pluginThemeList` and a
// few helpers under `window.engineTest`; the host program is not involved.
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:http'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchChromium } from '../e2e/harness.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')

// Per test: a broken engine must fail the test, not hang the run.
export const TEST_TIMEOUT_MS = 120000

export const MAP_WIDTH = 1000
export const MAP_HEIGHT = 700

const INDEX_HTML = `<!doctype html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="/lib/simple-mind-map.css">
<style>html, body { margin: 0 } #map { width: ${MAP_WIDTH}px; height: ${MAP_HEIGHT}px }</style>
</head><body><div id="map"></div><script type="module" src="/page.js"></script></body></html>
`

// Runs in the page.
const PAGE_JS = `
import MindMap from '/lib/simple-mind-map.js'
import { pluginThemeList } from '/lib/themes.js'

// An uncaught error fails whatever the test is waiting for instead of
// leaving it waiting for an event that will never come.
const errorWaiters = new Set()
function failWaiters(error) {
  for (const reject of errorWaiters) reject(error)
  errorWaiters.clear()
}
window.addEventListener('error', event => failWaiters(event.error || new Error(event.message)))
window.addEventListener('unhandledrejection', event => failWaiters(event.reason))

// An event that never comes fails the wait well before the test's own limit,
// naming the event.
const EVENT_WAIT_MS = 20000

function nextEvent(map, name) {
  return new Promise((resolve, reject) => {
    const finish = error => {
      clearTimeout(timer)
      map.off(name, done)
      errorWaiters.delete(reject)
      if (error) reject(error)
      else resolve()
    }
    const done = () => finish(null)
    const timer = setTimeout(() => finish(new Error('no ' + name + ' within ' + EVENT_WAIT_MS + ' ms')), EVENT_WAIT_MS)
    errorWaiters.add(reject)
    map.on(name, done)
  })
}

function nextRenderEnd(map) {
  return nextEvent(map, 'node_tree_render_end')
}

// Starts waiting for the next render in the page and keeps the promise there,
// so that input sent afterwards cannot overtake the listener.
function armRenderEnd(map) {
  window.__renderEnd = nextRenderEnd(map)
}

function armedRenderEnd() {
  return window.__renderEnd
}

// Lets the engine's zero-delay timers (button display, active events) run.
function settle() {
  return new Promise(resolve => setTimeout(() => requestAnimationFrame(() => setTimeout(resolve, 0)), 0))
}

// The engine defers some work after renders and commands on timers (the
// history entry after its addHistoryTime, the scrollbar sooner); a map
// destroyed before that runs throws from the timer. Timers fire in order of
// their due time, so one armed now with the history's delay fires after all
// of them.
function drainEngineTimers(map) {
  return new Promise(resolve => setTimeout(resolve, map.opt.addHistoryTime))
}

async function createMap(options) {
  if (window.mindMap) {
    await drainEngineTimers(window.mindMap)
    window.mindMap.destroy()
    window.mindMap = null
  }
  const map = new MindMap({ el: document.getElementById('map'), ...options })
  window.mindMap = map
  // The first history entry is written on a timer and redraws the
  // association lines when it lands; wait for it too.
  const firstHistory = options.data ? nextEvent(map, 'data_change') : null
  await nextRenderEnd(map)
  await firstHistory
  await settle()
  return map
}

function allNodes() {
  const list = []
  const walk = node => {
    if (!node) return
    list.push(node)
    ;(node.children || []).forEach(walk)
  }
  walk(window.mindMap.renderer.root)
  return list
}

// Node texts may have become rich text (HTML) in the engine.
function plainText(node) {
  const box = document.createElement('div')
  box.innerHTML = String(node.getData('text') ?? '')
  return box.textContent
}

function nodeByText(text) {
  return allNodes().find(node => plainText(node) === text) || null
}

window.MindMap = MindMap
window.pluginThemeList = pluginThemeList
window.engineTest = { nextEvent, nextRenderEnd, armRenderEnd, armedRenderEnd, settle, createMap, allNodes, nodeByText }
window.engineReady = true
`

const CONTENT_TYPES = {
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.html': 'text/html; charset=utf-8'
}

function buildLibs(outDir) {
  execFileSync(process.execPath, [path.join(root, 'scripts', 'build-page-libs.mjs'), outDir], {
    cwd: root,
    stdio: ['ignore', 'ignore', 'inherit']
  })
}

function startServer(libDir) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    try {
      if (url.pathname === '/' || url.pathname === '/index.html') {
        res.writeHead(200, { 'content-type': CONTENT_TYPES['.html'] }).end(INDEX_HTML)
      } else if (url.pathname === '/favicon.ico') {
        res.writeHead(204).end()
      } else if (url.pathname === '/page.js') {
        res.writeHead(200, { 'content-type': CONTENT_TYPES['.js'] }).end(PAGE_JS)
      } else if (/^\/lib\/[\w.-]+$/.test(url.pathname)) {
        const file = path.join(libDir, path.basename(url.pathname))
        const body = await readFile(file)
        res.writeHead(200, { 'content-type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream' })
        res.end(body)
      } else {
        res.writeHead(404).end()
      }
    } catch {
      res.writeHead(404).end()
    }
  })
  return new Promise(resolve => {
    server.listen(0, '127.0.0.1', () => resolve(server))
  })
}

// The small map of the association-line tests: Root with A, B and C in one
// column and A1 to the right of A; `aData` joins A's data (its line targets,
// knots, snapshots and texts).
export function lineTestDoc(aData) {
  return {
    data: { text: 'Root', uid: 'root' },
    children: [
      {
        data: { text: 'A', uid: 'a', ...aData },
        children: [{ data: { text: 'A1', uid: 'a1' }, children: [] }]
      },
      { data: { text: 'B', uid: 'b' }, children: [] },
      { data: { text: 'C', uid: 'c' }, children: [] }
    ]
  }
}

// Opens the engine page. `errors` collects uncaught page errors and console
// errors; tests assert it is empty. `libDir` holds the built library files.
export async function openEnginePage() {
  const workDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-engine-'))
  buildLibs(workDir)
  const server = await startServer(path.join(workDir, 'lib'))
  const browser = await launchChromium()
  const context = await browser.newContext({ viewport: { width: MAP_WIDTH + 200, height: MAP_HEIGHT + 100 } })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', error => errors.push(String(error && error.stack ? error.stack : error)))
  page.on('console', message => {
    if (message.type() === 'error') errors.push(message.text())
  })
  const { port } = server.address()
  // A loaded machine may take long to parse the engine bundle.
  await page.goto(`http://127.0.0.1:${port}/`, { timeout: TEST_TIMEOUT_MS })
  await page.waitForFunction(() => window.engineReady === true)
  // Fonts that arrive late would move what a test has just measured.
  await page.evaluate(() => document.fonts.ready.then(() => undefined))
  async function close() {
    await browser.close()
    await new Promise(resolve => server.close(resolve))
    await rm(workDir, { recursive: true, force: true })
  }
  return { page, errors, close, libDir: path.join(workDir, 'lib') }
}
