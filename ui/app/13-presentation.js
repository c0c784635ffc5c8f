// The step-by-step presentation.
//
// The walk itself (pruned relayout, the enlarged and decorated focus, camera,
// navigation, control bar buttons, full screen) is the engine plugin
// `mindMap.walk`, which the exported presentation page uses as well. This
// file adds the editor's share: the effect settings as a preference, the
// keys, the draggable bar with its menu, the effects menu and the hint card.
//
// Provides feature('presentation') {
//   toggle()            enters or leaves the presentation
//   running()           whether it runs
//   exportPage(payload) the presentation page's { payload, styles, body } for the HTML export
//   menuItems(menu)     the canvas menu's presentation items ("焦点效果…", "显示工具栏")
//   openFxMenuAt(x, y)  the focus effects menu at a screen point
// }.

import {
  $, addItem, addLabel, addSep, closeMenu, els, feature, mindMap, onMapCreated, onPrefsLoaded,
  onRenderEnd, provideFeature, showMenu, showToast
} from './01-core.js'
import { persistPrefs, prefs } from './02-theme.js'
import { mapTextEditing } from './04-map-file.js'
import { htmlExportFetch } from './05-export.js'

const WALK_BAR_MARGIN = 6
const WALK_DRAG_START_PX = 3
const WALK_CUSTOM_COLOR = '#7c5cff'

// The effect settings, as the engine's presentation normalises them.
export let walkFx = null
let walkBarPos = null
let walkBarDrag = null
let walkBarDragged = false

// The presentation's constants and settings reader, published by the engine.
function walkTools() {
  return window.MindMap.walkTools
}

function walkPlugin() {
  return (mindMap && mindMap.walk) || null
}

function walkRunning() {
  const walk = walkPlugin()
  return !!(walk && walk.running)
}

// ---- Settings ----------------------------------------------------------------

function walkFxLoadPrefs() {
  walkFx = walkTools().walkFxLoad(prefs && prefs.walkFx)
}

function walkFxSave() {
  prefs.walkFx = { ...walkFx }
  persistPrefs()
}

function walkFxPatch(patch) {
  walkFx = walkTools().walkFxLoad({ ...walkFx, ...patch })
  walkFxSave()
  const walk = walkPlugin()
  if (walk) walk.setFx(walkFx)
}

function walkFxReset() {
  walkFx = walkTools().walkFxLoad(null)
  walkFxSave()
  const walk = walkPlugin()
  if (walk) walk.setFx(walkFx)
}

// ---- Entering and leaving ----------------------------------------------------

function toggleWalkMode() {
  const walk = walkPlugin()
  if (!walk) {
    showToast('画布未就绪')
    return
  }
  if (walk.running) {
    walk.exit()
    return
  }
  closeMenu()
  if (walk.enter()) walkHelpMaybeShow()
}

function walkOnEnter() {
  walkBarPos = null
  walkBarDragged = false
  walkBarPlace(null)
}

function walkOnExit() {
  walkHelpHide()
  closeMenu()
}

function walkAfterRender() {
  const walk = walkPlugin()
  if (walk) walk.afterRender()
}

// ---- Keys --------------------------------------------------------------------

function walkModalOpen() {
  if (document.body.classList.contains('menu-open')) return true
  for (const mask of document.querySelectorAll('.modal-mask, [role="dialog"]')) {
    if (mask !== els.walkHelp && !mask.hidden && mask.offsetParent !== null) return true
  }
  return false
}

// The keys of the shortcut that starts the presentation end it again.
function walkIsPresentKey(event) {
  const keys = feature('keys')
  if (keys) {
    const name = keys.eventKeyName(event)
    if (!name) return false
    return keys.label('walkPresent').split(' / ').includes(keys.display(name))
  }
  return event.key === 'F5' && !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey
}

function walkConsume(event) {
  event.preventDefault()
  event.stopImmediatePropagation()
}

function walkOnKeydown(event) {
  const walk = walkPlugin()
  if (!walk || !walk.running || event.isComposing) return
  if (walkModalOpen() || mapTextEditing()) return
  if (walkHelpShowing()) {
    walkHelpHide()
    if (event.key === 'Escape') {
      walkConsume(event)
      return
    }
  }
  if (event.key === 'Escape') {
    walkConsume(event)
    walk.exit()
    return
  }
  if ((event.key === 'h' || event.key === 'H') && !event.ctrlKey && !event.metaKey && !event.altKey) {
    walkConsume(event)
    walk.toggleBar()
    return
  }
  if (walkIsPresentKey(event)) {
    if (!feature('keys')) {
      // Without the shortcut dispatcher the key is answered here.
      walkConsume(event)
      walk.exit()
    }
    return
  }
  walkConsume(event)
  walk.arrowKey(event)
}

