// Line styles and interactive connectors: a wide invisible hit band along each
// tree connector (left click selects the child, right click opens the style
// panel for that connector), right click on association lines for their own
// style, and the panel's connector rows in both modes.
//
// Provides feature('lineStyle') { openForNode(node), openForLine(node, toNode),
// resetAssoc() } for the canvas menus and the style panel. Uses
// feature('assocRoute') { reroute(node, toNode) } for laying a line out again.

import { $, els, feature, mindMap, onMapCreated, onUiStart, provideFeature, showToast } from './01-core.js'
import { colorWithAlpha, normColorKey, parseColor } from './02-theme.js'
import { mapCommitTextEdit } from './04-map-file.js'
import {
  applyNodeStyles, ASSOC_SIDE_OPTIONS, ASSOC_WIDTH_OPTIONS, closeStyleEditor, LINE_ALPHA_OPTIONS,
  LINE_DASH_OPTIONS, LINE_WIDTH_OPTIONS, lineSvg, openStyleEditor, renderStylePanel,
  STYLE_LINE_COLORS, styleAddRowRenderer, styleAssoc, styleOption, stylePlainTitle, styleSetTarget,
  styleSettingsOpen, styleShow, styleSwatch
} from './11-structural.js'

const LINE_HIT_STROKE = 14
const LINE_CLICK_SLOP = 5
const LINE_ASSOC_DEFAULT_DASH = '6,4'

let lineHitFrame = 0
let lineHintShown = false
let lineAssocHintShown = false
const linePress = { left: null, right: null }

// ---- Tree connectors: hit bands ------------------------------------------------------

function lineAttached(el) {
  return !!(el && el.isConnected)
}

function syncLineHitPaths() {
  const renderer = mindMap && mindMap.renderer
  const layer = mindMap && mindMap.lineDraw && mindMap.lineDraw.node
  if (!renderer || !renderer.root || !layer) return
  for (const band of Array.from(layer.querySelectorAll('path.dx-line-hit'))) {
    if (!band.__lineSource || !lineAttached(band.__lineSource)) band.remove()
  }
  // A large map names the few nodes near the window whose connectors are
  // drawn; a small one is walked whole.
  const owners = window.MindMap && MindMap.drawnLineOwners ? MindMap.drawnLineOwners(mindMap) : null
  if (owners) {
    for (const node of owners) lineTagNodeConnectors(node)
    return
  }
  const stack = [renderer.root]
  while (stack.length) {
    const node = stack.pop()
    const children = node.children
    if (!children) continue
    lineTagNodeConnectors(node)
    for (let i = 0; i < children.length; i++) stack.push(children[i])
  }
}

function lineTagNodeConnectors(node) {
  const children = node.children
  const lines = node._lines
  const count = children && lines ? Math.min(children.length, lines.length) : 0
  for (let i = 0; i < count; i++) lineTagConnector(lines[i].node, children[i])
}

function lineTagConnector(path, child) {
  if (!lineAttached(path)) return
  path.__lineChild = child
  path.classList.add('dx-line')
  let band = path.__lineBand
  if (!band || !lineAttached(band)) {
    band = document.createElementNS('http://www.w3.org/2000/svg', 'path')
    band.setAttribute('class', 'dx-line-hit')
    band.setAttribute('fill', 'none')
    band.setAttribute('stroke', 'transparent')
    band.setAttribute('stroke-width', String(LINE_HIT_STROKE))
    band.setAttribute('stroke-linecap', 'round')
    band.style.pointerEvents = 'stroke'
    band.__lineSource = path
    path.__lineBand = band
    path.parentNode.insertBefore(band, path)
  }
  band.__lineChild = child
  const d = path.getAttribute('d') || ''
  if (band.getAttribute('d') !== d) band.setAttribute('d', d)
}

function scheduleLineHitSync() {
  if (lineHitFrame) return
  lineHitFrame = requestAnimationFrame(() => {
    lineHitFrame = 0
    syncLineHitPaths()
  })
}

// The child node a connector or its band leads to; nothing for the root or a summary.
function lineChildAt(element) {
  let el = element
  while (el && el !== document) {
    if (el.__lineChild) {
      const child = el.__lineChild
      return child && !child.isRoot && !child.isGeneralization ? child : null
    }
    if (el.classList && el.classList.contains('smm-line-container')) return null
    el = el.parentNode
  }
  return null
}

function lineMovedFar(press, event) {
  return !press || Math.abs(event.clientX - press.x) > LINE_CLICK_SLOP || Math.abs(event.clientY - press.y) > LINE_CLICK_SLOP
}

function onLineLayerPress(event) {
  const at = { x: event.clientX, y: event.clientY }
  if (event.button === 0) linePress.left = at
  else if (event.button === 2) linePress.right = at
}

