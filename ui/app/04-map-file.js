// The map instance, the document format and the current file.

import * as formats from '../formats/index.js'
import {
  $, api, els, feature, ipcPost, mindMap, pageHooks, runHooks, setMindMap, showToast
} from './01-core.js'
import {
  applyLineShape, applyThirdLevelBorder, DEFAULT_DATA, layouts, prefs, state, withDocTheme
} from './02-theme.js'

// ============================================================================
// Text, link and node helpers
// ============================================================================

// The text helpers are the format converters' own, so the page and the
// converters read and write node text alike.
export const escapeHtml = formats.escapeHtml
export const decodeEntities = formats.decodeEntities
export const singleLine = formats.singleLine
export const linesToRichText = formats.linesToRichText
export const blankDocData = formats.blankDocData

// The plain text of each rich text is kept once worked out: the outline and
// the search ask for every node's text after every change of a large map,
// and most texts did not change.
const MAP_PLAIN_TEXTS = new Map()
const MAP_PLAIN_TEXTS_MAX = 200000

// A node's text as the page shows it, plain: see the converters' htmlToPlainText.
export function htmlToPlainText(html) {
  if (!html) return ''
  const text = String(html)
  let plain = MAP_PLAIN_TEXTS.get(text)
  if (plain === undefined) {
    plain = formats.htmlToPlainText(text)
    if (MAP_PLAIN_TEXTS.size >= MAP_PLAIN_TEXTS_MAX) MAP_PLAIN_TEXTS.clear()
    MAP_PLAIN_TEXTS.set(text, plain)
  }
  return plain
}

export function currentActiveNode() {
  if (typeof mindMap === 'undefined' || !mindMap || !mindMap.renderer) return null
  const list = mindMap.renderer.activeNodeList
  return list && list.length ? list[list.length - 1] : null
}

export function nodePlainText(node) {
  if (!node) return ''
  const text = typeof node.getData === 'function' ? node.getData('text') : node.data && node.data.text
  return htmlToPlainText(text)
}

// Whether the page runs on Windows. Local links there are drive and UNC paths;
// elsewhere they are file:// URLs and absolute POSIX paths.
export const HOST_IS_WINDOWS = typeof navigator !== 'undefined' && /^win/i.test(String(navigator.platform || ''))

// The host message that opens a hyperlink or an attachment: local paths with
// their program, web addresses in the browser (the host ignores every other
// scheme); null for an empty target. On Windows a file:// URL is turned into
// a drive or UNC path here; elsewhere the host reads the URL itself.
function openTargetMessage(target, windows = HOST_IS_WINDOWS) {
  const value = String(target === undefined || target === null ? '' : target).trim()
  if (!value) return null
  if (/^file:\/\//i.test(value)) {
    if (!windows) return 'openfile:' + value
    let path = value.slice('file://'.length)
    try {
      path = decodeURIComponent(path)
    } catch (error) {
      // A malformed escape keeps the path as written.
    }
    path = path.replace(/^\/(?=[A-Za-z]:)/, '').replace(/\//g, '\\')
    return 'openfile:' + path
  }
  if (/^[A-Za-z]:[\\/]/.test(value) || value.startsWith('\\\\')) return 'openfile:' + value
  if (!windows && /^\/[^/]/.test(value)) return 'openfile:' + value
  return 'external:' + value
}

export function openTarget(target) {
  const message = openTargetMessage(target)
  if (message) ipcPost(message)
}

// The host could not open a local link: it would run a program, names no
// existing file, or no program took it.
const OPEN_REFUSAL_TEXTS = {
  program: '为安全起见，不打开可执行文件：',
  missing: '文件不存在：',
  failed: '无法打开：'
}

// ---- Sanitising rich text from outside ---------------------------------------
// Documents, snapshots and the clipboard bring HTML that the engine renders
// into the live page. What the rich-text editor produces (paragraphs, bold,
// italic, underline, strike, colours, fonts, sizes, alignment, formulas) stays;
// scripts, handlers, links, embedded resources and style that loads anything go.

export const RICH_PURIFY_CONFIG = {
  FORBID_TAGS: ['a', 'area', 'img', 'image', 'picture', 'source', 'video', 'audio', 'track',
    'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'link', 'style', 'meta', 'base',
    'form', 'input', 'button', 'textarea', 'select', 'option', 'use', 'foreignobject', 'feimage',
    'animate', 'animatemotion', 'animatetransform', 'set', 'template', 'slot', 'dialog'],
  FORBID_ATTR: ['id', 'name', 'href', 'xlink:href', 'src', 'srcset', 'action', 'formaction',
    'background', 'poster', 'ping', 'srcdoc', 'usemap', 'lowsrc', 'dynsrc', 'target'],
  ADD_TAGS: ['semantics', 'annotation'],
  ADD_ATTR: ['contenteditable', 'encoding']
}

// CSS functions that only compute values; anything else (url, image-set,
// expression…) and escapes are refused.
const RICH_STYLE_FUNCTIONS = ['rgb', 'rgba', 'hsl', 'hsla', 'calc', 'var']

function richStyleIsSafe(css) {
  if (/[\\@]|\/\*/.test(css)) return false
  const calls = String(css).match(/[a-z_-][\w-]*\s*\(/gi) || []
  return calls.every(call => RICH_STYLE_FUNCTIONS.includes(call.replace(/[\s(]/g, '').toLowerCase()))
}

let richPurifier = null

export function richPurifierInstance() {
  if (richPurifier) return richPurifier
  if (!window.DOMPurify || typeof window.DOMPurify !== 'function') return null
  richPurifier = window.DOMPurify(window)
  richPurifier.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'style' && !richStyleIsSafe(data.attrValue)) data.keepAttr = false
  })
  return richPurifier
}

