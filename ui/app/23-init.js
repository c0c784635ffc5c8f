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

// ---- Ctrl+drag box selection --------------------------------------------------
// The engine starts a box only on the empty canvas and tests it every 300 ms
// with stale coordinates; a Ctrl+press on a node became a node drag instead.

const BOX_SELECT_THRESHOLD = 10

let ctrlBoxPress = false
let boxSelectFrame = 0

function boxSelectRunning() {
  const presentation = feature('presentation')
  return !!(presentation && presentation.running())
}


function onBoxMousedown(event) {
  ctrlBoxPress = false
  if (!(event.ctrlKey || event.metaKey) || event.button !== 0) return
  if (boxSelectRunning() || mapTextEditing()) return
  if (!event.target.closest || !event.target.closest('.smm-node')) return
  ctrlBoxPress = true
  mindMap.select.onMousedown(event)
}

function boxNodeRect(node, t) {
  return {
    left: node.left * t.scaleX + t.translateX,
    top: node.top * t.scaleY + t.translateY,
    right: (node.left + node.width) * t.scaleX + t.translateX,
    bottom: (node.top + node.height) * t.scaleY + t.translateY
  }
}

// The box test: the final event, when given, fixes the moving corner.
function boxCheckNow(select, event) {
  if (event) {
    const pos = mindMap.toPos(event.clientX, event.clientY)
    select.mouseMoveX = pos.x
    select.mouseMoveY = pos.y
    if (Math.abs(pos.x - select.mouseDownX) > BOX_SELECT_THRESHOLD ||
      Math.abs(pos.y - select.mouseDownY) > BOX_SELECT_THRESHOLD) select.isSelecting = true
  }
  if (!select.isSelecting) return
  const minX = Math.min(select.mouseDownX, select.mouseMoveX)
  const maxX = Math.max(select.mouseDownX, select.mouseMoveX)
  const minY = Math.min(select.mouseDownY, select.mouseMoveY)
  const maxY = Math.max(select.mouseDownY, select.mouseMoveY)
  const t = mindMap.draw.transform()
  const renderer = mindMap.renderer
  let changed = false
  const check = node => {
    if (!node) return
    const r = boxNodeRect(node, t)
    const inside = r.left < maxX && r.right > minX && r.top < maxY && r.bottom > minY
    const active = !!node.getData('isActive')
    if (inside && !active) {
      renderer.addNodeToActiveList(node)
      changed = true
    } else if (!inside && active) {
      renderer.removeNodeFromActiveList(node)
      changed = true
    }
  }
  const stack = renderer.root ? [renderer.root] : []
  while (stack.length) {
    const node = stack.pop()
    check(node)
    for (const item of node._generalizationList || []) check(item.generalizationNode)
    if (node.children) stack.push(...node.children)
  }
  if (changed) renderer.emitNodeActiveEvent()
}

function boxScheduledCheck() {
  const select = mindMap.select
  if (boxSelectFrame || !select.isMousedown) return
  boxSelectFrame = requestAnimationFrame(() => {
    boxSelectFrame = 0
    if (select.isMousedown) boxCheckNow(select)
  })
}

function boxResetMultipleChoice() {
  const stack = mindMap.renderer.root ? [mindMap.renderer.root] : []
  while (stack.length) {
    const node = stack.pop()
    node.isMultipleChoice = false
    if (node.children) stack.push(...node.children)
  }
}

function onBoxMouseup(event) {
  const select = mindMap.select
  cancelAnimationFrame(boxSelectFrame)
  boxSelectFrame = 0
  if (select.isMousedown && !mindMap.opt.readonly) boxCheckNow(select, event)
  if (ctrlBoxPress) {
    ctrlBoxPress = false
    setTimeout(boxResetMultipleChoice, 0)
  }
}

function onBoxClick(event) {
  if (mindMap.select && mindMap.select.isSelecting) {
    event.stopPropagation()
    event.preventDefault()
  }
}

function setupCtrlBoxSelect(map) {
  if (!map.select) return
  map.opt.beforeDragStart = () => ctrlBoxPress
  map.select.checkInNodes = boxScheduledCheck
  const container = $('mindMapContainer')
  if (container) container.addEventListener('mousedown', onBoxMousedown, true)
  document.addEventListener('mouseup', onBoxMouseup, true)
  document.addEventListener('click', onBoxClick, true)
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
    setupCtrlBoxSelect(map)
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
