// Preferences: what a save sends, when it is sent, and the start-up load.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const PAGE_KEYS = ['theme', 'layout', 'appearance', 'lineShape', 'keymapPreset', 'keymapCustom',
  'sidebar', 'walkFx', 'poline', 'nodeFillOpacity', 'reopenLastFile', 'walkHelpSeen']

function loadPrefsPage(respond) {
  return loadPageScripts(['01-core.js', '02-theme.js'], { respond })
}

function savedBodies(page) {
  return page.fetchCalls.filter(c => c.url === '/_prefs' && c.opts.method === 'POST').map(c => JSON.parse(c.opts.body))
}

test('a save sends exactly the twelve page keys with the null rules', () => {
  const cases = [
    [{}, {}],
    [{ theme: '', layout: 'mindMap', nodeFillOpacity: 0, reopenLastFile: false, walkHelpSeen: false },
      { layout: 'mindMap', nodeFillOpacity: 0, reopenLastFile: false, walkHelpSeen: false }],
    [{ appearance: 'light', lineShape: 0, keymapPreset: false, keymapCustom: { save: 'Ctrl+S' }, sidebar: null },
      { appearance: 'light', keymapCustom: { save: 'Ctrl+S' } }],
    [{ walkFx: {}, poline: { schemes: [] }, nodeFillOpacity: null, reopenLastFile: true, dorvexPath: '/opt/d' },
      { walkFx: {}, poline: { schemes: [] }, reopenLastFile: true }]
  ]
  for (const [prefs, sent] of cases) {
    const page = loadPrefsPage()
    page.context.__prefsForTest = prefs
    page.run('Object.assign(prefs, window.__prefsForTest); persistPrefs()')
    page.clock.tick(300)
    const bodies = savedBodies(page)
    assert.equal(bodies.length, 1, JSON.stringify(prefs))
    const expected = Object.fromEntries(PAGE_KEYS.map(key => [key, key in sent ? sent[key] : null]))
    assert.deepEqual(bodies[0], expected, JSON.stringify(prefs))
    assert.deepEqual(Object.keys(bodies[0]).sort(), [...PAGE_KEYS].sort())
    assert.equal(page.fetchCalls[0].opts.headers['Content-Type'], 'application/json')
  }
})

test('a burst of changes is saved once, 300 ms after the last', () => {
  const page = loadPrefsPage()
  for (let i = 0; i < 5; i++) {
    page.run(`prefs.nodeFillOpacity = ${i * 10}; persistPrefs()`)
    page.clock.tick(20)
  }
  page.clock.tick(299 - 20)
  assert.equal(savedBodies(page).length, 0, 'nothing before 300 ms have passed since the last call')
  page.clock.tick(1)
  const bodies = savedBodies(page)
  assert.equal(bodies.length, 1)
  assert.equal(bodies[0].nodeFillOpacity, 40)
  page.clock.tick(5000)
  assert.equal(savedBodies(page).length, 1, 'nothing is retried or repeated')
})

test('loading takes the stored object, and falls back to defaults on any failure', async () => {
  const answers = [
    [{ status: 200, body: { theme: 'classic', dorvexPath: 'C:/d.exe' } }, { theme: 'classic', dorvexPath: 'C:/d.exe' }],
    [{ status: 500, body: { error: '偏好保存失败：x' } }, {}],
    [{ status: 200, body: [1, 2] }, {}],
    [{ status: 200, body: 'not json' }, {}]
  ]
  for (const [answer, expected] of answers) {
    const page = loadPrefsPage(() => answer)
    page.context.console = { ...console, warn() {} }
    page.run('prefs.theme = "before"')
    await page.run('loadPrefs()')
    assert.deepEqual(JSON.parse(page.run('JSON.stringify(prefs)')), expected, JSON.stringify(answer))
  }
})

test('the document state starts clean and the new-document template is frozen', () => {
  const page = loadPrefsPage()
  assert.deepEqual(JSON.parse(page.run('JSON.stringify(state)')), { file: null, dirty: false, mdDoc: null, pendingEcho: false })
  assert.deepEqual(JSON.parse(page.run('JSON.stringify(DEFAULT_DATA)')), { data: { text: '中心主题' }, children: [] })
  assert.equal(page.run('Object.isFrozen(DEFAULT_DATA.data) && Object.isFrozen(DEFAULT_DATA.children)'), true)
})