// ---- Control bar -------------------------------------------------------------

function walkArea() {
  return $('main')
}

// Places the bar at (x, y) inside the canvas area, or at its default place.
function walkBarPlace(pos) {
  const bar = els.walkBar
  const area = walkArea()
  if (!bar || !area) return
  if (!pos) {
    walkBarPos = null
    bar.style.left = ''
    bar.style.top = ''
    bar.style.bottom = ''
    bar.style.transform = ''
    return
  }
  const maxX = Math.max(WALK_BAR_MARGIN, area.clientWidth - bar.offsetWidth - WALK_BAR_MARGIN)
  const maxY = Math.max(WALK_BAR_MARGIN, area.clientHeight - bar.offsetHeight - WALK_BAR_MARGIN)
  walkBarPos = {
    x: Math.round(Math.min(maxX, Math.max(WALK_BAR_MARGIN, pos.x))),
    y: Math.round(Math.min(maxY, Math.max(WALK_BAR_MARGIN, pos.y)))
  }
  bar.style.left = walkBarPos.x + 'px'
  bar.style.top = walkBarPos.y + 'px'
  bar.style.bottom = 'auto'
  bar.style.transform = 'none'
}

function walkOnAreaResize() {
  if (walkBarPos) walkBarPlace(walkBarPos)
}

function onWalkBarPointerDown(event) {
  if (event.button !== 0 || !walkRunning() || event.target.closest('button')) return
  const bar = els.walkBar
  const areaBox = walkArea().getBoundingClientRect()
  const box = bar.getBoundingClientRect()
  walkBarDrag = {
    startX: event.clientX,
    startY: event.clientY,
    dx: event.clientX - box.left + areaBox.left,
    dy: event.clientY - box.top + areaBox.top,
    moving: false,
    pointer: event.pointerId
  }
  bar.setPointerCapture(event.pointerId)
}

function onWalkBarPointerMove(event) {
  const drag = walkBarDrag
  if (!drag) return
  if (!drag.moving) {
    if (Math.abs(event.clientX - drag.startX) + Math.abs(event.clientY - drag.startY) < WALK_DRAG_START_PX) return
    drag.moving = true
    document.body.classList.add('walkbar-dragging')
  }
  walkBarDragged = true
  walkBarPlace({ x: event.clientX - drag.dx, y: event.clientY - drag.dy })
}

function onWalkBarPointerUp() {
  if (!walkBarDrag) return
  walkBarDrag = null
  document.body.classList.remove('walkbar-dragging')
}

function walkMenuAt(x, y, build) {
  const point = { left: x, right: x, top: y, bottom: y }
  return showMenu({ getBoundingClientRect: () => point }, build)
}

function onWalkBarContextMenu(event) {
  event.preventDefault()
  event.stopPropagation()
  if (!walkRunning()) return
  const x = event.clientX
  const y = event.clientY
  walkMenuAt(x, y, menu => {
    addItem(menu, '操作提示…', { check: false, action: () => setTimeout(walkHelpShow, 0) })
    addItem(menu, '焦点效果…', { check: false, action: () => setTimeout(() => openWalkFxMenuAt(x, y), 0) })
    if (walkBarDragged) {
      addItem(menu, '重置位置', {
        check: false,
        action: () => {
          walkBarDragged = false
          walkBarPlace(null)
        }
      })
    }
    addItem(menu, '隐藏工具栏', { check: false, action: () => walkPlugin().setBar(false) })
  })
}

// The canvas menu's items during the presentation.
function walkMenuItems(menu) {
  const walk = walkPlugin()
  if (!walk || !walk.running) return
  addItem(menu, '焦点效果…', {
    check: false,
    action: () => {
      const box = menu.getBoundingClientRect()
      setTimeout(() => openWalkFxMenuAt(box.left, box.top), 0)
    }
  })
  if (walk.state.barHidden) addItem(menu, '显示工具栏', { check: false, action: () => walk.setBar(true) })
}

// ---- Focus effects menu ------------------------------------------------------

function walkFxButton(row, text, title, active, onPick) {
  const btn = document.createElement('button')
  btn.type = 'button'
  btn.className = 'fx-btn' + (active ? ' on' : '')
  btn.textContent = text
  if (title) btn.title = title
  btn.addEventListener('click', event => {
    event.stopPropagation()
    onPick()
  })
  row.appendChild(btn)
  return btn
}

