// End-to-end harness: starts the real host in a temporary data folder with the
// DevTools port open and the window hidden, attaches Playwright to the very
// page the host serves, and records the host's calls into that page from its
// first document on.
import { access, chmod, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { endProcessGroup, freePort, startHost as launchHost, waitFor } from '../api/host.mjs'

export { endProcessGroup, waitFor }

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
export const hostBinary = process.env.VELMARIS_BIN || path.join(repoRoot, 'build/velmaris')
const realChromium = process.env.VELMARIS_CHROMIUM || '/usr/bin/chromium'

const STARTUP_LIMIT_MS = 60_000

// What Chromium needs on these machines: no sandbox when run as root, and
// nothing that reaches for the (closed) network.
export const CHROMIUM_FLAGS = [
  ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-quic', '--disable-gpu',
]

// A browser of the test's own, for pages opened without the host (exported
// pages, the engine's test page); headless, the machine's Chromium.
export function launchChromium() {
  return chromium.launch({ executablePath: realChromium, args: CHROMIUM_FLAGS })
}
const HOST_CALLS = ['__onWinState', '__openInitialFile', '__launchReady']

// Runs in every document before the page's own scripts: each host-to-page
// function becomes an accessor whose getter returns a recorder, so the host's
// guarded calls are seen whether or not the page has defined the function
// yet; a function the page assigns later is still called through it.
function recordHostCalls(names) {
  if (window.top !== window) return
  const calls = []
  Object.defineProperty(window, '__hostCalls', { value: calls })
  for (const name of names) {
    let pageFunction
    const recorder = function (...args) {
      calls.push({ name, args: structuredClone(args) }) // as sent, whatever the page does with them later
      return typeof pageFunction === 'function' ? pageFunction.apply(this, args) : undefined
    }
    Object.defineProperty(window, name, {
      configurable: true,
      get: () => recorder,
      set: (value) => { pageFunction = value },
    })
  }
}

function shellQuote(text) {
  return "'" + String(text).replaceAll("'", "'\\''") + "'"
}

// A stand-in for the browser the host launches: it starts the real one with
// the same arguments, but holds back the host's DevTools commands until
// `goFile` exists, so that the test is attached before the host loads the
// start page. The gate gives up when the host is gone.
async function writeChromiumGate(folder) {
  const gate = path.join(folder, 'chromium-gate.sh')
  const goFile = path.join(folder, 'chromium-go')
  const script = [
    '#!/bin/bash',
    `exec ${shellQuote(realChromium)} "$@" 3< <(`,
    '  exec 4>&-',
    `  while [ ! -e ${shellQuote(goFile)} ]; do kill -0 "$PPID" 2>/dev/null || exit 0; sleep 0.02; done`,
    '  exec cat <&3',
    ')',
    '',
  ].join('\n')
  await writeFile(gate, script)
  await chmod(gate, 0o755)
  return { gate, goFile }
}

// Desktop folders of the test's own: the host's "open with the default
// program" requests for web links, folders and documents land in a log
// instead of starting real programs.
async function writeDesktopSandbox(folder, leftOut = []) {
  const openedLog = path.join(folder, 'opened.log')
  const recorder = path.join(folder, 'open-recorder.sh')
  await writeFile(recorder, `#!/bin/sh\nfor uri in "$@"; do printf '%s\\n' "$uri" >> ${shellQuote(openedLog)}; done\n`)
  await chmod(recorder, 0o755)

  const dataHome = path.join(folder, 'xdg-data')
  const configHome = path.join(folder, 'xdg-config')
  const systemData = path.join(folder, 'xdg-system')
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'inode/directory', 'text/plain',
    'text/markdown', 'application/json', 'application/octet-stream'].filter((type) => !leftOut.includes(type))
  await mkdir(path.join(dataHome, 'applications'), { recursive: true })
  await mkdir(configHome, { recursive: true })
  await mkdir(systemData, { recursive: true })
  await writeFile(path.join(dataHome, 'applications', 'velmaris-test-open.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test recorder', `Exec=${recorder} %U`,
    `MimeType=${types.join(';')};`, 'NoDisplay=true', '',
  ].join('\n'))
  await writeFile(path.join(configHome, 'mimeapps.list'),
    ['[Default Applications]', ...types.map((type) => `${type}=velmaris-test-open.desktop`), ''].join('\n'))
  // The system's content types, but none of its programs.
  for (const shared of ['mime', 'glib-2.0']) {
    const source = path.join('/usr/share', shared)
    if (await access(source).then(() => true, () => false)) await symlink(source, path.join(systemData, shared))
  }
  return {
    openedLog,
    env: {
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: configHome,
      XDG_DATA_DIRS: systemData,
      XDG_CONFIG_DIRS: path.join(folder, 'xdg-config-system'),
    },
  }
}

async function readLines(file) {
  const text = await readFile(file, 'utf8').catch((error) => {
    if (error.code === 'ENOENT') return ''
    throw error
  })
  return text.split('\n').filter((line) => line !== '')
}

