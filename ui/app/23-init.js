'use strict'
// Initialisation: wires the page together and tells the host the window can be shown.

function onMapDataChange() {
  if (state.pendingEcho) state.pendingEcho = false
  else markDirty()
  if (typeof sbScheduleOutline === 'function') sbScheduleOutline()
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

// Alt+click on a node shows its Markdown source line in the companion viewer.
function onMapNodeClick(node, event) {
  if (event && event.altKey && !event.ctrlKey && !event.shiftKey) dorvexLocateNode(node)
}

function onMapLayoutChange(layout) {
  if (!els.stLayout) return
  els.stLayout.textContent = typeof layoutDisplayName === 'function' ? layoutDisplayName(layout) : String(layout)
}

function setupMapEvents(map) {
  map.on('data_change', onMapDataChange)
  map.on('back_forward', onMapBackForward)
  map.on('scale', onMapScale)
  map.on('layout_change', onMapLayoutChange)
  map.on('node_attachmentClick', onMapAttachmentClick)
  map.on('node_click', onMapNodeClick)
  // Theme, search, outline, presentation and context-menu reactions join here
  // as their scripts provide them.
  if (typeof onMapViewThemeChange === 'function') map.on('view_theme_change', onMapViewThemeChange)
  if (typeof onMapSearchInfo === 'function') map.on('search_info_change', onMapSearchInfo)
  if (typeof onMapRenderEnd === 'function') map.on('node_tree_render_end', onMapRenderEnd)
  if (typeof onMapAfterCommand === 'function') map.on('afterExecCommand', onMapAfterCommand)
  if (typeof onMapNodeActive === 'function') map.on('node_active', onMapNodeActive)
  if (typeof onMapContextMenu === 'function') map.on('contextmenu', onMapContextMenu)
  if (typeof onMapNodeContextMenu === 'function') map.on('node_contextmenu', onMapNodeContextMenu)
}

// Conversion functions published for debugging and automated tests.
function publishExportDebug() {
  window.__exportDebug = {
    MindMap,
    parseMarkdown,
    buildMarkdown,
    buildMarkdownSource,
    buildOpml,
    buildTxtOutline,
    parseFreemind,
    buildFreemind,
    buildHtmlExport,
    buildWalkHtmlExport
  }
}

// Re-rendering during the engine's first asynchronous layout would leave stale
// node elements on the canvas, so the second pass waits for idleness.
function initThemeAfterFirstRender() {
  waitRenderIdle().then(() => {
    if (state.file || initialFileLoading) return
    if (typeof applyThirdLevelBorder === 'function') applyThirdLevelBorder()
    if (typeof applyLineShape === 'function') applyLineShape()
  })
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
    // Presentation effects, custom palettes, appearance and theme validation
    // (steps 2 to 5) join here.
    const map = createMapInstance()
    // Node fill opacity, notes on hover and association lines (steps 7 to 9)
    // join here.
    publishExportDebug()
    initThemeAfterFirstRender()
    // Shortcuts and paste handling (step 12) join here.
    setupMapEvents(map)
    setupDocEditCount(map)
    setupSnapshotSchedule(map)
    // Box selection and context menus (step 14) join here.
    setupMapResize(map)
    refreshFileUI()
    onMapLayoutChange(map.opt.layout)
    startLaunchFallback()
  } catch (error) {
    initFailed(error)
  }
  ipcPost('ui-ready')
}

init()
