// Sidebar history and favourites tabs, the context menu of every sidebar row,
// the new file or folder dialog (which also renames), moving files and folders
// to the trash, and the sidebar's start-up.

import {
  $, addItem, addSep, api, copyByCommand, feature, ipcPost, onDocumentLoaded, onDocumentSaved,
  onUiStart, provideFeature, samePath, showMenuAt, showToast
} from './01-core.js'
import { state } from './02-theme.js'
import { mapFileMoved, mapFileTrashed } from './04-map-file.js'
import { openPath } from './05-open-save.js'
import {
  applySidebarLayout, onSbTabShown, sbSetupShell, sbSidebarReady, sbState, selectSbTab,
  updateSbToggleGlyph
} from './14-sidebar.js'
import { rebuildOutline, sbLocateNode, sbNodeLabel, sbSetupOutline, startOutlineEdit } from './14-outline.js'
import {
  SB_ICON_FILE, SB_ICON_FOLDER, sbBaseName, sbDirOf, sbEmptyNote, sbFiles, sbGroupHead,
  sbInitFilesView, sbLoadFiles, sbMakeEntryRow, sbSameDir, sbSepRe, sbSyncFilesAfterOpen,
  sbTrimSeps
} from './15-sidebar-files.js'

let sbLib = null
let sbLibReqSeq = 0
let fsNewKind = 'file'
let sbRenaming = null
let sbLastDocPath = null

// ---- Calendar days -------------------------------------------------------------
// Days are calendar dates in local time; a day's range runs from its midnight
// to the next day's midnight, which is not always 24 hours away.

function sbPad2(n) {
  return (n < 10 ? '0' : '') + n
}

function sbDayKeyOfDate(d) {
  return d.getFullYear() + '-' + sbPad2(d.getMonth() + 1) + '-' + sbPad2(d.getDate())
}

export function sbDayKey(seconds) {
  return sbDayKeyOfDate(new Date(seconds * 1000))
}

function sbDayParts(key) {
  const [y, m, d] = key.split('-').map(Number)
  return { y, m, d }
}

// [from, to) in whole seconds for a day key.
export function sbDayRange(key) {
  const { y, m, d } = sbDayParts(key)
  return {
    from: Math.floor(new Date(y, m - 1, d).getTime() / 1000),
    to: Math.floor(new Date(y, m - 1, d + 1).getTime() / 1000)
  }
}

export function sbDayLabel(key, nowMs = Date.now()) {
  const now = new Date(nowMs)
  if (key === sbDayKeyOfDate(now)) return '今天'
  if (key === sbDayKeyOfDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1))) return '昨天'
  const { m, d } = sbDayParts(key)
  return m + '月' + d + '日'
}

// ---- Loading ------------------------------------------------------------------------

async function sbLoadLibrary() {
  const seq = ++sbLibReqSeq
  let answer = null
  let failure = null
  try {
    answer = await api('/_library')
  } catch (error) {
    failure = error
  }
  if (seq !== sbLibReqSeq) return
  if (failure || !answer || typeof answer !== 'object') {
    // The list on screen stays as it was.
    showToast('读取历史与收藏失败：' + ((failure && failure.message) || '无效的数据'))
    return
  }
  sbLib = {
    history: Array.isArray(answer.history) ? answer.history : [],
    favorites: Array.isArray(answer.favorites) ? answer.favorites : []
  }
  if (sbState.tab === 'history') sbRenderHistory()
  else if (sbState.tab === 'fav') sbRenderFav()
}

async function sbPost(path, body) {
  return api(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body)
  })
}

// ---- History ---------------------------------------------------------------------

function sbRenderHistory() {
  const box = $('sbHistoryScroll')
  if (!box) return
  box.textContent = ''
  const list = sbLib ? sbLib.history : []
  if (!list.length) {
    box.appendChild(sbEmptyNote(['暂无历史记录', '打开的导图会出现在这里']))
    return
  }
  let lastKey = null
  for (const entry of list) {
    const key = sbDayKey(Number(entry.last_open) || 0)
    if (key !== lastKey) {
      lastKey = key
      box.appendChild(sbGroupHead(sbDayLabel(key), () => sbClearHistoryDay(key), '清空这一天'))
    }
    const path = String(entry.path)
    const missing = entry.exists === false
    box.appendChild(sbMakeEntryRow({
      icon: SB_ICON_FILE,
      text: sbBaseName(path),
      title: path,
      indent: true,
      missing,
      onActivate: () => openPath(path),
      onMissing: () => {
        showToast('文件不存在')
        sbRemoveHistory(path, key)
      },
      onRemove: () => sbRemoveHistory(path, key),
      removeTip: '删除该天的记录',
      menu: { type: 'history', path, isDir: false, missing, remove: () => sbRemoveHistory(path, key) }
    }))
  }
}