function waitForDevTools(port, exited) {
  return waitFor(`the DevTools endpoint on port ${port}`, () => {
    if (exited.value) throw new Error(`host exited before the view started: ${JSON.stringify(exited.value)}`)
    return fetch(`http://127.0.0.1:${port}/json/version`).then((r) => r.ok, () => false)
  }, { limitMs: STARTUP_LIMIT_MS })
}

/**
 * Starts the host and attaches to its page.
 * @param {object} [options]
 * @param {string} [options.dataDir] LOCALAPPDATA for the host (kept); default: a fresh temporary folder (removed)
 * @param {string[]} [options.args] command-line arguments
 * @param {object} [options.env] extra environment (a value of undefined removes the variable)
 * @param {object[]} [options.dialogs] answers for VELMARIS_TEST_DIALOGS, e.g. {path} or {cancel: true}
 * @param {object} [options.appFiles] files to place in the program's data folder before it starts,
 *   by relative path ('config.json'); a value that is not a string is written as JSON
 * @param {string[]} [options.unassociatedTypes] content types the test desktop offers no program for
 * @param {string} [options.cwd] working folder of the host; default: the temporary folder
 * @param {boolean} [options.waitReady] wait until the host answered the page's first ui-ready (default true)
 */
export async function startHost(options = {}) {
  const root = await mkdtemp(path.join(os.tmpdir(), 'velmaris-e2e-'))
  const dataDir = options.dataDir ?? path.join(root, 'data')
  const appFolder = path.join(dataDir, 'velmaris')
  await mkdir(appFolder, { recursive: true })
  for (const [name, content] of Object.entries(options.appFiles ?? {})) {
    const file = path.join(appFolder, name)
    await mkdir(path.dirname(file), { recursive: true })
    await writeFile(file, typeof content === 'string' ? content : JSON.stringify(content, null, 2))
  }
  const devToolsPort = await freePort()
  const { gate, goFile } = await writeChromiumGate(root)
  const desktop = await writeDesktopSandbox(root, options.unassociatedTypes)

  let started
  try {
    started = await launchHost({
      localAppData: dataDir,
      args: options.args ?? [],
      cwd: options.cwd ?? root,
      dialogs: options.dialogs ?? null,
      env: {
        ...desktop.env,
        DISPLAY: undefined,
        WAYLAND_DISPLAY: undefined,
        VELMARIS_REMOTE_DEBUG: String(devToolsPort),
        VELMARIS_CHROMIUM: gate,
        ...options.env,
      },
    })
  } catch (error) {
    await rm(root, { recursive: true, force: true })
    throw error
  }
  const exited = { value: null }
  started.waitForExit().then((how) => { exited.value = how })

  let browser
  const host = {
    process: started.process,
    dataDir,
    appFolder,
    root,
    devToolsPort,
    launchToken: started.token,
    stderr: () => started.stderr().split('\n').filter((line) => line !== ''),
    waitForExit: () => started.waitForExit(),
    opened: () => readLines(desktop.openedLog),
    dialogRequests: async () => options.dialogs ? started.dialogRequests() : [],
    async close() {
      if (browser) await browser.close().catch((error) => console.error('detaching from the view:', error.message))
      await started.stop()
      await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })
    },
  }

  try {
    await waitForDevTools(devToolsPort, exited)
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${devToolsPort}`)
    const context = browser.contexts()[0]
    await context.addInitScript(recordHostCalls, HOST_CALLS)
    const page = context.pages()[0] ?? await context.waitForEvent('page')
    await writeFile(goFile, '')
    await page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\//, { timeout: STARTUP_LIMIT_MS })
    if (options.waitReady ?? true) await waitForHostCall(page, ['__launchReady', '__openInitialFile'])

    host.browser = browser
    host.context = context
    host.page = page
    host.origin = new URL(page.url()).origin
    host.serverPort = Number(new URL(page.url()).port)
    return host
  } catch (error) {
    error.message += `\nhost stderr:\n${started.stderr()}`
    await host.close()
    throw error
  }
}

// Posts a message as the page's own window.ipc does.
export function postMessage(page, message) {
  return page.evaluate((text) => window.ipc.postMessage(text), message)
}

// Posts a message from a task of its own, for a message that ends the host:
// on a slow machine the host may close the page before the evaluation's
// answer arrives, which is then no error.
export async function postMessageSoon(page, message) {
  try {
    await page.evaluate((text) => { setTimeout(() => window.ipc.postMessage(text)) }, message)
  } catch (error) {
    if (!/has been closed/.test(String(error && error.message))) throw error
  }
}

// The host's calls into the page so far: [{ name, args }].
export function hostCalls(page) {
  return page.evaluate(() => window.__hostCalls)
}

// Waits until the host has called one of `names` (after its first `skip`
// calls into the page) and returns that call.
export async function waitForHostCall(page, names, skip = 0) {
  const wanted = [names].flat()
  const handle = await page.waitForFunction(
    ({ wanted, skip }) => window.__hostCalls.slice(skip).find((call) => wanted.includes(call.name)),
    { wanted, skip },
    { timeout: STARTUP_LIMIT_MS },
  )
  return handle.jsonValue()
}
