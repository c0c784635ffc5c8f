// The sidebar's shell: width, visibility, the toggle near its edge, width
// dragging and the tabs. The tabs' contents live in their own scripts and
// react to being shown through onSbTabShown and onSbPanelShown.

import { $, hookAdd, provideFeature, runHooks } from './01-core.js'
import { persistPrefs, prefs } from './02-theme.js'
import { sbScrollHoldEnd, setupSbScrollBars } from './14-sidebar-scrollbars.js'

const SB_MIN_W = 120
const SB_MAX_W = 600
const SB_DEFAULT_W = 260
const SB_TOOLBAR_RESERVE = 770 // the toolbar shares the row with the sidebar
const SB_TOGGLE_W = 16
const SB_TOGGLE_GAP = 3
const SB_TOGGLE_INK_PAD = 5.7
const SB_TOGGLE_LEFT = SB_TOGGLE_GAP - SB_TOGGLE_INK_PAD
const SB_TABS = ['outline', 'files', 'history', 'fav']

export const sbState = { visible: true, width: SB_DEFAULT_W, tab: 'outline' }
export let sbSidebarReady = false

// ---- Preference and layout ---------------------------------------------------

// The saved preference as a usable state: a width that is not a finite number
// keeps the default, any other is clamped; an unknown tab is the outline.
export function sbReadPref(saved) {
  const out = { visible: true, width: SB_DEFAULT_W, tab: 'outline' }
  if (!saved || typeof saved !== 'object' || Array.isArray(saved)) return out
  if (typeof saved.visible === 'boolean') out.visible = saved.visible
  const width = Number(saved.width)
  if (typeof saved.width === 'number' && Number.isFinite(width)) {
    out.width = Math.round(Math.min(SB_MAX_W, Math.max(SB_MIN_W, width)))
  }
  if (SB_TABS.includes(saved.tab)) out.tab = saved.tab
  return out
}

function sbSavePref() {
  prefs.sidebar = { visible: sbState.visible, width: sbState.width, tab: sbState.tab }
  persistPrefs()
}

// The widest the panel may be in a window this wide.
export function sbMaxWidth(windowWidth) {
  return Math.max(SB_MIN_W, Math.min(SB_MAX_W, Math.floor(windowWidth * 0.75), windowWidth - SB_TOOLBAR_RESERVE))
}

function sbUsedWidth() {
  return Math.min(sbState.width, sbMaxWidth(window.innerWidth))
}

export function applySidebarLayout() {
  const side = $('sidebar')
  const inner = $('sbInner')
  if (!side || !inner) return
  const used = sbUsedWidth()
  inner.style.width = used + 'px'
  side.style.width = sbState.visible ? used + 'px' : ''
  side.classList.toggle('collapsed', !sbState.visible)
  sbUpdateToggleShown()
}

function setSidebarVisible(v, immediate) {
  const side = $('sidebar')
  sbState.visible = !!v
  if (side && immediate) {
    side.classList.add('no-anim')
    requestAnimationFrame(() => requestAnimationFrame(() => side.classList.remove('no-anim')))
  }
  applySidebarLayout()
  updateSbToggleGlyph()
  if (sbState.visible) runHooks(sbPanelHooks, sbState.tab)
  sbSavePref()
}

function sbToggleSidebar() {
  setSidebarVisible(!sbState.visible)
}

const SB_GLYPH_HIDE = 'M10 11l-5 5 5 5'
const SB_GLYPH_SHOW = 'M6 11l5 5-5 5'

export function updateSbToggleGlyph() {
  const btn = $('sbToggle')
  if (!btn) return
  const label = sbState.visible ? '收起侧边栏' : '展开侧边栏'
  btn.setAttribute('aria-label', label)
  btn.setAttribute('data-tip', label)
  const path = btn.querySelector('path')
  if (path) path.setAttribute('d', sbState.visible ? SB_GLYPH_HIDE : SB_GLYPH_SHOW)
}

// ---- Toggle visibility near the panel's edge --------------------------------

const sbPointer = { inPanel: false, onToggle: false, nearEdge: false }

function sbNearEdge(x) {
  if (sbState.visible) {
    const edge = sbUsedWidth() + SB_TOGGLE_LEFT
    return x >= edge - 10 && x <= edge + SB_TOGGLE_W + 12
  }
  return x <= SB_TOGGLE_LEFT + SB_TOGGLE_W + 12
}

function sbUpdateToggleShown() {
  const btn = $('sbToggle')
  if (btn) btn.classList.toggle('show', sbPointer.inPanel || sbPointer.onToggle || sbPointer.nearEdge)
}

function onSbPointerMove(event) {
  const near = sbNearEdge(event.clientX)
  if (near === sbPointer.nearEdge) return
  sbPointer.nearEdge = near
  sbUpdateToggleShown()
}

function onSbWindowBlur() {
  sbPointer.nearEdge = false
  sbUpdateToggleShown()
  sbScrollHoldEnd()
}

