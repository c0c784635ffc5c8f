// The bounding box of a group made only of boxes the drawing states itself:
// groups moved by plain translations holding foreign objects, rectangles and
// images with a positive width and height. Such a box is the union of those
// rectangles, so it is computed from their attributes instead of asked of the
// browser, which must lay out the whole map first. The engine asks for the
// box of every node's content while it renders, so with the browser's answer
// rendering grew with the square of the node count. Any other group is
// measured by the browser as before.
import { Box, Element } from '@svgdotjs/svg.js'
import { dxWrap } from './dx-wrap.js'

const SVG_NS = 'http://www.w3.org/2000/svg'
const RECT_ELEMENTS = new Set(['foreignObject', 'rect', 'image'])

// An SVG element drawn by its own attributes, with no display of its own set.
function drawnAsIs(el) {
  return el.namespaceURI === SVG_NS && !el.style.display && el.getAttribute('display') === null
}

// The element's translation, or null when its transform is anything else.
function plainTranslation(el) {
  if (el.style.transform) return null
  const list = el.transform && el.transform.baseVal
  const shift = { x: 0, y: 0 }
  for (let i = 0; list && i < list.numberOfItems; i++) {
    const m = list.getItem(i).matrix
    if (m.a !== 1 || m.b !== 0 || m.c !== 0 || m.d !== 1) return null
    shift.x += m.e
    shift.y += m.f
  }
  return shift
}

function lengthAttr(el, name) {
  const raw = el.getAttribute(name)
  if (raw === null || raw === '') return name === 'x' || name === 'y' ? 0 : NaN
  return /^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(raw.trim()) ? Number(raw) : NaN
}

const unite = (a, b) => (a && b
  ? { x1: Math.min(a.x1, b.x1), y1: Math.min(a.y1, b.y1), x2: Math.max(a.x2, b.x2), y2: Math.max(a.y2, b.y2) }
  : a || b)

// The union of the children's rectangles in the group's own coordinates; null
// when there is none; undefined when the browser has to measure.
function childrenBox(group) {
  let box = null
  for (const child of group.children) {
    const inner = elementBox(child)
    if (inner === undefined) return undefined
    box = unite(box, inner)
  }
  return box
}

// The element's rectangles in its parent's coordinates, as childrenBox answers.
function elementBox(el) {
  if (!drawnAsIs(el)) return undefined
  const shift = plainTranslation(el)
  if (!shift) return undefined
  let box
  if (RECT_ELEMENTS.has(el.localName)) {
    const x = lengthAttr(el, 'x')
    const y = lengthAttr(el, 'y')
    const width = lengthAttr(el, 'width')
    const height = lengthAttr(el, 'height')
    if (!(width > 0 && height > 0) || !Number.isFinite(x) || !Number.isFinite(y)) return undefined
    box = { x1: x, y1: y, x2: x + width, y2: y + height }
  } else if (el.localName === 'g') {
    box = childrenBox(el)
    if (!box) return box
  } else {
    return undefined
  }
  return { x1: box.x1 + shift.x, y1: box.y1 + shift.y, x2: box.x2 + shift.x, y2: box.y2 + shift.y }
}

export function applyFastGroupBox() {
  dxWrap(Element.prototype, 'bbox', original => function bbox() {
    const node = this.node
    if (node && node.localName === 'g' && drawnAsIs(node)) {
      const box = childrenBox(node)
      if (box) return new Box(box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1)
    }
    return original.call(this)
  })
}
