// The page's shared vocabulary: element lookup, messages to the host, the
// frequently used elements, the message bubble, API calls, the drop-down menus
// and the services kit's start-up.

export function $(id) {
  return document.getElementById(id)
}

// Posts a message to the host. `window.ipc` is frozen and non-configurable,
// which is why this sender has its own name.
export function ipcPost(message) {
  try {
    if (window.ipc) window.ipc.postMessage(message)
  } catch (error) {
    console.warn('[ipc] message not delivered:', message, error)
  }
}

export const ASSOC_LINE_TEXT_FONT_SIZE = 11

// What the host tells the page when it serves it (index.html's #pageConfig):
// the program's version, the device id, the start count, whether this copy
// is portable, and the release the last update check stored. Read once at
// start; opened without the server, or with a damaged block, the safe values
// stay.
export const pageConfig = { version: '', deviceId: '', usageCount: 0, portable: false, update: null }

function readPageConfig() {
  const block = $('pageConfig')
  let given = null
  try {
    given = block ? JSON.parse(block.textContent) : null
  } catch (error) {
    console.warn('[config] page configuration unreadable:', error && error.message)
  }
  if (!given || typeof given !== 'object' || Array.isArray(given)) return
  if (typeof given.version === 'string') pageConfig.version = given.version
  if (typeof given.deviceId === 'string') pageConfig.deviceId = given.deviceId
  if (Number.isFinite(given.usageCount)) pageConfig.usageCount = given.usageCount
  pageConfig.portable = given.portable === true
  if (given.update && typeof given.update === 'object' && !Array.isArray(given.update)) pageConfig.update = given.update
}

const CORE_ELEMENT_IDS = [
  'titlebar', 'fileName', 'dirtyDot', 'appVersion', 'winMin', 'winMax', 'winClose',
  'btnFullscreen', 'zoomLabel', 'searchBar', 'searchInput', 'searchCount', 'replaceRow',
  'replaceInput', 'searchFilterToggle', 'searchReplaceToggle', 'recoveryBar', 'recName',
  'recTime', 'toast', 'stLayout', 'stZoom', 'stDot', 'stSavedText', 'stRecovered',
  'stRecoveredDiscard', 'longTextMask', 'longTextArea', 'ltNodeTitle', 'noteMask',
  'noteArea', 'noteNodeTitle', 'linkMask', 'linkInput', 'linkNodeTitle', 'linkRemove',
  'dorvexDlMask', 'dorvexDlGo', 'dorvexDlCancel', 'iconMask', 'iconBody', 'iconNodeTitle',
  'styleMask', 'styleNodeTitle', 'styleFontSize', 'styleBold', 'styleFontDec',
  'styleFontInc', 'styleFontHint', 'styleFillOpacity', 'styleFillOpacityValue',
  'styleFillOpacityReset', 'imgExportMask', 'imgExportNode', 'imgTransparent', 'imgScale',
  'imgSelection', 'imgSelectionName', 'walkBar', 'walkBack', 'walkPrev', 'walkNext',
  'walkInto', 'walkFs', 'walkHelp', 'walkHelpOk'
]

// Filled once at start (installCore).
export const els = {}

// ---- Feature hooks -----------------------------------------------------------
// start() (23-init.js) installs each feature module, which subscribes its
// reactions here, and runs the lists at their place in the start-up sequence
// and from the engine's events. A feature that is not built simply has no
// subscriber.

export const pageHooks = {
  prefsLoaded: [], // after the preferences are read, before the appearance is set
  mapCreated: { features: [], input: [], menus: [] }, // (map) in start-up phases
  uiStart: [], // the initial user interface, before ui-ready
  renderEnd: [], // node_tree_render_end
  afterCommand: [], // afterExecCommand (name, ...args)
  nodeActive: [], // node_active (node, activeNodeList)
  contextMenu: [], // contextmenu on the empty canvas (event)
  nodeContextMenu: [], // node_contextmenu (event, node)
  documentLoaded: [], // a document replaced the map (new, open, recovery)
  documentSaved: [], // the document is clean again (saved, loaded or discarded)
  dataChange: [] // data_change, after the document state was updated
}

