// The host's window and page bridge, driven through the real program.
import assert from 'node:assert/strict'
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { test } from 'node:test'
import { hostCalls, postMessage, postMessageSoon, startHost, waitFor, waitForHostCall } from './harness.mjs'

const READY_CALLS = ['__launchReady', '__openInitialFile']
// A test that waits for something that never comes fails instead of hanging.
const LIMIT = { timeout: 180_000 }

function savedConfig(overrides = {}) {
  return {
    window_width: 1000,
    window_height: 650,
    window_x: 120,
    window_y: 90,
    window_maximized: false,
    recent_files: [],
    last_file: '',
    hw_device_id: '',
    usage_count: 0,
    ...overrides,
  }
}

function windowFields(config) {
  const { window_width, window_height, window_x, window_y, window_maximized } = config
  return { window_width, window_height, window_x, window_y, window_maximized }
}

async function windowBounds(host) {
  const session = await host.context.newCDPSession(host.page)
  try {
    return await session.send('Browser.getWindowForTarget')
  } finally {
    await session.detach()
  }
}

test('the page loads with the launch cookie and every ui-ready is answered', LIMIT, async () => {
  const host = await startHost()
  try {
    const cookie = (await host.context.cookies(host.origin)).find((c) => c.name === 'velmaris_launch')
    assert.deepEqual(
      { value: cookie?.value, domain: cookie?.domain, path: cookie?.path, httpOnly: cookie?.httpOnly, sameSite: cookie?.sameSite },
      { value: host.launchToken, domain: '127.0.0.1', path: '/', httpOnly: true, sameSite: 'Strict' },
    )
    const first = await hostCalls(host.page)
    assert.deepEqual(first.slice(0, 2), [
      { name: '__onWinState', args: [false, false] },
      { name: '__launchReady', args: [] },
    ])

    const before = (await hostCalls(host.page)).length
    await postMessage(host.page, 'ui-ready')
    assert.deepEqual(await waitForHostCall(host.page, READY_CALLS, before), { name: '__launchReady', args: [] })
    assert.equal((await hostCalls(host.page)).filter((call) => call.name === '__openInitialFile').length, 0)
  } finally {
    await host.close()
  }
})

// The version of a file as the host names it: whole milliseconds of its time and its size.
async function fileVersion(file) {
  const info = await stat(file, { bigint: true })
  return { mtime: Number(info.mtimeNs / 1_000_000n), size: Number(info.size) }
}

test('a file named on the command line reaches __openInitialFile intact, once', LIMIT, async () => {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'velmaris-initial-'))
  const file = path.join(folder, '行\u2028分隔.smm')
  const content = JSON.stringify({ root: { data: { text: '第一行\u2028第二行\u2029第三段' }, children: [] } })
  await writeFile(file, content)
  const host = await startHost({ args: [file] })
  try {
    const calls = await hostCalls(host.page)
    const ready = calls.filter((call) => READY_CALLS.includes(call.name))
    assert.deepEqual(ready[0], {
      name: '__openInitialFile',
      args: [{ kind: 'text', name: path.basename(file), path: file, content, ...await fileVersion(file) }],
    })
    assert.deepEqual(calls[calls.indexOf(ready[0]) - 1], { name: '__onWinState', args: [false, false] })

    const before = calls.length
    await postMessage(host.page, 'ui-ready')
    assert.deepEqual(await waitForHostCall(host.page, READY_CALLS, before), { name: '__launchReady', args: [] })
  } finally {
    await host.close()
    await rm(folder, { recursive: true, force: true })
  }
})