function lineSelect(child) {
  mindMap.execCommand('CLEAR_ACTIVE_NODE')
  child.active()
}

function onLineLayerClick(event) {
  const press = linePress.left
  linePress.left = null
  if (!press || lineMovedFar(press, event)) return
  const child = lineChildAt(event.target)
  if (!child) return
  event.stopPropagation()
  lineSelect(child)
  if (!lineHintShown) {
    lineHintShown = true
    showToast('右键这条连线可修改样式')
  }
}

function onLineLayerContextMenu(event) {
  const press = linePress.right
  linePress.right = null
  if (press && lineMovedFar(press, event)) return
  const child = lineChildAt(event.target)
  if (!child) return
  event.preventDefault()
  event.stopPropagation()
  lineSelect(child)
  if (!styleSettingsOpen()) openStyleEditor(child, true)
}

function setupLineHitEditing(map) {
  const layer = map.lineDraw && map.lineDraw.node
  if (!layer) return
  layer.addEventListener('mousedown', onLineLayerPress)
  layer.addEventListener('click', onLineLayerClick)
  layer.addEventListener('contextmenu', onLineLayerContextMenu)
  map.on('node_tree_render_end', scheduleLineHitSync)
  syncLineHitPaths()
}

// ---- Association lines: tags and right click ---------------------------------------------

function lineAssocPlugin() {
  return mindMap && mindMap.associativeLine
}

// The line an element of the canvas belongs to, looked up among the lines
// drawn now: the engine draws them anew after every render and data change,
// so a mark written on the elements a frame later missed a right click that
// came in between.
function lineAssocPairAt(element) {
  const plugin = lineAssocPlugin()
  if (!plugin || !Array.isArray(plugin.lineList) || !plugin.lineList.length) return null
  for (let el = element; el && el !== document; el = el.parentNode) {
    for (const [path, clickPath, text, node, toNode] of plugin.lineList) {
      if ((path && path.node === el) || (clickPath && clickPath.node === el) || (text && text.node === el)) {
        return { node, toNode }
      }
    }
  }
  return null
}

// Texts and knot handles may live outside the association layer, so the
// listener sits on the whole canvas.
function onAssocContextMenu(event) {
  const pair = lineAssocPairAt(event.target)
  if (!pair) return
  event.preventDefault()
  event.stopPropagation()
  openAssocStyleEditor(pair.node, pair.toNode)
}

function onAssocLineClick() {
  if (lineAssocHintShown) return
  lineAssocHintShown = true
  showToast('右键这条关联线可修改样式')
}

function setupAssocLineStyleEditing(map) {
  map.on('associative_line_click', onAssocLineClick)
  const container = $('mindMapContainer')
  if (container) container.addEventListener('contextmenu', onAssocContextMenu, true)
}

// ---- Association line style ----------------------------------------------------------------

function lineAssocUid(node) {
  return node ? node.getData('uid') : undefined
}

function lineAssocIndex(node, toNode) {
  const targets = node.getData('associativeLineTargets')
  return Array.isArray(targets) ? targets.indexOf(lineAssocUid(toNode)) : -1
}

function lineAssocLive() {
  if (!styleAssoc) return null
  const { node, toNode } = styleAssoc
  if (!node || !toNode || !node.nodeData || lineAssocIndex(node, toNode) < 0) return null
  return styleAssoc
}

function assocOwnStyle() {
  const pair = lineAssocLive()
  if (!pair) return {}
  const all = pair.node.getData('associativeLineStyle')
  const own = all && typeof all === 'object' ? all[lineAssocUid(pair.toNode)] : null
  return own && typeof own === 'object' ? own : {}
}

function assocEffectiveStyle() {
  const pair = lineAssocLive()
  const plugin = lineAssocPlugin()
  if (!pair || !plugin) return {}
  return plugin.getStyleConfig(pair.node, pair.toNode)
}

function lineAlphaOf(color) {
  const p = parseColor(color)
  return p && Number.isFinite(p.a) ? p.a : 1
}

function assocLineAlpha() {
  return lineAlphaOf(assocEffectiveStyle().associativeLineColor)
}

function applyAssocLineStyle(patch) {
  const pair = lineAssocLive()
  if (!pair || !mindMap) return
  const uid = lineAssocUid(pair.toNode)
  const all = { ...(pair.node.getData('associativeLineStyle') || {}) }
  const own = { ...(all[uid] || {}) }
  let changed = false
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) {
      if (!(key in own)) continue
      delete own[key]
    } else {
      if (own[key] === value) continue
      own[key] = value
    }
    changed = true
  }
  if (!changed) return
  if (Object.keys(own).length) all[uid] = own
  else delete all[uid]
  mindMap.execCommand('SET_NODE_DATA', pair.node, { associativeLineStyle: Object.keys(all).length ? all : undefined })
  renderStylePanel()
}

