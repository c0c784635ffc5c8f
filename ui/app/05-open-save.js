// Opening and saving documents: the edit count a save compares, the file
// name helpers, and the open, import and save flows.

import * as formats from '../formats/index.js'
import { readMapBytes } from '../map-reader/index.js'
import { apiDecodedText, apiDocument, feature, fileExt, mindMap, showToast } from './01-core.js'
import { state } from './02-theme.js'
import {
  blankDocData, clearDirty, loadDocument, MAP_SMM_VERSION, mapCommitTextEdit, mapDocText,
  mapFileName, markDirty, newDoc, noteFileWritten, setFile, waitRenderIdle
} from './04-map-file.js'
import {
  base64ToBytes, buildFreemind, buildMarkdownSource, buildOpml, fmtNoteXmindOrigin, fmtPickSheet,
  fmtReportLoss, parseMarkdown, xmindBase64
} from './05-formats.js'
import { askDiskChanged, askUnsavedChanges } from './05-save-prompts.js'
import { fmtLossySaveChoice, fmtNoteOpenLoss } from './05-lossy-save.js'
import {
  BUSY_LARGE_CHARS, busyAnswerChars, busyDocChars, busyEnd, busyNoteDocSize, busyOpenAlone,
  busyOpenLabel, busySend, busyStage, busyStart, busyStep
} from './05-file-progress.js'

// Changes since the page started; a save compares it before and after the
// host's answer, so an edit made meanwhile keeps the document dirty. The echo
// the engine sends after a load is not a change (the map's data-change
// dispatcher tells them apart and calls noteDocEdited for real changes only).
let docEditSeq = 0

export function noteDocEdited() {
  docEditSeq++
}

export function onDocCommand(name) {
  if (name !== 'SET_NODE_ACTIVE' && name !== 'CLEAR_ACTIVE_NODE') docEditSeq++
}

export function setupDocEditCount(map) {
  map.on('afterExecCommand', onDocCommand)
}

export function fileBaseName() {
  if (!state.file || !state.file.name) return '未命名'
  const name = state.file.name
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

// ---- Opening -------------------------------------------------------------------------

// A large map may take longer to draw than the usual wait allows.
const OPEN_RENDER_WAIT_MS = 600000

export function doOpen() {
  return busyOpenAlone(async () => {
    if (!(await confirmLeaveDoc())) return false
    let answer
    try {
      answer = await apiDocument('/_open-dialog', { method: 'POST' })
    } catch (error) {
      showToast('打开失败：' + error.message)
      return false
    }
    if (answer.cancelled) return false
    return openAnswer(answer, busyStart(busyOpenLabel(answer.name)))
  })
}

export function openPath(path, opts = {}) {
  return busyOpenAlone(async () => {
    if (!opts.force && !(await confirmLeaveDoc())) return false
    const task = busyStart(busyOpenLabel(mapFileName(path)))
    let answer
    try {
      busyStage(task, '读取文件')
      answer = await apiDocument('/_open-path', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ path })
      }, share => busyStage(task, '读取文件', share))
    } catch (error) {
      busyEnd(task)
      showToast('打开失败：' + error.message)
      return false
    }
    return openAnswer(answer, task)
  })
}

// Opens what the host read (the file named at launch, for one).
export function openResult(res) {
  return busyOpenAlone(() => openAnswer(res, busyStart(busyOpenLabel(res && res.name))))
}

async function openAnswer(res, task) {
  try {
    return await applyLoaded(res, task)
  } catch (error) {
    showToast('打开失败：' + ((error && error.message) || error))
    return false
  } finally {
    busyEnd(task)
  }
}

// A tree from another format, stamped so that the engine keeps its formatting.
function fmtEngineTree(root) {
  return formats.prepareForEngine(root, MAP_SMM_VERSION)
}

// Reads the sheet the user picks from an XMind file (its bytes); null when
// the pick was cancelled.
async function loadedXmind(bytes) {
  const sheets = await formats.xmindSheets(bytes)
  let sheet = 0
  if (sheets.length > 1) {
    sheet = await fmtPickSheet(sheets)
    if (sheet === null) return null
  }
  const read = await formats.readXmind(bytes, sheet)
  return { tree: fmtEngineTree(read.root), lost: read.lost, xmind: { bytes, sheet: read.sheet } }
}

// The pieces of an answer's body as one array of bytes.
function fmtJoinedBytes(chunks) {
  if (chunks.length === 1) return chunks[0]
  const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0))
  let at = 0
  for (const chunk of chunks) {
    bytes.set(chunk, at)
    at += chunk.length
  }
  return bytes
}