// Each case starts from a saved configuration, sends the page's window
// messages one by one (each answered by __onWinState with the flags
// maximized, full screen), then closes from the page and reads what was
// saved: fixed values, or values computed from the window and view as they
// were just before closing.
const windowCases = [
  {
    name: 'full screen twice from normal ends normal',
    steps: [['win-fullscreen', [false, true]], ['win-fullscreen', [false, false]]],
    windowState: 'normal',
    saved: windowFields(savedConfig()),
  },
  {
    name: 'maximize, full screen, maximize ends maximized',
    steps: [['win-maximize', [true, false]], ['win-fullscreen', [true, true]], ['win-maximize', [true, false]]],
    windowState: 'maximized',
    saved: windowFields(savedConfig({ window_maximized: true })),
  },
  {
    name: 'closing in full screen leaves the saved geometry alone',
    steps: [['win-fullscreen', [false, true]]],
    windowState: 'fullscreen',
    saved: windowFields(savedConfig()),
  },
  {
    name: 'a window started maximized restores to the default view size',
    config: savedConfig({ window_maximized: true }),
    initial: [true, false],
    steps: [['win-maximize', [false, false]]],
    windowState: 'normal',
    saved: ({ bounds }) => ({ window_width: 1280, window_height: 800, window_x: bounds.left, window_y: bounds.top, window_maximized: false }),
  },
  {
    name: 'a moved and resized window saves its view size and position',
    moveTo: { left: 210, top: 140, width: 1100, height: 720 },
    steps: [],
    windowState: 'normal',
    saved: ({ view }) => ({ window_width: view[0], window_height: view[1], window_x: 210, window_y: 140, window_maximized: false }),
  },
]

for (const c of windowCases) {
  test(`window: ${c.name}`, LIMIT, async () => {
    const host = await startHost({ appFiles: { 'config.json': c.config ?? savedConfig() } })
    try {
      const { page } = host
      const initial = await waitForHostCall(page, '__onWinState')
      assert.deepEqual(initial.args, c.initial ?? [false, false])

      for (const [message, flags] of c.steps) {
        const before = (await hostCalls(page)).length
        await postMessage(page, message)
        const pushed = await waitForHostCall(page, '__onWinState', before)
        assert.deepEqual(pushed.args, flags, `after ${message}`)
      }
      if (c.moveTo) {
        const { windowId } = await windowBounds(host)
        const session = await host.context.newCDPSession(page)
        await session.send('Browser.setWindowBounds', { windowId, bounds: c.moveTo })
        await session.detach()
      }
      const { bounds } = await windowBounds(host)
      assert.equal(bounds.windowState, c.windowState)
      const view = await page.evaluate(() => [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio])
      const saved = typeof c.saved === 'function' ? c.saved({ bounds, view }) : c.saved

      await postMessageSoon(page, 'win-close')
      assert.deepEqual(await host.waitForExit(), { code: 0, signal: null })
      const config = JSON.parse(await readFile(path.join(host.appFolder, 'config.json'), 'utf8'))
      assert.deepEqual(windowFields(config), saved)
    } finally {
      await host.close()
    }
  })
}

test('the view stays on the host\'s page', LIMIT, async () => {
  const host = await startHost()
  try {
    const { page, origin } = host
    await page.evaluate(() => { window.__sameDocument = true })

    // Any navigation of the view away from the host's origin is cancelled.
    await assert.rejects(page.goto('http://127.0.0.1:9/elsewhere'), /ERR_ABORTED/)
    // A web link the page follows opens in the default browser instead.
    const link = 'https://example.invalid/path?q=1'
    await page.evaluate((href) => {
      const anchor = document.createElement('a')
      anchor.href = href
      document.body.append(anchor)
      anchor.click()
    }, link)
    await waitFor('the link to open', () => host.opened(), { accept: (opened) => opened.includes(link) })
    // The page opens no windows: window.open answers null, and a window a
    // link opens is closed again.
    assert.equal(await page.evaluate(() => window.open('/', '_blank')), null)
    const browserSession = await host.browser.newBrowserCDPSession()
    const linkWindowClosed = new Promise((resolve) => {
      let opened
      browserSession.on('Target.targetCreated', ({ targetInfo }) => {
        if (targetInfo.type === 'page' && targetInfo.openerId) opened = targetInfo.targetId
      })
      browserSession.on('Target.targetDestroyed', ({ targetId }) => { if (targetId === opened) resolve() })
    })
    await browserSession.send('Target.setDiscoverTargets', { discover: true })
    await page.evaluate(() => {
      const anchor = document.createElement('a')
      anchor.href = '/'
      anchor.target = '_blank'
      document.body.append(anchor)
      anchor.click()
    })
    await linkWindowClosed
    await browserSession.detach()

    assert.equal(page.url(), origin + '/')
    assert.equal(await page.evaluate(() => window.__sameDocument), true)
    assert.deepEqual(await host.opened(), [link])
  } finally {
    await host.close()
  }
})

