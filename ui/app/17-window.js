// Window controls and the toolbar's file buttons.

import {
  $, addItem, addLabel, addSep, api, atMost, els, feature, ipcPost, mindMap, showMenu
} from './01-core.js'
import { prefsFlush, state } from './02-theme.js'
import { escapeHtml, mapSnapshotObject } from './04-map-file.js'
import { doOpen, doSave, doSaveAs, newDocChecked, openPath, takePendingEdit } from './05-open-save.js'
import { doExport, EXPORT_ITEMS } from './05-export.js'
import { snapshotPost } from './06-snapshot.js'

const WIN_SNAPSHOT_WAIT = 400
const WIN_DRAWING_WAIT = 300
const WIN_DOUBLE_PRESS_MS = 500
const WIN_DOUBLE_PRESS_PX = 6
const RECENT_MENU_LIMIT = 10

// Stores the hot-exit snapshot of unsaved work, an edit made just before
// included; waits at most 300 ms for a drawing and 400 ms for the host.
async function saveHotExitSnapshot() {
  if (!mindMap) return
  await takePendingEdit(WIN_DRAWING_WAIT)
  if (!state.dirty) return
  let body
  try {
    body = JSON.stringify(mapSnapshotObject())
  } catch (error) {
    console.warn('[close] snapshot not built:', error)
    return
  }
  const request = snapshotPost(body).catch(error => console.warn('[close] snapshot not stored:', error && error.message))
  await atMost(request, WIN_SNAPSHOT_WAIT)
}

let winClosing = false

export async function winCloseFromPage() {
  if (winClosing) return
  winClosing = true
  try {
    // A preference changed just before (its save still waiting for the delay)
    // reaches the host too, waited for as long as the snapshot.
    await Promise.all([saveHotExitSnapshot(), atMost(prefsFlush(), WIN_SNAPSHOT_WAIT)])
  } finally {
    ipcPost('win-close')
  }
}

// ---- Title bar -----------------------------------------------------------------------

let winLastPress = { time: 0, x: 0, y: 0 }

function onTitlebarMousedown(event) {
  if (event.button !== 0 || event.target.closest('.tb-btns')) return
  const now = Date.now()
  const near = Math.abs(event.clientX - winLastPress.x) < WIN_DOUBLE_PRESS_PX &&
    Math.abs(event.clientY - winLastPress.y) < WIN_DOUBLE_PRESS_PX
  const double = event.detail > 1 || (now - winLastPress.time < WIN_DOUBLE_PRESS_MS && near)
  winLastPress = { time: double ? 0 : now, x: event.clientX, y: event.clientY }
  ipcPost(double ? 'win-maximize' : 'win-drag')
}

function onToolbarMousedown(event) {
  if (event.target.closest('button')) event.preventDefault()
}

// ---- Menus -----------------------------------------------------------------------------

export function addExportItems(menu) {
  for (const [text, hint, kind] of EXPORT_ITEMS) {
    const imageExport = feature('imageExport')
    const action = kind === 'png' && imageExport ? () => imageExport.open() : () => doExport(kind)
    addItem(menu, text, { check: false, sub: hint, action })
  }
}

function recentFileLabel(path) {
  const parts = String(path).split(/[\\/]/)
  return parts[parts.length - 1] || String(path)
}

async function fillRecentMenu(menu) {
  let list = []
  try {
    const config = await api('/_config')
    if (Array.isArray(config.recent_files)) list = config.recent_files
  } catch (error) {
    console.warn('[recent] list not read:', error.message)
  }
  if (!list.length) {
    addItem(menu, '暂无最近文件', { disabled: true, check: false })
    return
  }
  for (const path of list.slice(0, RECENT_MENU_LIMIT)) {
    addItem(menu, escapeHtml(recentFileLabel(path)), { check: false, sub: path, action: () => openPath(path) })
  }
}

function onOpenMenu(event) {
  showMenu(event.currentTarget, menu => {
    addItem(menu, '浏览文件…', { check: false, sub: winShortcutHint('open'), action: doOpen })
    addSep(menu)
    return fillRecentMenu(menu)
  })
}

function onSaveMenu(event) {
  showMenu(event.currentTarget, menu => {
    addItem(menu, '另存为…', { check: false, sub: winShortcutHint('saveAs'), action: doSaveAs })
  })
}

// The current key of a shortcut action, as menus show it beside an item.
function winShortcutHint(action) {
  const keys = feature('keys')
  return keys ? keys.label(action) : ''
}

function onExportMenu(event) {
  showMenu(event.currentTarget, menu => {
    addLabel(menu, '导出')
    addExportItems(menu)
    addSep(menu)
    const print = feature('print')
    const presentation = feature('presentation')
    if (print) addItem(menu, '打印…', { check: false, sub: winShortcutHint('print'), action: () => print.run() })
    if (presentation) addItem(menu, '演示', { check: false, sub: winShortcutHint('walkPresent'), action: () => presentation.toggle() })
    addLabel(menu, '键盘 ← → ↑ ↓ 控制 · Esc 退出', 'mlabel-right')
  })
}

function winBind(id, fn) {
  const el = $(id)
  if (el) el.addEventListener('click', fn)
}

function setupWindowControls() {
  winBind('winMin', () => ipcPost('win-minimize'))
  winBind('winMax', () => ipcPost('win-maximize'))
  winBind('btnFullscreen', () => ipcPost('win-fullscreen'))
  winBind('winClose', winCloseFromPage)
  if (els.titlebar) els.titlebar.addEventListener('mousedown', onTitlebarMousedown)
  const toolbar = $('toolbar')
  if (toolbar) toolbar.addEventListener('mousedown', onToolbarMousedown)
  winBind('btnNew', newDocChecked)
  winBind('btnOpen', doOpen)
  winBind('btnOpenMenu', onOpenMenu)
  winBind('btnSave', doSave)
  winBind('btnSaveMenu', onSaveMenu)
  winBind('btnExport', onExportMenu)
}

export function installWindow() {
  window.__onWinState = function onWinState(maximized, fullscreen) {
    document.body.classList.toggle('maximized', !!maximized)
    if (fullscreen === undefined) return
    document.body.classList.toggle('fullscreen', !!fullscreen)
    const btn = els.btnFullscreen
    if (!btn) return
    const text = fullscreen ? '退出全屏' : '全屏'
    btn.setAttribute('data-tip', text)
    btn.setAttribute('aria-label', text)
  }
  window.__saveHotExitSnapshot = saveHotExitSnapshot
  // The host calls this when the window manager asks to close the window; it
  // closes by itself a second later unless win-close arrives first.
  window.__onCloseRequest = function onCloseRequest() {
    winCloseFromPage()
  }
  setupWindowControls()
}
