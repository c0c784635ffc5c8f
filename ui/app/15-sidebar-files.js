// Sidebar files tab: one folder at a time, the drive list above the roots,
// following the current document; and the row builders the history and
// favourites tabs share.

import { $, api, feature, isWindowsPath, samePath } from './01-core.js'
import { state } from './02-theme.js'
import { openPath } from './05-open-save.js'
import { onSbTabShown, sbState } from './14-sidebar.js'
import { sbScrollRowIntoView } from './14-outline.js'

const SB_NAV_GUARD_MS = 350

export const sbFiles = {
  dir: null,
  driveView: false,
  ready: false,
  current: null,
  rows: [],
  sel: -1,
  reqSeq: 0,
  openSeq: 0 // documents opened; a listing asked for before the last one names an older current file
}

let sbNavTime = -Infinity

export const SB_ICON_FOLDER = '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/></svg>'
export const SB_ICON_FILE = '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true"><path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/></svg>'
const SB_ICON_UP = '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 19V5M6 11l6-6 6 6"/></svg>'
const SB_ICON_NEW_FOLDER = '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M12 10v6M9 13h6"/></svg>'
const SB_ICON_NEW_FILE = '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true"><path d="M6 3h8l4 4v14H6z"/><path d="M12 11v6M9 14h6"/></svg>'
const SB_ICON_LOCATE = '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="6"/><path d="M12 2v4M12 18v4M2 12h4M18 12h4"/></svg>'

// ---- Paths -----------------------------------------------------------------------
// Windows paths (a drive letter or a backslash) take both separators and
// compare ignoring case; other paths are POSIX paths: `/` only, exact.

export function sbSepRe(p) {
  return isWindowsPath(p) ? /[\\/]/ : /\//
}

export function sbTrimSeps(p) {
  const text = String(p || '')
  return isWindowsPath(text) ? text.replace(/[\\/]+$/, '') : text.replace(/\/+$/, '')
}

function sbLastSep(p) {
  return isWindowsPath(p) ? Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/')) : p.lastIndexOf('/')
}

export function sbBaseName(p) {
  const text = String(p || '')
  const trimmed = sbTrimSeps(text)
  const base = trimmed.slice(sbLastSep(trimmed) + 1)
  return base || text
}

export function sbParentOf(dir) {
  const trimmed = sbTrimSeps(dir)
  const at = sbLastSep(trimmed)
  if (at < 0) return null
  const parent = trimmed.slice(0, at)
  if (/^[A-Za-z]:$/.test(parent)) return parent + '\\'
  return parent || '/'
}

export function sbDirOf(p) {
  const text = String(p || '')
  const at = sbLastSep(text)
  if (at < 0) return ''
  const dir = text.slice(0, at)
  if (/^[A-Za-z]:$/.test(dir)) return dir + '\\'
  return dir || '/'
}

// Same folder, whatever trailing separators either carries.
export function sbSameDir(a, b) {
  if (!a || !b) return false
  return samePath(sbTrimSeps(a) || a, sbTrimSeps(b) || b)
}

// ---- Navigation guard and shared rows -----------------------------------------

function sbNavBlocked() {
  return Date.now() - sbNavTime < SB_NAV_GUARD_MS
}

function sbNavStart() {
  sbNavTime = Date.now()
}

function sbIcon(markup) {
  const span = document.createElement('span')
  span.className = 'sb-ico'
  span.innerHTML = markup // constant icon markup of this script
  return span
}

export function sbMakeEntryRow(opts) {
  const row = document.createElement('div')
  row.className = 'sb-row'
  if (opts.missing) row.classList.add('missing')
  const main = document.createElement('div')
  main.className = 'sb-row-main'
  if (opts.indent) main.style.paddingLeft = '22px'
  if (opts.icon) main.appendChild(sbIcon(opts.icon))
  const label = document.createElement('span')
  label.className = 'sb-row-label'
  label.textContent = String(opts.text)
  label.title = String(opts.title || opts.text)
  main.appendChild(label)
  if (opts.missing) {
    const tag = document.createElement('span')
    tag.className = 'sb-tag'
    tag.textContent = '文件不存在'
    main.appendChild(tag)
  }
  main.addEventListener('click', () => {
    if (sbNavBlocked()) return
    if (opts.missing) {
      if (opts.onMissing) opts.onMissing()
      return
    }
    sbNavStart()
    if (opts.onActivate) opts.onActivate()
    else if (opts.onClick) opts.onClick()
  })
  row.appendChild(main)
  if (opts.onRemove) {
    const x = document.createElement('button')
    x.type = 'button'
    x.className = 'sb-x'
    x.textContent = '×'
    x.setAttribute('data-tip', opts.removeTip || '移除')
    x.setAttribute('aria-label', opts.removeTip || '移除')
    x.addEventListener('mousedown', event => event.preventDefault())
    x.addEventListener('click', event => {
      event.stopPropagation()
      opts.onRemove()
    })
    row.appendChild(x)
  }
  if (opts.menu) row.__sbmenu = opts.menu
  return row
}