export function hookAdd(list, fn) {
  if (typeof fn !== 'function') throw new TypeError('hook subscriber must be a function')
  list.push(fn)
}

// Phases of map creation: 'features' (fill opacity, notes, association lines),
// 'input' (shortcuts and paste), 'menus' (box selection and context menus).
export function onMapCreated(fn, phase = 'features') {
  const list = pageHooks.mapCreated[phase]
  if (!list) throw new RangeError('unknown map-creation phase: ' + phase)
  hookAdd(list, fn)
}
export function onPrefsLoaded(fn) { hookAdd(pageHooks.prefsLoaded, fn) }
export function onUiStart(fn) { hookAdd(pageHooks.uiStart, fn) }
export function onRenderEnd(fn) { hookAdd(pageHooks.renderEnd, fn) }
export function onAfterCommand(fn) { hookAdd(pageHooks.afterCommand, fn) }
export function onNodeActive(fn) { hookAdd(pageHooks.nodeActive, fn) }
export function onCanvasContextMenu(fn) { hookAdd(pageHooks.contextMenu, fn) }
export function onNodeContextMenu(fn) { hookAdd(pageHooks.nodeContextMenu, fn) }
export function onDocumentLoaded(fn) { hookAdd(pageHooks.documentLoaded, fn) }
export function onDocumentSaved(fn) { hookAdd(pageHooks.documentSaved, fn) }
export function onDataChange(fn) { hookAdd(pageHooks.dataChange, fn) }

// Runs every subscriber of a list in order; one failing subscriber is logged
// and does not stop the others.
export function runHooks(list, ...args) {
  for (const fn of list) {
    try {
      fn(...args)
    } catch (error) {
      console.error('[hooks] ' + (fn.name || 'subscriber') + ' failed:', error)
    }
  }
}

// Start-up steps run in order and must not swallow errors.
export function runStartupHooks(list, ...args) {
  for (const fn of list) fn(...args)
}

// Features that other scripts call into register their entry points here;
// a caller asks `feature('name')` and gets null while the feature is absent.
const pageFeatures = Object.create(null)

export function provideFeature(name, api) {
  pageFeatures[name] = api
}

export function feature(name) {
  return pageFeatures[name] || null
}

// ---- Paths ------------------------------------------------------------------
// Windows paths (a drive letter or a backslash) compare ignoring case; other
// paths are POSIX paths and compare exactly, so two files whose names differ
// only in case stay two files.

export function isWindowsPath(p) {
  const text = String(p || '')
  return /^[A-Za-z]:/.test(text) || (text.includes('\\') && !text.startsWith('/'))
}

export function samePath(a, b) {
  if (!a || !b) return false
  const x = String(a)
  const y = String(b)
  if (isWindowsPath(x) || isWindowsPath(y)) return x.toLowerCase() === y.toLowerCase()
  return x === y
}

// The extension of a file name in lower case with its dot ('.smm'), or ''.
export function fileExt(name) {
  const text = String(name || '').toLowerCase()
  const dot = text.lastIndexOf('.')
  return dot >= 0 ? text.slice(dot) : ''
}

// ---- The map ----------------------------------------------------------------

// The one engine instance the page edits; created once during initialisation
// (04-map-file.js), which sets it here.
export let mindMap = null

export function setMindMap(map) {
  mindMap = map
}

// ---- Message bubble ---------------------------------------------------------

let toastTimer = 0

export function showToast(msg, ms = 2200) {
  const el = els.toast
  if (!el) return
  el.textContent = String(msg)
  el.hidden = false
  requestAnimationFrame(() => el.classList.add('show'))
  clearTimeout(toastTimer)
  toastTimer = setTimeout(() => {
    el.classList.remove('show')
    toastTimer = setTimeout(() => { el.hidden = true }, 250)
  }, ms)
}

// ---- Clipboard --------------------------------------------------------------

