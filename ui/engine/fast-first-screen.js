// The first screen of a large map while it is still being laid out. Every
// node's place in the logical structure depends on the height of every
// branch, so the engine can draw nothing until every text is measured: at
// 100,000 nodes the window stayed empty (or showed the replaced map) for the
// whole open. Here, before the sliced layout starts, the same layout is run
// on sizes estimated from each text's length and the theme's fonts (plain
// numbers, no node objects, no page layout), and the nodes and lines that
// fall in the window are drawn as a plain picture in a layer of their own.
// The layer takes no input and is removed when the render ends, in the same
// task that draws the real nodes at their exact places.
import { initRootNodePositionMap } from 'simple-mind-map/src/constants/constant.js'
import { windowBox } from './window-box.js'

const SVG_NS = 'http://www.w3.org/2000/svg'
export const FIRST_SCREEN_CLASS = 'smm-first-screen'
// Line height of a node's text, as the engine measures its rich text.
const LINE_HEIGHT = 1.2
// Room around the window whose nodes are drawn too.
const MARGIN = 100
// At most this many nodes and lines are drawn (a map zoomed far out).
const MAX_DRAWN = 600

// The theme's value of `prop` for a node of the given level, the node's own
// value first, as the engine's style lookup takes them.
function styleOf(theme, data, level, prop) {
  if (data && data[prop] !== undefined) return data[prop]
  const section = level === 0 ? theme.root : level === 1 ? theme.second : theme.node
  if (section && section[prop] !== undefined) return section[prop]
  return theme[prop]
}

// A node's text without markup, as its lines.
const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ', '#39': "'" }
function plainText(data) {
  let text = data.text === undefined || data.text === null ? '' : String(data.text)
  if (data.richText) {
    text = text.replace(/<\/p>\s*<p[^>]*>|<br\s*\/?>/gi, '\n').replace(/<[^>]*>/g, '')
      .replace(/&(amp|lt|gt|quot|apos|nbsp|#39);/g, (all, name) => ENTITIES[name])
  }
  return text.split('\n')
}

// Per font: the width of a Latin character on average and of a wide one.
const charWidths = new Map()
let measureCanvas = null
function charWidthsOf(font, fontSize) {
  let widths = charWidths.get(font)
  if (!widths) {
    if (!measureCanvas) measureCanvas = document.createElement('canvas').getContext('2d')
    measureCanvas.font = font
    const sample = 'Node 0123456789 the quick brown fox jumps over a lazy dog'
    const narrow = measureCanvas.measureText(sample).width / sample.length
    const wide = measureCanvas.measureText('中文字符宽度').width / 6
    widths = { narrow: narrow || fontSize * 0.55, wide: wide || fontSize }
    charWidths.set(font, widths)
  }
  return widths
}

// The font and box of a level, from the theme.
function levelLook(theme, level) {
  const fontSize = Number(styleOf(theme, null, level, 'fontSize')) || 14
  const fontFamily = styleOf(theme, null, level, 'fontFamily') || 'sans-serif'
  const fontWeight = styleOf(theme, null, level, 'fontWeight') || 'normal'
  const fontStyle = styleOf(theme, null, level, 'fontStyle') || 'normal'
  const font = `${fontStyle} ${fontWeight} ${fontSize}px ${fontFamily}`
  return {
    fontSize,
    fontFamily,
    fontWeight,
    font,
    widths: charWidthsOf(font, fontSize),
    paddingX: Number(styleOf(theme, null, level, 'paddingX')) || 0,
    paddingY: Number(styleOf(theme, null, level, 'paddingY')) || 0,
    borderWidth: Number(styleOf(theme, null, level, 'borderWidth')) || 0
  }
}

// The width of a node's text as one line per line it holds, in one pass over
// the text (markup skipped, a reference counted as one character), and the
// rows it takes within the wrapping width.
const extent = { width: 0, rows: 0 }
function textExtent(data, widths, wrapWidth) {
  const text = data.text === undefined || data.text === null ? '' : String(data.text)
  const rich = Boolean(data.richText)
  let widest = 0
  let rows = 0
  let line = 0
  let paragraphs = 0
  const endLine = () => {
    widest = Math.max(widest, Math.min(line, wrapWidth))
    rows += Math.max(1, Math.ceil(line / wrapWidth))
    line = 0
  }
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i)
    if (code === 10 && !rich) {
      endLine()
    } else if (code === 60 && rich) { // <
      const close = text.indexOf('>', i)
      if (close < 0) break
      const next = text.charCodeAt(i + 1)
      const after = text.charCodeAt(i + 2)
      const paragraph = (next === 112 || next === 80) && (after === 62 || after === 32) // <p> or <p …>
      if (paragraph && paragraphs++ > 0) endLine()
      else if ((next === 98 || next === 66) && (after === 114 || after === 82)) endLine() // <br>
      i = close
    } else if (code === 38 && rich) { // &
      const semi = text.indexOf(';', i)
      if (semi > i && semi - i <= 8) i = semi
      line += widths.narrow
    } else {
      line += code >= 0x2e80 ? widths.wide : widths.narrow
    }
  }
  endLine()
  extent.width = Math.min(Math.ceil(widest) + 1, wrapWidth)
  extent.rows = rows
  return extent
}

