// The custom palette panel: a colour wheel (the Poline picker) whose anchors
// give a five-colour palette, with its live preview and the saved schemes.
//
// Provides feature('palettePanel') { open, close, isOpen } for the theme menu
// and the Esc key.

import {
  closeMenu, copyByCommand, mindMap, onMapCreated, onUiStart, provideFeature, showToast
} from './01-core.js'
import {
  applyLineShape, applyThemeChoice, applyThirdLevelBorder, currentAppearance, fallbackTheme,
  parseColor, persistPrefs, prefs, relLuminance, themeInGroup, themeSnapshot
} from './02-theme.js'
import {
  POLINE_DEFAULT_MODEL, POLINE_DOTS, POLINE_LIVE_THEME, POLINE_MAX_ANCHORS, POLINE_SPACES,
  POLINE_THEME_PREFIX, polineCleanModel, polineColorsOf, polineConfigCache, polineContrast,
  polineGeneratorClass, polineMapTheme, polineNewGenerator, polinePaletteFromModel
} from './20-poline-colour.js'
import {
  POLINE_MAX_SCHEMES, polineApplyActiveTheme, polineChooseTheme, polineCleanName, polineNewId,
  polineNoteThemeStep, polinePersist, polineRegisterTheme, polineSchemeOf, polineStore
} from './20-palettes.js'

const POLINE_RING_INNER = 3.4
const POLINE_RING_OUTER = 5
const POLINE_DOT_R = 3.6
const POLINE_POINT_R = 1.4
const POLINE_HUE_STEP = 4

// ---- Panel state ------------------------------------------------------------------

const polineUi = {
  open: false,
  poline: null, // the generator
  space: 'oklch',
  selected: -1,
  dragging: -1,
  adjusted: false,
  frame: 0,
  original: null, // { theme, config } from before the first live preview
  lastSchemeId: '',
  drag: null // panel move: { startX, startY, x, y, moved }
}

function polineEl(id) {
  return document.getElementById(id)
}

// ---- Picker adjustments and the straight line ----------------------------------

function polinePickerEl() {
  return polineEl('polinePicker')
}

function polineAdjustPicker(picker) {
  if (polineUi.adjusted) return
  polineUi.adjusted = true
  if (typeof picker.setAllowAddPoints === 'function') picker.setAllowAddPoints(false)
  picker.allowAddPoints = false
  picker.pickRing = polinePickRing
  const origUpdate = picker.updateSVG
  picker.updateSVG = function polineUpdateSvg(...args) {
    const out = origUpdate.apply(this, args)
    polineSetRadii(this)
    return out
  }
  if (!picker.interactive) {
    picker.setAttribute('interactive', '')
    picker.interactive = true
    if (typeof picker.addEventListeners === 'function') picker.addEventListeners()
  }
  picker.addEventListener('pointerdown', polineOnWheelPress, true)
  picker.addEventListener('poline-change', polineOnPickerChange)
  picker.addEventListener('keydown', polineOnWheelKey)
  if (!picker.hasAttribute('tabindex')) picker.tabIndex = 0
}

function polineSetRadii(picker) {
  if (picker.anchors) for (const c of picker.anchors.children) c.setAttribute('r', String(POLINE_DOT_R))
  if (picker.points) for (const c of picker.points.children) c.setAttribute('r', String(POLINE_POINT_R))
}

// An anchor's saturation ring is only the band 3.4 < d ≤ 5 (percent of the
// wheel); the whole disc inside moves the anchor.
function polinePickRing(normalizedX, normalizedY) {
  const generator = this.poline
  if (!generator) return null
  const x = normalizedX * 100
  const y = normalizedY * 100
  for (let i = 0; i < generator.anchorPoints.length; i++) {
    const a = generator.anchorPoints[i]
    const d = Math.hypot(x - a.x * 100, y - a.y * 100)
    if (d > POLINE_RING_INNER && d <= POLINE_RING_OUTER) return i
  }
  return null
}

function polineWheelPoint(event) {
  const picker = polinePickerEl()
  const box = (picker.svg || picker).getBoundingClientRect()
  return { x: (event.clientX - box.left) / box.width, y: (event.clientY - box.top) / box.height }
}