// Turns an opened file into map content: { full } for a whole document,
// { tree } for a bare node tree, with the Markdown source where there is one
// and what the format could not bring (`lost`). Null: the user cancelled.
export async function loadedContent(res) {
  if (!res || typeof res !== 'object') throw new Error('未知的数据类型')
  const name = String(res.name || '')
  const ext = fileExt(name)
  if (res.kind === 'binary') {
    if (ext !== '.xmind') throw new Error('不支持的二进制文件类型')
    return loadedXmind(res.chunks ? fmtJoinedBytes(res.chunks) : base64ToBytes(res.contentBase64))
  }
  if (res.kind !== 'text') throw new Error('未知的数据类型')
  // A map file's own bytes are parsed off the page's thread.
  if (res.chunks && ext !== '.md' && ext !== '.mm' && ext !== '.opml') {
    const read = await readMapBytes(res.chunks)
    if (read.blank) return { tree: blankDocData(name), mdDoc: null }
    if (read.invalid) throw new Error('文件格式错误：不是有效的 JSON')
    return loadedMap(read.doc)
  }
  // A byte-order mark stays in the text, as in the host's JSON answer.
  const content = res.chunks ? apiDecodedText(res.chunks) : typeof res.content === 'string' ? res.content : ''
  if (!/\S/.test(content)) {
    return { tree: blankDocData(name), mdDoc: ext === '.md' ? parseMarkdown(content, name).mdDoc : null }
  }
  if (ext === '.md') {
    const read = formats.readMarkdown(content, name)
    return { tree: fmtEngineTree(read.root), mdDoc: read.mdDoc, lost: read.lost }
  }
  if (ext === '.mm') {
    const read = formats.readFreemind(content)
    return { tree: fmtEngineTree(read.root), lost: read.lost }
  }
  if (ext === '.opml') {
    const read = formats.readOpml(content, name)
    return { tree: fmtEngineTree(read.root), lost: read.lost }
  }
  let doc
  try {
    doc = JSON.parse(content)
  } catch (error) {
    throw new Error('文件格式错误：不是有效的 JSON')
  }
  return loadedMap(doc)
}

// A parsed map file as map content.
function loadedMap(doc) {
  // The parsed tree is ours alone: the engine may take it without a copy.
  if (doc && typeof doc === 'object' && doc.root && typeof doc.root === 'object') {
    MindMap.handOver(doc.root)
    return { full: doc }
  }
  if (doc && typeof doc === 'object' && doc.data && typeof doc.data === 'object') return { tree: MindMap.handOver(doc) }
  throw new Error('文件格式错误：未找到思维导图数据')
}

// Resolves true when the file replaced the map and the map is drawn.
async function applyLoaded(res, task) {
  const chars = busyAnswerChars(res)
  const large = chars >= BUSY_LARGE_CHARS
  await busyStep(task, '解析', large)
  const content = await loadedContent(res)
  if (!content) return false
  // The text is parsed: a large one is not held while the map is drawn.
  if (large && res.kind === 'text') res.content = ''
  res.chunks = null
  await busyStep(task, '绘制导图', large)
  // A large map is laid out in slices and tells how far it is; the open
  // holds until it is drawn, so that no other open starts meanwhile.
  const progress = (done, total) => busyStage(task, '绘制导图', Math.min(99, Math.floor(done * 100 / total)))
  mindMap.on('layout_progress', progress)
  try {
    loadDocument(content, { path: res.path, mdDoc: content.mdDoc, disk: res })
    // The engine holds its own copy of the tree now; the parsed one is not
    // kept while the map is drawn.
    content.full = null
    content.tree = null
    busyNoteDocSize(chars)
    fmtNoteXmindOrigin(res.path, content.xmind)
    fmtNoteOpenLoss(res.path, content.lost)
    if (content.lost) fmtReportLoss(content.lost)
    await waitRenderIdle(OPEN_RENDER_WAIT_MS)
  } finally {
    mindMap.off('layout_progress', progress)
  }
  return true
}

// ---- Saving -------------------------------------------------------------------------

async function serializeForSave(name) {
  const ext = fileExt(name)
  if (ext === '.xmind') {
    const base = String(name).replace(/\.[^.]*$/, '')
    return { contentBase64: await xmindBase64(base, true) }
  }
  if (ext === '.mm') return { content: buildFreemind(mindMap.getData()) }
  if (ext === '.opml') return { content: buildOpml(mindMap.getData()) }
  if (ext === '.md') return { content: buildMarkdownSource(mindMap.getData(), state.mdDoc) }
  return { content: mapDocText() }
}

// After the host stored the file: the document is clean unless it changed
// since it was serialised, in which case it stays dirty and keeps its snapshot.
function afterSaved(seqAtSerialise) {
  if (docEditSeq !== seqAtSerialise) {
    markDirty()
    return
  }
  clearDirty()
  const store = feature('snapshots')
  if (store) store.forget()
}

export let saveRunning = null

// How long a save waits for the drawing of the last edit.
const SAVE_DRAWING_WAIT_MS = 3000