// Whether the text surely takes one row: even all wide, it fits the wrapping
// width, and it has one line (one paragraph, no break). Most texts of a large
// map do, and their rows need no pass over their characters.
const MANY_LINES = /<br|<p[\s>][\s\S]*<p[\s>]/i
function oneRow(data, widths, wrapWidth) {
  const text = data.text === undefined || data.text === null ? '' : String(data.text)
  if (text.length * Math.max(widths.wide, widths.narrow) > wrapWidth) return false
  return data.richText ? !MANY_LINES.test(text) : text.indexOf('\n') < 0
}

function placeOf(value, size, nodeSize) {
  if (typeof value === 'number') return value
  if (initRootNodePositionMap[value] !== undefined) return size * initRootNodePositionMap[value]
  if (/^\d\d*%$/.test(value)) return (Number.parseFloat(value) / 100) * size
  return (size - nodeSize) / 2
}

// The logical structure's places of every shown node of `tree` (folded
// branches left out) for estimated sizes: the engine's three passes (left
// edges and children's area, tops from the parent's middle, room made for
// branches taller than their node) in one pass down and one up, in arrays.
export function estimatePlaces(layout, tree) {
  const mindMap = layout.mindMap
  const theme = mindMap.themeConfig
  const wrapWidth = mindMap.opt.textAutoWrapWidth || 500
  const looks = [levelLook(theme, 0), levelLook(theme, 1), levelLook(theme, 2)]
  const marginX = depth => layout.getMarginX(depth)
  const marginY = depth => layout.getMarginY(depth)
  const useLeft = Boolean(layout.isUseLeft)
  // Pre-order: the items, their parents, depths and children.
  const items = []
  const parent = []
  const depth = []
  const kids = []
  const stack = [tree, -1, 0]
  while (stack.length) {
    const d = stack.pop()
    const p = stack.pop()
    const item = stack.pop()
    if (!item || !item.data) continue
    const index = items.length
    items.push(item)
    parent.push(p)
    depth.push(d)
    kids.push(null)
    if (p >= 0) (kids[p] || (kids[p] = [])).push(index)
    const children = item.children
    if ((index === 0 || item.data.expand !== false) && Array.isArray(children)) {
      for (let i = children.length - 1; i >= 0; i--) stack.push(children[i], index, d + 1)
    }
  }
  const n = items.length
  const width = new Float64Array(n).fill(NaN)
  const height = new Float64Array(n)
  // Each node's estimated size: its text in the level's font, within the
  // wrapping width, with the level's padding and border. Every height is
  // needed; a width only where children are placed beside it (the others
  // are worked out by `widthOf` for the nodes that meet the window).
  const measure = i => {
    const look = looks[Math.min(depth[i], 2)]
    const { width: textWidth, rows } = textExtent(items[i].data, look.widths, wrapWidth)
    width[i] = textWidth + look.paddingX * 2 + look.borderWidth
    return rows
  }
  const widthOf = i => {
    if (Number.isNaN(width[i])) measure(i)
    return width[i]
  }
  for (let i = 0; i < n; i++) {
    const look = looks[Math.min(depth[i], 2)]
    const needsWidth = kids[i] || useLeft
    const rows = !needsWidth && oneRow(items[i].data, look.widths, wrapWidth) ? 1 : measure(i)
    height[i] = Math.ceil(rows * look.fontSize * LINE_HEIGHT) + look.paddingY * 2 + look.borderWidth
  }
  // Children's area and, per branch, half of what its nodes make room for.
  const area = new Float64Array(n)
  const room = new Float64Array(n)
  for (let i = n - 1; i >= 0; i--) {
    const list = kids[i]
    if (!list) continue
    const m = marginY(depth[i] + 1)
    let sum = 0
    let below = 0
    for (const k of list) {
      sum += height[k]
      below += room[k]
    }
    area[i] = sum + (list.length + 1) * m
    const difference = area[i] - m * 2 - height[i]
    room[i] = below + (difference > 0 ? difference / 2 : 0)
  }
  const left = new Float64Array(n)
  const top = new Float64Array(n)
  if (n) {
    const position = layout.formatInitRootNodePosition(mindMap.opt.initRootNodePosition)
    left[0] = placeOf(position[0], mindMap.width, widthOf(0))
    top[0] = placeOf(position[1], mindMap.height, height[0])
  }
  for (let i = 0; i < n; i++) {
    const list = kids[i]
    if (!list) continue
    const m = marginY(depth[i] + 1)
    const mx = marginX(depth[i] + 1)
    let total = 0
    for (const k of list) total += room[k]
    let at = top[i] + height[i] / 2 - area[i] / 2 + m
    let above = 0
    for (const k of list) {
      // Pushed down by the room of the siblings above, up by those below.
      top[k] = at + above - (total - above - room[k])
      above += room[k]
      at += height[k] + m
      left[k] = useLeft ? left[i] - width[k] - mx : left[i] + width[i] + mx
    }
  }
  return { items, parent, depth, kids, width, widthOf, height, left, top, looks }
}