function polineOnWheelPress(event) {
  const generator = polineUi.poline
  if (!generator) return
  const p = polineWheelPoint(event)
  let best = -1
  let bestD = 0.1
  generator.anchorPoints.forEach((a, i) => {
    const d = Math.hypot(a.x - p.x, a.y - p.y)
    if (d <= bestD) {
      best = i
      bestD = d
    }
  })
  polineUi.selected = best
  polineUi.dragging = best >= 0 && bestD * 100 <= POLINE_RING_INNER ? best : -1
  if (polineUi.dragging >= 0) {
    window.addEventListener('pointermove', polineOnWheelDrag, true)
    window.addEventListener('pointerup', polineOnWheelRelease, true)
    window.addEventListener('pointercancel', polineOnWheelRelease, true)
  }
}

function polineOnWheelDrag(event) {
  if (!event.buttons) {
    polineOnWheelRelease()
    return
  }
  requestAnimationFrame(polineStraightenAndReport)
}

function polineOnWheelRelease() {
  polineUi.dragging = -1
  window.removeEventListener('pointermove', polineOnWheelDrag, true)
  window.removeEventListener('pointerup', polineOnWheelRelease, true)
  window.removeEventListener('pointercancel', polineOnWheelRelease, true)
  requestAnimationFrame(polineStraightenAndReport)
}

function polineStraightenAndReport() {
  if (!polineStraighten()) return
  const picker = polinePickerEl()
  picker.updateSVG()
  picker.dispatchPolineChange()
}

// Projects every inner anchor onto the line through the first and the last;
// true when something moved.
function polineStraighten() {
  const generator = polineUi.poline
  if (!generator) return false
  const anchors = generator.anchorPoints
  if (anchors.length < 3) return false
  const a = anchors[0]
  const b = anchors[anchors.length - 1]
  const dx = b.x - a.x
  const dy = b.y - a.y
  const len2 = dx * dx + dy * dy
  if (len2 < 1e-8) return false
  let moved = false
  for (const p of anchors.slice(1, -1)) {
    const t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2
    const qx = a.x + t * dx
    const qy = a.y + t * dy
    if (Math.hypot(p.x - qx, p.y - qy) < 1e-4) continue
    generator.updateAnchorPoint({ point: p, xyz: [qx, qy, p.z] })
    moved = true
  }
  return moved
}

function polineOnPickerChange() {
  if (polineUi.frame) return
  polineUi.frame = requestAnimationFrame(() => {
    polineUi.frame = 0
    polineRefresh(true)
  })
}

function polineOnWheelKey(event) {
  if (event.key === 'Enter') polineAddAnchor()
  else if (event.key === 'Delete' || event.key === 'Backspace') polineRemoveAnchor()
  else if (event.key === 'ArrowLeft') polineShiftHue(-POLINE_HUE_STEP)
  else if (event.key === 'ArrowRight') polineShiftHue(POLINE_HUE_STEP)
  else return
  event.preventDefault()
  event.stopPropagation()
}

// ---- Model changes ---------------------------------------------------------------

function polineCurrentModel() {
  const generator = polineUi.poline
  if (!generator) return polineCleanModel(polineStore.model)
  return polineCleanModel({ a: generator.anchorPoints.map(p => p.color.slice()), sp: polineUi.space })
}

function polineReplaceModel(model, apply = true) {
  const clean = polineCleanModel(model)
  polineUi.space = clean.sp
  polineUi.poline = polineNewGenerator(clean)
  polineUi.selected = -1
  polineStraighten()
  const picker = polinePickerEl()
  if (picker && polineUi.poline) picker.setPoline(polineUi.poline)
  polineRefresh(apply)
}

function polineAddAnchor() {
  const generator = polineUi.poline
  if (!generator) return
  const anchors = generator.anchorPoints
  if (anchors.length >= POLINE_MAX_ANCHORS) {
    showToast('最多 ' + POLINE_MAX_ANCHORS + ' 个锚点')
    return
  }
  let at = 0
  let longest = -1
  for (let i = 0; i < anchors.length - 1; i++) {
    const d = Math.hypot(anchors[i + 1].x - anchors[i].x, anchors[i + 1].y - anchors[i].y)
    if (d > longest) {
      longest = d
      at = i
    }
  }
  const p = anchors[at]
  const q = anchors[at + 1]
  let x = (p.x + q.x) / 2
  let y = (p.y + q.y) / 2
  const r = Math.hypot(x - 0.5, y - 0.5)
  if (r > 0.5) {
    x = 0.5 + (x - 0.5) * 0.5 / r
    y = 0.5 + (y - 0.5) * 0.5 / r
  }
  generator.addAnchorPoint({ xyz: [x, y, (p.z + q.z) / 2], insertAtIndex: at + 1 })
  polineUi.selected = at + 1
  polineStraighten()
  polinePickerEl().updateSVG()
  polineRefresh(true)
}

