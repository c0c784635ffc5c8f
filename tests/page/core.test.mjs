// Core page utilities: API errors, menu placement, the kit's message sender,
// the page configuration the host fills in, and the spline hook's refusals and caches.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const plain = value => JSON.parse(JSON.stringify(value))

test('the page configuration keeps safe values for what the host did not give', () => {
  const safe = { version: '', deviceId: '', usageCount: 0, portable: false, update: null }
  const cases = [
    ['no block', null, safe],
    ['an unfilled marker', '__PAGE_CONFIG__', safe],
    ['not an object', '[1, 2]', safe],
    ['everything given', '{"version":"1.0.9","deviceId":"d-1","usageCount":7,"portable":true,"update":{"version":"1.1.0","url":"u"}}',
      { version: '1.0.9', deviceId: 'd-1', usageCount: 7, portable: true, update: { version: '1.1.0', url: 'u' } }],
    ['wrong kinds', '{"version":9,"deviceId":null,"usageCount":"7","portable":"true","update":"x"}', safe],
    ['no stored release', '{"version":"1.0.9","update":null}', { ...safe, version: '1.0.9' }]
  ]
  for (const [label, text, expected] of cases) {
    const block = text === null ? null : { textContent: text }
    const page = loadPageScripts(['01-core.js'], { globals: { __block: block } })
    page.context.console = { ...console, warn() {} }
    page.run('document.getElementById = id => (id === "pageConfig" ? __block : null)')
    page.run('installCore()')
    assert.deepEqual(plain(page.run('pageConfig')), expected, label)
  }
})

test('api returns the body or raises the host error text', async () => {
  const answers = {
    '/ok': { status: 200, body: { value: 7 } },
    '/missing': { status: 404 },
    '/refused': { status: 400, body: { error: '文件不存在' } },
    '/empty-error': { status: 500, body: { error: '' } },
    '/not-json': { status: 502, body: '<html>bad gateway</html>' },
    '/ok-not-json': { status: 200, body: 'plain' }
  }
  const page = loadPageScripts(['01-core.js'], { respond: url => answers[url] })
  const call = path => page.run(`api(${JSON.stringify(path)})`).then(plain, error => ({ error: error.message }))
  const cases = [
    ['/ok', { value: 7 }],
    ['/missing', { error: '请求失败 (404)' }],
    ['/refused', { error: '文件不存在' }],
    ['/empty-error', { error: '请求失败 (500)' }],
    ['/not-json', { error: '请求失败 (502)' }],
    ['/ok-not-json', {}]
  ]
  for (const [path, expected] of cases) assert.deepEqual(await call(path), expected, path)
})

test('menus open below the anchor, shift left at the right edge and open above at the bottom', () => {
  const page = loadPageScripts(['01-core.js'])
  const place = (r, w, h) => plain(page.run(`menuPlacement(${JSON.stringify(r)}, ${w}, ${h}, 1000, 600)`))
  const check = (r, w, h, expected) => assert.deepEqual(place(r, w, h), expected, JSON.stringify([r, w, h]))
  check({ left: 100, right: 140, top: 50, bottom: 80 }, 200, 100, { left: 100, top: 86 })
  // Near the right edge: the menu's right edge aligns with the anchor's.
  check({ left: 900, right: 960, top: 50, bottom: 80 }, 200, 100, { left: 760, top: 86 })
  // Anchor narrower than nothing to align to: kept inside the window.
  check({ left: 990, right: 995, top: 50, bottom: 80 }, 200, 100, { left: 795, top: 86 })
  // Near the bottom: opens above the anchor, never above 8 px.
  check({ left: 100, right: 140, top: 540, bottom: 570 }, 200, 100, { left: 100, top: 434 })
  check({ left: 100, right: 140, top: 60, bottom: 90 }, 200, 560, { left: 100, top: 8 })
  check({ left: -20, right: 10, top: 50, bottom: 80 }, 200, 100, { left: 8, top: 86 })
})

test('submenus open to the right, or to the left and upward when there is no room', () => {
  const page = loadPageScripts(['01-core.js'])
  const place = (r, w, h) => plain(page.run(`menuFlyPlacement(${JSON.stringify(r)}, ${w}, ${h}, 1000, 600)`))
  assert.deepEqual(place({ left: 100, right: 300, top: 100 }, 180, 200), { left: 298, top: 94 })
  assert.deepEqual(place({ left: 700, right: 900, top: 100 }, 180, 200), { left: 522, top: 94 })
  assert.deepEqual(place({ left: 700, right: 900, top: 500 }, 180, 200), { left: 522, top: 396 })
  assert.deepEqual(place({ left: 100, right: 990, top: 10 }, 180, 800), { left: 4, top: 4 })
})

test('the kit sender records each message and saves unsaved work before an install', async () => {
  const page = loadPageScripts(['01-core.js'])
  page.run('corvelIpc.postMessage("external:https://example.org")')
  assert.equal(page.run('window.__corvelIpcSent'), 'external:https://example.org')
  assert.deepEqual(page.ipcMessages, ['external:https://example.org'])

  const order = []
  page.context.__saveHotExitSnapshot = () => new Promise(resolve => {
    order.push('snapshot')
    setImmediate(() => { order.push('snapshot done'); resolve() })
  })
  page.run('corvelIpc.postMessage("update-install:/u/setup.exe")')
  assert.deepEqual(page.ipcMessages, ['external:https://example.org'], 'nothing is posted before the snapshot settles')
  await new Promise(resolve => setTimeout(resolve, 20))
  assert.deepEqual(order, ['snapshot', 'snapshot done'])
  assert.deepEqual(page.ipcMessages.slice(1), ['update-install:/u/setup.exe'])

  const warnings = []
  page.context.console = { ...console, warn: (...args) => warnings.push(args.join(' ')) }
  page.context.__saveHotExitSnapshot = () => Promise.reject(new Error('disk full'))
  page.run('corvelIpc.postMessage("update-install:/u/again.exe")')
  await new Promise(resolve => setTimeout(resolve, 20))
  assert.deepEqual(page.ipcMessages.slice(2), ['update-install:/u/again.exe'], 'a failed snapshot still installs')
  assert.equal(warnings.length, 1)
})