function resetAssocLineStyle() {
  const own = assocOwnStyle()
  applyAssocLineStyle(Object.fromEntries(Object.keys(own).map(key => [key, undefined])))
}

function assocPointOverride() {
  const pair = lineAssocLive()
  if (!pair) return null
  const points = pair.node.getData('associativeLinePoint')
  const entry = Array.isArray(points) ? points[lineAssocIndex(pair.node, pair.toNode)] : null
  return entry && typeof entry === 'object' ? entry : null
}

function lineSideOf(end) {
  return end && end.user && ['left', 'top', 'right', 'bottom'].includes(end.dir) ? end.dir : undefined
}

function applyAssocSidePoint(which, dir) {
  if (which !== 'startPoint' && which !== 'endPoint') return
  const pair = lineAssocLive()
  if (!pair) return
  const index = lineAssocIndex(pair.node, pair.toNode)
  const points = (pair.node.getData('associativeLinePoint') || []).slice()
  const entry = { ...(points[index] || {}) }
  if (dir) entry[which] = { dir, user: true }
  else delete entry[which]
  const pinned = lineSideOf(entry.startPoint) || lineSideOf(entry.endPoint)
  points[index] = pinned ? entry : undefined
  mindMap.execCommand('SET_NODE_DATA', pair.node, { associativeLinePoint: points })
  // Knots routed for the old ends may now lie inside a node: an auto-routed
  // line is laid out again for the new ends (hand-shaped lines keep theirs).
  const route = feature('assocRoute')
  const routed = pair.node.getData('associativeLineAutoRoute')
  if (route && routed && routed[lineAssocUid(pair.toNode)]) route.reroute(pair.node, pair.toNode)
  renderStylePanel()
}

function onAssocReroute() {
  const pair = lineAssocLive()
  const route = feature('assocRoute')
  if (!pair || !route || typeof route.reroute !== 'function') return
  route.reroute(pair.node, pair.toNode)
  showToast('已重布浅弧线')
}

function openAssocStyleEditor(node, toNode) {
  if (!mindMap || styleSettingsOpen() || !node || !toNode) return
  mapCommitTextEdit()
  styleSetTarget(null, true, { node, toNode })
  const panel = $('stylePanel')
  panel.classList.add('line-only', 'assoc-mode')
  $('styleTitle').textContent = '关联线样式'
  els.styleNodeTitle.textContent = stylePlainTitle(node, 40) + ' → ' + stylePlainTitle(toNode, 40)
  styleShow()
}

// ---- Node connector values ---------------------------------------------------------------

function themeLineColor() {
  return mindMap ? mindMap.getThemeConfig('lineColor') : undefined
}

function nodeLineAlpha(node) {
  const own = node.getData('lineColor')
  return parseColor(own) ? lineAlphaOf(own) : 1
}

// What the connector to `node` is drawn with: its own value, else the nearest
// ancestor's own value (connector styles are inherited), else `fallback`.
function lineInherited(node, key, fallback) {
  const value = typeof node.getSelfInhertStyle === 'function' ? node.getSelfInhertStyle(key) : node.getData(key)
  return value !== undefined && value !== null && value !== '' ? value : fallback
}

function lineDashKey(value) {
  const v = typeof value === 'string' ? value.trim() : ''
  return !v || v === 'none' || v === '0' ? 'none' : v.replace(/\s+/g, '')
}

// ---- Panel rows ----------------------------------------------------------------------------

function lineRowBox(id) {
  const box = $(id)
  if (box) box.textContent = ''
  return box
}

function lineRenderRows({ node, assoc }) {
  if (assoc) lineRenderAssocRows()
  else if (node) lineRenderNodeRows(node)
}