export function sbGroupHead(label, onClear, clearTip) {
  const head = document.createElement('div')
  head.className = 'sb-ghead'
  const text = document.createElement('span')
  text.textContent = label
  head.appendChild(text)
  if (onClear) {
    const x = document.createElement('button')
    x.type = 'button'
    x.className = 'sb-x'
    x.textContent = '×'
    x.setAttribute('data-tip', clearTip || '清空')
    x.setAttribute('aria-label', clearTip || '清空')
    x.addEventListener('mousedown', event => event.preventDefault())
    x.addEventListener('click', event => {
      event.stopPropagation()
      onClear()
    })
    head.appendChild(x)
  }
  return head
}

export function sbEmptyNote(lines) {
  const box = document.createElement('div')
  box.className = 'sb-empty'
  for (const line of lines) {
    const div = document.createElement('div')
    div.textContent = line
    box.appendChild(div)
  }
  return box
}

// ---- The tab's header and body ------------------------------------------------

// The new-folder and new-map dialogs belong to the history and favourites
// script (16-sidebar-lib.js), which shares its name check and dialog.
function sbNewEntry(kind) {
  const sidebar = feature('sidebar')
  if (sidebar && sidebar.newEntry) sidebar.newEntry(kind)
}

export function sbInitFilesView() {
  const view = $('sbFiles')
  if (!view || $('sbFilesBody')) return
  const head = document.createElement('div')
  head.className = 'sb-fhead'
  const crumb = document.createElement('span')
  crumb.id = 'sbFilesCrumb'
  crumb.className = 'sb-crumb'
  head.appendChild(crumb)
  const buttons = [
    [SB_ICON_NEW_FOLDER, '新建文件夹', () => sbNewEntry('dir')],
    [SB_ICON_NEW_FILE, '新建导图文件', () => sbNewEntry('file')],
    [SB_ICON_LOCATE, '定位当前文档所在目录', sbLocateCurrent]
  ]
  for (const [icon, tip, action] of buttons) {
    const btn = document.createElement('button')
    btn.type = 'button'
    btn.className = 'sbtn'
    btn.setAttribute('data-tip', tip)
    btn.setAttribute('aria-label', tip)
    btn.innerHTML = icon // constant icon markup of this script
    btn.addEventListener('mousedown', event => event.preventDefault())
    btn.addEventListener('click', action)
    head.appendChild(btn)
  }
  const body = document.createElement('div')
  body.id = 'sbFilesBody'
  body.className = 'sb-scroll sb-fbody'
  body.tabIndex = 0
  body.addEventListener('keydown', onSbFilesKey)
  view.appendChild(head)
  view.appendChild(body)
}

function sbLocateCurrent() {
  const current = state.file ? state.file.path : sbFiles.current
  sbLoadFiles(current ? sbDirOf(current) : null, { locate: true })
}

function sbRenderFilesHead() {
  const crumb = $('sbFilesCrumb')
  if (!crumb) return
  if (sbFiles.driveView) {
    crumb.textContent = '此电脑'
    crumb.title = '此电脑'
  } else if (sbFiles.dir) {
    crumb.textContent = sbBaseName(sbFiles.dir)
    crumb.title = sbFiles.dir
  }
}

function sbFilesFail() {
  sbFiles.rows = []
  sbFiles.sel = -1
  const body = $('sbFilesBody')
  if (body) {
    body.textContent = ''
    body.appendChild(sbEmptyNote(['无法读取该目录']))
  }
}

