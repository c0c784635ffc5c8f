// Shortcut customisation: the action registry with its presets and the user's
// own keys, key names, and the engine's key table kept in step with them.
//
// Calls out (absent features simply do nothing): feature('sidebar') {toggle},
// feature('search') {open(showReplace), close, isOpen}, feature('presentation')
// {toggle, running}, feature('print') {run}, feature('editors') {openLongText(node),
// openHyperlink(node)}, feature('stylePanel') {adjustActiveFontSize(delta)},
// feature('settings') {open, close, isOpen}.

import { mindMap, onMapCreated, onPrefsLoaded } from './01-core.js'
import { prefs } from './02-theme.js'
import { ensureNodeVisible, kmEditorElement, kmModalShown } from './21-key-nav.js'

const KM_KEYCODES = (() => {
  const table = {
    Backspace: 8, Tab: 9, Enter: 13, Shift: 16, Control: 17, Alt: 18, CapsLock: 20, Esc: 27,
    Spacebar: 32, PageUp: 33, PageDown: 34, End: 35, Home: 36, Left: 37, Up: 38, Right: 39, Down: 40,
    Insert: 45, Del: 46, NumLock: 144, '=': 187, '-': 189, '/': 191, '.': 190, '`': 192
  }
  for (let i = 1; i <= 12; i++) table['F' + i] = 111 + i
  for (let i = 0; i <= 9; i++) table[String(i)] = 48 + i
  for (let i = 0; i < 26; i++) table[String.fromCharCode(97 + i)] = 65 + i
  return Object.freeze(table)
})()

const KM_CODE2KEY = Object.freeze(Object.fromEntries(Object.entries(KM_KEYCODES).map(([k, c]) => [c, k])))

const KM_PRETTY = Object.freeze({
  Control: 'Ctrl', Del: 'Delete', Spacebar: 'Space', Up: '↑', Down: '↓', Left: '←', Right: '→'
})

const KM_MODIFIERS = ['Control', 'Shift', 'Alt']
export const KM_LONE_MODIFIER_CODES = [16, 17, 18, 91]
export const KM_PRESETS = ['default', 'freemind', 'xmind']

// type 'lib': rebound in the engine's key table; 'app': run by runAppAction.
// A preset field that is missing follows the default; null means no key.
export const KM_ACTIONS = Object.freeze([
  { id: 'insertChild', label: '插入子节点', type: 'lib', key: 'Tab', freemind: 'Insert', xmind: 'Tab' },
  { id: 'insertSibling', label: '插入同级节点', type: 'lib', key: 'Enter', freemind: 'Enter', xmind: 'Enter' },
  { id: 'insertParent', label: '插入父节点', type: 'lib', key: 'Shift+Tab', freemind: null, xmind: 'Control+Enter' },
  { id: 'removeNode', label: '删除节点', type: 'lib', key: 'Del|Backspace', freemind: 'Del', xmind: 'Del' },
  { id: 'editText', label: '编辑节点文本', type: 'lib', key: 'F2', freemind: 'F2', xmind: 'F2|Spacebar' },
  { id: 'longTextEdit', label: '长文本编辑', type: 'app', key: 'Control+Shift+e' },
  { id: 'hyperlinkEdit', label: '编辑超链接', type: 'app', key: 'Control+k', freemind: 'Control+k', xmind: 'Control+k' },
  { id: 'undo', label: '撤销', type: 'lib', key: 'Control+z' },
  { id: 'redo', label: '重做', type: 'lib', key: 'Control+y' },
  { id: 'selectAll', label: '全选节点', type: 'lib', key: 'Control+a' },
  { id: 'moveUp', label: '节点上移', type: 'lib', key: 'Control+Up' },
  { id: 'moveDown', label: '节点下移', type: 'lib', key: 'Control+Down' },
  { id: 'collapseChildren', label: '收起当前子节点', type: 'app', key: 'Alt+Left' },
  { id: 'collapseAllChildren', label: '收起全部子节点', type: 'app', key: 'Control+Left' },
  { id: 'expandChildren', label: '展开当前子节点', type: 'app', key: 'Alt+Right' },
  { id: 'expandAllChildren', label: '展开全部子节点', type: 'app', key: 'Control+Right' },
  { id: 'zoomIn', label: '放大', type: 'lib', key: 'Control+=' },
  { id: 'zoomOut', label: '缩小', type: 'lib', key: 'Control+-' },
  { id: 'fontSizeUp', label: '增大字号', type: 'app', key: 'Shift+=' },
  { id: 'fontSizeDown', label: '减小字号', type: 'app', key: 'Shift+-' },
  { id: 'new', label: '新建', type: 'app', key: 'Control+n' },
  { id: 'open', label: '打开', type: 'app', key: 'Control+o' },
  { id: 'save', label: '保存', type: 'app', key: 'Control+s' },
  { id: 'saveAs', label: '另存为', type: 'app', key: 'Control+Shift+s' },
  { id: 'search', label: '搜索', type: 'app', key: 'Control+f' },
  { id: 'replace', label: '搜索替换', type: 'app', key: 'Control+h' },
  { id: 'print', label: '打印', type: 'app', key: 'Control+p' },
  { id: 'dorvexLocate', label: '在 dorvex 中查看', type: 'app', key: 'Alt+v' },
  { id: 'walkPresent', label: '演示', type: 'app', key: 'F5' },
  { id: 'fit', label: '适应画布', type: 'app', key: 'Control+0' },
  { id: 'sidebar', label: '侧边栏', type: 'app', key: 'Control+Shift+l' },
  { id: 'settings', label: '设置', type: 'app', key: 'Control+,' }
])

