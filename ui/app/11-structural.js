// Summaries, outer frames and the node style panel. The panel's connector rows
// are added by the line-style script through styleAddRowRenderer().
//
// Provides feature('structural') { addSummary, removeActiveSummaries,
// addOuterFrame, removeActiveOuterFrames, addMenuItems(menu), activeNodes },
// feature('stylePanel') { refresh, open(node, lineOnly), close, isOpen,
// adjustActiveFontSize(delta) } for the menus, shortcuts and theme code.
// Esc closes the panel through the shortcut script's Escape chain.

import {
  $, addItem, addSep, els, feature, hookAdd, mindMap, onDataChange, onDocumentLoaded, onMapCreated,
  onUiStart, provideFeature, runHooks, showMenu, showToast
} from './01-core.js'
import { globalNodeFillOpacity, parseColor } from './02-theme.js'
import { currentActiveNode, mapCommitTextEdit, nodePlainText } from './04-map-file.js'

// ---- Option tables (also used by the connector menu and the line styles) --------

const STYLE_TEXT_COLORS = [null, '#e5484d', '#f5a623', '#f7d154', '#46a758', '#3b82f6', '#8b5cf6', '#9a9aa5', '#ffffff', '#000000']
export const STYLE_LINE_COLORS = STYLE_TEXT_COLORS
const STYLE_FILL_COLORS = [null, '#7c5cff', '#2c2c36', '#fef3c7', '#dcfce7', '#dbeafe', '#fce7f3', '#f3f4f6']
export const MENU_LINE_COLORS = [null, '#e5484d', '#f5a623', '#f7d154', '#46a758', '#3b82f6', '#8b5cf6', '#ffffff']
export const LINE_DASH_OPTIONS = [
  { name: '实线', value: undefined },
  { name: '虚线', value: '5,5' },
  { name: '点线', value: '1,5' },
  { name: '点划线', value: '10,4,2,4' }
]
export const LINE_WIDTH_OPTIONS = [{ name: '细', value: 1 }, { name: '中', value: 1.5 }, { name: '粗', value: 2.5 }]
export const ASSOC_WIDTH_OPTIONS = [{ name: '细', value: 1 }, { name: '中', value: 2 }, { name: '粗', value: 3 }]
export const LINE_ALPHA_OPTIONS = [{ name: '淡', value: 0.4 }, { name: '中', value: 0.7 }, { name: '深', value: 1 }]
export const LINE_SHAPE_OPTIONS = [
  { name: '跟随主题', value: 'theme', title: '各主题自带：Velmaris 深色为柔和曲线，其余为直角折线' },
  { name: '柔和曲线', value: 'curve', title: '所有主题统一贝塞尔曲线（Velmaris 深色同款）' },
  { name: '直角折线', value: 'straight', title: '所有主题统一圆角折线' }
]
export const ASSOC_SIDE_OPTIONS = [
  { name: '自动', value: undefined }, { name: '左', value: 'left' }, { name: '上', value: 'top' },
  { name: '右', value: 'right' }, { name: '下', value: 'bottom' }
]

const NODE_FONT_SIZE_MIN = 8
const NODE_FONT_SIZE_MAX = 72
const NODE_FONT_SIZE_FALLBACK = 14
const STYLE_MASK_CLOSE_DELAY = 300
const STYLE_KEEP_VISIBLE = 48
const STYLE_NODE_KEYS = ['color', 'fillColor', 'fontWeight', 'fontSize', 'lineColor', 'lineWidth', 'lineDasharray']
const STYLE_LINE_KEYS = ['lineColor', 'lineWidth', 'lineDasharray']

export function lineSvg(dash, width = 2) {
  const dashAttr = dash ? ` stroke-dasharray="${String(dash).replace(/[^0-9., ]/g, '')}"` : ''
  return `<svg width="30" height="14" viewBox="0 0 30 14" aria-hidden="true"><line x1="2" y1="7" x2="28" y2="7" ` +
    `stroke="currentColor" stroke-width="${Number(width) || 2}"${dashAttr}/></svg>`
}

export function lineShapeSvg(shape) {
  const d = shape === 'curve' ? 'M2 10.5C8 10.5 8 3.5 13 3.5s5 7 11 7'
    : 'M2 10.5h8a2.5 2.5 0 0 0 2.5-2.5V6a2.5 2.5 0 0 1 2.5-2.5H24'
  return `<svg width="26" height="14" viewBox="0 0 26 14" aria-hidden="true"><path d="${d}" fill="none" ` +
    'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>'
}