async function sbRemoveHistory(path, day) {
  try {
    await sbPost('/_history/remove', { path, ...sbDayRange(day) })
  } catch (error) {
    console.warn('[sidebar] history row not removed:', error.message)
    return
  }
  if (!sbLib) return
  sbLib.history = sbLib.history.filter(entry =>
    !(samePath(entry.path, path) && sbDayKey(Number(entry.last_open) || 0) === day))
  sbRenderHistory()
}

async function sbClearHistoryDay(day) {
  let answer
  try {
    answer = await sbPost('/_history/clear', sbDayRange(day))
  } catch (error) {
    console.warn('[sidebar] history day not cleared:', error.message)
    return
  }
  if (sbLib) sbLib.history = sbLib.history.filter(entry => sbDayKey(Number(entry.last_open) || 0) !== day)
  sbRenderHistory()
  showToast('已清除 ' + (Number(answer.removed) || 0) + ' 条记录')
}

// ---- Favourites -----------------------------------------------------------------

function sbRenderFav() {
  const box = $('sbFavScroll')
  if (!box) return
  box.textContent = ''
  const list = (sbLib ? sbLib.favorites.slice() : []).sort((a, b) => (Number(b.added_at) || 0) - (Number(a.added_at) || 0))
  if (!list.length) {
    box.appendChild(sbEmptyNote(['暂无收藏', '在文件 / 历史列表中右键即可收藏']))
    return
  }
  const dirs = list.filter(entry => entry.kind === 'dir')
  const files = list.filter(entry => entry.kind !== 'dir')
  const both = dirs.length && files.length
  if (both) box.appendChild(sbGroupHead('目录'))
  for (const entry of dirs) box.appendChild(sbFavRow(entry, true))
  if (both) box.appendChild(sbGroupHead('文件'))
  for (const entry of files) box.appendChild(sbFavRow(entry, false))
}

function sbFavRow(entry, isDir) {
  const path = String(entry.path)
  const missing = entry.exists === false
  const enter = () => sbShowFolder(path)
  return sbMakeEntryRow({
    icon: isDir ? SB_ICON_FOLDER : SB_ICON_FILE,
    text: sbBaseName(path),
    title: path,
    missing,
    onActivate: isDir ? enter : () => openPath(path),
    onMissing: () => showToast(isDir ? '目录不存在' : '文件不存在'),
    onRemove: () => sbRemoveFavorite(path),
    removeTip: '取消收藏',
    menu: { type: 'fav', path, isDir, missing, enter, remove: () => sbRemoveFavorite(path) }
  })
}

function sbShowFolder(path) {
  selectSbTab('files')
  sbLoadFiles(path)
}

async function sbRemoveFavorite(path) {
  try {
    await sbPost('/_favorite', { path })
  } catch (error) {
    console.warn('[sidebar] favourite not removed:', error.message)
    return
  }
  if (!sbLib) return
  sbLib.favorites = sbLib.favorites.filter(entry => !samePath(entry.path, path))
  sbRenderFav()
}

async function sbToggleFavorite(path, kind) {
  let answer
  try {
    answer = await sbPost('/_favorite', { path, kind })
  } catch (error) {
    showToast('操作失败：' + error.message)
    return
  }
  showToast(answer.is_favorite ? '已收藏' : '已取消收藏')
  if (sbState.tab === 'history' || sbState.tab === 'fav') sbLoadLibrary()
}

// ---- Row context menu --------------------------------------------------------------

function sbCopyText(text, okMsg) {
  const fallback = () => {
    try {
      copyByCommand(text)
      showToast(okMsg)
    } catch (error) {
      showToast('复制失败')
    }
  }
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    navigator.clipboard.writeText(text).then(() => showToast(okMsg), fallback)
  } else {
    fallback()
  }
}

// The host message that puts a file on the clipboard: the list as a JSON
// array, so that any file name travels ('|' included).
export function sbCopyFileMessage(path) {
  return 'copyfile:' + JSON.stringify([String(path)])
}

function sbCommonItems(menu, info) {
  addItem(menu, '复制完整路径', { check: false, action: () => sbCopyText(info.path, '已复制路径') })
  addItem(menu, '复制文件名', { check: false, action: () => sbCopyText(sbBaseName(info.path), '已复制文件名') })
  if (!info.isDir) {
    addItem(menu, '复制文件', {
      check: false,
      disabled: info.missing,
      action: () => {
        ipcPost(sbCopyFileMessage(info.path))
        showToast('已复制文件，可在资源管理器中粘贴')
      }
    })
  }
  addSep(menu)
  addItem(menu, '在资源管理器中打开', { check: false, disabled: info.missing, action: () => ipcPost('reveal:' + info.path) })
}