const KM_BY_ID = Object.freeze(Object.fromEntries(KM_ACTIONS.map(a => [a.id, a])))

// Key name → program action id; rebuilt by every applyKeymap.
export let appKeyMap = Object.create(null)
// lib action id → the engine's handlers captured at start.
export const kmDefaultHandlers = Object.create(null)
// lib action id → the keys it is bound to in the engine now.
const kmAppliedKeys = Object.create(null)
// The engine's whole key table as it was at start, for keys only the engine uses.
let kmEngineBase = null

// ---- Key names -----------------------------------------------------------------

export function kmSplit(name) {
  if (typeof name !== 'string' || !name) return []
  return name.split('|').map(s => s.trim()).filter(Boolean)
}

// One alternative in the canonical order Control, Shift, Alt, main key.
function kmCanon(alt) {
  const pieces = String(alt).split('+')
  let main = pieces.pop()
  if (main === '' && pieces.length && pieces[pieces.length - 1] === '') {
    pieces.pop()
    main = '+'
  }
  const mods = KM_MODIFIERS.filter(m => pieces.includes(m))
  return mods.concat(main).join('+')
}

// A stored key name is well formed: alternatives of known modifiers (each at
// most once) and one main key without blanks.
function kmNameIsValid(name) {
  if (typeof name !== 'string' || !name) return false
  return name.split('|').every(alt => {
    const pieces = alt.split('+')
    const main = pieces.pop()
    if (!main || /\s/.test(main) || KM_MODIFIERS.includes(main)) return false
    return pieces.every((p, i) => KM_MODIFIERS.includes(p) && pieces.indexOf(p) === i)
  })
}

export function kmEventKeyName(event) {
  if (!event) return null
  const code = event.keyCode
  if (KM_LONE_MODIFIER_CODES.includes(code)) return null
  let main = KM_CODE2KEY[code]
  if (!main) {
    const key = typeof event.key === 'string' ? event.key.toLowerCase() : ''
    // Names join alternatives with | and pieces with +; such keys get no name.
    if (!key || /[\s|+]/.test(key) || ['control', 'shift', 'alt', 'meta'].includes(key)) return null
    main = key
  }
  let prefix = ''
  if (event.ctrlKey || event.metaKey) prefix += 'Control+'
  if (event.shiftKey) prefix += 'Shift+'
  if (event.altKey) prefix += 'Alt+'
  return prefix + main
}