function svgEl(name, attrs) {
  const el = document.createElementNS(SVG_NS, name)
  for (const key in attrs) el.setAttribute(key, attrs[key])
  return el
}

function meets(box, x1, y1, x2, y2) {
  return x2 >= box.x1 && x1 <= box.x2 && y2 >= box.y1 && y1 <= box.y2
}

// Draws the estimated first screen of the layout's tree; answers the layer
// (null when nothing fell in the window).
export function drawFirstScreen(layout) {
  const mindMap = layout.mindMap
  const tree = layout.renderer.renderTree
  if (!tree || !mindMap.draw || !mindMap.draw.node) return null
  const places = estimatePlaces(layout, tree)
  const { items, depth, kids, width, widthOf, height, left, top, looks } = places
  const theme = mindMap.themeConfig
  const box = windowBox(mindMap, MARGIN)
  const layer = svgEl('g', { class: FIRST_SCREEN_CLASS, 'pointer-events': 'none' })
  const lines = svgEl('g', {})
  const nodes = svgEl('g', {})
  layer.append(lines, nodes)
  const lineColor = theme.lineColor || '#549688'
  const lineWidthPx = theme.lineWidth || 1
  const curve = theme.lineStyle === 'curve'
  const useLeft = Boolean(layout.isUseLeft)
  let drawnNodes = 0
  let drawnLines = 0
  for (let i = 0; i < items.length && drawnNodes < MAX_DRAWN && drawnLines < MAX_DRAWN; i++) {
    const x = left[i]
    const y = top[i]
    const list = kids[i]
    if (list) {
      // The lines to the children, where they cross the window.
      const first = list[0]
      const last = list[list.length - 1]
      const x1 = useLeft ? x : x + width[i]
      const x2 = useLeft ? left[first] + width[first] : left[first]
      const y1 = y + height[i] / 2
      const yTop = Math.min(y1, top[first] + height[first] / 2)
      const yBottom = Math.max(y1, top[last] + height[last] / 2)
      if (meets(box, Math.min(x1, x2), yTop, Math.max(x1, x2), yBottom)) {
        const bend = x1 + (x2 - x1) * 0.5
        let d = ''
        for (const k of list) {
          const y2 = top[k] + height[k] / 2
          if (!meets(box, Math.min(x1, x2), Math.min(y1, y2), Math.max(x1, x2), Math.max(y1, y2))) continue
          const x3 = useLeft ? left[k] + width[k] : left[k]
          d += curve
            ? `M${x1},${y1}C${bend},${y1} ${bend},${y2} ${x3},${y2}`
            : `M${x1},${y1}L${bend},${y1}L${bend},${y2}L${x3},${y2}`
          drawnLines++
        }
        if (d) lines.appendChild(svgEl('path', { d, fill: 'none', stroke: lineColor, 'stroke-width': lineWidthPx }))
      }
    }
    // Most nodes are above or below the window: their width is not needed.
    if (y + height[i] < box.y1 || y > box.y2 || !meets(box, x, y, x + widthOf(i), y + height[i])) continue
    const data = items[i].data
    const level = Math.min(depth[i], 2)
    const look = looks[level]
    const g = svgEl('g', { transform: `translate(${x},${y})` })
    const fill = styleOf(theme, data, level, 'fillColor')
    const stroke = styleOf(theme, data, level, 'borderColor')
    g.appendChild(svgEl('rect', {
      width: width[i],
      height: height[i],
      rx: Number(styleOf(theme, data, level, 'borderRadius')) || 0,
      fill: fill || 'transparent',
      stroke: stroke || 'transparent',
      'stroke-width': look.borderWidth
    }))
    const text = svgEl('text', {
      x: look.paddingX + look.borderWidth / 2,
      y: look.paddingY + look.fontSize,
      'font-size': look.fontSize,
      'font-family': look.fontFamily,
      'font-weight': look.fontWeight,
      fill: styleOf(theme, data, level, 'color') || '#000'
    })
    // Only the first line; set as text, never as markup.
    text.textContent = plainText(data)[0]
    g.appendChild(text)
    nodes.appendChild(g)
    drawnNodes++
  }
  if (!drawnNodes && !drawnLines) return null
  mindMap.draw.node.appendChild(layer)
  return { layer, nodes: drawnNodes }
}

// Removes a first screen drawn earlier on this map (an open replaced by the
// next one before its end).
export function removeFirstScreen(mindMap) {
  if (!mindMap.draw || !mindMap.draw.node) return
  for (const el of mindMap.draw.node.querySelectorAll(':scope > .' + FIRST_SCREEN_CLASS)) el.remove()
}