// Copies text with the document's copy command through a hidden field that
// holds it selected; answers what the command answered, and throws where the
// command does (the field is gone either way).
export function copyByCommand(text) {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0'
  document.body.appendChild(area)
  area.select()
  try {
    return document.execCommand('copy')
  } finally {
    area.remove()
  }
}

// ---- Waiting ----------------------------------------------------------------

// Waits for `promise` at most `ms`: resolves with its value, or with undefined
// when the time ran out first; a rejection passes through.
export function atMost(promise, ms) {
  let timer = 0
  const late = new Promise(resolve => { timer = setTimeout(resolve, ms) })
  return Promise.race([promise, late]).finally(() => clearTimeout(timer))
}

// ---- API calls --------------------------------------------------------------

export async function api(path, opts) {
  const res = await fetch(path, opts)
  return apiBody(res.ok, res.status, await res.text())
}

// The host's JSON answer as an object; a failure throws the error it names.
function apiBody(ok, status, text) {
  let body = {}
  try {
    body = JSON.parse(text)
  } catch (error) {
    body = {}
  }
  if (body === null || typeof body !== 'object') body = {}
  if (!ok) {
    // The status and the host's code let a caller tell one refusal from another.
    const error = new Error(body.error || '请求失败 (' + status + ')')
    error.status = status
    if (typeof body.code === 'string') error.code = body.code
    throw error
  }
  return body
}

// The UTF-8 text of an answer's pieces; a byte-order mark stays in it.
export function apiDecodedText(chunks) {
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true })
  const parts = chunks.map(chunk => decoder.decode(chunk, { stream: true }))
  parts.push(decoder.decode())
  return parts.join('')
}

// The pieces of an answer's body as they arrived, telling `onShare` the
// share of `total` bytes received so far.
async function apiChunks(res, total, onShare) {
  const reader = res.body.getReader()
  const chunks = []
  let received = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    chunks.push(value)
    received += value.length
    if (total) onShare(Math.min(100, Math.floor(received * 100 / total)))
  }
  return chunks
}

// Opens a document as its own bytes: the host answers the file's bytes
// (a text format's as UTF-8) and describes it in Document-* headers. Resolves
// { kind, name, path, mtime?, size?, chunks, byteLength }, or the host's JSON
// answer (a cancelled dialog); a failure throws the error it names.
export async function apiDocument(path, opts, onShare = () => {}) {
  const headers = Object.assign({}, opts.headers, { Accept: 'application/octet-stream' })
  const res = await fetch(path, Object.assign({}, opts, { headers }))
  const type = res.headers.get('Content-Type') || ''
  if (!res.ok || !type.startsWith('application/octet-stream')) return apiBody(res.ok, res.status, await res.text())
  const total = Number(res.headers.get('Content-Length')) || 0
  const chunks = res.body ? await apiChunks(res, total, onShare) : [new Uint8Array(await res.arrayBuffer())]
  const header = name => res.headers.get('Document-' + name)
  const text = name => {
    try {
      return decodeURIComponent(header(name) || '')
    } catch (error) {
      return ''
    }
  }
  const answer = {
    kind: header('Kind') === 'binary' ? 'binary' : 'text',
    name: text('Name'),
    path: text('Path'),
    chunks,
    byteLength: chunks.reduce((sum, chunk) => sum + chunk.length, 0)
  }
  for (const name of ['Mtime', 'Size']) {
    const value = header(name)
    if (value !== null && /^-?\d+$/.test(value)) answer[name.toLowerCase()] = Number(value)
  }
  return answer
}

// A JSON POST of `text` that tells `onShare` the share sent so far (0–100),
// and `onSent` when the whole body is out and the host works on it.
export function apiSending(path, text, onShare, onSent) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest()
    xhr.open('POST', path)
    xhr.setRequestHeader('Content-Type', 'application/json')
    xhr.upload.addEventListener('progress', event => {
      if (event.lengthComputable && event.total) onShare(Math.min(100, Math.floor(event.loaded * 100 / event.total)))
    })
    xhr.upload.addEventListener('load', () => onSent())
    xhr.addEventListener('load', () => {
      try {
        resolve(apiBody(xhr.status >= 200 && xhr.status < 300, xhr.status, xhr.responseText))
      } catch (error) {
        reject(error)
      }
    })
    xhr.addEventListener('error', () => reject(new Error('请求失败')))
    xhr.send(text)
  })
}

