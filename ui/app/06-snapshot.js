// Launch recovery: snapshots of unsaved changes and the recovery bar.

import { $, api, els, mindMap, onDocumentSaved, provideFeature, samePath, showToast } from './01-core.js'
import { state } from './02-theme.js'
import {
  loadDocument, mapAutosaveNow, mapFileName, mapWhenIdle, newDoc, waitRenderIdle
} from './04-map-file.js'
import { confirmLeaveDoc, openPath, openResult } from './05-open-save.js'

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

export function snapshotPost(bodyText) {
  return snapEnqueue(() => fetch('/_autosave', { method: 'POST', body: new Blob([bodyText]) }))
}

export function snapshotDelete() {
  stopSnapMaxTimer()
  return snapEnqueue(() => fetch('/_autosave', { method: 'DELETE' }))
}

// Snapshots of other windows that ended without saving are stored beside this
// window's own one; the host names them by `slot`. While this window offers
// one, the host keeps it for this window alone.
function snapIsOrphan(snap) {
  return Number.isInteger(snap && snap.slot)
}

// Drops a snapshot the user discarded or that went stale: an orphan by its
// slot, else this window's own one.
function snapshotForget(snap) {
  if (!snapIsOrphan(snap)) return snapshotDelete()
  return snapEnqueue(() => fetch('/_autosave?slot=' + snap.slot, { method: 'DELETE' }))
}

// An orphan being restored becomes this window's own snapshot (the host moves
// it over), so that it is kept until the restored document is saved.
function snapshotAdopt(snap) {
  return snapEnqueue(() => api('/_autosave?adopt=' + snap.slot, { method: 'POST' }))
}

// While the document stays dirty, a snapshot is written at least every 15 s
// even when the user never pauses long enough for the background write.
export function onSnapDataChange() {
  if (snapMaxTimer || !state.dirty) return
  snapMaxTimer = setTimeout(onSnapMaxTimer, SNAP_MAX_INTERVAL)
}

// A clean document owes no snapshot: the next unsaved change starts the
// 15 s again.
function stopSnapMaxTimer() {
  clearTimeout(snapMaxTimer)
  snapMaxTimer = 0
}

function onSnapMaxTimer() {
  snapMaxTimer = 0
  if (!state.dirty) return
  mapWhenIdle(() => {
    if (state.dirty) mapAutosaveNow()
  })
}

export function setupSnapshotSchedule(map) {
  map.on('data_change', onSnapDataChange)
}

// ---- Launch recovery -------------------------------------------------------------------

const LAUNCH_FALLBACK_DELAY = 1500
const LAUNCH_RETRY_DELAY = 200
const SNAP_STALE_TOLERANCE = 2000

export let launchSnapshotChecked = false
export let launchSnapshotHandled = false
export let initialFileLoading = false
let launchFileFailed = false
let launchSnapTimer = 0
let recoveredSnap = null

export let recoveryBarSnap = null

function snapTimeText(time) {
  const ms = Date.parse(time)
  if (!Number.isFinite(ms)) return ''
  return new Date(ms).toLocaleString('zh-CN', { hour12: false })
}

async function applySnapshot(snap) {
  if (snapIsOrphan(snap)) await snapshotAdopt(snap)
  await waitRenderIdle()
  const path = snap.path || null
  const mdDoc = path && /\.md$/i.test(path) && snap.mdDoc ? snap.mdDoc : null
  loadDocument({ full: snap.data }, { path, mdDoc, dirty: true, disk: snap.disk })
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
  if (snapIsOrphan(snap)) snapLastSlot = snap.slot
  if (snapIsStale(snap)) {
    launchSnapshotHandled = true
    await snapshotForget(snap)
    snapOfferNext()
    return
  }
  if (!state.file && launchFileFailed) {
    showRecoveryBar(snap)
    return
  }
  if (state.file && !samePath(snap.path, state.file.path)) {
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
  snapOfferNext()
}

// The snapshot's document was saved by someone else after the snapshot was taken.
function snapIsStale(snap) {
  const taken = Date.parse(snap.time)
  return Boolean(snap.path) && Number.isFinite(taken) && Number.isFinite(snap.fileMtime) &&
    snap.fileMtime > taken + SNAP_STALE_TOLERANCE
}

// The slot of the last orphan offered: the next one is looked for after it,
// so that one the page cannot use never blocks the others.
let snapLastSlot = -1
let snapOffering = false

// Offers the unsaved work of other windows that ended without saving, one
// snapshot after the other in the recovery bar, whenever the bar is free.
export async function snapOfferNext() {
  if (snapOffering || recoveryBarSnap || !mindMap) return
  snapOffering = true
  try {
    for (;;) {
      let snap
      try {
        snap = await api('/_autosave?next=1&after=' + snapLastSlot)
      } catch (error) {
        return // none left (404) or the host could not read them
      }
      if (!snapIsOrphan(snap)) return
      snapLastSlot = snap.slot
      if (!snap.data || !snap.data.root) continue
      if (snapIsStale(snap)) {
        await snapshotForget(snap)
        continue
      }
      showRecoveryBar(snap)
      return
    }
  } finally {
    snapOffering = false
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
  const snap = recoveryBarSnap
  if (!snap) return
  // Restoring replaces the open document: its own unsaved changes are asked for first.
  if (!(await confirmLeaveDoc())) return
  if (els.recoveryBar) els.recoveryBar.hidden = true
  recoveryBarSnap = null
  try {
    await applySnapshot(snap)
    showToast('已恢复未保存的更改')
  } catch (error) {
    showToast('恢复失败：' + ((error && error.message) || error))
  }
  await snapOfferNext()
}

export async function onRecoveryDiscard() {
  if (els.recoveryBar) els.recoveryBar.hidden = true
  const snap = recoveryBarSnap
  recoveryBarSnap = null
  if (snap) await snapshotForget(snap)
  await snapOfferNext()
}

export function startLaunchFallback() {
  clearTimeout(launchSnapTimer)
  launchSnapTimer = setTimeout(checkLaunchSnapshot, LAUNCH_FALLBACK_DELAY)
}

function setupRecoveryUI() {
  const restore = $('recRestore')
  const discard = $('recDiscard')
  if (restore) restore.addEventListener('click', onRecoveryRestore)
  if (discard) discard.addEventListener('click', onRecoveryDiscard)
  if (els.stRecoveredDiscard) els.stRecoveredDiscard.addEventListener('click', discardRecovered)
}

export function installSnapshot() {
  // A saved or discarded document no longer offers its recovered changes.
  onDocumentSaved(() => {
    recoveredSnap = null
    stopSnapMaxTimer()
  })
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
  setupRecoveryUI()
  provideFeature('snapshots', { post: snapshotPost, forget: snapshotDelete })
}
