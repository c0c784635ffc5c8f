// Smoke test of the GTK window: the real host on a virtual X display with a
// WebKitGTK view, observed through WebKit's own remote inspector (the page is
// not changed for it). It proves that the page boots inside the frameless
// window without errors (a page that failed still tells the host it is
// ready, so the test looks at the page itself), its `ui-ready` reaches the
// host, which answers with the page-ready calls, and that `win-close` ends
// the process with status 0 after writing the window's geometry to config.json.
import assert from 'node:assert/strict'
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { startGtkHost, waitForBootedPage, waitFor } from './gtk-harness.mjs'

// The saved geometry asks for less than the window's minimum size (900 x 560),
// so only the close routine, which records the window as it really is, writes
// the minimum size back (physical pixels; the virtual screen has scale 1).
const SEEDED_GEOMETRY = { window_width: 800, window_height: 500, window_x: 40, window_y: 30 }
const CLOSING_GEOMETRY = { window_width: 900, window_height: 560, window_x: 40, window_y: 30, window_maximized: false }
const PAGE_READY_CALLS = [
  'if(window.__onWinState)window.__onWinState(false,false)',
  'window.__launchReady&&window.__launchReady()',
]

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

  const { inspector, pageUrl, exited, log } = await startGtkHost(t, root)

  // The first boot: the page runs with the bridge in place and the window is
  // on screen (after ui-ready, at the latest after the start-up fallback).
  await waitFor('the start page', async () => (await inspector.evaluate('location.href')) === pageUrl)
  assert.equal(await inspector.evaluate('typeof window.ipc.postMessage'), 'function')
  await waitForBootedPage(inspector)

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
  // The host answers a page that failed as well: the page itself must show
  // that the second boot worked too.
  await waitForBootedPage(inspector)

  // win-close: the close routine records the geometry and ends the process with 0.
  void inspector.send('Runtime.evaluate', { expression: "window.ipc.postMessage('win-close')" }) // no reply: the process ends
  const [code, signal] = await exited
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, log())

  const config = JSON.parse(await readFile(configFile, 'utf8'))
  const recorded = Object.fromEntries(Object.keys(CLOSING_GEOMETRY).map((key) => [key, config[key]]))
  assert.deepEqual(recorded, CLOSING_GEOMETRY)
})