export function kmDisplay(name) {
  return kmSplit(name).map(alt => alt.split('+').map(piece => {
    if (KM_PRETTY[piece]) return KM_PRETTY[piece]
    return piece ? piece.charAt(0).toUpperCase() + piece.slice(1) : piece
  }).join('+')).join(' / ')
}

// ---- Effective keys --------------------------------------------------------------

export function kmPresetName() {
  const preset = prefs.keymapPreset
  return preset === 'freemind' || preset === 'xmind' ? preset : 'default'
}

function kmPresetKeyIn(preset, id) {
  const action = KM_BY_ID[id]
  if (!action) return null
  if (preset !== 'default' && Object.prototype.hasOwnProperty.call(action, preset)) return action[preset]
  return action.key
}

export function kmPresetEffective(id) {
  return kmPresetKeyIn(kmPresetName(), id)
}

export function kmCustom() {
  const custom = prefs.keymapCustom
  return custom && typeof custom === 'object' && !Array.isArray(custom) ? custom : {}
}

export function kmHasCustom(id) {
  return Object.prototype.hasOwnProperty.call(kmCustom(), id)
}

function kmEffectiveIn(preset, custom, id) {
  if (Object.prototype.hasOwnProperty.call(custom, id)) {
    const value = custom[id]
    return value === null || value === '' ? null : value
  }
  return kmPresetKeyIn(preset, id)
}

export function kmEffective(id) {
  return kmEffectiveIn(kmPresetName(), kmCustom(), id)
}

export function kmActionKeysText(id) {
  const key = kmEffective(id)
  return key ? kmDisplay(key) : null
}

export function fontSizeKeyHint() {
  const up = kmActionKeysText('fontSizeUp')
  const down = kmActionKeysText('fontSizeDown')
  if (!up && !down) return '未绑定快捷键'
  return (up || '未绑定') + ' / ' + (down || '未绑定')
}

// The first pair of actions that share a key under `preset` and `custom`, or null.
export function kmDuplicateIn(preset, custom) {
  const owner = new Map()
  for (const action of KM_ACTIONS) {
    for (const alt of kmSplit(kmEffectiveIn(preset, custom, action.id))) {
      const key = kmCanon(alt)
      const first = owner.get(key)
      if (first && first !== action) return [first, action]
      owner.set(key, action)
    }
  }
  return null
}

// The action other than `id` whose current key includes one of `name`'s alternatives.
export function kmFindConflict(id, name) {
  const wanted = kmSplit(name).map(kmCanon)
  for (const action of KM_ACTIONS) {
    if (action.id === id) continue
    if (kmSplit(kmEffective(action.id)).some(alt => wanted.includes(kmCanon(alt)))) return action
  }
  return null
}

// A saved key map that cannot be trusted (wrong types, unknown actions, bad
// names, two actions on one key) is dropped for the defaults, with a log line.
function kmCheckSavedKeymap() {
  const preset = prefs.keymapPreset
  if (preset !== undefined && preset !== null && !KM_PRESETS.includes(preset)) {
    console.warn('[keymap] 快捷键方案无效，使用默认方案:', JSON.stringify(preset))
    delete prefs.keymapPreset
  }
  const custom = prefs.keymapCustom
  if (custom === undefined || custom === null) return
  let problem = ''
  if (typeof custom !== 'object' || Array.isArray(custom)) {
    problem = 'not an object'
  } else {
    for (const [id, value] of Object.entries(custom)) {
      if (!KM_BY_ID[id]) problem = 'unknown action ' + id
      else if (value !== null && value !== '' && !kmNameIsValid(value)) problem = 'bad key for ' + id
      if (problem) break
    }
    if (!problem) {
      const pair = kmDuplicateIn(kmPresetName(), custom)
      if (pair) problem = 'one key for ' + pair[0].id + ' and ' + pair[1].id
    }
  }
  if (!problem) return
  console.warn('[keymap] 自定义快捷键无效，使用默认快捷键:', problem)
  prefs.keymapCustom = {}
}

