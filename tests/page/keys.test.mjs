// The key map: which action a key press reaches under each preset (in the
// engine's table or the program's own), recording with conflicts, reset, and
// saved key maps that cannot be trusted.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

// The engine's key table as the engine fills it, each handler tagged with what it does.
const ENGINE_KEYS = {
  Tab: ['insertChild'], Insert: ['insertChild'], Enter: ['insertSibling'], 'Shift+Tab': ['insertParent'],
  'Control+g': ['summary'], '/': ['toggle'], Del: ['removeNode', 'removeLine'], Backspace: ['removeNode', 'removeLine'],
  'Shift+Backspace': ['removeCurrent'], 'Control+a': ['selectAll'], 'Control+l': ['resetLayout'],
  'Control+Up': ['moveUp'], 'Control+Down': ['moveDown'], 'Control+c': ['copy'], 'Control+x': ['cut'],
  'Control+v': ['paste'], 'Control+Enter': ['rootCentre'], F2: ['editText'], 'Control+z': ['undo'],
  'Control+y': ['redo'], 'Control+=': ['zoomIn'], 'Control+-': ['zoomOut'], 'Control+i': ['fitView'],
  Left: ['navLeft'], Up: ['navUp'], Right: ['navRight'], Down: ['navDown']
}

// A stand-in engine with the real table shape: one handler function per tag,
// shared between keys as the engine shares them; its events are not needed here.
const FAKE_MAP = `(() => {
  const fns = {}
  const fn = tag => fns[tag] || (fns[tag] = Object.assign(() => {}, { tag }))
  const shortcutMap = {}
  for (const [key, tags] of Object.entries(${JSON.stringify(ENGINE_KEYS)})) shortcutMap[key] = tags.map(fn)
  return { keyCommand: { shortcutMap, shortcutMapCache: {}, defaultEnableCheck: () => true }, opt: {}, on() {} }
})()`

function loadKeysPage(respond) {
  const page = loadPageScripts(['01-core.js', '02-theme.js', '04-map-file.js', '21-keymap.js', '21-key-nav.js', '21-fold.js', '21-key-actions.js', '21-keymap-editor.js', '22-shortcuts.js'], { respond })
  page.elements = {}
  page.context.__elements = page.elements
  page.run('document.getElementById = id => window.__elements[id] || null')
  return page
}

function startMap(page) {
  page.run(`setMindMap(${FAKE_MAP}); runStartupHooks(pageHooks.mapCreated.input, mindMap)`)
}

function fakeElement() {
  const classes = new Set()
  return {
    hidden: true,
    textContent: '',
    classList: { add: c => classes.add(c), remove: c => classes.delete(c), contains: c => classes.has(c) },
    querySelectorAll: () => []
  }
}

// Key events as the browser describes them.
const KEY_CODES = { Tab: 9, Enter: 13, Insert: 45, Delete: 46, Backspace: 8, F2: 113, F5: 116, ' ': 32, ArrowLeft: 37, ',': 188, '=': 187 }

function keyEvent(spec) {
  const parts = spec.split('+')
  const key = parts.pop() || '+'
  const code = KEY_CODES[key] ?? (/^[a-z0-9]$/.test(key) ? key.toUpperCase().charCodeAt(0) : 0)
  return {
    key, keyCode: code,
    ctrlKey: parts.includes('Ctrl'), shiftKey: parts.includes('Shift'), altKey: parts.includes('Alt'), metaKey: false
  }
}

// What a key press reaches: the program's action, else the tags of the
// engine handlers on its key (sorted), else null.
function reach(page, spec) {
  page.context.__event = keyEvent(spec)
  return page.run(`(() => {
    const name = kmEventKeyName(window.__event)
    if (!name) return null
    if (appKeyMap[name]) return appKeyMap[name]
    const kc = mindMap.keyCommand
    const table = Object.keys(kc.shortcutMapCache).length ? kc.shortcutMapCache : kc.shortcutMap
    const list = table[name]
    return list && list.length ? list.map(fn => fn.tag).sort().join(',') : null
  })()`)
}

function choosePreset(page, preset) {
  page.run(`kmChoosePreset(${JSON.stringify(preset)})`)
}

const COMMON = [
  ['Ctrl+z', 'undo'], ['Ctrl+y', 'redo'], ['Ctrl+a', 'selectAll'], ['Ctrl+=', 'zoomIn'], ['Ctrl+k', 'hyperlinkEdit'],
  ['Ctrl+s', 'save'], ['Ctrl+Shift+s', 'saveAs'], ['Ctrl+n', 'new'], ['Ctrl+o', 'open'], ['Ctrl+f', 'search'],
  ['Ctrl+h', 'replace'], ['Ctrl+p', 'print'], ['F5', 'walkPresent'], ['Ctrl+,', 'settings'], ['Ctrl+0', 'fit'],
  ['Alt+ArrowLeft', 'collapseChildren'], ['Ctrl+ArrowLeft', 'collapseAllChildren'], ['Shift+=', 'fontSizeUp'],
  ['Ctrl+Shift+l', 'sidebar'], ['Alt+v', 'dorvexLocate'], ['Ctrl+Shift+e', 'longTextEdit'],
  ['Ctrl+g', 'summary'], ['Ctrl+c', 'copy'], ['Ctrl+v', 'paste'], ['Insert', 'insertChild']
]