// ---- Values from documents --------------------------------------------------------
// Style values arrive from files written by anyone: a value that is not a
// colour, a number in range or a dash pattern is dropped so the theme applies.

const STYLE_COLOR_KEYS = ['color', 'fillColor', 'borderColor', 'lineColor']
const STYLE_NUMBER_RANGES = { lineWidth: [0, 50], borderWidth: [0, 50], fontSize: [1, 400] }
const STYLE_ASSOC_COLOR_KEYS = ['associativeLineColor', 'associativeLineActiveColor', 'associativeLineTextColor']
const STYLE_ASSOC_NUMBER_RANGES = {
  associativeLineWidth: [0, 50], associativeLineActiveWidth: [0, 50],
  associativeLineTextFontSize: [1, 400], associativeLineTextLineHeight: [0, 10]
}

function styleIsColor(value) {
  if (typeof value !== 'string') return false
  const v = value.trim()
  if (parseColor(v)) return true
  return /^[a-z]{3,30}$/i.test(v) || /^hsla?\(\s*[-\d.]+(deg)?\s*[, ]\s*[\d.]+%\s*[, ]\s*[\d.]+%\s*([,/]\s*[\d.]+%?\s*)?\)$/i.test(v)
}

function styleNumberIn(value, [lo, hi]) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value
  return typeof n === 'number' && Number.isFinite(n) && n >= lo && n <= hi
}

function styleIsDash(value) {
  return typeof value === 'string' && (value === 'none' || /^\s*\d+(\.\d+)?(\s*[, ]\s*\d+(\.\d+)?)*\s*$/.test(value))
}

function styleCleanKeys(obj, colorKeys, ranges, dashKeys) {
  for (const key of colorKeys) if (key in obj && obj[key] !== undefined && obj[key] !== null && !styleIsColor(obj[key])) delete obj[key]
  for (const [key, range] of Object.entries(ranges)) if (key in obj && obj[key] !== undefined && obj[key] !== null && !styleNumberIn(obj[key], range)) delete obj[key]
  for (const key of dashKeys) if (key in obj && obj[key] !== undefined && obj[key] !== null && !styleIsDash(obj[key])) delete obj[key]
}

function styleCleanNodeData(data) {
  if (!data || typeof data !== 'object') return
  styleCleanKeys(data, STYLE_COLOR_KEYS, STYLE_NUMBER_RANGES, ['lineDasharray', 'borderDasharray'])
  const assoc = data.associativeLineStyle
  if (assoc !== undefined && assoc !== null) {
    if (typeof assoc !== 'object' || Array.isArray(assoc)) {
      delete data.associativeLineStyle
      return
    }
    for (const uid of Object.keys(assoc)) {
      const entry = assoc[uid]
      if (!entry || typeof entry !== 'object' || Array.isArray(entry)) {
        delete assoc[uid]
        continue
      }
      styleCleanKeys(entry, STYLE_ASSOC_COLOR_KEYS, STYLE_ASSOC_NUMBER_RANGES, ['associativeLineDasharray'])
    }
  }
}

function styleCleanTree(root) {
  const stack = root ? [root] : []
  while (stack.length) {
    const node = stack.pop()
    if (!node || typeof node !== 'object') continue
    styleCleanNodeData(node.data)
    if (Array.isArray(node.children)) stack.push(...node.children)
  }
}

// ---- Selection helpers -------------------------------------------------------------

function structuralSelected() {
  return mindMap && mindMap.renderer ? mindMap.renderer.activeNodeList.slice() : []
}

function structuralActiveNodes() {
  return structuralSelected().filter(node => !node.isRoot && !node.isGeneralization)
}

function structuralSummaryList(node) {
  const value = node.getData('generalization')
  if (Array.isArray(value)) return value
  return value && typeof value === 'object' ? [value] : []
}