// The editor's own markup: paragraphs, line breaks and inline emphasis without
// attributes, and spans and paragraphs styled only by safe declarations. The
// sanitiser would keep such a text as it is; checking it here spares parsing
// every node of a large map.
const PLAIN_RICH_TAG_RE = /<\/?(?:p|span|br|strong|b|em|i|u|s)>|<(?:p|span) style="([^"<>&]*)">/gi

export function richHtmlIsPlain(text) {
  const rest = text.replace(PLAIN_RICH_TAG_RE, (tag, style) => (style === undefined || richStyleIsSafe(style) ? '' : '<'))
  return !rest.includes('<')
}

// Returns the HTML unchanged when it is already clean, so that documents keep
// their exact text; otherwise the cleaned HTML. Without the sanitiser the text
// is reduced to escaped plain text.
export function sanitizeRichHtml(html) {
  const text = String(html === undefined || html === null ? '' : html)
  if (!text.includes('<') || richHtmlIsPlain(text)) return text
  const purifier = richPurifierInstance()
  if (!purifier) return escapeHtml(htmlToPlainText(text))
  const clean = purifier.sanitize(text, RICH_PURIFY_CONFIG)
  return purifier.removed.length ? clean : text
}

// An image may be embedded (data: URL or an image key) or live elsewhere; an
// address on this page's own origin would reach the host and is dropped.
function mediaUrlIsSafe(url) {
  if (typeof url !== 'string') return false
  const value = url.trim()
  if (/^data:image\//i.test(value) || /^smm_img_key_/.test(value)) return true
  try {
    const parsed = new URL(value, location.href)
    return /^https?:$/.test(parsed.protocol) && parsed.origin !== location.origin
  } catch (error) {
    return false
  }
}

// The engine writes these two titles into SVG markup.
export function markupSafeTitle(value) {
  return typeof value === 'string' && /[<>]/.test(value)
    ? value.replace(/</g, '&lt;').replace(/>/g, '&gt;')
    : value
}

export function sanitizeNodeData(data) {
  if (!data || typeof data !== 'object') return
  if (typeof data.text === 'string') data.text = sanitizeRichHtml(data.text)
  const summaries = Array.isArray(data.generalization) ? data.generalization
    : data.generalization && typeof data.generalization === 'object' ? [data.generalization] : []
  for (const item of summaries) {
    if (item && typeof item.text === 'string') item.text = sanitizeRichHtml(item.text)
  }
  if ('image' in data && data.image && !mediaUrlIsSafe(data.image)) delete data.image
  if (data.imgMap && typeof data.imgMap === 'object') {
    for (const key of Object.keys(data.imgMap)) {
      if (!mediaUrlIsSafe(data.imgMap[key])) delete data.imgMap[key]
    }
  }
  // A node link or attachment opens web, mail and file targets only; a
  // script, data or other foreign scheme is dropped.
  for (const key of ['hyperlink', 'attachmentUrl']) {
    if (key in data && data[key] && !formats.safeLink(String(data[key]))) delete data[key]
  }
  if ('hyperlinkTitle' in data) data.hyperlinkTitle = markupSafeTitle(data.hyperlinkTitle)
  if ('attachmentName' in data) data.attachmentName = markupSafeTitle(data.attachmentName)
}

// Cleans a node record and all its descendants in place; returns it.
function sanitizeNodeTree(root) {
  const stack = root ? [root] : []
  while (stack.length) {
    const node = stack.pop()
    if (!node || typeof node !== 'object') continue
    sanitizeNodeData(node.data)
    if (Array.isArray(node.children)) stack.push(...node.children)
  }
  return root
}

// Cleans a document's theme configuration in place: a background picture may
// only be embedded or live elsewhere.
function sanitizeThemeConfig(config) {
  if (!config || typeof config !== 'object') return config
  for (const key of Object.keys(config)) {
    const value = config[key]
    if (typeof value !== 'string') continue
    if (key === 'backgroundImage' && value && value !== 'none' && !mediaUrlIsSafe(value)) delete config[key]
    else if (key !== 'backgroundImage' && /url\s*\(/i.test(value)) delete config[key]
  }
  return config
}

// ---- Face icons -------------------------------------------------------------

const FACE_INK = '#604713'
const FACE_EYES_OPEN = `<circle cx="22" cy="25" r="3" fill="${FACE_INK}"/><circle cx="42" cy="25" r="3" fill="${FACE_INK}"/>`
const FACE_EYES_CLOSED = `<path d="M17 25q5 5 10 0M37 25q5 5 10 0" fill="none" stroke="${FACE_INK}" stroke-width="3" stroke-linecap="round"/>`
const FACE_SMILE = `<path d="M20 38q12 12 24 0" fill="none" stroke="${FACE_INK}" stroke-width="3" stroke-linecap="round"/>`
const FACE_SAD = `<path d="M22 47q10-9 20 0" fill="none" stroke="${FACE_INK}" stroke-width="3" stroke-linecap="round"/>`
const FACE_WAVY = `<path d="M20 45q3-4 6 0t6 0t6 0t6 0" fill="none" stroke="${FACE_INK}" stroke-width="2.5" stroke-linecap="round"/>`

function faceLine(d, width = 3, color = FACE_INK) {
  return `<path d="${d}" fill="none" stroke="${color}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`
}

function faceFill(d, color) {
  return `<path d="${d}" fill="${color}"/>`
}

const VELMARIS_FACE_DEFS = [
  { name: 'smile', label: '微笑', features: FACE_EYES_OPEN + FACE_SMILE },
  { name: 'laugh', label: '大笑',
    features: FACE_EYES_CLOSED + faceFill('M17 35h30q0 17-15 17t-15-17z', FACE_INK) +
      faceFill('M19.5 37h25v3.5q-12.5 2.5-25 0z', '#fff') + faceFill('M24 47.5q8-6 16 0q-8 4.5-16 0z', '#ef6b6b') },
  { name: 'grin', label: '呲牙',
    features: FACE_EYES_OPEN + `<rect x="17" y="36" width="30" height="12" rx="6" fill="#fff" stroke="${FACE_INK}" stroke-width="2.5"/>` +
      faceLine('M17 42h30M25 36.5v11M32 36.5v11M39 36.5v11', 1.5) },
  { name: 'silly', label: '调皮',
    features: `<circle cx="22" cy="25" r="3" fill="${FACE_INK}"/>` + faceLine('M37 25q5 5 10 0') +
      faceFill('M29 41h10v5a5 5 0 0 1-10 0z', '#ef6b6b') + faceLine('M20 38q12 9 24 0') },
  { name: 'wink', label: '眨眼',
    features: faceLine('M17 25q5 5 10 0') + `<circle cx="42" cy="25" r="3" fill="${FACE_INK}"/>` + FACE_SMILE },
  { name: 'heart_eyes', label: '色',
    features: faceFill('M22 31l-6.5-6.2a3.8 3.8 0 0 1 6.5-4.8a3.8 3.8 0 0 1 6.5 4.8z', '#e53950') +
      faceFill('M42 31l-6.5-6.2a3.8 3.8 0 0 1 6.5-4.8a3.8 3.8 0 0 1 6.5 4.8z', '#e53950') + FACE_SMILE },
  { name: 'kiss', label: '亲亲',
    features: FACE_EYES_OPEN + faceLine('M29 38q7 2 1 5q6 2 0 5', 2.5) +
      faceFill('M46 46l-4-3.8a2.4 2.4 0 0 1 4-3a2.4 2.4 0 0 1 4 3z', '#e53950') },
  { name: 'shy', label: '害羞',
    features: FACE_EYES_CLOSED + '<ellipse cx="16" cy="35" rx="5" ry="3" fill="#f59a9a"/>' +
      '<ellipse cx="48" cy="35" rx="5" ry="3" fill="#f59a9a"/>' + faceLine('M27 41q5 4 10 0', 2.5) },
  { name: 'tear', label: '流泪',
    features: FACE_EYES_OPEN + FACE_SAD + faceFill('M18 30c-3 4-4 6-4 8a4 4 0 0 0 8 0c0-2-1-4-4-8z', '#4aa3f0') },
  { name: 'cry', label: '大哭',
    features: FACE_EYES_CLOSED + faceFill('M18 29q-3 12 0 25h6q3-13 0-25z', '#4aa3f0') +
      faceFill('M40 29q-3 12 0 25h6q3-13 0-25z', '#4aa3f0') + `<ellipse cx="32" cy="44" rx="7" ry="6" fill="${FACE_INK}"/>` },
  { name: 'pout', label: '委屈',
    features: `<circle cx="22" cy="26" r="6.5" fill="#fff" stroke="${FACE_INK}" stroke-width="1.5"/>` +
      `<circle cx="42" cy="26" r="6.5" fill="#fff" stroke="${FACE_INK}" stroke-width="1.5"/>` +
      `<circle cx="22" cy="28" r="3.2" fill="${FACE_INK}"/><circle cx="42" cy="28" r="3.2" fill="${FACE_INK}"/>` +
      faceLine('M25 46q7-5 14 0', 2.5) },
  { name: 'angry', label: '生气', color: '#f6bd49',
    features: faceLine('M15 17l11 5M49 17l-11 5') + FACE_EYES_OPEN + FACE_SAD },
  { name: 'surprised', label: '惊讶',
    features: FACE_EYES_OPEN + `<ellipse cx="32" cy="43" rx="5" ry="8" fill="${FACE_INK}"/>` },
  { name: 'fearful', label: '恐惧',
    features: faceLine('M15 17q6-5 12-2M49 17q-6-5-12-2', 2.5) +
      `<circle cx="22" cy="26" r="5.5" fill="#fff" stroke="${FACE_INK}" stroke-width="1.5"/>` +
      `<circle cx="42" cy="26" r="5.5" fill="#fff" stroke="${FACE_INK}" stroke-width="1.5"/>` +
      `<circle cx="22" cy="26" r="2" fill="${FACE_INK}"/><circle cx="42" cy="26" r="2" fill="${FACE_INK}"/>` + FACE_WAVY },
  { name: 'sleepy', label: '睡觉',
    features: FACE_EYES_CLOSED + `<ellipse cx="32" cy="44" rx="4" ry="3" fill="${FACE_INK}"/>` +
      faceLine('M44 7h7l-7 8h7M53 17h5l-5 6h5', 2) },
  { name: 'mask', label: '口罩',
    features: FACE_EYES_OPEN + faceLine('M14 35l-8-5M50 35l8-5', 1.5, '#7fb8d6') +
      '<path d="M14 33q18-5 36 0v9q-18 13-36 0z" fill="#bfe3f5" stroke="#7fb8d6" stroke-width="1.5"/>' +
      faceLine('M18 38h28M19 43h26', 1.5, '#7fb8d6') },
  { name: 'cool', label: '墨镜',
    features: faceLine('M12 22h40', 3, '#2b2b2b') + '<rect x="14" y="21" width="15" height="10" rx="4" fill="#2b2b2b"/>' +
      '<rect x="35" y="21" width="15" height="10" rx="4" fill="#2b2b2b"/>' + FACE_SMILE },
  { name: 'thinking', label: '思考',
    features: faceLine('M16 17l9-2M39 15l9 2', 2.5) + FACE_EYES_OPEN + faceLine('M25 45l14-4', 2.5) +
      '<path d="M17 59q-2-9 6-11l9-2q3 0 2 3l-6 2h8q3 0 2 3l-5 1" fill="#ffd45a" stroke="#e6a62e" stroke-width="2" stroke-linejoin="round"/>' },
  { name: 'confused', label: '疑问',
    features: faceLine('M16 19q5-5 10 0M38 17q5-5 10 0', 2.5) + FACE_EYES_OPEN + FACE_WAVY +
      faceLine('M49 6q6-2 7 3t-5 6v3M51 22.5v0.5', 2.5) },
  { name: 'speechless', label: '无语',
    features: FACE_EYES_OPEN + faceLine('M23 44h18') + faceLine('M24 10v8M32 8v9M40 10v8', 1.8) },
  { name: 'embarrassed', label: '尴尬',
    features: FACE_EYES_OPEN + faceLine('M21 45l4-3 4 3 4-3 4 3 4-3', 2.5) +
      faceFill('M52 12c-3 4-5 7-5 9a5 5 0 0 0 10 0c0-2-2-5-5-9z', '#7cc4f2') },
  { name: 'sick', label: '生病', color: '#d6d85c',
    features: FACE_EYES_CLOSED + faceLine('M22 44h12') + faceLine('M35 44l16-6', 4, '#cfd8dc') +
      '<circle cx="35" cy="44" r="3" fill="#e53950"/>' },
  { name: 'dizzy', label: '晕',
    features: faceLine('M22 25m-1 0a1 1 0 1 1 2 0a2.5 2.5 0 1 1-5 0a4 4 0 1 1 8 0a5.5 5.5 0 1 1-11 0', 1.8) +
      faceLine('M42 25m-1 0a1 1 0 1 1 2 0a2.5 2.5 0 1 1-5 0a4 4 0 1 1 8 0a5.5 5.5 0 1 1-11 0', 1.8) + FACE_WAVY },
  { name: 'devil', label: '恶魔', color: '#b493dc',
    features: faceFill('M11 4l3 16l9-7z', '#7d4bb3') + faceFill('M53 4l-3 16l-9-7z', '#7d4bb3') + FACE_EYES_OPEN +
      faceFill('M19 38q13 13 26 0z', FACE_INK) + faceFill('M24 38.5l2 5l2-5zM36 38.5l2 5l2-5z', '#fff') }
]

function faceSvg(def) {
  return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">' +
    `<circle cx="32" cy="32" r="28" fill="${def.color || '#ffd45a'}" stroke="#e6a62e" stroke-width="2"/>` +
    def.features + '</svg>'
}

export const VELMARIS_ICON_LIST = [{
  name: '表情图标',
  type: 'face',
  list: VELMARIS_FACE_DEFS.map(def => ({ name: def.name, label: def.label, icon: faceSvg(def) }))
}]

// The engine's icon groups in order, with its expression pictures replaced by
// the program's faces.
export function nodeIconGroups() {
  const groups = (window.MindMap && Array.isArray(MindMap.iconList)) ? MindMap.iconList : []
  const out = []
  let replaced = false
  for (const group of groups) {
    if (group && group.type === 'expression') {
      out.push(...VELMARIS_ICON_LIST)
      replaced = true
    } else {
      out.push(group)
    }
  }
  if (!replaced) out.push(...VELMARIS_ICON_LIST)
  return out
}

// ============================================================================
// Map instance and document format
// ============================================================================

// The engine version written into documents as the root's smmVersion.
export const MAP_SMM_VERSION = '0.14.0-fix.3'
const MAP_AUTOSAVE_DELAY = 2000

let mapAutosaveTimer = 0

const MAP_QUICK_CHILD_ICON = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">' +
  '<path fill-rule="evenodd" d="M12 2.4a9.6 9.6 0 1 1 0 19.2a9.6 9.6 0 1 1 0-19.2z' +
  'M12 3.6a8.4 8.4 0 1 0 0 16.8a8.4 8.4 0 1 0 0-16.8z"/>' +
  '<path d="M11.3 6.2h1.4v5.1h5.1v1.4h-5.1v5.1h-1.4v-5.1h-5.1v-1.4h5.1z"/></svg>'

export function mapDeepCopy(value) {
  return JSON.parse(JSON.stringify(value))
}

// The structure a new map starts with: the preference when the program offers
// it, else the logical structure.
function mapStartLayout() {
  const wanted = prefs.layout
  const offered = layouts.map(item => item.value)
  return wanted && offered.includes(wanted) ? wanted : 'logicalStructure'
}

function mapInstanceOptions() {
  return {
    el: $('mindMapContainer'),
    data: mapDeepCopy(DEFAULT_DATA),
    theme: prefs.theme,
    layout: mapStartLayout(),
    enableAutoEnterTextEditWhenKeydown: true,
    enableShortcutOnlyWhenMouseInSvg: false,
    customHyperlinkJump: url => openTarget(url),
    mousewheelAction: 'zoom',
    isLimitMindMapInCanvas: false,
    isLimitMindMapInCanvasWhenHasScrollbar: false,
    fitPadding: 100,
    expandBtnNumHandler: (count, node) => node.getChildrenLength(),
    expandBtnSize: 14,
    noteIcon: { style: { size: 0 } },
    iconList: VELMARIS_ICON_LIST,
    associativeLineIsAlwaysAboveNode: false,
    quickCreateChildBtnIcon: { icon: MAP_QUICK_CHILD_ICON, style: {} },
    themeConfigFilter: sanitizeThemeConfig,
    documentVersion: MAP_SMM_VERSION
  }
}

// Creates the engine instance into #mindMapContainer. The construction is
// reported by the engine as a change: it is a load echo.
export function createMapInstance() {
  state.pendingEcho = true
  const map = new MindMap(mapInstanceOptions())
  setMindMap(map)
  mapGuardLoads(map)
  return map
}

// Whatever is loaded into the engine (a file, a snapshot, a new document,
// an import) is cleaned before the engine renders it.
function mapGuardLoads(map) {
  map.on('before_set_data', sanitizeNodeTree)
  map.on('before_update_data', sanitizeNodeTree)
}

// Whether a node's text is being edited in place.
export function mapTextEditing() {
  const edit = mindMap && mindMap.renderer && mindMap.renderer.textEdit
  return !!(edit && edit.isShowTextEdit())
}

// Ends an in-place text edit, keeping what was typed.
export function mapCommitTextEdit() {
  if (mapTextEditing()) mindMap.renderer.textEdit.hideEditTextBox()
}

// ---- Document state ---------------------------------------------------------

export function markDirty() {
  if (!state.dirty) {
    state.dirty = true
    refreshFileUI()
  }
  scheduleAutosave()
}

export function clearDirty() {
  state.dirty = false
  clearTimeout(mapAutosaveTimer)
  mapAutosaveTimer = 0
  runHooks(pageHooks.documentSaved)
  if (els.stRecovered) els.stRecovered.hidden = true
  refreshFileUI()
}

function scheduleAutosave() {
  clearTimeout(mapAutosaveTimer)
  const timer = setTimeout(() => mapWhenIdle(() => {
    if (mapAutosaveTimer === timer) mapAutosaveNow()
  }), MAP_AUTOSAVE_DELAY)
  mapAutosaveTimer = timer
}

// Background work on the whole document (the snapshot of a large map takes a
// while to build) waits for a moment when the page has nothing else to do, so
// that it does not hold up the drawing of an edit.
export function mapWhenIdle(fn) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(fn, { timeout: 2000 })
  else fn()
}

// Resolves once the engine has no drawing in progress or waiting, or after
// `timeout` ms.
export function waitRenderIdle(timeout = 3000) {
  const start = Date.now()
  return new Promise(resolve => {
    const test = () => {
      const renderer = mindMap && mindMap.renderer
      const busy = renderer && (renderer.isRendering || renderer.hasWaitRendering)
      if (!busy || Date.now() - start >= timeout) resolve()
      else setTimeout(test, 20)
    }
    setTimeout(test, 0)
  })
}

// The hot-exit snapshot of the current document.
export function mapSnapshotObject(data = mindMap.getData(true)) {
  return {
    data,
    path: state.file ? state.file.path : null,
    name: state.file ? state.file.name : '未命名',
    mdDoc: state.mdDoc || null,
    disk: (state.file && state.file.disk) || null,
    time: new Date().toISOString()
  }
}

// The snapshot's members beside its data, as JSON text after the data's.
function mapSnapshotTail() {
  const rest = mapSnapshotObject(null)
  delete rest.data
  return ',' + JSON.stringify(rest).slice(1)
}

// Writes the snapshot now; a background write still pending is dropped. The
// map's text is written in slices (a large map's in one go held the window
// for seconds); a change meanwhile drops this write and asks for another.
// Resolves once the snapshot is stored or dropped.
export async function mapAutosaveNow() {
  clearTimeout(mapAutosaveTimer)
  mapAutosaveTimer = 0
  if (!state.dirty || !mindMap) return
  const map = mindMap
  let data
  try {
    data = await MindMap.dataInSlices(map)
  } catch (error) {
    console.warn('[autosave] snapshot not built:', error)
    return
  }
  if (map !== mindMap || !state.dirty) return
  if (!data) {
    if (!mapAutosaveTimer) scheduleAutosave()
    return
  }
  // A Blob without a type: the snapshot goes out as raw JSON text with no content type.
  // The snapshot store (06-snapshot.js) keeps one request in flight at a time.
  const store = feature('snapshots')
  if (!store) return
  const body = new Blob(['{"data":', data, mapSnapshotTail()])
  await store.post(body).catch(error => console.warn('[autosave] snapshot not stored:', error && error.message))
}

export function refreshFileUI() {
  if (els.fileName) els.fileName.textContent = state.file ? state.file.name : '未命名'
  if (els.dirtyDot) els.dirtyDot.hidden = !state.dirty
  if (els.stDot) els.stDot.classList.toggle('dirty', state.dirty)
  if (els.stSavedText) els.stSavedText.textContent = state.dirty ? '未保存' : '已保存'
}

export function mapFileName(path) {
  const text = String(path)
  return text.slice(Math.max(text.lastIndexOf('\\'), text.lastIndexOf('/')) + 1)
}

// The version of a file the host read or wrote, as its answer gives it
// ({ mtime, size }); null when the answer has none.
function mapDiskVersion(answer) {
  if (!answer || !Number.isFinite(answer.mtime) || !Number.isFinite(answer.size)) return null
  return { mtime: answer.mtime, size: answer.size }
}

function mapFileState(path, disk) {
  if (!path) return null
  const file = { path: String(path), name: mapFileName(path) }
  const version = mapDiskVersion(disk)
  if (version) file.disk = version
  return file
}

// The document now lives in another file (save as): a .smm holds no Markdown source.
export function setFile(path, disk) {
  state.file = mapFileState(path, disk)
  state.mdDoc = null
  refreshFileUI()
}

// The document's file (or a folder above it) was renamed outside a save: the
// document follows it, and so do the host's current document and the snapshot.
export function mapFileMoved(path) {
  if (!state.file) return
  state.file = mapFileState(path, state.file.disk) // a rename keeps the file's version
  refreshFileUI()
  if (state.dirty) scheduleAutosave()
  api('/_current', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ path: state.file.path })
  }).catch(error => console.warn('[file] current document not moved:', error.message))
}

