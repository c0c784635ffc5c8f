'use strict'
// Initialisation: wires the page together and tells the host the window can be shown.

function onMapDataChange() {
  if (state.pendingEcho) state.pendingEcho = false
  else markDirty()
}

function onMapBackForward(index, length) {
  const undo = $('btnUndo')
  const redo = $('btnRedo')
  if (undo) undo.disabled = index <= 0
  if (redo) redo.disabled = index >= length - 1
}

function onMapScale(scale) {
  const text = Math.round(scale * 100) + '%'
  if (els.zoomLabel) els.zoomLabel.textContent = text
  if (els.stZoom) els.stZoom.textContent = text
}

function onMapAttachmentClick(node) {
  openTarget(node && node.getData('attachmentUrl'))
}

function setupMapEvents(map) {
  map.on('data_change', onMapDataChange)
  map.on('back_forward', onMapBackForward)
  map.on('scale', onMapScale)
  map.on('node_attachmentClick', onMapAttachmentClick)
}

function setupMapResize(map) {
  const container = $('mindMapContainer')
  if (!container || typeof ResizeObserver === 'undefined') return
  new ResizeObserver(() => map.resize()).observe(container)
}

function initFailed(error) {
  console.error('[init] 初始化失败：', error)
  try {
    const overlay = document.createElement('div')
    overlay.setAttribute('role', 'alert')
    overlay.textContent = '初始化失败：' + ((error && error.message) || String(error))
    overlay.style.cssText =
      'position:fixed;inset:0;z-index:999;display:flex;align-items:center;justify-content:center;' +
      'box-sizing:border-box;padding:40px;text-align:center;font-size:14px;' +
      'background:var(--bg);color:var(--text)'
    document.body.appendChild(overlay)
  } catch (overlayError) {
    console.error('[init] 无法显示错误层：', overlayError)
  }
}

async function init() {
  try {
    await loadPrefs()
    const map = createMapInstance()
    setupMapEvents(map)
    setupMapResize(map)
    refreshFileUI()
  } catch (error) {
    initFailed(error)
  }
  ipcPost('ui-ready')
}

init()