// The summaries the selected nodes fall under: ranged entries on the parent
// whose range holds the node's index, and a node's own single-node summary.
function structuralSummaryHits() {
  const hits = new Map() // holder node → Set of entries
  const add = (holder, entry) => {
    if (!hits.has(holder)) hits.set(holder, new Set())
    hits.get(holder).add(entry)
  }
  for (const node of structuralActiveNodes()) {
    for (const entry of structuralSummaryList(node)) if (entry && !Array.isArray(entry.range)) add(node, entry)
    const parent = node.parent
    if (!parent) continue
    const index = parent.children.indexOf(node)
    for (const entry of structuralSummaryList(parent)) {
      const range = entry && entry.range
      if (Array.isArray(range) && index >= range[0] && index <= range[1]) add(parent, entry)
    }
  }
  return hits
}

function structuralFrameGroups() {
  const ids = new Set()
  for (const node of structuralSelected()) {
    const frame = node.getData('outerFrame')
    if (frame && frame.groupId) ids.add(frame.groupId)
  }
  return ids
}

// ---- Summaries and frames ------------------------------------------------------------

const STRUCTURAL_NEED_SELECTION = '请先选中节点（多选请按住 Ctrl 点选或框选）'

function addSummary() {
  if (!mindMap) return
  if (!structuralActiveNodes().length) {
    showToast(STRUCTURAL_NEED_SELECTION)
    return
  }
  mapCommitTextEdit()
  mindMap.execCommand('ADD_GENERALIZATION')
}

// Removing the last summary drops the key, so the document is as before.
function removeActiveSummaries() {
  if (!mindMap) return
  const hits = structuralSummaryHits()
  if (!hits.size) {
    showToast('选中的节点不在任何概要范围内')
    return
  }
  mapCommitTextEdit()
  for (const [holder, entries] of hits) {
    const rest = structuralSummaryList(holder).filter(entry => !entries.has(entry))
    mindMap.execCommand('SET_NODE_DATA', holder, { generalization: rest.length ? rest : undefined })
  }
  mindMap.render()
}

export function addOuterFrame() {
  if (!mindMap) return
  if (!structuralActiveNodes().length) {
    showToast(STRUCTURAL_NEED_SELECTION)
    return
  }
  mapCommitTextEdit()
  mindMap.execCommand('ADD_OUTER_FRAME')
}

function removeActiveOuterFrames() {
  if (!mindMap) return
  const groups = structuralFrameGroups()
  if (!groups.size) {
    showToast('选中的节点不在任何外框内')
    return
  }
  const stack = mindMap.renderer.root ? [mindMap.renderer.root] : []
  while (stack.length) {
    const node = stack.pop()
    const frame = node.getData('outerFrame')
    if (frame && groups.has(frame.groupId)) mindMap.execCommand('SET_NODE_DATA', node, { outerFrame: undefined })
    if (node.children) stack.push(...node.children)
  }
  mindMap.render()
}

function addStructuralMenuItems(menu) {
  const eligible = structuralActiveNodes().length > 0
  addItem(menu, '添加概要', { action: addSummary, disabled: !eligible })
  addItem(menu, '删除概要', { action: removeActiveSummaries, disabled: structuralSummaryHits().size === 0 })
  addSep(menu)
  addItem(menu, '添加外框', { action: addOuterFrame, disabled: !eligible })
  addItem(menu, '移除外框', { action: removeActiveOuterFrames, disabled: structuralFrameGroups().size === 0 })
}

function onStructuralButton() {
  const btn = $('btnSummary')
  if (btn) showMenu(btn, addStructuralMenuItems)
}

// ---- Style panel state -----------------------------------------------------------------

let styleNode = null
export let styleAssoc = null // { node, toNode } while an association line is styled
let styleLineOnly = false
let styleOpenedAt = 0
let styleOffset = { x: 0, y: 0 }
let styleMove = null
const styleRowRenderers = [] // (panel) → renders the connector rows

// The line-style script adds the connector rows and resets through this.
export function styleAddRowRenderer(fn) {
  hookAdd(styleRowRenderers, fn)
}

function styleIsOpen() {
  return !!(els.styleMask && !els.styleMask.hidden)
}

export function styleSettingsOpen() {
  const mask = $('settingsMask')
  return !!(mask && !mask.hidden)
}

function nodeStyleTargets() {
  if (!styleNode) return []
  const selected = structuralSelected()
  return selected.includes(styleNode) ? selected : [styleNode]
}

export function stylePlainTitle(node, max) {
  const text = (nodePlainText(node) || '').split('\n')[0].trim()
  return text ? text.slice(0, max) : '（空节点）'
}