function walkFxSwatch(row, colour, title, active, onPick) {
  const btn = walkFxButton(row, '', title || colour, active, onPick)
  btn.classList.add('fx-swatch')
  btn.style.setProperty('--fx-swatch', colour)
  return btn
}

function walkFxRow(menu, label) {
  const title = document.createElement('div')
  title.className = 'mlabel'
  title.textContent = label
  menu.appendChild(title)
  const row = document.createElement('div')
  row.className = 'fx-row'
  menu.appendChild(row)
  return row
}

function walkFxColourRow(menu, label, key, palette, defaultTitle, refill) {
  const row = walkFxRow(menu, label)
  const value = walkFx[key]
  walkFxButton(row, '默认', defaultTitle, !value, () => { walkFxPatch({ [key]: '' }); refill() })
  for (const colour of palette) {
    walkFxSwatch(row, colour, colour, value === colour, () => { walkFxPatch({ [key]: colour }); refill() })
  }
  const custom = document.createElement('label')
  custom.className = 'fx-btn fx-custom'
  custom.title = '自定义颜色…'
  const input = document.createElement('input')
  input.type = 'color'
  input.value = /^#[0-9a-f]{6}$/i.test(value) ? value : WALK_CUSTOM_COLOR
  if (value && value === input.value && !palette.includes(value)) custom.classList.add('on')
  input.addEventListener('click', event => event.stopPropagation())
  input.addEventListener('input', () => walkFxPatch({ [key]: input.value }))
  custom.appendChild(input)
  row.appendChild(custom)
}

function walkFxMenuFill(menu) {
  menu.textContent = ''
  const refill = () => walkFxMenuFill(menu)
  addLabel(menu, '焦点效果 · 点按立即生效')
  let row = walkFxRow(menu, '放大')
  for (const s of walkTools().WALK_FX_SCALES) {
    walkFxButton(row, s + '×', '放大 ' + s + ' 倍', walkFx.scale === s, () => { walkFxPatch({ scale: s }); refill() })
  }
  row = walkFxRow(menu, '边框粗细')
  for (const [w, n] of walkTools().WALK_FX_BORDERS) {
    walkFxButton(row, n, w ? n + ' ' + w + 'px' : '无边框', walkFx.borderW === w, () => { walkFxPatch({ borderW: w }); refill() })
  }
  row = walkFxRow(menu, '兄弟间距（放大节点与上下兄弟额外撑开）')
  for (const [g, n] of walkTools().WALK_FX_GAPS) {
    walkFxButton(row, n, g ? n + ' ' + g + 'px' : '保持主题原间距', walkFx.gap === g, () => { walkFxPatch({ gap: g }); refill() })
  }
  walkFxColourRow(menu, '边框颜色', 'borderC', walkTools().WALK_FX_COLORS, '强调色', refill)
  walkFxColourRow(menu, '节点背景', 'bg', walkTools().WALK_FX_BG_COLORS, '跟随主题', refill)
  row = walkFxRow(menu, '文字颜色')
  walkFxButton(row, '跟随主题', '', !walkFx.fg, () => { walkFxPatch({ fg: '' }); refill() })
  walkFxButton(row, '自动', '按背景明暗自动取深/浅色', walkFx.fg === 'auto', () => { walkFxPatch({ fg: 'auto' }); refill() })
  walkFxSwatch(row, '#1d1d22', '深色', walkFx.fg === '#1d1d22', () => { walkFxPatch({ fg: '#1d1d22' }); refill() })
  walkFxSwatch(row, '#f5f5f7', '浅色', walkFx.fg === '#f5f5f7', () => { walkFxPatch({ fg: '#f5f5f7' }); refill() })
  row = walkFxRow(menu, '特效（可叠加）')
  walkFxButton(row, '流光', '一条细线沿边框游走', walkFx.flow, () => { walkFxPatch({ flow: !walkFx.flow }); refill() })
  walkFxButton(row, '光晕', '节点外圈常亮柔光', walkFx.glow === 'steady',
    () => { walkFxPatch({ glow: walkFx.glow === 'steady' ? 'none' : 'steady' }); refill() })
  walkFxButton(row, '呼吸', '柔光周期性明暗', walkFx.glow === 'breath',
    () => { walkFxPatch({ glow: walkFx.glow === 'breath' ? 'none' : 'breath' }); refill() })
  walkFxButton(row, '聚光', '其余节点与连线淡出，只突出当前节点', walkFx.spot, () => { walkFxPatch({ spot: !walkFx.spot }); refill() })
  walkFxColourRow(menu, '特效颜色', 'fxC', walkTools().WALK_FX_COLORS, '自动（流光白色 / 光晕强调色）', refill)
  row = walkFxRow(menu, '速度（流光 / 呼吸）')
  for (const [v, n] of walkTools().WALK_FX_SPEEDS) {
    walkFxButton(row, n, '', walkFx.speed === v, () => { walkFxPatch({ speed: v }); refill() })
  }
  addSep(menu)
  addItem(menu, '恢复默认', { check: false, action: walkFxReset })
}