// ---- The engine's key table -----------------------------------------------------

function kmCaptureDefaults(map) {
  const table = map.keyCommand.shortcutMap
  kmEngineBase = Object.create(null)
  for (const key of Object.keys(table)) kmEngineBase[key] = table[key].slice()
  for (const action of KM_ACTIONS) {
    if (action.type !== 'lib') continue
    const handlers = []
    for (const key of kmSplit(action.key)) {
      for (const fn of table[key] || []) if (!handlers.includes(fn)) handlers.push(fn)
    }
    kmDefaultHandlers[action.id] = handlers
  }
}

// Drops custom entries that equal the preset's key (they show no custom mark).
function kmPruneCustom() {
  const custom = kmCustom()
  const pruned = {}
  let dropped = false
  for (const [id, value] of Object.entries(custom)) {
    if (value !== null && String(value) === String(kmPresetEffective(id))) dropped = true
    else pruned[id] = value
  }
  if (dropped) prefs.keymapCustom = pruned
}

// Puts the effective keys into force: the program's own table is rebuilt, and
// in the engine every key the program ever bound is cleared before the new set
// is bound, so no binding depends on the order of the actions. A key that only
// the engine used gets the engine's handlers back once no action holds it.
export function applyKeymap() {
  const map = mindMap
  if (!map || !map.keyCommand || !kmEngineBase) return
  kmPruneCustom()
  const command = map.keyCommand
  // While a node text is edited the engine parks its real table in the cache.
  const table = Object.keys(command.shortcutMapCache || {}).length ? command.shortcutMapCache : command.shortcutMap
  appKeyMap = Object.create(null)
  const plan = []
  const cleared = new Set()
  const actionDefaults = new Set()
  for (const action of KM_ACTIONS) {
    const keys = kmSplit(kmEffective(action.id))
    if (action.type === 'app') {
      for (const key of keys) appKeyMap[kmCanon(key)] = action.id
      continue
    }
    for (const key of kmSplit(action.key)) actionDefaults.add(key)
    for (const key of [...(kmAppliedKeys[action.id] || []), ...kmSplit(action.key), ...keys]) cleared.add(key)
    plan.push([action, keys])
  }
  for (const key of cleared) delete table[key]
  for (const [action, keys] of plan) {
    for (const key of keys) {
      const list = table[key] || (table[key] = [])
      for (const fn of kmDefaultHandlers[action.id] || []) if (!list.includes(fn)) list.push(fn)
    }
    kmAppliedKeys[action.id] = keys
  }
  for (const key of cleared) {
    if (table[key] || actionDefaults.has(key) || !kmEngineBase[key]) continue
    table[key] = kmEngineBase[key].slice()
  }
}

// A node that opens for editing as it is inserted is first brought wholly
// into the window, with the room the arrow keys keep: the engine moves it
// only until it touches the window's edge, so that its editor opened on the
// edge and grew past it with the first letters typed.
function kmBeforeTextEdit(node, isInserting) {
  if (isInserting) ensureNodeVisible(node)
  return true
}

function kmOnMapCreated(map) {
  kmCaptureDefaults(map)
  applyKeymap()
  // While a dialog or other modal layer shows, the engine's keys do nothing.
  map.opt.customCheckEnableShortcut = event => !kmModalShown() && map.keyCommand.defaultEnableCheck(event)
  map.opt.beforeTextEdit = kmBeforeTextEdit
  map.on('hide_text_edit', kmLeaveHiddenEditor)
}

// WebKit leaves the keyboard focus in the node editor once it is hidden
// (Chromium hands it back to the page): the next shortcut, Ctrl+O or Ctrl+S,
// went to the hidden field and was ignored there.
function kmLeaveHiddenEditor() {
  const editor = kmEditorElement()
  const focused = document.activeElement
  if (editor && focused && focused !== document.body && editor.contains(focused)) focused.blur()
}

export function installKeymap() {
  onPrefsLoaded(kmCheckSavedKeymap)
  onMapCreated(kmOnMapCreated, 'input')
}