export async function sbLoadFiles(dir, opts = {}) {
  const seq = ++sbFiles.reqSeq
  const openSeq = sbFiles.openSeq
  let answer = null
  try {
    answer = await api('/_files' + (dir ? '?dir=' + encodeURIComponent(dir) : ''))
  } catch (error) {
    answer = null
  }
  if (seq !== sbFiles.reqSeq) return
  sbFiles.ready = true
  if (!answer || typeof answer.dir !== 'string') {
    sbFilesFail()
    return
  }
  sbFiles.driveView = false
  sbFiles.dir = answer.dir
  if (answer.current_path && openSeq === sbFiles.openSeq) sbFiles.current = answer.current_path
  const entries = Array.isArray(answer.entries) ? answer.entries : []
  const parent = sbParentOf(answer.dir)
  const rows = [{ name: '..', path: parent || '', is_dir: true, isParent: true, upDrive: !parent }]
  for (const entry of entries) rows.push({ name: String(entry.name), path: String(entry.path), is_dir: !!entry.is_dir })
  sbFilesShow(rows, opts)
}

async function sbLoadDrives(opts = {}) {
  const seq = ++sbFiles.reqSeq
  let answer = null
  try {
    answer = await api('/_drives')
  } catch (error) {
    answer = null
  }
  if (seq !== sbFiles.reqSeq) return
  sbFiles.ready = true
  if (!answer || !Array.isArray(answer.entries)) {
    sbFilesFail()
    return
  }
  sbFiles.driveView = true
  sbFiles.dir = null
  const rows = answer.entries.map(entry => ({ name: String(entry.name), path: String(entry.path), is_dir: true }))
  sbFilesShow(rows, opts)
}

function sbFilesShow(rows, opts) {
  const same = sbSameRows(sbFiles.rows, rows)
  sbFiles.rows = rows
  sbRenderFilesHead()
  if (same) sbMarkCurrentRow()
  else sbRenderFilesBody()
  let idx = -1
  if (opts.selectName) {
    const wanted = String(opts.selectName).toLowerCase()
    idx = rows.findIndex(row => !row.isParent && row.name.toLowerCase() === wanted)
  }
  if (idx < 0 && opts.locate) idx = rows.findIndex(row => !row.is_dir && samePath(row.path, sbFiles.current))
  if (idx < 0) idx = rows.length ? 0 : -1
  sbSetSel(idx, true)
}

// A listing that answers the rows already shown keeps their elements, so a
// refresh never swallows a click on a row that is being pressed.
function sbSameRows(shown, rows) {
  return shown.length > 0 && shown.length === rows.length && shown.every((row, i) => {
    const other = rows[i]
    return row.name === other.name && row.path === other.path && row.is_dir === other.is_dir &&
      !!row.isParent === !!other.isParent && !!row.upDrive === !!other.upDrive
  })
}

// Marks the row of the document that is open.
function sbMarkCurrentRow() {
  const body = $('sbFilesBody')
  if (!body) return
  for (const row of body.querySelectorAll('.sb-frow')) {
    const model = sbFiles.rows[Number(row.dataset.idx)]
    row.classList.toggle('fsel', !!(model && !model.is_dir && samePath(model.path, sbFiles.current)))
  }
}

function sbRenderFilesBody() {
  const body = $('sbFilesBody')
  if (!body) return
  body.textContent = ''
  const rows = sbFiles.rows
  if (!rows.length) {
    body.appendChild(sbEmptyNote(['无法读取该目录']))
    return
  }
  rows.forEach((model, idx) => {
    const row = document.createElement('div')
    row.className = 'sb-row sb-frow'
    row.dataset.idx = String(idx)
    const main = document.createElement('div')
    main.className = 'sb-row-main'
    main.appendChild(sbIcon(model.isParent ? SB_ICON_UP : model.is_dir ? SB_ICON_FOLDER : SB_ICON_FILE))
    const label = document.createElement('span')
    label.className = 'sb-row-label'
    label.textContent = model.name
    label.title = model.isParent ? (model.upDrive ? '此电脑' : '上一级') : model.path
    if (model.isParent) label.classList.add('dim')
    main.appendChild(label)
    row.appendChild(main)
    if (!model.is_dir && samePath(model.path, sbFiles.current)) row.classList.add('fsel')
    if (!model.isParent) row.__sbmenu = sbFilesRowInfo(model)
    row.addEventListener('click', () => sbOnFileRowClick(idx))
    body.appendChild(row)
  })
  if (rows.length === 1 && rows[0].isParent) body.appendChild(sbEmptyNote(['此目录下没有导图文件']))
}