function polineRemoveAnchor() {
  const generator = polineUi.poline
  if (!generator) return
  const count = generator.anchorPoints.length
  if (count <= 2) {
    showToast('至少保留 2 个锚点')
    return
  }
  const index = polineUi.selected >= 0 && polineUi.selected < count ? polineUi.selected : count - 1
  generator.removeAnchorPoint({ index })
  polineUi.selected = -1
  polinePickerEl().updateSVG()
  polineRefresh(true)
}

function polineShiftHue(delta) {
  if (!polineUi.poline) return
  polineUi.poline.shiftHue(delta)
  polinePickerEl().updateSVG()
  polineRefresh(true)
}

function polineSetSpace(space) {
  if (!POLINE_SPACES.includes(space) || space === polineUi.space) return
  polineUi.space = space
  polineRefresh(true)
}

function polineShuffle() {
  const h = Math.random() * 360
  polineReplaceModel({
    a: [
      [h, Math.random(), 0.75 + 0.2 * Math.random()],
      [(h + 60 + 180 * Math.random()) % 360, Math.random(), 0.3 + 0.2 * Math.random()]
    ],
    sp: polineUi.space
  })
}

// ---- Refresh and live preview --------------------------------------------------------

function polineTextOn(hex) {
  return polineContrast('#ffffff', hex) >= 3.5 ? '#ffffff' : '#17181f'
}

function polineRenderSwatches(colors) {
  const box = polineEl('polineSwatches')
  if (!box) return
  box.textContent = ''
  for (const hex of colors) {
    const upper = hex.toUpperCase()
    const btn = document.createElement('button')
    btn.type = 'button'
    btn.textContent = upper
    btn.title = '复制 ' + upper
    btn.style.background = hex
    btn.style.color = polineTextOn(hex)
    btn.addEventListener('click', () => polineCopyHex(upper))
    box.appendChild(btn)
  }
}

function polinePaintPreview(config) {
  const box = polineEl('polinePreview')
  if (!box || !config) return
  const vars = {
    '--pp-bg': config.backgroundColor,
    '--pp-line': config.lineColor,
    '--pp-root': config.root.fillColor,
    '--pp-root-fg': config.root.color,
    '--pp-second': config.second.fillColor,
    '--pp-second-fg': config.second.color,
    '--pp-border': config.second.borderColor,
    '--pp-node': config.node.fillColor,
    '--pp-node-fg': config.node.color
  }
  for (const [name, value] of Object.entries(vars)) box.style.setProperty(name, value)
}

function polineRefresh(apply, mode = currentAppearance()) {
  const model = polineCurrentModel()
  const generator = polineUi.poline
  const colors = generator ? polineColorsOf(generator, model.sp) : polinePaletteFromModel(model)
  const config = colors ? polineMapTheme(colors, mode) : null
  if (colors) polineRenderSwatches(colors)
  polinePaintPreview(config)
  const count = polineEl('polineCount')
  const anchorCount = generator ? generator.anchorPoints.length : model.a.length
  if (count) count.textContent = (colors ? colors.length : POLINE_DOTS) + ' 色 · ' + anchorCount + ' 锚点'
  const modeChip = polineEl('polineMode')
  if (modeChip) modeChip.textContent = mode === 'light' ? '亮色' : '暗色'
  polineStore.model = model
  if (apply && mindMap && config) polineApplyLive(config)
  polineUpdateControls()
  polinePersist()
}

function polineApplyLive(config) {
  if (!polineUi.original && mindMap.getTheme() !== POLINE_LIVE_THEME) polineUi.original = themeSnapshot()
  if (mindMap.getTheme() !== POLINE_LIVE_THEME) mindMap.setTheme(POLINE_LIVE_THEME)
  mindMap.setThemeConfig(config)
  applyLineShape()
  prefs.theme = POLINE_LIVE_THEME
  polineNoteThemeStep()
}