function openWalkFxMenuAt(x, y) {
  const menu = walkMenuAt(x, y, walkFxMenuFill)
  menu.classList.add('menu-fx')
  return menu
}

// ---- Hint card ---------------------------------------------------------------

function walkHelpShowing() {
  return !!els.walkHelp && !els.walkHelp.hidden
}

function onWalkHelpOutside() {
  walkHelpHide()
}

function walkHelpShow() {
  if (!walkRunning() || !els.walkHelp) return
  els.walkHelp.hidden = false
  // Listens from the next task, so that the click that opened it does not close it.
  setTimeout(() => {
    if (walkHelpShowing()) document.addEventListener('click', onWalkHelpOutside, true)
  }, 0)
}

function walkHelpHide() {
  document.removeEventListener('click', onWalkHelpOutside, true)
  if (els.walkHelp) els.walkHelp.hidden = true
}

function walkHelpMaybeShow() {
  if (prefs.walkHelpSeen) return
  prefs.walkHelpSeen = true
  persistPrefs()
  walkHelpShow()
}

// ---- Export ------------------------------------------------------------------

// The presentation page: the editor's style sheet, the bar as it is drawn
// here (centred, without its grip), the effect settings and the appearance.
async function walkExportPage(payload) {
  const [css] = await htmlExportFetch(['/app.css'])
  const bar = els.walkBar.cloneNode(true)
  bar.removeAttribute('hidden')
  bar.removeAttribute('style')
  for (const grip of bar.querySelectorAll('.wgrip')) grip.remove()
  return {
    payload: { ...payload, walkFx: { ...walkFx }, light: document.body.classList.contains('light') },
    styles: [css, '#main{position:relative;width:100vw;height:100vh;overflow:hidden}#toast{bottom:86px}'],
    body: '<div id="main"><div id="mindMapContainer"></div>' + bar.outerHTML +
      '<div id="toast" class="toast" role="status" aria-live="polite"></div></div>'
  }
}

// ---- Wiring ------------------------------------------------------------------

function setupWalkOnMap(map) {
  const walk = map.walk
  if (!walk) return
  walk.setFx(walkFx)
  walk.installAssocHook()
  walk.bindBar({
    bar: els.walkBar,
    area: walkArea(),
    back: els.walkBack,
    prev: els.walkPrev,
    next: els.walkNext,
    into: els.walkInto,
    fs: els.walkFs,
    exit: $('walkExit')
  })
  walk.setHost({ toast: showToast, onEnter: walkOnEnter, onExit: walkOnExit })
}

export function installPresentation() {
  window.addEventListener('keydown', walkOnKeydown, true)
  onPrefsLoaded(walkFxLoadPrefs)
  onMapCreated(setupWalkOnMap, 'features')
  onRenderEnd(walkAfterRender)
  const bar = els.walkBar
  if (bar) {
    bar.addEventListener('pointerdown', onWalkBarPointerDown)
    bar.addEventListener('pointermove', onWalkBarPointerMove)
    bar.addEventListener('pointerup', onWalkBarPointerUp)
    bar.addEventListener('pointercancel', onWalkBarPointerUp)
    bar.addEventListener('contextmenu', onWalkBarContextMenu)
  }
  if (els.walkHelpOk) els.walkHelpOk.addEventListener('click', walkHelpHide)
  const area = walkArea()
  if (area && typeof ResizeObserver !== 'undefined') new ResizeObserver(walkOnAreaResize).observe(area)
  window.addEventListener('resize', walkOnAreaResize)
  provideFeature('presentation', {
    toggle: toggleWalkMode,
    running: walkRunning,
    exportPage: walkExportPage,
    menuItems: walkMenuItems,
    openFxMenuAt: openWalkFxMenuAt
  })
}