const PRESET_CASES = {
  default: [
    ['Tab', 'insertChild'], ['Enter', 'insertSibling'], ['Shift+Tab', 'insertParent'], ['Delete', 'removeLine,removeNode'],
    ['Backspace', 'removeLine,removeNode'], ['F2', 'editText'], [' ', null], ['Ctrl+Enter', 'rootCentre']
  ],
  freemind: [
    ['Tab', null], ['Enter', 'insertSibling'], ['Shift+Tab', null], ['Delete', 'removeLine,removeNode'],
    ['Backspace', null], ['F2', 'editText'], [' ', null], ['Ctrl+Enter', 'rootCentre']
  ],
  xmind: [
    ['Tab', 'insertChild'], ['Enter', 'insertSibling'], ['Shift+Tab', null], ['Delete', 'removeLine,removeNode'],
    ['Backspace', null], ['F2', 'editText'], [' ', 'editText'], ['Ctrl+Enter', 'insertParent']
  ]
}

function checkPreset(page, preset) {
  for (const [spec, expected] of [...COMMON, ...PRESET_CASES[preset]]) {
    assert.equal(reach(page, spec), expected, `${preset}: ${spec}`)
  }
}

test('each preset sends every key to its action, and switching back and forth loses no binding', () => {
  const page = loadKeysPage()
  startMap(page)
  checkPreset(page, 'default')
  for (const preset of ['freemind', 'xmind', 'default', 'xmind', 'freemind', 'freemind', 'default', 'freemind', 'xmind']) {
    choosePreset(page, preset)
    assert.equal(page.run('kmPresetName()'), preset)
    checkPreset(page, preset)
  }
})

test('key events get names with modifiers in a fixed order, and lone modifiers none', () => {
  const page = loadKeysPage()
  const cases = [
    [{ key: 'S', keyCode: 83, ctrlKey: true, shiftKey: true }, 'Control+Shift+s'],
    [{ key: 's', keyCode: 83, metaKey: true }, 'Control+s'],
    [{ key: 'Å', keyCode: 65, altKey: true, shiftKey: true }, 'Shift+Alt+a'],
    [{ key: ',', keyCode: 188, ctrlKey: true }, 'Control+,'],
    [{ key: 'Delete', keyCode: 46 }, 'Del'],
    [{ key: ' ', keyCode: 32 }, 'Spacebar'],
    [{ key: 'Control', keyCode: 17, ctrlKey: true }, null],
    [{ key: 'Meta', keyCode: 91, metaKey: true }, null],
    [{ key: '+', keyCode: 107 }, null],
    [{ key: '', keyCode: 0 }, null]
  ]
  for (const [event, expected] of cases) {
    page.context.__event = event
    assert.equal(page.run('kmEventKeyName(window.__event)'), expected, JSON.stringify(event))
  }
  const shown = [['Control+Shift+e', 'Ctrl+Shift+E'], ['Del|Backspace', 'Delete / Backspace'], ['Alt+Left', 'Alt+←'],
    ['F2|Spacebar', 'F2 / Space'], ['Control+,', 'Ctrl+,']]
  for (const [name, text] of shown) assert.equal(page.run(`kmDisplay(${JSON.stringify(name)})`), text)
})

function record(page, action, spec) {
  page.elements.kmError = page.elements.kmError || fakeElement()
  page.context.__button = fakeElement()
  page.run(`kmStartRecording(${JSON.stringify(action)}, window.__button)`)
  page.context.__event = Object.assign(keyEvent(spec), { preventDefault() {}, stopPropagation() {}, stopImmediatePropagation() {} })
  page.run('kmOnRecordKey(window.__event)')
}

test('recording a key another action holds reports the conflict and changes nothing', () => {
  const page = loadKeysPage()
  startMap(page)
  record(page, 'undo', 'Ctrl+k')
  assert.equal(page.elements.kmError.textContent, '与「编辑超链接」冲突')
  assert.equal(page.elements.kmError.hidden, false)
  assert.equal(page.run('kmRecording'), null, 'the conflict ends the recording')
  assert.equal(reach(page, 'Ctrl+z'), 'undo')
  assert.equal(reach(page, 'Ctrl+k'), 'hyperlinkEdit')
  assert.deepEqual(JSON.parse(page.run('JSON.stringify(prefs.keymapCustom || {})')), {})
  page.clock.tick(2000)
  assert.equal(page.elements.kmError.hidden, true, 'the message goes after two seconds')
})

