'use strict'
// Open, save and export flows, including the single-page HTML export. The
// readers and writers of the external formats live in the formats bundle
// (/lib/formats.js, global `VelmarisFormats`); this script gives them the
// page's names and carries the flows that call them.

// ============================================================================
// External formats
// ============================================================================

function parseFreemind(xmlText) {
  return VelmarisFormats.parseFreemind(xmlText)
}

function buildFreemind(root) {
  return VelmarisFormats.buildFreemind(root)
}

function parseMarkdown(content, name) {
  return VelmarisFormats.parseMarkdown(content, name)
}

function buildMarkdownSource(root, mdDoc) {
  return VelmarisFormats.buildMarkdownSource(root, mdDoc)
}

function buildMarkdown(root) {
  return VelmarisFormats.buildMarkdown(root)
}

function buildOpml(root) {
  return VelmarisFormats.buildOpml(root)
}

function buildTxtOutline(root) {
  return VelmarisFormats.buildTxtOutline(root)
}

function base64ToBytes(base64) {
  const binary = atob(String(base64 || ''))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

function bytesToBase64(bytes) {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

function parseXmindBytes(bytes) {
  return VelmarisFormats.parseXmindBytes(bytes)
}

// The XMind file the open document came from: { path, bytes, sheet }. Saving
// in place rewrites only the shown sheet and keeps the rest of that archive.
let fmtXmindOrigin = null

function fmtXmindOriginFor(path) {
  return fmtXmindOrigin && state.file && fmtXmindOrigin.path === path ? fmtXmindOrigin : null
}

// The map as an XMind file in Base64. `inPlace` keeps the other sheets of the
// file the document was opened from.
async function xmindBase64(title, inPlace = false) {
  const origin = inPlace && state.file ? fmtXmindOriginFor(state.file.path) : null
  const bytes = await VelmarisFormats.writeXmind(mindMap.getData(), title, origin)
  return bytesToBase64(bytes)
}

// ---- Sheet picker ---------------------------------------------------------------------

let fmtSheetPrompt = null

function fmtSheetPromptElements() {
  if (fmtSheetPrompt) return fmtSheetPrompt
  const mask = document.createElement('div')
  mask.className = 'modal-mask'
  mask.id = 'sheetPickMask'
  mask.hidden = true
  mask.innerHTML =
    '<div class="modal info-modal" role="dialog" aria-labelledby="sheetPickTitle">' +
    '<div class="modal-head"><span id="sheetPickTitle" class="modal-title">选择画布</span></div>' +
    '<div class="modal-body"><p id="sheetPickText"></p><div id="sheetPickList" class="sheet-pick-list"></div></div>' +
    '<div class="modal-foot"><span class="modal-hint"></span>' +
    '<button id="sheetPickCancel" class="btn" type="button">取消</button></div></div>'
  document.body.appendChild(mask)
  fmtSheetPrompt = {
    mask,
    text: mask.querySelector('#sheetPickText'),
    list: mask.querySelector('#sheetPickList'),
    cancel: mask.querySelector('#sheetPickCancel')
  }
  return fmtSheetPrompt
}

// Asks which sheet of an XMind file to show; resolves its index, or null.
function fmtPickSheet(titles) {
  const ui = fmtSheetPromptElements()
  ui.text.textContent = '该文件有 ' + titles.length + ' 个画布，请选择要打开的一个（其余画布在保存时原样保留）：'
  ui.list.textContent = ''
  const buttons = titles.map((title, index) => {
    const button = document.createElement('button')
    button.type = 'button'
    button.className = 'btn sheet-pick-item'
    button.dataset.index = String(index)
    button.textContent = title
    ui.list.appendChild(button)
    return button
  })
  ui.mask.hidden = false
  return new Promise(resolve => {
    const done = answer => {
      ui.mask.hidden = true
      ui.list.removeEventListener('click', onPick)
      ui.cancel.removeEventListener('click', onCancel)
      document.removeEventListener('keydown', onKey, true)
      resolve(answer)
    }
    const onPick = event => {
      const button = event.target.closest('.sheet-pick-item')
      if (button) done(Number(button.dataset.index))
    }
    const onCancel = () => done(null)
    const onKey = event => {
      if (event.key === 'Escape') {
        event.preventDefault()
        event.stopPropagation()
        done(null)
      }
    }
    ui.list.addEventListener('click', onPick)
    ui.cancel.addEventListener('click', onCancel)
    document.addEventListener('keydown', onKey, true)
    requestAnimationFrame(() => buttons[0] && buttons[0].focus())
  })
}

// ---- What an opened file could not bring ---------------------------------------------

function fmtReportLoss(lost) {
  const text = VelmarisFormats.lossText(lost)
  if (text) showToast('打开时未转换：' + text, 5000)
}

// ---- Saving back a file that lost content ---------------------------------------------
// A FreeMind, XMind, Markdown or OPML file whose content the reader could not all
// bring into the map loses that content when the map is written back over it.
// The first save in place says so and offers an .smm instead; the answer holds
// for that file until the program closes.

const FMT_LOSSY_FORMATS = { '.mm': 'FreeMind', '.xmind': 'XMind', '.md': 'Markdown', '.opml': 'OPML' }

// What the open document's file could not bring: { path, lost }, or null.
let fmtOpenLoss = null
// The answers given per file: path → 'save' | 'smm'.
const fmtLossyAnswers = new Map()

// Reported on opening but written back untouched: the XMind sheets that were
// not shown stay in the file when the shown one is saved.
const FMT_KEPT_ON_SAVE = new Set(['个画布未显示'])

function fmtNoteOpenLoss(path, lost) {
  const dropped = Array.isArray(lost) ? lost.filter(item => !FMT_KEPT_ON_SAVE.has(item.label)) : []
  const known = path && FMT_LOSSY_FORMATS[fileExt(path)] && dropped.length
  fmtOpenLoss = known ? { path: String(path), lost: dropped } : null
}

// Asks how to save over a file that would lose content: 'save', 'smm' or 'cancel'.
async function fmtAskLossySave(path, lost) {
  const format = FMT_LOSSY_FORMATS[fileExt(path)]
  const answer = await askSavePrompt('lossySave', [['cancel', '取消'], ['anyway', '仍然保存'], ['smm', '另存为 .smm']],
    '保存会丢失内容',
    '“' + mapFileName(path) + '”打开时有内容无法转换（' + VelmarisFormats.lossText(lost) +
    '）。按 ' + format + ' 格式保存会让文件失去这些内容；另存为 .smm 可保留全部内容，原文件保持不变。')
  return answer === 'anyway' ? 'save' : answer
}

// How a save in place of `path` goes on: 'save', 'smm' or 'cancel', or a
// promise of it when the user is asked (only the first time for a file that
// lost content; the answer is kept for it). A plain answer comes at once, so
// a save that asks nothing serialises the map as it was when it started.
function fmtLossySaveChoice(path) {
  const loss = fmtOpenLoss && fmtOpenLoss.path === String(path) ? fmtOpenLoss : null
  if (!loss) return 'save'
  const key = String(path)
  if (fmtLossyAnswers.has(key)) return fmtLossyAnswers.get(key)
  return fmtAskLossySave(path, loss.lost).then(answer => {
    if (answer !== 'cancel') fmtLossyAnswers.set(key, answer)
    return answer
  })
}

// ---- Companion Markdown viewer ----------------------------------------------------

const DORVEX_DOWNLOAD_URL = 'https://dorvex.app/download'

function dorvexLocateNode(node) {
  if (!state.mdDoc || !state.file) return false
  const entries = state.mdDoc.entries || {}
  const mdId = node && (typeof node.getData === 'function' ? node.getData('mdId') : node.data && node.data.mdId)
  const entry = mdId !== undefined && mdId !== null && Object.prototype.hasOwnProperty.call(entries, String(mdId))
    ? entries[String(mdId)] : null
  let url = '/_dorvex-locate?path=' + encodeURIComponent(state.file.path)
  if (entry && Number.isFinite(entry.lineNo)) url += '&line=' + entry.lineNo
  fetch(url)
    .then(res => res.json())
    .then(answer => {
      if (!answer || answer.ok) return
      if (answer.notFound) openDorvexGuide()
      else showToast(answer.error || '无法调用 dorvex', 3600)
    })
    .catch(error => console.warn('[dorvex] request failed:', error && error.message))
  return true
}

function openDorvexGuide() {
  const mask = els.dorvexDlMask
  if (!mask) return
  mask.hidden = false
  requestAnimationFrame(() => { if (els.dorvexDlGo) els.dorvexDlGo.focus() })
}

function closeDorvexGuide() {
  if (els.dorvexDlMask) els.dorvexDlMask.hidden = true
}

function onDorvexGuideGo() {
  closeDorvexGuide()
  openTarget(DORVEX_DOWNLOAD_URL)
}

function onDorvexMaskPress(event) {
  if (event.target === els.dorvexDlMask) closeDorvexGuide()
}

function setupDorvexGuide() {
  if (els.dorvexDlCancel) els.dorvexDlCancel.addEventListener('click', closeDorvexGuide)
  if (els.dorvexDlGo) els.dorvexDlGo.addEventListener('click', onDorvexGuideGo)
  if (els.dorvexDlMask) els.dorvexDlMask.addEventListener('mousedown', onDorvexMaskPress)
}

setupDorvexGuide()

// ============================================================================
// Open, save and export flows
// ============================================================================

const EXPORT_ITEMS = [
  ['PNG 图片…', '.png', 'png'],
  ['SVG 矢量图', '.svg', 'svg'],
  ['PDF 文档', '.pdf', 'pdf'],
  ['HTML 网页（可交互）', '.html', 'html'],
  ['HTML 演示文件（逐级演示）', '.html', 'walkhtml'],
  ['XMind 文件', '.xmind', 'xmind'],
  ['FreeMind 文件', '.mm', 'mm'],
  ['Markdown 文件', '.md', 'md'],
  ['OPML 大纲', '.opml', 'opml'],
  ['TXT 大纲', '.txt', 'txt']
]

// Changes since the page started; a save compares it before and after the
// host's answer, so an edit made meanwhile keeps the document dirty. The echo
// the engine sends after a load is not a change (the map's data-change
// dispatcher tells them apart and calls noteDocEdited for real changes only).
let docEditSeq = 0

function noteDocEdited() {
  docEditSeq++
}

function onDocCommand(name) {
  if (name !== 'SET_NODE_ACTIVE' && name !== 'CLEAR_ACTIVE_NODE') docEditSeq++
}

function setupDocEditCount(map) {
  map.on('afterExecCommand', onDocCommand)
}

function fileBaseName() {
  if (!state.file || !state.file.name) return '未命名'
  const name = state.file.name
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

function fileExt(name) {
  const text = String(name || '').toLowerCase()
  const dot = text.lastIndexOf('.')
  return dot >= 0 ? text.slice(dot) : ''
}

// ---- Questions before a document is left or written ---------------------------------

const savePrompts = {}

// A modal question with a row of buttons, built once per `id`: the mask is
// `<id>Mask`, the title `<id>Title`, the text `<id>Text` and each button
// `<id><Choice>`. `choices` lists [answer, label] in the order shown; the last
// one is the primary button.
function savePromptElements(id, choices) {
  if (savePrompts[id]) return savePrompts[id]
  const cap = word => word[0].toUpperCase() + word.slice(1)
  const mask = document.createElement('div')
  mask.className = 'modal-mask'
  mask.id = id + 'Mask'
  mask.hidden = true
  mask.innerHTML =
    '<div class="modal info-modal" role="dialog" aria-labelledby="' + id + 'Title">' +
    '<div class="modal-head"><span id="' + id + 'Title" class="modal-title"></span></div>' +
    '<div class="modal-body"><p id="' + id + 'Text"></p></div>' +
    '<div class="modal-foot"><span class="modal-hint"></span></div></div>'
  const foot = mask.querySelector('.modal-foot')
  const buttons = {}
  choices.forEach(([answer, label], index) => {
    const button = document.createElement('button')
    button.id = id + cap(answer)
    button.type = 'button'
    button.className = index === choices.length - 1 ? 'btn primary' : 'btn'
    button.textContent = label
    foot.appendChild(button)
    buttons[answer] = button
  })
  document.body.appendChild(mask)
  savePrompts[id] = {
    mask,
    title: mask.querySelector('#' + id + 'Title'),
    text: mask.querySelector('#' + id + 'Text'),
    buttons,
    primary: buttons[choices[choices.length - 1][0]]
  }
  return savePrompts[id]
}

// Shows the question and resolves with the chosen answer; Escape answers 'cancel'.
function askSavePrompt(id, choices, title, text) {
  const ui = savePromptElements(id, choices)
  ui.title.textContent = title
  ui.text.textContent = text
  ui.mask.hidden = false
  return new Promise(resolve => {
    const handlers = {}
    const done = answer => {
      ui.mask.hidden = true
      for (const [name, handler] of Object.entries(handlers)) ui.buttons[name].removeEventListener('click', handler)
      document.removeEventListener('keydown', onKey, true)
      resolve(answer)
    }
    const onKey = event => {
      if (event.key === 'Escape') {
        event.preventDefault()
        event.stopPropagation()
        done('cancel')
      }
    }
    for (const name of Object.keys(ui.buttons)) {
      handlers[name] = () => done(name)
      ui.buttons[name].addEventListener('click', handlers[name])
    }
    document.addEventListener('keydown', onKey, true)
    requestAnimationFrame(() => ui.primary.focus())
  })
}

// Asks what to do with unsaved changes: 'save', 'discard' or 'cancel'.
function askUnsavedChanges() {
  return askSavePrompt('unsaved', [['cancel', '取消'], ['discard', '不保存'], ['save', '保存']], '保存更改？',
    '“' + (state.file ? state.file.name : '未命名') + '”有未保存的更改，是否先保存？')
}

// The file changed on disk since it was opened or last saved: 'overwrite',
// 'saveAs' or 'cancel'.
function askDiskChanged() {
  return askSavePrompt('diskChanged', [['cancel', '取消'], ['overwrite', '覆盖'], ['saveAs', '另存为']], '文件已在外部修改',
    '“' + (state.file ? state.file.name : '未命名') + '”在打开或上次保存之后已被其他程序修改。' +
    '覆盖会丢弃那些修改；另存为则保留磁盘上的文件。')
}

// Resolves true when the current document may be replaced: it is clean, or
// the user saved it, or chose to drop the changes.
// How long leaving a document waits for a drawing in progress before it
// looks for unsaved work.
const LEAVE_DRAWING_WAIT_MS = 3000

// The history entry of the last edit can still wait for its drawing or an
// idle moment, and only the entry marks the document changed: before asking
// whether the document holds unsaved work, that entry is taken (once the
// drawing in progress ended, or after `waitMs`).
async function takePendingEdit(waitMs) {
  if (!mindMap) return
  await waitRenderIdle(waitMs)
  mindMap.command.takePendingEntry()
}

async function confirmLeaveDoc() {
  await takePendingEdit(LEAVE_DRAWING_WAIT_MS)
  if (!state.dirty) return true
  const answer = await askUnsavedChanges()
  if (answer === 'discard') return true
  if (answer === 'save') return doSave()
  return false
}

function newDocChecked() {
  return confirmLeaveDoc().then(ok => {
    if (ok) newDoc()
    return ok
  })
}

// ---- Long file work in the status bar -----------------------------------------------
// Opening, importing, saving and exporting show in the status bar what they
// are doing once they have run for half a second, with the share done where
// it is known. Before a step known to block the page for a while (parsing or
// drawing a large document) the status is shown at once and drawn first.
// Only one open runs at a time; another one asked for meanwhile is refused.

const BUSY_SHOW_AFTER_MS = 500
// From this size on, reading, parsing, drawing and writing a document take
// longer than the half second.
const BUSY_LARGE_CHARS = 2000000
const BUSY_OPEN_REFUSED = '正在打开文件，请等它完成后再打开其他文件'

const busyTasks = [] // running tasks, oldest first; the newest one that shows is in the bar
let busyOpening = false
let busyDocChars = 0 // size of the document as last opened or saved

function busyStart(label) {
  const task = { label, stage: '', share: null, started: Date.now(), shown: false, timer: 0 }
  task.timer = setTimeout(() => busyReveal(task), BUSY_SHOW_AFTER_MS)
  busyTasks.push(task)
  return task
}

function busyReveal(task) {
  if (!busyTasks.includes(task)) return
  task.shown = true
  busyRefresh()
}

// The step the task is on; `share` (0–100) when it is known.
function busyStage(task, stage, share = null) {
  task.stage = stage
  task.share = share
  if (Date.now() - task.started >= BUSY_SHOW_AFTER_MS) task.shown = true
  busyRefresh()
}

// Enters a step; a long one is shown at once and drawn before it starts.
async function busyStep(task, stage, long) {
  busyStage(task, stage)
  if (!long) return
  task.shown = true
  busyRefresh()
  await busyPaint()
}

function busyEnd(task) {
  clearTimeout(task.timer)
  const at = busyTasks.indexOf(task)
  if (at >= 0) busyTasks.splice(at, 1)
  busyRefresh()
}

function busyText(task) {
  let text = task.label
  if (task.stage) text += '：' + task.stage
  if (task.share !== null) text += ' ' + task.share + '%'
  return text + '…'
}

function busyRefresh() {
  const box = $('stBusy')
  if (!box) return
  const task = busyTasks.filter(item => item.shown).pop()
  box.hidden = !task
  if (!task) return
  $('stBusyText').textContent = busyText(task)
  $('stBusyBar').hidden = task.share === null
  $('stBusyFill').style.width = (task.share || 0) + '%'
}

// Resolves once the browser has drawn what changed; a hidden window draws no
// frames, so a short wait stands in for the frame there.
function busyPaint() {
  return new Promise(resolve => {
    let done = false
    const finish = () => {
      if (done) return
      done = true
      resolve()
    }
    requestAnimationFrame(() => setTimeout(finish, 0))
    setTimeout(finish, 100)
  })
}

// Opens are taken one at a time: `run` only when no other open is under way.
async function busyOpenAlone(run) {
  if (busyOpening) {
    showToast(BUSY_OPEN_REFUSED)
    return false
  }
  busyOpening = true
  try {
    return await run()
  } finally {
    busyOpening = false
  }
}

// What opening a file is called: a map of ours is opened, another format imported.
function busyOpenLabel(name) {
  const ext = fileExt(name)
  return ext === '' || ext === '.smm' || ext === '.json' ? '正在打开' : '正在导入'
}

// Characters of an opened file's content, as the host handed it (bytes
// when it came as its own bytes).
function busyAnswerChars(res) {
  if (!res || typeof res !== 'object') return 0
  if (res.chunks) return res.byteLength
  const text = res.kind === 'binary' ? res.contentBase64 : res.content
  return typeof text === 'string' ? text.length : 0
}

// A JSON POST of a document body: a large one reports how much went out;
// `onSent` runs when the host has it all (by default: it is writing now).
function busySend(path, text, task, onSent = () => busyStage(task, '写入磁盘')) {
  if (text.length < BUSY_LARGE_CHARS) {
    return api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text })
  }
  return apiSending(path, text, share => busyStage(task, '传送数据', share), onSent)
}

// ---- Opening -------------------------------------------------------------------------

// A large map may take longer to draw than the usual wait allows.
const OPEN_RENDER_WAIT_MS = 600000

function doOpen() {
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

function openPath(path, opts = {}) {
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
function openResult(res) {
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
  return VelmarisFormats.prepareForEngine(root, MAP_SMM_VERSION)
}

// Reads the sheet the user picks from an XMind file (its bytes); null when
// the pick was cancelled.
async function loadedXmind(bytes) {
  const sheets = await VelmarisFormats.xmindSheets(bytes)
  let sheet = 0
  if (sheets.length > 1) {
    sheet = await fmtPickSheet(sheets)
    if (sheet === null) return null
  }
  const read = await VelmarisFormats.readXmind(bytes, sheet)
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
async function loadedContent(res) {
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
    const read = await VelmarisMapReader.readMapBytes(res.chunks)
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
    const read = VelmarisFormats.readMarkdown(content, name)
    return { tree: fmtEngineTree(read.root), mdDoc: read.mdDoc, lost: read.lost }
  }
  if (ext === '.mm') {
    const read = VelmarisFormats.readFreemind(content)
    return { tree: fmtEngineTree(read.root), lost: read.lost }
  }
  if (ext === '.opml') {
    const read = VelmarisFormats.readOpml(content, name)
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
    busyDocChars = chars
    fmtXmindOrigin = content.xmind && res.path ? { path: String(res.path), ...content.xmind } : null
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
  snapshotDelete()
}

let saveRunning = null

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
function doSave() {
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
  busyDocChars = body.length
  busyStage(task, '写入文件')
  try {
    return await busySend('/_save', body, task)
  } catch (error) {
    if (error && error.code === SAVE_CHANGED_ON_DISK) return null
    throw error
  }
}

async function doSaveAs() {
  if (!mindMap) return false
  await saveCatchUp()
  const seq = docEditSeq
  const task = busyStart('正在保存')
  let answer
  try {
    await busyStep(task, '整理数据', busyDocChars >= BUSY_LARGE_CHARS)
    const body = JSON.stringify({ defaultName: fileBaseName() + '.smm', content: mapDocText() })
    busyDocChars = body.length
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

// ---- Export ---------------------------------------------------------------------------

function dataUrlPayload(url) {
  const text = String(url || '')
  const comma = text.indexOf(',')
  return comma >= 0 ? text.slice(comma + 1) : ''
}

async function exportBytes(kind, name) {
  switch (kind) {
    case 'walkhtml': return utf8ToBase64(await buildWalkHtmlExport())
    case 'html': return utf8ToBase64(await buildHtmlExport())
    case 'xmind': return xmindBase64(fileBaseName())
    case 'mm': return utf8ToBase64(buildFreemind(mindMap.getData()))
    case 'md': return utf8ToBase64(buildMarkdown(mindMap.getData()))
    case 'opml': return utf8ToBase64(buildOpml(mindMap.getData()))
    case 'txt': return utf8ToBase64(buildTxtOutline(mindMap.getData()))
    case 'png': return dataUrlPayload(await exportPngDataUrl(name))
    case 'svg':
    case 'pdf':
      await exportCommitEditing()
      return dataUrlPayload(await mindMap.export(kind, false, name))
    default: throw new Error('未知的导出格式：' + kind)
  }
}

const EXPORT_RENDER_WAIT_MS = 60000

// A picture shows what the user sees: a node being edited keeps what was
// typed, and the layout has caught up with it before the map is drawn.
async function exportCommitEditing() {
  mapCommitTextEdit()
  // A large map may take longer to lay out than the usual wait allows.
  await waitRenderIdle(EXPORT_RENDER_WAIT_MS)
}

// The image options' renderer when it is there (default options), else the
// engine's own PNG export.
async function exportPngDataUrl(name) {
  const imageExport = feature('imageExport')
  if (imageExport) return imageExport.render({})
  await exportCommitEditing()
  return mindMap.export('png', false, name)
}

// Hands the bytes to the host, which asks where to write them. Resolves true
// when the file was written; a cancelled dialog shows nothing.
// The bar of the export `task` ends once the host has the bytes, before it
// asks where to write them.
async function exportPost(name, kind, base64, task = busyStart('正在导出')) {
  let answer
  try {
    answer = await busySend('/_export', JSON.stringify({ defaultName: name, kind, base64 }), task, () => busyEnd(task))
  } catch (error) {
    showToast('导出失败：' + error.message)
    return false
  } finally {
    busyEnd(task)
  }
  if (answer.saved) showToast('已导出到 ' + answer.path)
  return !!answer.saved
}

async function doExport(kind) {
  if (!mindMap) return false
  const name = kind === 'walkhtml' ? fileBaseName() + '-演示.html' : fileBaseName() + '.' + kind
  const task = busyStart('正在导出')
  let base64
  try {
    await busyStep(task, '生成文件', busyDocChars >= BUSY_LARGE_CHARS)
    base64 = await exportBytes(kind, name)
  } catch (error) {
    console.error('[export] 导出失败：', kind, error)
    base64 = ''
  }
  if (!base64) {
    busyEnd(task)
    showToast('导出失败')
    return false
  }
  busyStage(task, '写入文件')
  return exportPost(name, kind === 'walkhtml' ? 'html' : kind, base64, task)
}

// ---- Single-page HTML exports -----------------------------------------------------------

const HTML_EXPORT_DEFAULT_RE = /export\s*\{\s*([A-Za-z_$][\w$]*)\s+as\s+default\s*\}\s*;?/g

async function htmlExportFetch(urls) {
  try {
    return await Promise.all(urls.map(async url => {
      const res = await fetch(url)
      if (!res.ok) throw new Error(url + ' ' + res.status)
      return res.text()
    }))
  } catch (error) {
    console.warn('[export] library not read:', error && error.message)
    throw new Error('读取渲染库失败')
  }
}

// The engine bundle ends by exporting its class as default; inlined into a
// page it publishes the class on window instead.
function htmlExportPatchEngine(source) {
  const matches = source.match(HTML_EXPORT_DEFAULT_RE)
  if (!matches || matches.length !== 1) throw new Error('渲染库构建格式不支持')
  HTML_EXPORT_DEFAULT_RE.lastIndex = 0
  return source.replace(HTML_EXPORT_DEFAULT_RE, (m, id) => 'window.MindMap=' + id + ';')
}

function htmlExportPayloadJson(payload) {
  return JSON.stringify(payload)
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029')
}

function htmlExportScript(source) {
  return String(source).replace(/<\/script/gi, '<\\/script')
}

function htmlExportStyle(source) {
  return String(source).replace(/<\/style/gi, '<\\/style')
}

function htmlExportTitle(root) {
  const text = singleLine(exportNodeText(root && root.data)).trim()
  return text || fileBaseName()
}

function htmlExportNodeFillOpacity() {
  const value = Number(prefs.nodeFillOpacity)
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 100
}

// A link of an exported page opens only a web, mail or file target: the
// reader's browser would run a javascript: link and show a data: one as a
// page of its own. The scheme is read as the browser reads the address
// (tabs and line breaks inside it are ignored there). Drive and UNC paths
// become file URLs; an address without a scheme stays relative to the page.
const HTML_EXPORT_LINK_SCHEMES = ['http:', 'https:', 'mailto:', 'file:']

function htmlExportSafeLink(link) {
  const value = String(link === undefined || link === null ? '' : link).trim()
  if (!value) return ''
  if (/^[A-Za-z]:[\\/]/.test(value)) return 'file:///' + encodeURI(value.replace(/\\/g, '/'))
  if (value.startsWith('\\\\')) return 'file:' + encodeURI(value.replace(/\\/g, '/'))
  let scheme
  try {
    scheme = new URL(value, 'http://relative.invalid/').protocol
  } catch (error) {
    return ''
  }
  return HTML_EXPORT_LINK_SCHEMES.includes(scheme.toLowerCase()) ? value : ''
}

// Drops, in place, the links of a node tree that an exported page must not open.
function htmlExportSafeLinks(root) {
  const stack = root ? [root] : []
  while (stack.length) {
    const node = stack.pop()
    if (!node || typeof node !== 'object') continue
    const data = node.data
    if (data && typeof data === 'object' && 'hyperlink' in data) {
      const link = htmlExportSafeLink(data.hyperlink)
      if (link) {
        data.hyperlink = link
      } else {
        delete data.hyperlink
        delete data.hyperlinkTitle
      }
    }
    if (Array.isArray(node.children)) stack.push(...node.children)
  }
  return root
}

function htmlExportPayload() {
  const full = mindMap.getData(true)
  htmlExportSafeLinks(full.root)
  const themeConfig = mapDeepCopy(mindMap.getThemeConfig())
  themeConfig.associativeLineTextFontSize = ASSOC_LINE_TEXT_FONT_SIZE
  return {
    layout: full.layout,
    root: full.root,
    themeConfig,
    iconList: VELMARIS_ICON_LIST,
    nodeFillOpacity: htmlExportNodeFillOpacity()
  }
}

const HTML_EXPORT_CSS =
  '*{margin:0;padding:0;box-sizing:border-box}' +
  'html,body{height:100%;overflow:hidden}' +
  "body{font:13px 'Segoe UI',Roboto,'Microsoft YaHei','PingFang SC',system-ui,sans-serif}" +
  '#map{position:absolute;inset:0;width:100%;height:100%}' +
  'svg{display:block}' +
  '.smm-expand-btn-circle{fill:var(--dx-exp-fill)!important;stroke:var(--dx-exp-line)!important;stroke-width:1px!important}' +
  '.smm-expand-btn-icon{fill:var(--dx-exp-ink)!important}' +
  '.smm-expand-btn-text{fill:var(--dx-exp-ink)!important;font-size:10px!important}' +
  '.smm-assoc-foreground,.dx-assoc-foreground-path,.dx-assoc-active-glow{pointer-events:none}'

// The page around a viewer mode: the engine bundle, then the viewer bundle
// (built from its own sources), which starts the mode the payload names.
async function htmlExportPage({ title, payload, styles, body }) {
  const [engine, css, viewer] = await htmlExportFetch(['/lib/simple-mind-map.js', '/lib/simple-mind-map.css', '/lib/viewer.js'])
  const patched = htmlExportPatchEngine(engine)
  return '<!DOCTYPE html>\n<html lang="zh-CN">\n<head>\n' +
    '<meta charset="utf-8">\n<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
    '<title>' + escapeHtml(title) + '</title>\n' +
    '<style>' + htmlExportStyle(css) + '</style>\n' +
    styles.map(style => '<style>' + htmlExportStyle(style) + '</style>\n').join('') +
    '</head>\n<body>\n' + body + '\n' +
    '<script type="application/json" id="dx-data">' + htmlExportPayloadJson(payload) + '</script>\n' +
    '<script type="module">\n' + htmlExportScript(patched) + '\n' + htmlExportScript(viewer) + '\n</script>\n</body>\n</html>\n'
}

async function buildHtmlExport() {
  const payload = { mode: 'map', ...htmlExportPayload() }
  return htmlExportPage({
    title: htmlExportTitle(payload.root),
    payload,
    styles: [HTML_EXPORT_CSS],
    body: '<div id="map"></div>'
  })
}

// ---- Presentation export ---------------------------------------------------------------

// The presentation page is the viewer bundle's `walk` mode. The presentation
// feature provides `exportPage(payload)` → { payload, styles, body } (its
// payload additions, style sheets and page body); without it the export is
// refused.
async function buildWalkHtmlExport() {
  const presentation = feature('presentation')
  if (!presentation) throw new Error('演示运行时尚未内置')
  const page = await presentation.exportPage(htmlExportPayload())
  return htmlExportPage({
    title: htmlExportTitle(page.payload.root) + ' · 演示',
    payload: { ...page.payload, mode: 'walk' },
    styles: page.styles,
    body: page.body
  })
}