// ---- Menus ------------------------------------------------------------------

export let openMenuEl = null
let onMenuClose = null

const MENU_TICK_SVG = '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">' +
  '<path d="M3.5 8.5l3 3 6-7" fill="none" stroke="currentColor" stroke-width="1.8" ' +
  'stroke-linecap="round" stroke-linejoin="round"/></svg>'
const MENU_ARROW_SVG = '<svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">' +
  '<path d="M6 3.5l4.5 4.5L6 12.5" fill="none" stroke="currentColor" stroke-width="1.6" ' +
  'stroke-linecap="round" stroke-linejoin="round"/></svg>'

export function closeMenu(reason = 'dismiss') {
  if (!openMenuEl) return false
  openMenuEl.remove()
  openMenuEl = null
  document.body.classList.remove('menu-open')
  const hook = onMenuClose
  onMenuClose = null
  if (hook) hook(reason)
  return true
}

// Runs `fn(reason)` once when the menu open now closes, with the reason given
// to closeMenu ('esc', 'dismiss', …).
export function onOpenMenuClose(fn) {
  onMenuClose = fn
}

function menuHost() {
  return document.fullscreenElement || document.body
}

// Where a menu of size mw × mh opens below (or above) the anchor box r. A menu
// that would run past the right edge aligns its right edge with the anchor's.
export function menuPlacement(r, mw, mh, vw, vh) {
  let left = Math.min(r.left, vw - mw - 8)
  if (r.right - mw > 8 && r.left + mw > vw - 8) left = r.right - mw
  let top = r.bottom + 6
  if (top + mh > vh - 8) top = Math.max(8, r.top - mh - 6)
  return { left: Math.max(8, left), top }
}

// Where a submenu of size fw × fh opens beside its parent item's box r.
export function menuFlyPlacement(r, fw, fh, vw, vh) {
  let left = r.right - 2
  if (left + fw > vw - 4) left = Math.max(4, r.left - fw + 2)
  let top = r.top - 6
  if (top + fh > vh - 4) top = Math.max(4, vh - fh - 4)
  return { left, top }
}

function menuPlaceAt(menu, pos) {
  menu.style.position = 'fixed'
  menu.style.left = pos.left + 'px'
  menu.style.top = pos.top + 'px'
}

function menuPositionBelow(menu, anchor) {
  const r = anchor.getBoundingClientRect()
  menuPlaceAt(menu, menuPlacement(r, menu.offsetWidth, menu.offsetHeight, innerWidth, innerHeight))
}

export function showMenu(anchor, build) {
  closeMenu()
  const menu = document.createElement('div')
  menu.className = 'menu'
  const pending = build(menu)
  menuHost().appendChild(menu)
  menuPositionBelow(menu, anchor)
  openMenuEl = menu
  document.body.classList.add('menu-open')
  if (pending && typeof pending.then === 'function') {
    // An asynchronous builder adds items later: place the grown menu again.
    pending.then(() => {
      if (openMenuEl === menu) menuPositionBelow(menu, anchor)
    }, error => console.error('[menu] building the menu failed:', error))
  }
  return menu
}

// Where a menu of size mw × mh opens at the point (x, y): moved left or up so
// that it keeps 4 px from the right and bottom edges, never closer than 4 px
// to the left and top.
export function menuPointPlacement(x, y, mw, mh, vw, vh) {
  let left = x
  let top = y
  if (left + mw > vw - 4) left = vw - 4 - mw
  if (top + mh > vh - 4) top = vh - 4 - mh
  return { left: Math.max(4, left), top: Math.max(4, top) }
}