function polineUpdateControls() {
  const restore = polineEl('polineRestore')
  if (restore) restore.disabled = !polineUi.original
  for (const btn of document.querySelectorAll('#polineSpaces [data-space]')) {
    btn.classList.toggle('on', btn.dataset.space === polineUi.space)
  }
  const selected = polineSelectedScheme()
  for (const id of ['polineLoadScheme', 'polineDeleteScheme', 'polineRenameScheme']) {
    const btn = polineEl(id)
    if (btn) btn.disabled = !selected
  }
}

function polineRestore() {
  const snap = polineUi.original
  if (!snap || !mindMap) return
  mindMap.setTheme(snap.theme)
  mindMap.setThemeConfig(JSON.parse(JSON.stringify(snap.config || {})))
  applyThirdLevelBorder()
  applyLineShape()
  prefs.theme = snap.theme
  polineUi.original = null
  polineUpdateControls()
  polinePersist()
  polineNoteThemeStep()
  showToast('已还原到之前的配色')
}

async function polineCopyHex(hex) {
  let ok = false
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(hex)
      ok = true
    }
  } catch (error) {
    console.warn('[poline] clipboard write refused, using the copy command:', error && error.message)
  }
  if (!ok) copyByCommand(hex)
  showToast('已复制 ' + hex)
}

// ---- Schemes --------------------------------------------------------------------

function polineSelectedScheme() {
  const select = polineEl('polineSchemeSelect')
  const id = select ? select.value : ''
  return id ? polineStore.schemes.find(s => s.id === id) || null : null
}

function polineRebuildSchemeList(prefer = '') {
  const select = polineEl('polineSchemeSelect')
  if (!select) return
  const previous = select.value
  select.textContent = ''
  const head = document.createElement('option')
  head.value = ''
  head.textContent = polineStore.schemes.length ? '选择已存方案…' : '暂无已存方案'
  select.appendChild(head)
  for (const scheme of polineStore.schemes) {
    const option = document.createElement('option')
    option.value = scheme.id
    option.textContent = scheme.name
    select.appendChild(option)
  }
  const exists = id => id && polineStore.schemes.some(s => s.id === id)
  const inUse = mindMap ? polineSchemeOf(mindMap.getTheme()) : null
  select.value = exists(prefer) ? prefer : exists(previous) ? previous : inUse ? inUse.id : ''
  polineUpdateControls()
}

function polineNameField() {
  const field = polineEl('polineName')
  return polineCleanName(field ? field.value : '')
}

function polineSaveScheme() {
  const name = polineNameField()
  const model = polineCurrentModel()
  let scheme = polineStore.schemes.find(s => s.name === name)
  if (scheme) {
    scheme.model = model
    polineConfigCache.clear()
  } else {
    if (polineStore.schemes.length >= POLINE_MAX_SCHEMES) {
      showToast('最多保存 ' + POLINE_MAX_SCHEMES + ' 个配色方案，请先删除不用的方案')
      return false
    }
    const ids = new Set(polineStore.schemes.map(s => s.id))
    let id = polineNewId()
    while (ids.has(id)) id = polineNewId()
    scheme = { id, name, model }
    polineStore.schemes.push(scheme)
  }
  const value = POLINE_THEME_PREFIX + scheme.id
  polineRegisterTheme(value)
  polineChooseTheme(value)
  polineRebuildSchemeList(scheme.id)
  polinePersist()
  showToast('已保存配色方案「' + name + '」')
  return true
}

function polineLoadScheme() {
  const scheme = polineSelectedScheme()
  if (!scheme) return
  polineReplaceModel(scheme.model)
  polineChooseTheme(POLINE_THEME_PREFIX + scheme.id)
  const field = polineEl('polineName')
  if (field) field.value = scheme.name
  polineRebuildSchemeList(scheme.id)
  showToast('已载入「' + scheme.name + '」')
}

function polineRenameScheme() {
  const scheme = polineSelectedScheme()
  if (!scheme) return
  const name = polineNameField()
  if (name === scheme.name) return
  if (polineStore.schemes.some(s => s !== scheme && s.name === name)) {
    showToast('已有同名方案「' + name + '」')
    return
  }
  scheme.name = name
  polineRebuildSchemeList(scheme.id)
  polinePersist()
  showToast('已重命名为「' + name + '」')
}

