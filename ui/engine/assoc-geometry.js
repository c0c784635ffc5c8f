// Where association lines attach and how new lines are shaped. Pure geometry
// over engine nodes (`left`, `top`, `width`, `height` in map coordinates,
// `dir`, `parent`, `getData`): the eight anchors of a node, the endpoint
// rules, and the shallow arc a new line is laid out as.
import { defaultKnots, knotOffsets, knotsFromOffsets, targetIndex } from './assoc-knots.js'

const ARC_FRACTIONS = [1 / 3, 2 / 3]
const ARC_MIN_HEIGHT = 24
const ARC_MAX_HEIGHT = 140
const ARC_FACTOR = 0.12
const ARC_MIN_CHORD = 2
const PLAN_ROUNDS = 4
const SIDES = ['left', 'right', 'top', 'bottom']
const HORIZONTAL = ['left', 'right']
const UNIT = { left: { x: -1, y: 0 }, right: { x: 1, y: 0 }, top: { x: 0, y: -1 }, bottom: { x: 0, y: 1 } }

export function sidePoint(node, dir) {
  const { left, top, width, height } = node
  switch (dir) {
    case 'left': return { x: left, y: top + height / 2, dir }
    case 'top': return { x: left + width / 2, y: top, dir }
    case 'bottom': return { x: left + width / 2, y: top + height, dir }
    default: return { x: left + width, y: top + height / 2, dir: 'right' }
  }
}

// Clockwise from the top-left corner; the index is the stored `anchor`.
export function anchors(node) {
  const { left, top, width, height } = node
  const r = left + width
  const b = top + height
  const cx = left + width / 2
  const cy = top + height / 2
  return [
    { x: left, y: top }, { x: cx, y: top, dir: 'top' }, { x: r, y: top },
    { x: r, y: cy, dir: 'right' }, { x: r, y: b }, { x: cx, y: b, dir: 'bottom' },
    { x: left, y: b }, { x: left, y: cy, dir: 'left' }
  ].map((p, anchor) => ({ ...p, anchor }))
}

export function dist2(a, b) {
  const dx = a.x - b.x
  const dy = a.y - b.y
  return dx * dx + dy * dy
}

// Edge middles next to each corner: [horizontal side, vertical side].
const CORNER_SIDES = { 0: [7, 1], 2: [3, 1], 4: [3, 5], 6: [7, 5] }

export function nearestAnchor(node, ref) {
  const list = anchors(node)
  let best = list[0]
  for (const a of list) if (dist2(a, ref) < dist2(best, ref)) best = a
  if (best.dir) return best
  const [h, v] = CORNER_SIDES[best.anchor]
  const dir = dist2(list[h], ref) <= dist2(list[v], ref) ? list[h].dir : list[v].dir
  return { ...best, dir }
}

export function snapshotPoint(p) {
  const out = { x: p.x, y: p.y, dir: p.dir }
  if (Number.isInteger(p.anchor)) out.anchor = p.anchor
  return out
}

export function samePoint(a, b) {
  return a === b || (Boolean(a) && Boolean(b) && a.x === b.x && a.y === b.y)
}

function centre(node) {
  return { x: node.left + node.width / 2, y: node.top + node.height / 2 }
}

export function branchDir(node) {
  if (node && SIDES.includes(node.dir)) return node.dir
  let cur = node
  while (cur && cur.parent) {
    const a = centre(cur)
    const b = centre(cur.parent)
    const dx = a.x - b.x
    const dy = a.y - b.y
    if (dx < -1) return 'left'
    if (dx > 1) return 'right'
    if (dy > 1) return 'bottom'
    if (dy < -1) return 'top'
    cur = cur.parent
  }
  return ''
}

function pinnedDir(p) {
  return p && p.user && SIDES.includes(p.dir) ? p.dir : ''
}

function oneColumn(node, toNode) {
  return Math.abs(centre(node).x - centre(toNode).x) <= Math.min(node.width, toNode.width) / 2
}

// `engine` is the adjusted engine's own choice [start, end] for the pair.
export function baseEndpoints(node, toNode, saved, engine) {
  let [start, end] = engine
  if (oneColumn(node, toNode)) {
    let sf = branchDir(node)
    let tf = branchDir(toNode)
    if (HORIZONTAL.includes(sf) || HORIZONTAL.includes(tf)) {
      if (!HORIZONTAL.includes(sf)) sf = HORIZONTAL.includes(tf) ? tf : ''
      if (!HORIZONTAL.includes(tf)) tf = HORIZONTAL.includes(sf) ? sf : ''
      if (sf) start = sidePoint(node, sf)
      if (tf) end = sidePoint(toNode, tf)
    } else if (sf || tf) {
      const sourceUpper = centre(node).y <= centre(toNode).y
      start = sidePoint(node, sourceUpper ? 'bottom' : 'top')
      end = sidePoint(toNode, sourceUpper ? 'top' : 'bottom')
    }
  }
  const s = saved || {}
  if (pinnedDir(s.startPoint)) start = sidePoint(node, s.startPoint.dir)
  if (pinnedDir(s.endPoint)) end = sidePoint(toNode, s.endPoint.dir)
  return [start, end]
}