function setupSbToggle() {
  const side = $('sidebar')
  const btn = $('sbToggle')
  if (btn) {
    btn.addEventListener('mouseenter', () => { sbPointer.onToggle = true; sbUpdateToggleShown() })
    btn.addEventListener('mouseleave', () => { sbPointer.onToggle = false; sbUpdateToggleShown() })
    btn.addEventListener('mousedown', event => event.preventDefault())
    btn.addEventListener('click', sbToggleSidebar)
  }
  if (side) {
    side.addEventListener('mouseenter', () => { sbPointer.inPanel = true; sbUpdateToggleShown() })
    side.addEventListener('mouseleave', () => { sbPointer.inPanel = false; sbUpdateToggleShown() })
  }
  document.addEventListener('mousemove', onSbPointerMove, { passive: true })
  window.addEventListener('blur', onSbWindowBlur)
  window.addEventListener('resize', applySidebarLayout)
}

// ---- Width dragging ----------------------------------------------------------

let sbResize = null

function onSbResizeDown(event) {
  if (event.button !== 0 || !sbState.visible) return
  event.preventDefault()
  sbResize = { x: event.clientX, width: sbUsedWidth() }
  document.body.classList.add('sb-resizing')
  const side = $('sidebar')
  if (side) side.classList.add('no-anim')
  document.addEventListener('mousemove', onSbResizeMove)
  document.addEventListener('mouseup', onSbResizeUp)
}

function onSbResizeMove(event) {
  if (!sbResize) return
  const max = sbMaxWidth(window.innerWidth)
  sbState.width = Math.round(Math.min(max, Math.max(SB_MIN_W, sbResize.width + event.clientX - sbResize.x)))
  applySidebarLayout()
}

function onSbResizeUp() {
  if (!sbResize) return
  sbResize = null
  document.removeEventListener('mousemove', onSbResizeMove)
  document.removeEventListener('mouseup', onSbResizeUp)
  document.body.classList.remove('sb-resizing')
  const side = $('sidebar')
  if (side) side.classList.remove('no-anim')
  sbSavePref()
}

function setupSbResize() {
  const side = $('sidebar')
  if (!side) return
  const handle = document.createElement('div')
  handle.className = 'sb-resize'
  handle.addEventListener('mousedown', onSbResizeDown)
  side.appendChild(handle)
}

// ---- Tabs ----------------------------------------------------------------------

export function selectSbTab(id, silent) {
  const tab = SB_TABS.includes(id) ? id : 'outline'
  sbState.tab = tab
  for (const btn of document.querySelectorAll('#sbTabs .sb-tab')) {
    btn.classList.toggle('on', btn.dataset.tab === tab)
    btn.setAttribute('aria-selected', String(btn.dataset.tab === tab))
  }
  const views = { outline: 'sbOutline', files: 'sbFiles', history: 'sbHistory', fav: 'sbFav' }
  for (const [key, viewId] of Object.entries(views)) {
    const view = $(viewId)
    if (view) view.classList.toggle('on', key === tab)
  }
  runHooks(sbTabHooks, tab)
  if (!silent) sbSavePref()
}

// The tabs (their own modules) react to being shown, (tab) => void: when their tab
// is selected, and when the panel opens again on the tab that is selected.
const sbTabHooks = []
const sbPanelHooks = []

export function onSbTabShown(fn) { hookAdd(sbTabHooks, fn) }
export function onSbPanelShown(fn) { hookAdd(sbPanelHooks, fn) }

function onSbTabPress(event) {
  // Pressing a tab keeps the keyboard focus where it was (on the canvas).
  if (event.target.closest('.sb-tab')) event.preventDefault()
}

function onSbTabClick(event) {
  const btn = event.target.closest('.sb-tab')
  if (btn) selectSbTab(btn.dataset.tab)
}

function setupSbTabs() {
  const tabs = $('sbTabs')
  if (!tabs) return
  tabs.addEventListener('mousedown', onSbTabPress)
  tabs.addEventListener('click', onSbTabClick)
}

// The shell's part of the sidebar's start-up (the tabs' parts follow in
// initSidebar, 16-sidebar-lib.js).
export function sbSetupShell() {
  Object.assign(sbState, sbReadPref(prefs.sidebar))
  setupSbTabs()
  setupSbToggle()
  setupSbResize()
  setupSbScrollBars()
  sbSidebarReady = true
}

export function installSidebar() {
  // feature('sidebar'): { toggle(), visible(), selectTab(id) }; the outline adds
  // rebuildOutline(), 16-sidebar-lib.js toggleFavorite(path, kind),
  // renameEntry(info) and deleteEntry(info) (info: a files-tab row's context
  // information).
  provideFeature('sidebar', {
    toggle: sbToggleSidebar,
    visible: () => sbState.visible,
    selectTab: id => selectSbTab(id)
  })
}