test('recording stores a new key, the preset key clears the mark, Backspace returns to the preset', () => {
  const page = loadKeysPage()
  startMap(page)
  const custom = () => JSON.parse(page.run('JSON.stringify(prefs.keymapCustom || {})'))
  record(page, 'undo', 'Ctrl+u')
  assert.deepEqual(custom(), { undo: 'Control+u' })
  assert.equal(reach(page, 'Ctrl+u'), 'undo')
  assert.equal(reach(page, 'Ctrl+z'), null)
  record(page, 'undo', 'Ctrl+z')
  assert.deepEqual(custom(), {}, 'the preset key leaves no custom entry')
  assert.equal(reach(page, 'Ctrl+z'), 'undo')
  record(page, 'save', 'F9')
  assert.equal(reach(page, 'F9'), 'save')
  record(page, 'save', 'Backspace')
  assert.deepEqual(custom(), {})
  assert.equal(reach(page, 'Ctrl+s'), 'save')
  page.clock.tick(300)
  const saved = page.fetchCalls.filter(c => c.url === '/_prefs' && c.opts.method === 'POST')
  assert.ok(saved.length >= 1, 'the preferences are saved')
})

test('reset returns to the default preset without custom keys', () => {
  const page = loadKeysPage()
  startMap(page)
  choosePreset(page, 'freemind')
  record(page, 'insertParent', 'Ctrl+Shift+p')
  assert.equal(reach(page, 'Ctrl+Shift+p'), 'insertParent')
  page.run('kmResetAll()')
  assert.equal(page.run('prefs.keymapPreset'), 'default')
  assert.equal(page.run('Object.keys(prefs.keymapCustom).length'), 0)
  assert.equal(reach(page, 'Ctrl+Shift+p'), null)
  checkPreset(page, 'default')
})

test('a preset switch that would give two actions one key is refused and named', () => {
  const page = loadKeysPage()
  startMap(page)
  record(page, 'insertParent', 'Insert')
  assert.equal(reach(page, 'Insert'), 'insertParent')
  choosePreset(page, 'freemind')
  assert.equal(page.run('kmPresetName()'), 'default')
  assert.equal(page.elements.kmError.textContent, '「插入子节点」与「插入父节点」冲突')
  assert.equal(reach(page, 'Tab'), 'insertChild')
})

test('a saved key map that cannot be trusted is replaced by the defaults with a log line', async () => {
  const bad = [
    'Control+s',
    ['Control+s'],
    { noSuchAction: 'F3' },
    { undo: 5 },
    { undo: 'Ctrl+Z' },
    { undo: 'Control+Control+z' },
    { undo: 'Control+k' },
    { undo: 'F9', redo: 'F9' }
  ]
  for (const keymapCustom of bad) {
    const page = loadKeysPage(url => url === '/_prefs' ? { status: 200, body: { keymapCustom, keymapPreset: 'freemind' } } : undefined)
    const warnings = []
    page.context.console = { ...console, warn: (...args) => warnings.push(args.join(' ')) }
    await page.run('loadPrefs()')
    page.run('runStartupHooks(pageHooks.prefsLoaded)')
    startMap(page)
    assert.equal(page.run('Object.keys(prefs.keymapCustom).length'), 0, JSON.stringify(keymapCustom))
    assert.ok(warnings.some(line => line.startsWith('[keymap]')), JSON.stringify(keymapCustom))
    checkPreset(page, 'freemind')
  }
  for (const keymapPreset of ['emacs', 42, { a: 1 }]) {
    const page = loadKeysPage(url => url === '/_prefs' ? { status: 200, body: { keymapPreset } } : undefined)
    page.context.console = { ...console, warn: () => {} }
    await page.run('loadPrefs()')
    page.run('runStartupHooks(pageHooks.prefsLoaded)')
    startMap(page)
    assert.equal(page.run('kmPresetName()'), 'default')
    checkPreset(page, 'default')
  }
  const good = loadKeysPage(url => url === '/_prefs' ? { status: 200, body: { keymapCustom: { undo: 'Control+u', redo: null } } } : undefined)
  await good.run('loadPrefs()')
  good.run('runStartupHooks(pageHooks.prefsLoaded)')
  startMap(good)
  assert.equal(reach(good, 'Ctrl+u'), 'undo')
  assert.equal(reach(good, 'Ctrl+y'), null, 'an entry of null unbinds the action')
})

test('menu labels follow the current keys', () => {
  const page = loadKeysPage()
  startMap(page)
  const label = action => page.run(`feature('keys').label(${JSON.stringify(action)})`)
  assert.equal(label('walkPresent'), 'F5')
  assert.equal(label('removeNode'), 'Delete / Backspace')
  choosePreset(page, 'freemind')
  assert.equal(label('insertParent'), '')
  assert.equal(label('insertChild'), 'Insert')
  assert.equal(page.run('fontSizeKeyHint()'), 'Shift+= / Shift+-')
  record(page, 'fontSizeUp', 'Backspace')
  page.context.__prefsCustom = { fontSizeUp: null, fontSizeDown: '' }
  page.run('prefs.keymapCustom = window.__prefsCustom; applyKeymap()')
  assert.equal(page.run('fontSizeKeyHint()'), '未绑定快捷键')
})