test('a dialog the server asks for is answered on the window thread', LIMIT, async () => {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'velmaris-dialog-'))
  const file = path.join(folder, 'chosen.smm')
  const content = JSON.stringify({ root: { data: { text: 'chosen' }, children: [] } })
  await writeFile(file, content)
  const host = await startHost({ dialogs: [{ path: file }, { cancel: true }] })
  try {
    const [chosen, cancelled] = await host.page.evaluate(async () => {
      const open = () => fetch('/_open-dialog', { method: 'POST' }).then((response) => response.json())
      return [await open(), await open()]
    })
    assert.deepEqual([chosen.kind, chosen.path, chosen.content], ['text', file, content])
    assert.deepEqual(cancelled, { cancelled: true })
    const requests = await host.dialogRequests()
    assert.deepEqual(requests.map((request) => [request.kind, request.title]), [['open', '打开思维导图'], ['open', '打开思维导图']])
  } finally {
    await host.close()
    await rm(folder, { recursive: true, force: true })
  }
})

// However the view goes away, the host closes as from the page, keeping the
// window's last known geometry.
const viewGoneCases = [
  {
    name: 'the browser process dies',
    async end(host) {
      const children = await readFile(`/proc/${host.process.pid}/task/${host.process.pid}/children`, 'utf8')
      process.kill(Number(children.trim().split(' ')[0]), 'SIGKILL')
    },
  },
  {
    name: 'the page is closed',
    async end(host) {
      const pageSession = await host.context.newCDPSession(host.page)
      const { targetInfo } = await pageSession.send('Target.getTargetInfo')
      const browserSession = await host.browser.newBrowserCDPSession()
      const closing = browserSession.send('Target.closeTarget', { targetId: targetInfo.targetId })
      await host.waitForExit()
      // The browser may end with the host before it answers.
      await closing.then(() => {}, (error) => assert.match(error.message, /closed/i))
    },
  },
]

for (const c of viewGoneCases) {
  test(`the host closes when ${c.name}`, LIMIT, async () => {
    const host = await startHost({ appFiles: { 'config.json': savedConfig() } })
    try {
      await c.end(host)
      assert.deepEqual(await host.waitForExit(), { code: 0, signal: null })
      const config = JSON.parse(await readFile(path.join(host.appFolder, 'config.json'), 'utf8'))
      assert.deepEqual(windowFields(config), windowFields(savedConfig()))
    } finally {
      await host.close()
    }
  })
}

// Paths in the page's messages are read by the rules of this system: a
// copied file list may hold any file name, and a file:// link the page wrote
// with backslashes opens the file it names.
test('page messages carry local paths of this system', LIMIT, async () => {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'velmaris-paths-'))
  const barred = path.join(folder, 'a|b.txt')
  const plain = path.join(folder, 'c.txt')
  const spaced = path.join(folder, 'my notes.md')
  for (const file of [barred, plain, spaced]) await writeFile(file, 'x')
  const host = await startHost()
  try {
    const clipboard = () => host.page.evaluate(() => fetch('/_clipboard-files').then((response) => response.json()))
    const cases = [
      ['copyfile:' + JSON.stringify([barred, plain]), [barred, plain]],
      [`copyfile:${plain}|${spaced}`, [plain, spaced]],
      ['copyfile:' + JSON.stringify([spaced]), [spaced]],
    ]
    for (const [message, paths] of cases) {
      await postMessage(host.page, message)
      await waitFor(message, clipboard, { accept: (answer) => JSON.stringify(answer.paths) === JSON.stringify(paths) })
    }

    // The page sends a file link as the URL itself and a path as it stands.
    await postMessage(host.page, 'openfile:' + pathToFileURL(spaced).href)
    await waitFor('the file to open', () => host.opened(), { accept: (opened) => opened.includes(spaced) })
    await postMessage(host.page, 'openfile:' + plain)
    await waitFor('the path to open', () => host.opened(), { accept: (opened) => opened.includes(plain) })
  } finally {
    await host.close()
    await rm(folder, { recursive: true, force: true })
  }
})
