// Long file work in the status bar.
// Opening, importing, saving and exporting show in the status bar what they
// are doing once they have run for half a second, with the share done where
// it is known. Before a step known to block the page for a while (parsing or
// drawing a large document) the status is shown at once and drawn first.
// Only one open runs at a time; another one asked for meanwhile is refused.

import { $, api, apiSending, fileExt, showToast } from './01-core.js'

const BUSY_SHOW_AFTER_MS = 500
// From this size on, reading, parsing, drawing and writing a document take
// longer than the half second.
export const BUSY_LARGE_CHARS = 2000000
const BUSY_OPEN_REFUSED = '正在打开文件，请等它完成后再打开其他文件'

const busyTasks = [] // running tasks, oldest first; the newest one that shows is in the bar
export let busyOpening = false
export let busyDocChars = 0 // size of the document as last opened or saved

export function busyNoteDocSize(chars) {
  busyDocChars = chars
}

export function busyStart(label) {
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
export function busyStage(task, stage, share = null) {
  task.stage = stage
  task.share = share
  if (Date.now() - task.started >= BUSY_SHOW_AFTER_MS) task.shown = true
  busyRefresh()
}

// Enters a step; a long one is shown at once and drawn before it starts.
export async function busyStep(task, stage, long) {
  busyStage(task, stage)
  if (!long) return
  task.shown = true
  busyRefresh()
  await busyPaint()
}

export function busyEnd(task) {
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
export async function busyOpenAlone(run) {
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
export function busyOpenLabel(name) {
  const ext = fileExt(name)
  return ext === '' || ext === '.smm' || ext === '.json' ? '正在打开' : '正在导入'
}

// Characters of an opened file's content, as the host handed it (bytes
// when it came as its own bytes).
export function busyAnswerChars(res) {
  if (!res || typeof res !== 'object') return 0
  if (res.chunks) return res.byteLength
  const text = res.kind === 'binary' ? res.contentBase64 : res.content
  return typeof text === 'string' ? text.length : 0
}

// A JSON POST of a document body: a large one reports how much went out;
// `onSent` runs when the host has it all (by default: it is writing now).
export function busySend(path, text, task, onSent = () => busyStage(task, '写入磁盘')) {
  if (text.length < BUSY_LARGE_CHARS) {
    return api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text })
  }
  return apiSending(path, text, share => busyStage(task, '传送数据', share), onSent)
}