function menuPositionAt(menu, x, y) {
  menuPlaceAt(menu, menuPointPlacement(x, y, menu.offsetWidth, menu.offsetHeight, innerWidth, innerHeight))
}

// Opens a menu at a point (context menus); the same open-menu state as showMenu.
export function showMenuAt(x, y, build) {
  closeMenu()
  const menu = document.createElement('div')
  menu.className = 'menu'
  const pending = build(menu)
  menuHost().appendChild(menu)
  menuPositionAt(menu, x, y)
  openMenuEl = menu
  document.body.classList.add('menu-open')
  if (pending && typeof pending.then === 'function') {
    pending.then(() => {
      if (openMenuEl === menu) menuPositionAt(menu, x, y)
    }, error => console.error('[menu] building the menu failed:', error))
  }
  return menu
}

// Closes every open submenu that belongs directly to `menu`, except `keep`.
export function menuCloseFlys(menu, keep = null) {
  for (const fly of Array.from(menu.children)) {
    if (!fly.classList.contains('menu-fly') || fly === keep) continue
    if (fly.__menuParent) fly.__menuParent.classList.remove('fly-open')
    fly.remove()
  }
}

function menuOnHoverCloseFlys(menu, el) {
  el.addEventListener('mouseenter', () => menuCloseFlys(menu))
}

// Menu item text may carry formatting markup; it never carries anything that
// runs or loads. Callers escape text that comes from documents or files.
function menuSetText(span, text) {
  const purifier = window.DOMPurify
  if (purifier && typeof purifier.sanitize === 'function') {
    span.appendChild(purifier.sanitize(String(text), MENU_TEXT_PURIFY))
  } else {
    span.textContent = String(text)
  }
}

const MENU_TEXT_PURIFY = {
  ALLOWED_TAGS: ['b', 'strong', 'i', 'em', 'u', 's', 'span', 'small', 'kbd', 'code', 'br', 'sub', 'sup'],
  ALLOWED_ATTR: ['class'],
  RETURN_DOM_FRAGMENT: true
}

export function addItem(menu, text, opts = {}) {
  const btn = document.createElement('button')
  btn.type = 'button'
  btn.className = 'mi'
  if (opts.active) btn.classList.add('active')
  if (opts.disabled) btn.classList.add('disabled')
  if (opts.check !== false) {
    const check = document.createElement('span')
    check.className = 'mi-check'
    if (opts.active) check.innerHTML = MENU_TICK_SVG
    btn.appendChild(check)
  }
  if (opts.swatch) {
    const sw = document.createElement('span')
    sw.className = 'mi-swatch'
    sw.style.background = opts.swatch.bg || ''
    if (opts.swatch.border) sw.style.borderColor = opts.swatch.border
    btn.appendChild(sw)
  }
  const label = document.createElement('span')
  label.className = 'mi-text'
  menuSetText(label, text)
  btn.appendChild(label)
  if (opts.sub !== undefined && opts.sub !== null && opts.sub !== '') {
    const sub = document.createElement('span')
    sub.className = 'mi-sub'
    sub.textContent = String(opts.sub)
    btn.appendChild(sub)
  }
  btn.addEventListener('click', event => {
    event.stopPropagation()
    if (btn.classList.contains('disabled')) return
    closeMenu()
    if (typeof opts.action === 'function') opts.action()
  })
  menuOnHoverCloseFlys(menu, btn)
  menu.appendChild(btn)
  return btn
}

export function addSep(menu) {
  const sep = document.createElement('div')
  sep.className = 'msep'
  menuOnHoverCloseFlys(menu, sep)
  menu.appendChild(sep)
  return sep
}

export function addLabel(menu, text, extraClass) {
  const label = document.createElement('div')
  label.className = extraClass ? 'mlabel ' + extraClass : 'mlabel'
  label.textContent = String(text)
  menuOnHoverCloseFlys(menu, label)
  menu.appendChild(label)
  return label
}