export function pinnedEnds(saved) {
  const s = saved || {}
  return { start: Boolean(pinnedDir(s.startPoint)), end: Boolean(pinnedDir(s.endPoint)) }
}

function seedOf(node, stored, base) {
  if (!stored || stored.user || !Number.isInteger(stored.anchor) || stored.anchor < 0 || stored.anchor > 7) return base
  const a = anchors(node)[stored.anchor]
  return { ...a, dir: stored.dir || a.dir }
}

export function endpointSeeds(node, toNode, saved, base) {
  const s = saved || {}
  return [seedOf(node, s.startPoint, base[0]), seedOf(toNode, s.endPoint, base[1])]
}

export function knotsFromData(node, toNode, start, end) {
  const index = targetIndex(node, toNode)
  if (index < 0) return []
  const all = node.getData('associativeLineTargetControlOffsets')
  const stored = Array.isArray(all) ? all[index] : undefined
  return Array.isArray(stored) ? knotsFromOffsets(start, end, stored) : defaultKnots(start, end)
}

export function snapEndpoints(node, toNode, seeds, fixed, knots) {
  if (!knots || !knots.length) return seeds
  const start = fixed.start ? seeds[0] : nearestAnchor(node, knots[0])
  const end = fixed.end ? seeds[1] : nearestAnchor(toNode, knots[knots.length - 1])
  return [start, end]
}

// The endpoints a line is drawn with, from its stored data.
export function lineEndpoints(node, toNode, saved, engine) {
  const base = baseEndpoints(node, toNode, saved, engine)
  const seeds = endpointSeeds(node, toNode, saved, base)
  const knots = knotsFromData(node, toNode, seeds[0], seeds[1])
  return snapEndpoints(node, toNode, seeds, pinnedEnds(saved), knots)
}

// The endpoints for knots given in map coordinates (while they are edited).
export function endpointsForKnots(node, toNode, saved, knots, engine) {
  const base = baseEndpoints(node, toNode, saved, engine)
  const seeds = endpointSeeds(node, toNode, saved, base)
  return snapEndpoints(node, toNode, seeds, pinnedEnds(saved), knots)
}

export function distToSegment(p, a, b) {
  const dx = b.x - a.x
  const dy = b.y - a.y
  const len2 = dx * dx + dy * dy
  if (len2 === 0) return Math.sqrt(dist2(p, a))
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2))
  return Math.sqrt(dist2(p, { x: a.x + t * dx, y: a.y + t * dy }))
}

function rootOf(node) {
  let cur = node
  while (cur && cur.parent) cur = cur.parent
  return cur
}

function bowDirection(fromNode, toNode, start, end) {
  const own = branchDir(fromNode) || branchDir(toNode)
  if (own) return UNIT[own]
  const root = rootOf(fromNode)
  if (!root) return UNIT.right
  const c = centre(root)
  const dx = (start.x + end.x) / 2 - c.x
  const dy = (start.y + end.y) / 2 - c.y
  if (Math.abs(dx) >= Math.abs(dy)) return dx < 0 ? UNIT.left : UNIT.right
  return dy < 0 ? UNIT.top : UNIT.bottom
}

// Two knots on a shallow arc from start to end, bowing toward the way the
// branch grows.
export function arcKnots(fromNode, toNode, start, end) {
  const vx = end.x - start.x
  const vy = end.y - start.y
  const length = Math.hypot(vx, vy)
  if (length < ARC_MIN_CHORD) return defaultKnots(start, end)
  const d = bowDirection(fromNode, toNode, start, end)
  let nx = vy / length
  let ny = -vx / length
  if (nx * d.x + ny * d.y < 0) {
    nx = -nx
    ny = -ny
  }
  const h = Math.min(ARC_MAX_HEIGHT, Math.max(ARC_MIN_HEIGHT, ARC_FACTOR * length))
  return ARC_FRACTIONS.map(t => ({
    x: start.x + vx * t + nx * h * Math.sin(Math.PI * t),
    y: start.y + vy * t + ny * h * Math.sin(Math.PI * t)
  }))
}

function planPoint(p, pinned) {
  const out = snapshotPoint(p)
  if (pinned) out.user = true
  return out
}

// Endpoints and arc depend on each other: the knots pick the anchors and the
// anchors move the chord, so a few rounds settle them.
export function autoRoutePlan(fromNode, toNode, start, end, startFixed, endFixed) {
  let s = start
  let e = end
  let knots = arcKnots(fromNode, toNode, s, e)
  for (let round = 0; round < PLAN_ROUNDS; round++) {
    const [ns, ne] = snapEndpoints(fromNode, toNode, [s, e], { start: startFixed, end: endFixed }, knots)
    if (samePoint(ns, s) && samePoint(ne, e)) break
    s = ns
    e = ne
    knots = arcKnots(fromNode, toNode, s, e)
  }
  return {
    startPoint: planPoint(s, startFixed),
    endPoint: planPoint(e, endFixed),
    offsets: knotOffsets(s, e, knots)
  }
}