// A save writes what the person sees: a node being edited keeps what was
// typed, and the history entry of the last edit, which can still wait for
// its drawing or an idle moment and alone counts the edit, is taken first.
// The count of edits read next then holds every edit made before Save.
async function saveCatchUp() {
  mapCommitTextEdit()
  await takePendingEdit(SAVE_DRAWING_WAIT_MS)
}

// Resolves true when the document was written.
export function doSave() {
  if (saveRunning) return saveRunning
  saveRunning = doSaveNow().finally(() => { saveRunning = null })
  return saveRunning
}

async function doSaveNow() {
  if (!mindMap) return false
  if (!state.file) return doSaveAs()
  const path = state.file.path
  if (fileExt(path) === '.md' && !state.mdDoc) {
    showToast('旧快照缺少 Markdown 源结构，请另存为 .smm', 3600)
    return doSaveAs()
  }
  let choice = fmtLossySaveChoice(path)
  if (typeof choice !== 'string') choice = await choice
  if (choice === 'cancel') return false
  if (choice === 'smm') return doSaveAs()
  await saveCatchUp()
  const seq = docEditSeq
  const task = busyStart('正在保存')
  let request
  let answer
  try {
    // A small map is taken as it is now: an edit made after Save was pressed
    // belongs to the next save. A large one is taken once the bar is drawn.
    if (busyDocChars >= BUSY_LARGE_CHARS) await busyStep(task, '整理数据', true)
    else busyStage(task, '整理数据')
    request = { path, ...(await serializeForSave(state.file.name || path)) }
    answer = await saveSend(request, state.file.disk, task)
  } catch (error) {
    showToast('保存失败：' + ((error && error.message) || error))
    return false
  } finally {
    busyEnd(task)
  }
  if (answer === null) {
    // Someone else changed the file since it was read or last saved.
    const choice = await askDiskChanged()
    if (choice === 'saveAs') return doSaveAs()
    if (choice !== 'overwrite') return false
    const again = busyStart('正在保存')
    try {
      answer = await saveSend(request, null, again)
    } catch (error) {
      showToast('保存失败：' + ((error && error.message) || error))
      return false
    } finally {
      busyEnd(again)
    }
  }
  noteFileWritten(answer)
  afterSaved(seq)
  showToast('已保存')
  return true
}

// The host's code for a file that is no longer the version the document was
// read from or last written as.
const SAVE_CHANGED_ON_DISK = 'changed_on_disk'

// Sends a save under the busy bar, expecting the file version the document
// knows of (`expect`; none: whatever the file holds). Answers the host's
// answer, or null when it refused because someone else changed the file since.
async function saveSend(request, expect, task) {
  const body = JSON.stringify(expect ? { ...request, expect } : request)
  busyNoteDocSize(body.length)
  busyStage(task, '写入文件')
  try {
    return await busySend('/_save', body, task)
  } catch (error) {
    if (error && error.code === SAVE_CHANGED_ON_DISK) return null
    throw error
  }
}

export async function doSaveAs() {
  if (!mindMap) return false
  await saveCatchUp()
  const seq = docEditSeq
  const task = busyStart('正在保存')
  let answer
  try {
    await busyStep(task, '整理数据', busyDocChars >= BUSY_LARGE_CHARS)
    const body = JSON.stringify({ defaultName: fileBaseName() + '.smm', content: mapDocText() })
    busyNoteDocSize(body.length)
    busyStage(task, '写入文件')
    // The host asks where to write once it has the whole body: the bar ends then.
    answer = await busySend('/_save-as', body, task, () => busyEnd(task))
  } catch (error) {
    showToast('另存失败：' + error.message)
    return false
  } finally {
    busyEnd(task)
  }
  if (answer.cancelled) return false
  setFile(answer.path, answer)
  afterSaved(seq)
  showToast('已保存到 ' + answer.path)
  return true
}

// ---- Leaving a document -----------------------------------------------------------------

// Resolves true when the current document may be replaced: it is clean, or
// the user saved it, or chose to drop the changes.
// How long leaving a document waits for a drawing in progress before it
// looks for unsaved work.
const LEAVE_DRAWING_WAIT_MS = 3000

// The history entry of the last edit can still wait for its drawing or an
// idle moment, and only the entry marks the document changed: before asking
// whether the document holds unsaved work, that entry is taken (once the
// drawing in progress ended, or after `waitMs`).
export async function takePendingEdit(waitMs) {
  if (!mindMap) return
  await waitRenderIdle(waitMs)
  mindMap.command.takePendingEntry()
}

export async function confirmLeaveDoc() {
  await takePendingEdit(LEAVE_DRAWING_WAIT_MS)
  if (!state.dirty) return true
  const answer = await askUnsavedChanges()
  if (answer === 'discard') return true
  if (answer === 'save') return doSave()
  return false
}

export function newDocChecked() {
  return confirmLeaveDoc().then(ok => {
    if (ok) newDoc()
    return ok
  })
}