export function addSubmenu(menu, text, build) {
  const btn = document.createElement('button')
  btn.type = 'button'
  btn.className = 'mi mi-parent'
  const check = document.createElement('span')
  check.className = 'mi-check'
  btn.appendChild(check)
  const label = document.createElement('span')
  label.className = 'mi-text'
  menuSetText(label, text)
  btn.appendChild(label)
  const arrow = document.createElement('span')
  arrow.className = 'mi-arrow'
  arrow.innerHTML = MENU_ARROW_SVG
  btn.appendChild(arrow)
  let fly = null
  const open = () => {
    const isOpen = fly && fly.parentNode === menu
    menuCloseFlys(menu, isOpen ? fly : null)
    if (isOpen) return
    fly = document.createElement('div')
    fly.className = 'menu menu-fly'
    fly.__menuParent = btn
    const pending = build(fly)
    menu.appendChild(fly)
    btn.classList.add('fly-open')
    const place = () => {
      const r = btn.getBoundingClientRect()
      menuPlaceAt(fly, menuFlyPlacement(r, fly.offsetWidth, fly.offsetHeight, innerWidth, innerHeight))
    }
    place()
    if (pending && typeof pending.then === 'function') {
      const mine = fly
      pending.then(() => { if (mine.parentNode === menu) place() },
        error => console.error('[menu] building the submenu failed:', error))
    }
  }
  btn.addEventListener('mouseenter', open)
  btn.addEventListener('click', event => {
    event.stopPropagation()
    open()
  })
  menu.appendChild(btn)
  return btn
}

function onMenuOutsidePress(event) {
  if (openMenuEl && !openMenuEl.contains(event.target)) closeMenu()
}

function onMenuWindowResize() {
  closeMenu()
}

// Escape closes an open menu before anything else hears the key.
function onMenuEscape(event) {
  if (event.key !== 'Escape' || !openMenuEl) return
  event.preventDefault()
  event.stopPropagation()
  closeMenu('esc')
}

function setupMenus() {
  document.addEventListener('mousedown', onMenuOutsidePress, true)
  document.addEventListener('keydown', onMenuEscape, true)
  window.addEventListener('resize', onMenuWindowResize)
}

// ---- Services kit -----------------------------------------------------------

export const corvelIpc = {
  postMessage(msg) {
    const text = String(msg)
    window.__corvelIpcSent = text
    if (text.startsWith('update-install:') && typeof window.__saveHotExitSnapshot === 'function') {
      // Capture unsaved work before the installer closes the application.
      Promise.resolve()
        .then(() => window.__saveHotExitSnapshot())
        .catch(error => console.warn('[update] snapshot before install failed:', error))
        .then(() => ipcPost(text))
      return
    }
    ipcPost(text)
  }
}

const CORVEL_SITE = 'https://velmaris.app'

function setupCorvel() {
  const update = pageConfig.update
  if (update && update.version) {
    const dot = $('navAboutDot')
    if (dot) dot.hidden = false
  }
  const kit = window.Corvel
  if (!kit || typeof kit.init !== 'function') return
  try {
    kit.init({
      slug: 'velmaris',
      appName: 'Velmaris',
      version: pageConfig.version,
      lang: 'zh',
      subtitle: 'Windows 桌面思维导图工具',
      logoUrl: '/icon.png',
      deviceId: pageConfig.deviceId,
      usageCount: pageConfig.usageCount,
      isWindows: true,
      portable: pageConfig.portable,
      downloadPageUrl: CORVEL_SITE + '/download.html',
      homepageUrl: CORVEL_SITE + '/',
      changelogUrl: CORVEL_SITE + '/changelog.html',
      hasUpdate: update,
      strings: pageConfig.portable ? { 'update.available': '发现新版本 v{version}，便携版请前往官网下载新压缩包' } : null,
      ipc: corvelIpc
    })
  } catch (error) {
    console.error('[corvel] kit start-up failed:', error)
  }
}

export function installCore() {
  readPageConfig()
  for (const id of CORE_ELEMENT_IDS) els[id] = $(id)
  if (els.appVersion) els.appVersion.textContent = 'v' + pageConfig.version
  setupMenus()
  setupCorvel()
}