// What the panel styles: a node (and the selection it belongs to), or the
// association line from `assoc.node` to `assoc.toNode` (its line only).
export function styleSetTarget(node, lineOnly, assoc = null) {
  styleNode = node
  styleAssoc = assoc
  styleLineOnly = Boolean(lineOnly)
}

export function openStyleEditor(node, lineOnly = false) {
  if (!mindMap || styleSettingsOpen()) return
  const target = node || currentActiveNode()
  if (!target) {
    showToast('请先选中一个节点')
    return
  }
  mapCommitTextEdit()
  styleSetTarget(target, lineOnly)
  const panel = $('stylePanel')
  panel.classList.toggle('line-only', styleLineOnly)
  panel.classList.remove('assoc-mode')
  const count = nodeStyleTargets().length
  const title = $('styleTitle')
  if (styleLineOnly) title.textContent = count > 1 ? `连线样式（${count} 个节点）` : '连线样式'
  else title.textContent = count > 1 ? `批量节点样式（${count} 个节点）` : '节点样式'
  els.styleNodeTitle.textContent = count > 1 ? '样式修改将应用到全部选中节点'
    : (styleLineOnly ? '→ ' : '') + stylePlainTitle(target, 80)
  styleShow()
}

// Shared by the node and the association modes: render, centre, show.
export function styleShow() {
  renderStylePanel()
  styleOffset = { x: 0, y: 0 }
  styleApplyOffset()
  styleOpenedAt = Date.now()
  els.styleMask.hidden = false
}

export function closeStyleEditor() {
  if (!els.styleMask) return
  els.styleMask.hidden = true
  styleNode = null
  styleAssoc = null
  if (document.activeElement === els.styleFontSize) els.styleFontSize.blur()
}

// ---- Node rows -------------------------------------------------------------------------

export function styleSwatch(color, marked, onPick) {
  const btn = document.createElement('button')
  btn.type = 'button'
  btn.className = 'style-swatch' + (color ? '' : ' none') + (marked ? ' on' : '')
  if (color) btn.style.background = color
  btn.title = color || '默认'
  btn.setAttribute('aria-label', color || '默认')
  btn.addEventListener('click', onPick)
  return btn
}

export function styleOption(html, marked, title, onPick) {
  const btn = document.createElement('button')
  btn.type = 'button'
  btn.className = 'btn small style-opt' + (marked ? ' on' : '')
  btn.innerHTML = html
  if (title) btn.title = title
  btn.addEventListener('click', onPick)
  return btn
}

function styleFillSwatches(box, colors, own, onPick) {
  if (!box) return
  box.textContent = ''
  for (const color of colors) {
    const marked = color ? own === color : own === undefined || own === null || own === ''
    box.appendChild(styleSwatch(color, marked, () => onPick(color || undefined)))
  }
}

function nodeEffectiveFillColor(node) {
  const value = node.getStyle('fillColor')
  return typeof value === 'string' ? value : ''
}

export function nodeFillOpacity(node) {
  const fill = nodeEffectiveFillColor(node)
  let alpha = 1
  if (fill.trim().toLowerCase() === 'transparent') alpha = 0
  else {
    const p = parseColor(fill)
    if (p && Number.isFinite(p.a)) alpha = Math.min(1, Math.max(0, p.a))
  }
  return Math.round(alpha * globalNodeFillOpacity())
}

function styleCanvasColor() {
  const bg = parseColor(mindMap.getThemeConfig('backgroundColor'))
  return bg || { r: 30, g: 30, b: 36 }
}

function applyNodeFillOpacity(percent) {
  const target = Math.min(100, Math.max(0, Number(percent) || 0)) / 100
  const global = globalNodeFillOpacity()
  const alpha = global === 0 ? 0 : Math.min(1, target / (global / 100))
  const rounded = Math.round(alpha * 1000) / 1000
  applyNodeStyles(node => {
    const fill = nodeEffectiveFillColor(node)
    const p = fill.trim().toLowerCase() === 'transparent' ? null : parseColor(fill)
    const base = p || styleCanvasColor()
    const rgb = base.r + ', ' + base.g + ', ' + base.b
    return { fillColor: rounded >= 1 ? 'rgb(' + rgb + ')' : 'rgba(' + rgb + ', ' + rounded + ')' }
  })
}

function resetNodeFillOpacity() {
  applyNodeStyles({ fillColor: undefined })
}

function styleIsBold(node) {
  const w = node.getData('fontWeight')
  return w === 'bold' || (Number(w) >= 600)
}

