'use strict'
// Initialisation: wires the page together and tells the host the window can be shown.

function onMapDataChange(...args) {
  if (!takeLoadEcho(mindMap)) {
    markDirty()
    noteDocEdited()
  }
  runHooks(pageHooks.dataChange, ...args)
}

// One dispatcher per engine event that features subscribe to.
function onMapRenderEnd(...args) { runHooks(pageHooks.renderEnd, ...args) }
function onMapAfterCommand(...args) { runHooks(pageHooks.afterCommand, ...args) }
function onMapNodeActive(...args) { runHooks(pageHooks.nodeActive, ...args) }
function onMapContextMenu(...args) { runHooks(pageHooks.contextMenu, ...args) }
function onMapNodeContextMenu(...args) { runHooks(pageHooks.nodeContextMenu, ...args) }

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
  els.stLayout.textContent = layoutName(layout)
}

function setupMapEvents(map) {
  map.on('data_change', onMapDataChange)
  map.on('back_forward', onMapBackForward)
  map.on('scale', onMapScale)
  map.on('layout_change', onMapLayoutChange)
  map.on('node_attachmentClick', onMapAttachmentClick)
  map.on('node_click', onMapNodeClick)
  map.on('view_theme_change', onMapViewThemeChange)
  map.on('node_tree_render_end', onMapRenderEnd)
  map.on('afterExecCommand', onMapAfterCommand)
  map.on('node_active', onMapNodeActive)
  map.on('contextmenu', onMapContextMenu)
  map.on('node_contextmenu', onMapNodeContextMenu)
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
    applyThirdLevelBorder()
    applyLineShape()
  })
}

function setupMapResize(map) {
  const container = $('mindMapContainer')
  if (!container || typeof ResizeObserver === 'undefined') return
  new ResizeObserver(() => map.resize()).observe(container)
}

async function init() {
  try {
    await loadPrefs()
    // Presentation effects and custom palettes, before the theme is validated.
    runStartupHooks(pageHooks.prefsLoaded)
    themeInitAppearance()
    const map = createMapInstance()
    setupNodeFillOpacity(map)
    // Notes on hover and association lines, in script order.
    runStartupHooks(pageHooks.mapCreated.features, map)
    publishExportDebug()
    themeInitDerived()
    initThemeAfterFirstRender()
    // Shortcuts and paste handling.
    runStartupHooks(pageHooks.mapCreated.input, map)
    setupMapEvents(map)
    setupDocEditCount(map)
    setupSnapshotSchedule(map)
    // Context menus of the canvas and of nodes.
    runStartupHooks(pageHooks.mapCreated.menus, map)
    setupMapResize(map)
    refreshFileUI()
    onMapLayoutChange(map.opt.layout)
    // The sidebar and other panels restore their saved state.
    runStartupHooks(pageHooks.uiStart)
    startLaunchFallback()
  } catch (error) {
    // Shows the failure and tells the host, which then shows the window.
    window.showBootFailure((error && error.message) || String(error))
    return
  }
  ipcPost('ui-ready')
}

init()
