'use strict'
// Launch recovery: snapshots of unsaved changes and the recovery bar.

// ---- Snapshot requests ---------------------------------------------------------------
// One snapshot request at a time: a deletion after a save queues behind a write
// still on its way, so a late write can never bring back an older snapshot.

const SNAP_MAX_INTERVAL = 15000

let snapQueue = Promise.resolve()
let snapMaxTimer = 0

function snapEnqueue(send) {
  const request = snapQueue.then(send)
  snapQueue = request.catch(error => console.warn('[autosave] request failed:', error && error.message))
  return request
}

function snapshotPost(bodyText) {
  return snapEnqueue(() => fetch('/_autosave', { method: 'POST', body: new Blob([bodyText]) }))
}

function snapshotDelete() {
  clearTimeout(snapMaxTimer)
  snapMaxTimer = 0
  return snapEnqueue(() => fetch('/_autosave', { method: 'DELETE' }))
}

// While the document stays dirty, a snapshot is written at least every 15 s
// even when the user never pauses long enough for the background write.
function onSnapDataChange() {
  if (snapMaxTimer || !state.dirty) return
  snapMaxTimer = setTimeout(onSnapMaxTimer, SNAP_MAX_INTERVAL)
}

function onSnapMaxTimer() {
  snapMaxTimer = 0
  if (!state.dirty) return
  mapAutosaveNow()
}

function setupSnapshotSchedule(map) {
  map.on('data_change', onSnapDataChange)
}

// ---- Launch recovery -------------------------------------------------------------------

const LAUNCH_FALLBACK_DELAY = 1500
const LAUNCH_RETRY_DELAY = 200
const SNAP_STALE_TOLERANCE = 2000

let launchSnapshotChecked = false
let launchSnapshotHandled = false
let initialFileLoading = false
let launchFileFailed = false
let launchSnapTimer = 0
let recoveredSnap = null

// A saved or discarded document no longer offers its recovered changes.
onDocumentSaved(() => { recoveredSnap = null })
let recoveryBarSnap = null

function waitRenderIdle(timeout = 3000) {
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

function normPath(p) {
  return String(p || '').replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase()
}

function snapTimeText(time) {
  const ms = Date.parse(time)
  if (!Number.isFinite(ms)) return ''
  return new Date(ms).toLocaleString('zh-CN', { hour12: false })
}

async function applySnapshot(snap) {
  await waitRenderIdle()
  const path = snap.path || null
  const mdDoc = path && /\.md$/i.test(path) && snap.mdDoc ? snap.mdDoc : null
  loadDocument({ full: snap.data }, { path, mdDoc, dirty: true })
}

function showRecoveryBar(snap) {
  launchSnapshotHandled = true
  recoveryBarSnap = snap
  if (els.recName) els.recName.textContent = snap.name || '未命名'
  if (els.recTime) els.recTime.textContent = snapTimeText(snap.time)
  if (els.recoveryBar) els.recoveryBar.hidden = false
}

function snapSourceName(snap) {
  if (snap.path) return mapFileName(snap.path)
  return snap.name || '未命名'
}

async function checkLaunchSnapshot() {
  if (launchSnapshotChecked || launchSnapshotHandled || !mindMap) return
  if (initialFileLoading) {
    clearTimeout(launchSnapTimer)
    launchSnapTimer = setTimeout(checkLaunchSnapshot, LAUNCH_RETRY_DELAY)
    return
  }
  launchSnapshotChecked = true
  let snap
  try {
    snap = await api('/_autosave')
  } catch (error) {
    return
  }
  if (!snap || !snap.data || !snap.data.root || launchSnapshotHandled) return
  const taken = Date.parse(snap.time)
  if (snap.path && Number.isFinite(taken) && Number.isFinite(snap.fileMtime) && snap.fileMtime > taken + SNAP_STALE_TOLERANCE) {
    launchSnapshotHandled = true
    snapshotDelete()
    return
  }
  if (!state.file && launchFileFailed) {
    showRecoveryBar(snap)
    return
  }
  if (state.file && normPath(snap.path) !== normPath(state.file.path)) {
    showRecoveryBar(snap)
    return
  }
  launchSnapshotHandled = true
  try {
    await applySnapshot(snap)
  } catch (error) {
    showToast('恢复失败：' + ((error && error.message) || error))
    return
  }
  recoveredSnap = snap
  if (els.stRecovered) {
    const when = snapTimeText(snap.time)
    els.stRecovered.title = '来自 ' + snapSourceName(snap) + (when ? '，' + when : '')
    els.stRecovered.hidden = false
  }
}

function discardRecovered() {
  const snap = recoveredSnap
  if (els.stRecovered) els.stRecovered.hidden = true
  if (!snap) return
  recoveredSnap = null
  snapshotDelete()
  if (snap.path) openPath(snap.path, { force: true })
  else newDoc()
  showToast('已丢弃恢复的内容')
}

async function onRecoveryRestore() {
  if (els.recoveryBar) els.recoveryBar.hidden = true
  const snap = recoveryBarSnap
  recoveryBarSnap = null
  if (!snap) return
  try {
    await applySnapshot(snap)
    showToast('已恢复未保存的更改')
  } catch (error) {
    showToast('恢复失败：' + ((error && error.message) || error))
  }
}

function onRecoveryDiscard() {
  if (els.recoveryBar) els.recoveryBar.hidden = true
  recoveryBarSnap = null
  snapshotDelete()
}

function startLaunchFallback() {
  clearTimeout(launchSnapTimer)
  launchSnapTimer = setTimeout(checkLaunchSnapshot, LAUNCH_FALLBACK_DELAY)
}

window.__openInitialFile = async function openInitialFile(res) {
  clearTimeout(launchSnapTimer)
  launchSnapTimer = 0
  initialFileLoading = true
  try {
    await waitRenderIdle()
    if (res && res.kind === 'error') {
      launchFileFailed = true
      showToast('打开失败：' + (res.message || res.name || '无法读取文件'))
    } else if (res && res.kind) {
      if (!(await openResult(res))) launchFileFailed = true
    }
  } finally {
    initialFileLoading = false
  }
  launchSnapshotChecked = false
  await checkLaunchSnapshot()
}

window.__launchReady = function launchReady() {
  clearTimeout(launchSnapTimer)
  launchSnapTimer = 0
  return checkLaunchSnapshot()
}

function setupRecoveryUI() {
  const restore = $('recRestore')
  const discard = $('recDiscard')
  if (restore) restore.addEventListener('click', onRecoveryRestore)
  if (discard) discard.addEventListener('click', onRecoveryDiscard)
  if (els.stRecoveredDiscard) els.stRecoveredDiscard.addEventListener('click', discardRecovered)
}

setupRecoveryUI()