// The document's file went to the trash: the map stays open as unsaved work,
// so nothing is lost and a save writes the file again.
export function mapFileTrashed() {
  if (state.file) markDirty()
}

// The host wrote the document's file: a later save expects this version on disk.
export function noteFileWritten(answer) {
  const version = mapDiskVersion(answer)
  if (!state.file) return
  if (version) state.file.disk = version
  else delete state.file.disk
}

// The one way a document replaces the map: new, open, formats and recovery all
// come through here. `content` is { full } (a whole .smm document) or { tree }
// (a bare node tree: layout, theme and view stay). `opts.path` names the file
// (null: untitled), `opts.mdDoc` keeps a Markdown source, `opts.dirty` starts
// the loaded map as changed (recovered work), `opts.disk` is the version of the
// file it was read from ({ mtime, size }), which a save expects to find there.
export function loadDocument(content, opts = {}) {
  clearTimeout(mapAutosaveTimer)
  mapAutosaveTimer = 0
  state.pendingEcho = true
  try {
    if (content.full) {
      mindMap.setFullData(withDocTheme(content.full))
      applyThirdLevelBorder()
      applyLineShape()
    } else {
      mindMap.setData(content.tree)
      mindMap.view.reset()
    }
  } catch (error) {
    state.pendingEcho = false
    throw error
  }
  state.file = mapFileState(opts.path, opts.disk)
  state.mdDoc = opts.mdDoc || null
  if (opts.dirty) {
    state.dirty = false
    markDirty()
  } else {
    clearDirty()
  }
  runHooks(pageHooks.documentLoaded)
}