// Renaming and deleting, for the files and folders of a listed folder (not drives).
function sbEditItems(menu, info) {
  if (info.drive) return
  addSep(menu)
  addItem(menu, '重命名', { check: false, action: () => sbOpenFsRename(info) })
  addItem(menu, '删除', { check: false, action: () => sbDeleteEntry(info) })
}

function sbBuildRowMenu(menu, info, row) {
  if (info.type === 'outline') {
    addItem(menu, '定位到节点', { check: false, action: () => sbLocateNode(info.node) })
    addItem(menu, '重命名', {
      check: false,
      action: () => startOutlineEdit(info.node, row && row.querySelector('.sb-olabel'))
    })
    addItem(menu, '复制节点文本', { check: false, action: () => sbCopyText(sbNodeLabel(info.node), '已复制节点文本') })
  } else if (info.type === 'files' && info.isDir) {
    addItem(menu, '进入', { check: false, action: info.enter })
    addItem(menu, '复制完整路径', { check: false, action: () => sbCopyText(info.path, '已复制路径') })
    addSep(menu)
    addItem(menu, '在资源管理器中打开', { check: false, action: () => ipcPost('reveal:' + info.path) })
    addSep(menu)
    addItem(menu, '收藏此文件夹', { check: false, action: () => sbToggleFavorite(info.path, 'dir') })
    sbEditItems(menu, info)
  } else if (info.type === 'files') {
    addItem(menu, '打开', { check: false, action: () => openPath(info.path) })
    sbCommonItems(menu, info)
    addSep(menu)
    addItem(menu, '收藏此文件', { check: false, action: () => sbToggleFavorite(info.path, 'file') })
    sbEditItems(menu, info)
  } else if (info.type === 'history') {
    addItem(menu, '移除该记录', { check: false, action: info.remove })
    if (!info.missing) addItem(menu, '打开', { check: false, action: () => openPath(info.path) })
    sbCommonItems(menu, info)
  } else if (info.type === 'fav' && info.isDir) {
    addItem(menu, '进入', { check: false, action: info.enter })
    addItem(menu, '取消收藏', { check: false, action: info.remove })
    sbCommonItems(menu, info)
  } else if (info.type === 'fav') {
    addItem(menu, '打开', { check: false, action: () => openPath(info.path) })
    addItem(menu, '取消收藏', { check: false, action: info.remove })
    sbCommonItems(menu, info)
  }
}

function onSbContextMenu(event) {
  event.preventDefault()
  event.stopPropagation()
  const side = $('sidebar')
  let el = event.target
  while (el && el !== side && !el.__sbmenu) el = el.parentElement
  if (!el || el === side) return
  const info = el.__sbmenu
  showMenuAt(event.clientX, event.clientY, menu => sbBuildRowMenu(menu, info, el))
}

// ---- New file or folder dialog, renaming -----------------------------------------

function sbShowFsDialog(title, where, action, placeholder, value) {
  $('fsNewTitle').textContent = title
  $('fsNewDir').textContent = where
  $('fsNewCreate').textContent = action
  $('fsNewHint').textContent = 'Enter ' + action + ' · Esc 取消'
  const input = $('fsNewInput')
  input.value = value
  input.placeholder = placeholder
  $('fsNewErr').textContent = ''
  $('fsNewMask').hidden = false
  return input
}

function sbOpenFsNew(kind) {
  const mask = $('fsNewMask')
  if (!mask || sbFiles.driveView || !sbFiles.dir) return
  fsNewKind = kind === 'dir' ? 'dir' : 'file'
  sbRenaming = null
  const input = sbShowFsDialog(fsNewKind === 'dir' ? '新建文件夹' : '新建导图文件', '将创建在 ' + sbFiles.dir, '创建',
    fsNewKind === 'dir' ? '文件夹名' : '文件名（缺省 .smm 后缀）', '')
  setTimeout(() => input.focus(), 0)
}