function lineRenderNodeRows(node) {
  const own = node.getData('lineColor')
  const ownKey = parseColor(own) ? normColorKey(own) : null
  const colors = lineRowBox('styleLineColors')
  for (const color of STYLE_LINE_COLORS) {
    const marked = color ? ownKey === normColorKey(color) : !own
    colors.appendChild(styleSwatch(color, marked, () => applyNodeStyles(n => ({
      lineColor: color ? colorWithAlpha(color, nodeLineAlpha(n)) : undefined
    }))))
  }
  const dash = lineDashKey(lineInherited(node, 'lineDasharray', mindMap.getThemeConfig('lineDasharray')))
  const dashes = lineRowBox('styleLineDash')
  for (const opt of LINE_DASH_OPTIONS) {
    dashes.appendChild(styleOption(lineSvg(opt.value) + '<span>' + opt.name + '</span>', dash === lineDashKey(opt.value), opt.name,
      () => applyNodeStyles({ lineDasharray: opt.value })))
  }
  const width = Number(lineInherited(node, 'lineWidth', mindMap.getThemeConfig('lineWidth')))
  const widths = lineRowBox('styleLineWidth')
  for (const opt of LINE_WIDTH_OPTIONS) {
    widths.appendChild(styleOption(lineSvg(null, opt.value) + '<span>' + opt.name + '</span>', width === opt.value, opt.name,
      () => applyNodeStyles({ lineWidth: opt.value })))
  }
  const alpha = nodeLineAlpha(node)
  const alphas = lineRowBox('styleLineAlpha')
  for (const opt of LINE_ALPHA_OPTIONS) {
    alphas.appendChild(styleOption(lineShadeHtml(opt), alpha === opt.value, opt.name,
      () => applyNodeStyles(n => {
        const base = lineInherited(n, 'lineColor', themeLineColor())
        return parseColor(base) ? { lineColor: colorWithAlpha(base, opt.value) } : null
      })))
  }
}

function lineShadeHtml(opt) {
  return `<span class="line-shade" style="opacity:${Number(opt.value)}"></span><span>${opt.name}</span>`
}

function lineAssocThemeColor() {
  return mindMap.getThemeConfig('associativeLineColor')
}

function lineRenderAssocRows() {
  if (!lineAssocLive()) {
    closeStyleEditor()
    return
  }
  const own = assocOwnStyle()
  const eff = assocEffectiveStyle()
  const ownColor = own.associativeLineColor
  const ownKey = parseColor(ownColor) ? normColorKey(ownColor) : null
  const colors = lineRowBox('styleLineColors')
  for (const color of STYLE_LINE_COLORS) {
    const marked = color ? ownKey === normColorKey(color) : !ownColor
    colors.appendChild(styleSwatch(color, marked, () => applyAssocLineStyle({
      associativeLineColor: color ? colorWithAlpha(color, assocLineAlpha()) : undefined
    })))
  }
  let dash = lineDashKey(eff.associativeLineDasharray)
  if (dash === LINE_ASSOC_DEFAULT_DASH) dash = '5,5'
  const dashes = lineRowBox('styleLineDash')
  for (const opt of LINE_DASH_OPTIONS) {
    dashes.appendChild(styleOption(lineSvg(opt.value) + '<span>' + opt.name + '</span>', dash === lineDashKey(opt.value), opt.name,
      () => applyAssocLineStyle({ associativeLineDasharray: opt.value || 'none' })))
  }
  const width = Number(eff.associativeLineWidth)
  const widths = lineRowBox('styleLineWidth')
  for (const opt of ASSOC_WIDTH_OPTIONS) {
    widths.appendChild(styleOption(lineSvg(null, opt.value) + '<span>' + opt.name + '</span>', width === opt.value, opt.name,
      () => applyAssocLineStyle({ associativeLineWidth: opt.value })))
  }
  const alpha = assocLineAlpha()
  const alphas = lineRowBox('styleLineAlpha')
  for (const opt of LINE_ALPHA_OPTIONS) {
    alphas.appendChild(styleOption(lineShadeHtml(opt), alpha === opt.value, opt.name, () => {
      const base = parseColor(eff.associativeLineColor) ? eff.associativeLineColor : lineAssocThemeColor()
      if (parseColor(base)) applyAssocLineStyle({ associativeLineColor: colorWithAlpha(base, opt.value) })
    }))
  }
  const point = assocPointOverride() || {}
  for (const [id, which] of [['styleAssocFromSide', 'startPoint'], ['styleAssocToSide', 'endPoint']]) {
    const box = lineRowBox(id)
    const side = lineSideOf(point[which])
    for (const opt of ASSOC_SIDE_OPTIONS) {
      box.appendChild(styleOption('<span></span>', side === opt.value, '', () => applyAssocSidePoint(which, opt.value)))
      box.lastChild.textContent = opt.name
    }
  }
  const reroute = $('styleAssocReroute')
  if (reroute) {
    const route = feature('assocRoute')
    reroute.disabled = !(route && typeof route.reroute === 'function')
    reroute.title = '按当前节点位置重新计算浅弧路径'
  }
}

function setupLineStylePanel() {
  const reroute = $('styleAssocReroute')
  if (reroute) reroute.addEventListener('click', onAssocReroute)
}

export function installLineStyle() {
  styleAddRowRenderer(lineRenderRows)
  onUiStart(setupLineStylePanel)
  onMapCreated(setupLineHitEditing, 'features')
  onMapCreated(setupAssocLineStyleEditing, 'features')
  provideFeature('lineStyle', {
    openForNode: node => openStyleEditor(node, true),
    openForLine: openAssocStyleEditor,
    resetAssoc: resetAssocLineStyle
  })
}