function polineAskDelete() {
  const scheme = polineSelectedScheme()
  if (!scheme) return
  polineConfirm('删除配色方案「' + scheme.name + '」？此操作不可撤销。', () => polineDeleteScheme(scheme.id))
}

function polineDeleteScheme(id) {
  const scheme = polineStore.schemes.find(s => s.id === id)
  if (!scheme) return
  const value = POLINE_THEME_PREFIX + id
  if (mindMap && mindMap.getTheme() === value) polineChooseTheme(fallbackTheme(currentAppearance()))
  polineStore.schemes = polineStore.schemes.filter(s => s.id !== id)
  polineConfigCache.clear()
  polineRebuildSchemeList()
  polinePersist()
  showToast('已删除「' + scheme.name + '」')
}

// An in-panel question with a confirming and a cancelling button.
function polineConfirm(text, onYes) {
  polineCloseConfirm()
  const body = document.querySelector('#polinePanel .fp-body')
  if (!body) return
  const bar = document.createElement('div')
  bar.id = 'polineConfirm'
  bar.className = 'poline-confirm'
  bar.setAttribute('role', 'alertdialog')
  const label = document.createElement('span')
  label.className = 'poline-confirm-text'
  label.textContent = text
  const yes = document.createElement('button')
  yes.type = 'button'
  yes.className = 'btn small danger'
  yes.textContent = '删除'
  const no = document.createElement('button')
  no.type = 'button'
  no.className = 'btn small'
  no.textContent = '取消'
  yes.addEventListener('click', () => {
    polineCloseConfirm()
    onYes()
  })
  no.addEventListener('click', polineCloseConfirm)
  bar.append(label, yes, no)
  body.appendChild(bar)
  no.focus()
}

function polineCloseConfirm() {
  const bar = polineEl('polineConfirm')
  if (bar) bar.remove()
}

// ---- Opening, placing and moving the panel ---------------------------------------------

function polineOpenPanel() {
  closeMenu()
  const panel = polineEl('polinePanel')
  const picker = polinePickerEl()
  if (!panel || !picker || !polineGeneratorClass() || typeof picker.setPoline !== 'function') {
    showToast('取色器组件加载失败')
    return
  }
  if (!polineUi.poline) {
    const model = polineCleanModel(polineStore.model)
    polineUi.space = model.sp
    polineUi.poline = polineNewGenerator(model)
    polineAdjustPicker(picker)
    polineStraighten()
    picker.setPoline(polineUi.poline)
    polineRefresh(false)
  }
  panel.hidden = false
  polineUi.open = true
  polinePlace()
  polineRebuildSchemeList()
  polineRefresh(false)
  panel.focus({ preventScroll: true })
}

function polineClosePanel() {
  const panel = polineEl('polinePanel')
  if (panel) panel.hidden = true
  polineUi.open = false
  polineCloseConfirm()
}

function polineToolbarBottom() {
  const bar = polineEl('toolbar') || polineEl('titlebar')
  return bar ? bar.getBoundingClientRect().bottom : 0
}

function polinePlace() {
  const panel = polineEl('polinePanel')
  if (!panel || panel.hidden) return
  const w = panel.offsetWidth
  const top = polineToolbarBottom()
  let x
  let y
  if (polineStore.panel) {
    x = polineStore.panel.x
    y = polineStore.panel.y
  } else {
    const btn = polineEl('btnTheme')
    const r = btn ? btn.getBoundingClientRect() : { right: innerWidth - 16, bottom: top }
    x = r.right - w
    y = r.bottom + 6
  }
  x = Math.max(8, Math.min(x, innerWidth - w - 8))
  y = Math.max(top + 5, Math.min(y, innerHeight - 48))
  panel.style.left = x + 'px'
  panel.style.top = y + 'px'
  panel.style.right = 'auto'
  panel.style.maxHeight = Math.max(220, innerHeight - y - 8) + 'px'
}

function polineOnHeadPress(event) {
  if (event.button !== 0 || event.target.closest('button, input, select, textarea')) return
  const panel = polineEl('polinePanel')
  const r = panel.getBoundingClientRect()
  polineUi.drag = { startX: event.clientX, startY: event.clientY, x: r.left, y: r.top, moved: false }
  window.addEventListener('pointermove', polineOnHeadMove, true)
  window.addEventListener('pointerup', polineOnHeadRelease, true)
}