// Renames in the same dialog. The name is offered with the part before the
// extension selected; a file keeps its extension when the new name leaves it out.
function sbOpenFsRename(info) {
  if (!$('fsNewMask') || !info || info.drive) return
  fsNewKind = 'rename'
  sbRenaming = info
  const name = sbBaseName(info.path)
  const input = sbShowFsDialog('重命名', '位于 ' + sbDirOf(info.path), '重命名',
    info.isDir ? '文件夹名' : '文件名（缺省保留原扩展名）', name)
  const dot = name.lastIndexOf('.')
  const end = !info.isDir && dot > 0 ? dot : name.length
  setTimeout(() => {
    input.focus()
    input.setSelectionRange(0, end)
  }, 0)
}

function sbCloseFsNew() {
  const mask = $('fsNewMask')
  if (mask) mask.hidden = true
  sbRenaming = null
}

function sbFsNewError(text) {
  const input = $('fsNewInput')
  $('fsNewErr').textContent = text
  input.focus()
  input.select()
}

// Posts to a file-browser endpoint that answers with a path: { path }, or
// { error, status } with the text for the dialog's error line (409: the name is taken).
async function sbFsRequest(path, body, failText) {
  let res
  try {
    res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body)
    })
  } catch (error) {
    return { error: failText + '：' + error.message }
  }
  let answer = {}
  try {
    answer = await res.json()
  } catch (error) {
    answer = {}
  }
  if (!answer || typeof answer !== 'object') answer = {}
  if (res.status === 409) return { error: '同名条目已存在' }
  if (!res.ok || typeof answer.path !== 'string') return { error: answer.error || failText, status: res.status }
  return { path: answer.path }
}

async function sbSubmitFsNew() {
  const input = $('fsNewInput')
  const name = input.value.trim()
  if (!name) {
    input.focus()
    return
  }
  if (fsNewKind === 'rename') {
    sbSubmitFsRename(name)
    return
  }
  $('fsNewErr').textContent = ''
  const dir = sbFiles.dir
  const kind = fsNewKind
  const answer = await sbFsRequest('/_fscreate', { dir, name, kind }, '创建失败')
  if (answer.error) {
    sbFsNewError(answer.error)
    return
  }
  sbCloseFsNew()
  if (!sbFiles.driveView && sbSameDir(sbFiles.dir, dir)) sbLoadFiles(dir, { selectName: sbBaseName(answer.path) })
  if (kind === 'file') openPath(answer.path)
}

async function sbSubmitFsRename(name) {
  const info = sbRenaming
  if (!info) return
  $('fsNewErr').textContent = ''
  const answer = await sbFsRequest('/_fsrename', { path: info.path, name }, '重命名失败')
  if (sbRenaming !== info) return // the dialog was closed meanwhile
  if (answer.error) {
    sbFsNewError(answer.error)
    if (answer.status === 404) sbReloadFilesOf(info.path)
    return
  }
  sbCloseFsNew()
  sbEntryMoved(info.path, answer.path)
}

// The path `path` takes when `from` is renamed to `to`: `to` itself, the same
// place below a renamed folder, or null when it is not affected.
export function sbMovedPath(path, from, to) {
  if (!path || !from) return null
  if (samePath(path, from)) return to
  return sbPathWithin(path, from) ? to + path.slice(sbTrimSeps(from).length) : null
}

// `path` lies somewhere below the folder `dir`.
export function sbPathWithin(path, dir) {
  const folder = sbTrimSeps(dir)
  const text = String(path || '')
  if (!folder || text.length <= folder.length + 1) return false
  if (!sbSepRe(text).test(text[folder.length])) return false
  return samePath(text.slice(0, folder.length), folder)
}

function sbEntryMoved(from, to) {
  const moved = sbMovedPath(state.file ? state.file.path : null, from, to)
  if (moved) {
    mapFileMoved(moved)
    sbFiles.current = moved
    sbLastDocPath = moved
  }
  sbReloadFilesOf(to, sbBaseName(to))
}

// Lists the folder of `path` again when it is the one shown.
function sbReloadFilesOf(path, selectName) {
  if (sbFiles.driveView || !sbSameDir(sbFiles.dir, sbDirOf(path))) return
  sbLoadFiles(sbFiles.dir, selectName ? { selectName } : {})
}

// ---- Moving to the trash ---------------------------------------------------------