function styleFontKeyHint() {
  const keys = feature('keys')
  return keys ? keys.fontSizeHint() : '未绑定快捷键'
}

function styleStepTitle(name, action) {
  const keys = feature('keys')
  const label = keys ? keys.label(action) : ''
  return name + '（' + (label || '未绑定快捷键') + '）'
}

function styleRenderNodeRows(node) {
  styleFillSwatches($('styleTextColors'), STYLE_TEXT_COLORS, node.getData('color'), color => applyNodeStyles({ color }))
  styleFillSwatches($('styleFillColors'), STYLE_FILL_COLORS, node.getData('fillColor'), fillColor => applyNodeStyles({ fillColor }))
  const opacity = nodeFillOpacity(node)
  els.styleFillOpacity.value = String(opacity)
  els.styleFillOpacityValue.textContent = opacity + '%'
  const own = Number(node.getData('fontSize'))
  els.styleFontSize.value = node.getData('fontSize') !== undefined && Number.isFinite(own) ? String(own) : ''
  els.styleBold.classList.toggle('on', nodeStyleTargets().every(styleIsBold))
  els.styleFontHint.textContent = styleFontKeyHint()
  els.styleFontInc.title = styleStepTitle('增大字号', 'fontSizeUp')
  els.styleFontDec.title = styleStepTitle('减小字号', 'fontSizeDown')
}

export function renderStylePanel() {
  if (!styleNode && !styleAssoc) return
  if (styleNode) styleRenderNodeRows(styleNode)
  runHooks(styleRowRenderers, { node: styleNode, assoc: styleAssoc, lineOnly: styleLineOnly })
}

// One SET_NODE_STYLES per target; a function patch is worked out per node.
export function applyNodeStyles(patch) {
  if (!mindMap) return
  for (const node of nodeStyleTargets()) {
    const p = typeof patch === 'function' ? patch(node) : patch
    if (p) mindMap.execCommand('SET_NODE_STYLES', node, { ...p })
  }
  renderStylePanel()
}

function resetNodeStyle() {
  if (styleAssoc) {
    const lineStyle = feature('lineStyle')
    if (lineStyle) lineStyle.resetAssoc()
    return
  }
  const keys = styleLineOnly ? STYLE_LINE_KEYS : STYLE_NODE_KEYS
  applyNodeStyles(Object.fromEntries(keys.map(key => [key, undefined])))
}

// ---- Font size ------------------------------------------------------------------------

function styleEffectiveFontSize(node) {
  const n = Number(node.getStyle('fontSize'))
  return n > 0 && Number.isFinite(n) ? Math.round(n) : NODE_FONT_SIZE_FALLBACK
}

function adjustFontSizeFor(nodes, delta) {
  if (!nodes || !nodes.length) {
    showToast('请先选中一个节点')
    return
  }
  for (const node of nodes) {
    const current = styleEffectiveFontSize(node)
    const next = Math.min(NODE_FONT_SIZE_MAX, Math.max(NODE_FONT_SIZE_MIN, current + delta))
    if (next !== current) mindMap.execCommand('SET_NODE_STYLES', node, { fontSize: next })
  }
  if (styleIsOpen()) renderStylePanel()
}

function adjustActiveFontSize(delta) {
  adjustFontSizeFor(structuralSelected(), delta)
}

function onStyleFontSizeChange() {
  const n = Number(els.styleFontSize.value)
  if (Number.isInteger(n) && n >= NODE_FONT_SIZE_MIN && n <= NODE_FONT_SIZE_MAX) {
    els.styleFontSize.value = String(n)
    applyNodeStyles({ fontSize: n })
  } else {
    applyNodeStyles({ fontSize: undefined })
  }
}

function onStyleFontSizeKey(event) {
  event.stopPropagation()
  if (event.key === 'Enter') {
    event.preventDefault()
    els.styleFontSize.blur()
  } else if (event.key === 'Escape') {
    event.preventDefault()
    closeStyleEditor()
  }
}

function onStyleBold() {
  const allBold = nodeStyleTargets().every(styleIsBold)
  applyNodeStyles({ fontWeight: allBold ? undefined : 'bold' })
}

// ---- Moving and closing ---------------------------------------------------------------

