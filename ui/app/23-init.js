// Initialisation: wires the page together and tells the host the window can be shown.

import { $, els, installCore, ipcPost, mindMap, pageHooks, runHooks, runStartupHooks } from './01-core.js'
import {
  applyLineShape, applyThirdLevelBorder, installTheme, layoutName, loadPrefs, onMapViewThemeChange,
  setupNodeFillOpacity, state, themeInitAppearance, themeInitDerived
} from './02-theme.js'
import {
  createMapInstance, installMapFile, markDirty, openTarget, refreshFileUI, takeLoadEcho,
  waitRenderIdle
} from './04-map-file.js'
import { dorvexLocateNode, installDorvex } from './05-dorvex.js'
import { noteDocEdited, setupDocEditCount } from './05-open-save.js'
import {
  initialFileLoading, installSnapshot, setupSnapshotSchedule, startLaunchFallback
} from './06-snapshot.js'
import { installPaste } from './07-paste.js'
import { installEditors } from './08-editors.js'
import { installAssocLine } from './09-assoc-line.js'
import { installAssocRoute } from './10-assoc-route.js'
import { installStructural } from './11-structural.js'
import { installLineStyle } from './12-line-style.js'
import { installImageExport } from './13-image-export.js'
import { installPrint } from './13-print.js'
import { installSearch } from './13-search.js'
import { installPresentation } from './13-presentation.js'
import { installSidebar } from './14-sidebar.js'
import { installOutline } from './14-outline.js'
import { installSidebarFiles } from './15-sidebar-files.js'
import { installSidebarLib } from './16-sidebar-lib.js'
import { installWindow } from './17-window.js'
import { installCanvasMenu } from './18-canvas-menu.js'
import { installSettings } from './19-settings.js'
import { installPalettes } from './20-palettes.js'
import { installPolinePanel } from './20-poline-panel.js'
import { installKeyNav } from './21-key-nav.js'
import { installKeymap } from './21-keymap.js'
import { installFold } from './21-fold.js'
import { installKeyActions } from './21-key-actions.js'
import { installKeymapEditor } from './21-keymap-editor.js'
import { installShortcuts } from './22-shortcuts.js'
import { installBoxSelect } from './22-box-select.js'
import { publishTestSurface } from './test-surface.js'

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

// Each feature subscribes to the hooks and offers its entry points, in this
// order, before anything runs them.
function installFeatures() {
  installCore()
  installTheme()
  installMapFile()
  installDorvex()
  installSnapshot()
  installPaste()
  installEditors()
  installAssocLine()
  installAssocRoute()
  installStructural()
  installLineStyle()
  installImageExport()
  installPrint()
  installSearch()
  installPresentation()
  installSidebar()
  installOutline()
  installSidebarFiles()
  installSidebarLib()
  installWindow()
  installCanvasMenu()
  installSettings()
  installPalettes()
  installPolinePanel()
  installKeyNav()
  installKeymap()
  installFold()
  installKeyActions()
  installKeymapEditor()
  installShortcuts()
  installBoxSelect()
}

// Starts the page once boot.js has loaded the engine and the libraries. A
// failure throws: boot.js shows it over the window and still tells the host
// that the page is ready.
export async function start() {
  installFeatures()
  publishTestSurface()
  await loadPrefs()
  // Presentation effects and custom palettes, before the theme is validated.
  runStartupHooks(pageHooks.prefsLoaded)
  themeInitAppearance()
  const map = createMapInstance()
  setupNodeFillOpacity(map)
  // Notes on hover and association lines, in install order.
  runStartupHooks(pageHooks.mapCreated.features, map)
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
  ipcPost('ui-ready')
}