// Asks before an entry goes to the trash; resolves true to go ahead.
function sbConfirmTrash(info) {
  const mask = $('fsDelMask')
  if (!mask) return Promise.resolve(false)
  const name = sbBaseName(info.path)
  $('fsDelTitle').textContent = info.isDir ? '删除文件夹' : '删除文件'
  $('fsDelText').textContent = info.isDir
    ? '确定要将文件夹“' + name + '”及其中的全部内容移到回收站吗？'
    : '确定要将“' + name + '”移到回收站吗？'
  mask.hidden = false
  const ok = $('fsDelOk')
  const cancel = $('fsDelCancel')
  return new Promise(resolve => {
    const done = answer => {
      mask.hidden = true
      ok.removeEventListener('click', onOk)
      cancel.removeEventListener('click', onCancel)
      document.removeEventListener('keydown', onKey, true)
      resolve(answer)
    }
    const onOk = () => done(true)
    const onCancel = () => done(false)
    const onKey = event => {
      if (event.key === 'Escape') {
        event.preventDefault()
        event.stopPropagation()
        done(false)
      }
    }
    ok.addEventListener('click', onOk)
    cancel.addEventListener('click', onCancel)
    document.addEventListener('keydown', onKey, true)
    requestAnimationFrame(() => ok.focus())
  })
}

async function sbDeleteEntry(info) {
  if (!info || info.drive || !$('fsDelMask') || !$('fsDelMask').hidden) return
  if (!(await sbConfirmTrash(info))) return
  const after = sbNeighbourName(info.path)
  try {
    await sbPost('/_fsdelete', { path: info.path })
  } catch (error) {
    showToast('删除失败：' + error.message, 3600)
    sbReloadFilesOf(info.path)
    return
  }
  const doc = state.file ? state.file.path : null
  const docGone = !!doc && (samePath(doc, info.path) || sbPathWithin(doc, info.path))
  if (docGone) mapFileTrashed()
  showToast(docGone ? '已移到回收站，当前文档仍然打开，尚未保存' : '已移到回收站')
  sbReloadFilesOf(info.path, after)
}

// The row to select once an entry is gone: the next one, else the one before.
function sbNeighbourName(path) {
  const rows = sbFiles.rows
  const at = rows.findIndex(row => !row.isParent && samePath(row.path, path))
  if (at < 0) return null
  const next = rows[at + 1] || rows[at - 1]
  return next && !next.isParent ? next.name : null
}

function onFsNewKey(event) {
  event.stopPropagation()
  if (event.key === 'Enter' && !event.isComposing) {
    event.preventDefault()
    sbSubmitFsNew()
  } else if (event.key === 'Escape') {
    event.preventDefault()
    sbCloseFsNew()
  }
}

function onFsNewMaskKey(event) {
  if (event.key !== 'Escape') return
  event.preventDefault()
  event.stopPropagation()
  sbCloseFsNew()
}

function setupFsNew() {
  const input = $('fsNewInput')
  const mask = $('fsNewMask')
  if (!input || !mask) return
  input.addEventListener('keydown', onFsNewKey)
  input.addEventListener('keyup', event => event.stopPropagation())
  input.addEventListener('keypress', event => event.stopPropagation())
  mask.addEventListener('keydown', onFsNewMaskKey)
  $('fsNewCancel').addEventListener('click', sbCloseFsNew)
  $('fsNewCreate').addEventListener('click', sbSubmitFsNew)
}

// ---- Start-up and catching up ----------------------------------------------------

function onSbLibTabShown(tab) {
  if (tab === 'history' || tab === 'fav') {
    if (sbLib) {
      if (tab === 'history') sbRenderHistory()
      else sbRenderFav()
    }
    sbLoadLibrary()
  }
}

function initSidebar() {
  if (sbSidebarReady) return
  sbSetupShell()
  sbSetupOutline()
  sbInitFilesView()
  setupFsNew()
  const side = $('sidebar')
  if (side) side.addEventListener('contextmenu', onSbContextMenu)
  applySidebarLayout()
  updateSbToggleGlyph()
  sbLastDocPath = state.file ? state.file.path : null
  selectSbTab(sbState.tab, true)
  if (sbState.tab !== 'outline') rebuildOutline(false)
}

function sbAfterDocChange() {
  sbLastDocPath = state.file ? state.file.path : null
  sbSyncFilesAfterOpen()
  if (sbState.tab === 'history') sbLoadLibrary()
}

// A save under another name moves the document too.
function onSbDocSaved() {
  const path = state.file ? state.file.path : null
  if (path === sbLastDocPath) {
    if (sbState.tab === 'history') sbLoadLibrary()
    return
  }
  sbAfterDocChange()
}

export function installSidebarLib() {
  onSbTabShown(onSbLibTabShown)
  onUiStart(initSidebar)
  onDocumentLoaded(sbAfterDocChange)
  onDocumentSaved(onSbDocSaved)
  provideFeature('sidebar', Object.assign({}, feature('sidebar'), {
    toggleFavorite: sbToggleFavorite,
    newEntry: sbOpenFsNew,
    renameEntry: sbOpenFsRename,
    deleteEntry: sbDeleteEntry
  }))
}