function polineOnHeadMove(event) {
  const drag = polineUi.drag
  if (!drag) return
  const dx = event.clientX - drag.startX
  const dy = event.clientY - drag.startY
  if (!drag.moved && Math.abs(dx) + Math.abs(dy) < 3) return
  if (!drag.moved) {
    drag.moved = true
    document.body.classList.add('poline-dragging')
  }
  polineStore.panel = { x: Math.round(drag.x + dx), y: Math.round(drag.y + dy) }
  polinePlace()
}

function polineOnHeadRelease() {
  window.removeEventListener('pointermove', polineOnHeadMove, true)
  window.removeEventListener('pointerup', polineOnHeadRelease, true)
  const drag = polineUi.drag
  polineUi.drag = null
  if (!drag || !drag.moved) return
  document.body.classList.remove('poline-dragging')
  polinePersist()
}

function polineOnHeadDoubleClick(event) {
  if (event.target.closest('button, input, select, textarea')) return
  polineStore.panel = null
  polinePlace()
  polinePersist()
}

function polineOnNameKey(event) {
  event.stopPropagation()
  if (event.key === 'Enter') {
    event.preventDefault()
    polineSaveScheme()
  }
}

function polineOnPanelKey(event) {
  if (event.key !== 'Escape') return
  event.stopPropagation()
  if (polineEl('polineConfirm')) polineCloseConfirm()
  else polineClosePanel()
}

function polineBind(id, fn) {
  const el = polineEl(id)
  if (el) el.addEventListener('click', fn)
}

function setupPolinePanel() {
  const panel = polineEl('polinePanel')
  if (!panel) return
  panel.tabIndex = -1
  polineBind('polineClose', polineClosePanel)
  polineBind('polineAdd', polineAddAnchor)
  polineBind('polineRemove', polineRemoveAnchor)
  polineBind('polineHueLeft', () => polineShiftHue(-POLINE_HUE_STEP))
  polineBind('polineHueRight', () => polineShiftHue(POLINE_HUE_STEP))
  polineBind('polineShuffle', polineShuffle)
  polineBind('polineReset', () => polineReplaceModel(POLINE_DEFAULT_MODEL))
  polineBind('polineRestore', polineRestore)
  polineBind('polineLoadScheme', polineLoadScheme)
  polineBind('polineDeleteScheme', polineAskDelete)
  polineBind('polineRenameScheme', polineRenameScheme)
  polineBind('polineSave', polineSaveScheme)
  for (const btn of panel.querySelectorAll('#polineSpaces [data-space]')) {
    btn.addEventListener('click', () => polineSetSpace(btn.dataset.space))
  }
  const select = polineEl('polineSchemeSelect')
  if (select) select.addEventListener('change', polineUpdateControls)
  const name = polineEl('polineName')
  if (name) name.addEventListener('keydown', polineOnNameKey)
  const head = polineEl('polineHead')
  if (head) {
    head.addEventListener('pointerdown', polineOnHeadPress)
    head.addEventListener('dblclick', polineOnHeadDoubleClick)
  }
  panel.addEventListener('keydown', polineOnPanelKey)
  window.addEventListener('resize', polinePlace)
}

// An undo or redo that brings a theme back: the preference follows, and a
// configuration made for the other appearance is made again for this one.
function polineOnHistoryTheme(theme) {
  if (!mindMap || !theme) return
  const mode = currentAppearance()
  const bg = parseColor(theme.config && theme.config.backgroundColor)
  const mismatch = bg ? (relLuminance(bg) >= 0.5) !== (mode === 'light') : false
  if (!themeInGroup(theme.template, mode)) {
    applyThemeChoice(fallbackTheme(mode))
    return
  }
  prefs.theme = theme.template
  persistPrefs()
  if (mismatch) polineApplyActiveTheme(false, mode)
}

export function installPolinePanel() {
  onUiStart(setupPolinePanel)
  onMapCreated(map => map.on('history_theme_restore', polineOnHistoryTheme), 'features')
  provideFeature('palettePanel', {
    open: polineOpenPanel,
    close: polineClosePanel,
    isOpen: () => polineUi.open,
    // Shows the palette again for the appearance `mode` without applying it.
    refresh: mode => polineRefresh(false, mode)
  })
}