// Whether a change the engine reports is the drawing of a document that was
// just loaded rather than an edit; answering consumes the pending echo. A load
// clears the history, so its entry is the only one of a fresh history. When
// loads follow each other closely (the start-up map and a file opened at once)
// the engine can report the first load's entry after the second load began
// and then the second's: both are drawings, neither an edit.
export function takeLoadEcho(map) {
  const command = map && map.command
  const echo = state.pendingEcho || !!(command && command.history.length === 1)
  state.pendingEcho = false
  return echo
}

// Starts an untitled document. Unsaved changes are dropped without asking;
// the stored snapshot stays.
export function newDoc() {
  loadDocument({ tree: mapDeepCopy(DEFAULT_DATA) })
  api('/_current', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ path: null })
  }).catch(error => console.warn('[file] current document not cleared:', error.message))
}

export function countNodes(tree) {
  let count = 0
  const stack = tree ? [tree] : []
  while (stack.length) {
    const node = stack.pop()
    if (!node) continue
    count++
    if (Array.isArray(node.children)) stack.push(...node.children)
  }
  return count
}

// ---- Document text ----------------------------------------------------------

// The full document as the .smm file holds it.
function mapDocData() {
  return mindMap.getData(true)
}

export function mapDocText() {
  return JSON.stringify(mapDocData(), null, 2)
}

// A node's text in an export: plain, its references decoded once (a text
// that spells out "&amp;lt;" keeps "&lt;").
export function exportNodeText(data) {
  return htmlToPlainText(data && data.text)
}

export function utf8ToBase64(s) {
  const bytes = new TextEncoder().encode(String(s))
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk))
  }
  return btoa(binary)
}

export function blobToBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      const url = String(reader.result)
      resolve(url.slice(url.indexOf(',') + 1))
    }
    reader.onerror = () => reject(reader.error || new Error('读取数据失败'))
    reader.readAsDataURL(blob)
  })
}

export function installMapFile() {
  window.__onOpenPathFailed = function onOpenPathFailed(reason, link) {
    const text = OPEN_REFUSAL_TEXTS[reason] || OPEN_REFUSAL_TEXTS.failed
    showToast(text + mapFileName(String(link || '').replace(/[\\/]+$/, '')))
  }
}