function styleApplyOffset() {
  const panel = $('stylePanel')
  if (panel) panel.style.transform = styleOffset.x || styleOffset.y ? `translate(${styleOffset.x}px, ${styleOffset.y}px)` : ''
}

function styleClampOffset(x, y) {
  const panel = $('stylePanel')
  const w = panel.offsetWidth
  const h = panel.offsetHeight
  const limX = (innerWidth + w - 2 * STYLE_KEEP_VISIBLE) / 2
  const limY = (innerHeight + h - 2 * STYLE_KEEP_VISIBLE) / 2
  return { x: Math.min(limX, Math.max(-limX, x)), y: Math.min(limY, Math.max(-limY, y)) }
}

function onStyleHeadPress(event) {
  if (event.button !== 0 || event.target.closest('button')) return
  styleMove = { x: event.clientX - styleOffset.x, y: event.clientY - styleOffset.y }
  window.addEventListener('pointermove', onStyleHeadMove, true)
  window.addEventListener('pointerup', onStyleHeadRelease, true)
  event.preventDefault()
}

function onStyleHeadMove(event) {
  if (!styleMove) return
  styleOffset = styleClampOffset(event.clientX - styleMove.x, event.clientY - styleMove.y)
  styleApplyOffset()
}

function onStyleHeadRelease() {
  styleMove = null
  window.removeEventListener('pointermove', onStyleHeadMove, true)
  window.removeEventListener('pointerup', onStyleHeadRelease, true)
}

function onStyleHeadDoubleClick() {
  styleOffset = { x: 0, y: 0 }
  styleApplyOffset()
}

function onStyleMaskPress(event) {
  if (event.target !== els.styleMask) return
  if (Date.now() - styleOpenedAt > STYLE_MASK_CLOSE_DELAY) closeStyleEditor()
}

function onStyleOpacityInput() {
  els.styleFillOpacityValue.textContent = els.styleFillOpacity.value + '%'
}

function onStyleOpacityChange() {
  applyNodeFillOpacity(Number(els.styleFillOpacity.value))
}

function setupStylePanel() {
  if (!els.styleMask) return
  const head = document.querySelector('#stylePanel .modal-head')
  if (head) {
    head.addEventListener('pointerdown', onStyleHeadPress)
    head.addEventListener('dblclick', onStyleHeadDoubleClick)
  }
  els.styleMask.addEventListener('mousedown', onStyleMaskPress)
  $('styleDone').addEventListener('click', closeStyleEditor)
  $('styleReset').addEventListener('click', resetNodeStyle)
  els.styleFillOpacity.addEventListener('input', onStyleOpacityInput)
  els.styleFillOpacity.addEventListener('change', onStyleOpacityChange)
  els.styleFillOpacityReset.addEventListener('click', resetNodeFillOpacity)
  els.styleFontSize.addEventListener('change', onStyleFontSizeChange)
  els.styleFontSize.addEventListener('keydown', onStyleFontSizeKey)
  els.styleFontInc.addEventListener('click', () => adjustFontSizeFor(nodeStyleTargets(), 1))
  els.styleFontDec.addEventListener('click', () => adjustFontSizeFor(nodeStyleTargets(), -1))
  els.styleBold.addEventListener('click', onStyleBold)
  const summary = $('btnSummary')
  if (summary) summary.addEventListener('click', onStructuralButton)
}

// A panel left open over a node that undo or a new document removed closes.
function onStyleDataChange() {
  if (!styleIsOpen()) return
  if (styleNode && !styleNode.nodeData) closeStyleEditor()
  else renderStylePanel()
}

function setupStyleDocuments(map) {
  map.on('before_set_data', styleCleanTree)
  map.on('before_update_data', styleCleanTree)
}

export function installStructural() {
  onUiStart(setupStylePanel)
  onMapCreated(setupStyleDocuments, 'features')
  onDocumentLoaded(() => { if (styleIsOpen()) closeStyleEditor() })
  onDataChange(onStyleDataChange)
  provideFeature('structural', {
    addSummary,
    removeActiveSummaries,
    addOuterFrame,
    removeActiveOuterFrames,
    addMenuItems: addStructuralMenuItems,
    activeNodes: structuralActiveNodes
  })
  provideFeature('stylePanel', {
    refresh: () => { if (styleIsOpen()) renderStylePanel() },
    open: openStyleEditor,
    close: closeStyleEditor,
    isOpen: styleIsOpen,
    adjustActiveFontSize
  })
}
