// Start-up benchmark: process start until the page has received its last
// application script, for the real program (cdp backend, headless) against the
// same Chromium loading the same page and engine from a plain static server.
// Prints the median of each and their ratio, then the program's own part:
// process start until it launches the browser.
//
// Where the time goes (perf, strace -f and LD_DEBUG=statistics of the host,
// 2 shared cores): nearly all of it is the browser's own start (Debian's
// launcher script, then Chromium's processes), the same on both sides.
// The program's own costs, largest first, were:
//  1. the dynamic loader mapping and relocating about 180 libraries, 130 of
//     them WebKitGTK's and 70 GTK's, though the browser backend never calls
//     them: now the GTK code is two modules loaded only when used, and the
//     program starts with 44 libraries (about 6 M cycles in the loader
//     instead of 30-50 M; libcurl brings 32 of the 44);
//  2. the start count written to config.json, one fsync of the file and one
//     of its folder (10-350 ms, depending on the disk's load), before the
//     browser was launched: now the browser is launched first, from what is
//     on disk, and boots while the host writes, reads its stores and starts
//     its server;
//  3. what is left before the browser starts: the loader, reading the
//     preferences and the window's place, about 20-70 ms.
// Process start until the browser is launched went from about 550 ms to
// 145 ms on the loaded machine. The page's own requests are answered as fast
// as by the static server.
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, existsSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { endProcessGroup } from '../tests/e2e/harness.mjs'
import { connectWhenReady, pageServedFrom } from './bench-kit.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const binary = process.env.VELMARIS_BIN ?? path.join(root, 'build', 'velmaris')
const chromiumPath = process.env.VELMARIS_CHROMIUM ?? '/usr/bin/chromium'
const runs = Number(process.env.BENCH_RUNS ?? 5)
const lastScript = '/app/app.js'
const chromiumFlags = ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic', '--disable-gpu']

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms))
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

async function freePort () {
  const server = createServer()
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  await new Promise(resolve => server.close(resolve))
  return port
}

// Wall-clock time (ms since 1970) at which the page received its last script.
async function lastScriptArrival (page) {
  for (;;) {
    const at = await page.evaluate(name => {
      const entry = performance.getEntriesByType('resource').find(e => new URL(e.name).pathname === name)
      return entry ? performance.timeOrigin + entry.responseEnd : null
    }, lastScript).catch(() => null)
    if (at) return at
    await sleep(5)
  }
}

async function timeProgram () {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'velmaris-bench-'))
  const port = await freePort()
  const started = Date.now()
  // A process group of its own: the browser and its helpers go with the host,
  // and the data folder is removed only once none of them can write into it.
  const host = spawn(binary, [], {
    env: { ...process.env, LOCALAPPDATA: dataDir, VELMARIS_REMOTE_DEBUG: String(port), VELMARIS_TEST_HIDDEN: '1' },
    stdio: 'ignore',
    detached: true
  })
  let browser
  try {
    browser = await connectWhenReady(port, host)
    const page = await pageServedFrom(browser, 'http://127.0.0.1:')
    return (await lastScriptArrival(page)) - started
  } finally {
    await browser?.close().catch(() => {})
    await endProcessGroup(host.pid)
    rmSync(dataDir, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 })
  }
}

// Process start until the program launches its browser: the browser is a
// script that notes the time and ends, after which the program gives up.
async function timeUntilBrowserLaunch () {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'velmaris-bench-'))
  const recorder = path.join(dataDir, 'browser.sh')
  const launchedAt = path.join(dataDir, 'launched-at')
  writeFileSync(recorder, `#!/bin/bash\necho "$EPOCHREALTIME" > '${launchedAt}'\n`, { mode: 0o755 })
  const started = Date.now()
  const host = spawn(binary, [], {
    env: { ...process.env, LOCALAPPDATA: dataDir, VELMARIS_REMOTE_DEBUG: String(await freePort()), VELMARIS_TEST_HIDDEN: '1', VELMARIS_CHROMIUM: recorder },
    stdio: 'ignore',
    detached: true
  })
  try {
    for (;;) {
      const text = existsSync(launchedAt) ? readFileSync(launchedAt, 'utf8').trim() : ''
      if (text) return Number(text) * 1000 - started
      if (host.exitCode !== null || host.signalCode !== null) throw new Error('the program ended without launching its browser')
      await sleep(5)
    }
  } finally {
    await endProcessGroup(host.pid)
    rmSync(dataDir, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 })
  }
}

function staticServer () {
  const files = new Map([
    ['/', ['ui/index.html', 'text/html']], ['/app.css', ['ui/app.css', 'text/css']],
    ['/icon.png', ['ui/icon.png', 'image/png']], ['/corvel.js', ['corvel/corvel.js', 'text/javascript']],
    ['/corvel.css', ['corvel/corvel.css', 'text/css']], ['/lib/s9.js', ['ui/lib/s9.js', 'text/javascript']]
  ])
  const typeOf = name => name.endsWith('.css') ? 'text/css' : 'text/javascript'
  return createServer((req, res) => {
    const url = new URL(req.url, 'http://x')
    let file = files.get(url.pathname)?.[0]
    let type = files.get(url.pathname)?.[1]
    if (url.pathname === '/app/app.js') [file, type] = ['build/gen/app/app.js', 'text/javascript']
    if (!file && url.pathname.startsWith('/lib/')) [file, type] = ['build/gen/lib/' + path.basename(url.pathname), typeOf(url.pathname)]
    if (!file || !existsSync(path.join(root, file))) { res.writeHead(404); res.end(); return }
    let body = readFileSync(path.join(root, file))
    if (url.pathname === '/') {
      body = body.toString('utf8').replace('__PAGE_CONFIG__',
        JSON.stringify({ version: '1.0.9', deviceId: 'bench', usageCount: 1, portable: true, update: null }))
    }
    res.writeHead(200, { 'Content-Type': type })
    res.end(body)
  })
}

async function timeStaticPage (url) {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'velmaris-bench-profile-'))
  const started = Date.now()
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath, headless: true, args: chromiumFlags
  })
  await context.addInitScript(() => {
    window.chrome = window.chrome || {}
    window.chrome.webview = { postMessage () {} }
    Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => window.chrome.webview.postMessage(s) }) })
  })
  try {
    const page = context.pages()[0] ?? await context.newPage()
    await page.goto(url, { waitUntil: 'commit' })
    return (await lastScriptArrival(page)) - started
  } finally {
    await context.close() // waits until the browser has ended
    rmSync(userDataDir, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 })
  }
}

const server = staticServer()
await new Promise(resolve => server.listen(0, '127.0.0.1', resolve))
const staticUrl = `http://127.0.0.1:${server.address().port}/`

const program = []
const baseline = []
try {
  for (let i = 0; i < runs; i++) {
    baseline.push(await timeStaticPage(staticUrl))
    program.push(await timeProgram())
  }
} finally {
  server.close()
}

const programMs = Math.round(median(program))
const baselineMs = Math.round(median(baseline))
console.log(`start-up to last script, median of ${runs}: program ${programMs} ms, static page ${baselineMs} ms`)
console.log(`start-up vs the same page served statically: ratio ${(programMs / baselineMs).toFixed(2)} (goal <= 1.2)`)

const ownPart = []
for (let i = 0; i < runs; i++) ownPart.push(await timeUntilBrowserLaunch())
console.log(`program's own start, until it launches the browser, median of ${runs}: ${Math.round(median(ownPart))} ms`)