// Context information of a row for the row menu; drives are neither renamed
// nor deleted.
function sbFilesRowInfo(model) {
  return {
    type: 'files',
    path: model.path,
    isDir: model.is_dir,
    drive: sbFiles.driveView,
    enter: () => sbEnterFolder(model)
  }
}

function sbOnFileRowClick(idx) {
  if (sbNavBlocked()) return
  sbNavStart()
  sbSetSel(idx, true)
  sbActivate(idx)
}

export function sbSetSel(idx, noScroll) {
  const body = $('sbFilesBody')
  sbFiles.sel = sbFiles.rows.length ? Math.max(-1, Math.min(idx, sbFiles.rows.length - 1)) : -1
  if (!body) return
  let selected = null
  for (const row of body.querySelectorAll('.sb-frow')) {
    const on = Number(row.dataset.idx) === sbFiles.sel
    row.classList.toggle('sel', on)
    if (on) selected = row
  }
  if (selected && !noScroll) sbScrollRowIntoView(body, selected)
}

function sbEnterFolder(model) {
  if (sbFiles.driveView || !model.isParent) sbLoadFiles(model.path)
}

function sbActivate(idx) {
  const model = sbFiles.rows[idx]
  if (!model) return
  if (model.isParent) sbGoUp()
  else if (model.is_dir) sbLoadFiles(model.path)
  else openPath(model.path)
}

function sbGoUp() {
  if (sbFiles.driveView || !sbFiles.dir) return
  const leaving = sbBaseName(sbFiles.dir)
  const parent = sbParentOf(sbFiles.dir)
  if (!parent) sbLoadDrives({ selectName: sbDriveName(sbFiles.dir) || leaving })
  else sbLoadFiles(parent, { selectName: leaving })
}

// The drive row a root folder belongs to: `C:` for `C:\`.
function sbDriveName(dir) {
  const m = /^([A-Za-z]:)/.exec(String(dir || ''))
  return m ? m[1] : (String(dir) === '/' ? '/' : null)
}

function onSbFilesKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return
  const rows = sbFiles.rows
  const sel = sbFiles.sel
  let handled = true
  switch (event.key) {
    case 'ArrowDown': sbSetSel(Math.min(rows.length - 1, sel + 1)); break
    case 'ArrowUp': sbSetSel(Math.max(0, sel - 1)); break
    case 'Home': sbSetSel(0); break
    case 'End': sbSetSel(rows.length - 1); break
    case 'ArrowRight': {
      const model = rows[sel]
      if (model && model.isParent) sbGoUp()
      else if (model && model.is_dir) sbLoadFiles(model.path)
      break
    }
    case 'ArrowLeft': sbGoUp(); break
    case 'Enter': sbActivate(sel); break
    case 'F2': sbFilesKeyEdit(sel, 'rename'); break
    case 'Delete': sbFilesKeyEdit(sel, 'delete'); break
    default: handled = false
  }
  if (handled) {
    event.preventDefault()
    event.stopPropagation()
  }
}

// F2 renames and Delete deletes the selected file or folder, as in a file manager.
function sbFilesKeyEdit(idx, what) {
  const model = sbFiles.rows[idx]
  if (!model || model.isParent || sbFiles.driveView) return
  const sidebar = feature('sidebar')
  if (!sidebar) return
  if (what === 'rename') sidebar.renameEntry(sbFilesRowInfo(model))
  else sidebar.deleteEntry(sbFilesRowInfo(model))
}

// ---- Following the document --------------------------------------------------

export function sbSyncFilesAfterOpen() {
  if (!sbFiles.ready) return
  const path = state.file ? state.file.path : null
  sbFiles.current = path
  sbFiles.openSeq++
  if (sbState.tab !== 'files' || sbFiles.driveView || !sbFiles.dir) return
  if (!path || sbSameDir(sbDirOf(path), sbFiles.dir)) {
    // An untitled document or one in this folder: the listing stays.
    sbMarkCurrentRow()
    return
  }
  sbLoadFiles(sbDirOf(path), { locate: true })
}

function onSbFilesTabShown(tab) {
  if (tab !== 'files') return
  if (!sbFiles.ready) sbLocateCurrent()
  const body = $('sbFilesBody')
  if (body) body.focus({ preventScroll: true })
}

export function installSidebarFiles() {
  onSbTabShown(onSbFilesTabShown)
}
