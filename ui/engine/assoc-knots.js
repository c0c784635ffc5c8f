// Knots of an association line: points the line passes through between its
// start S and its end E. A line's stored offsets place them: every offset is
// relative to S except the last of two or more, which is relative to E.
import { s9Path } from './assoc-spline.js'

function isFinitePoint(p) {
  return Boolean(p) && Number.isFinite(p.x) && Number.isFinite(p.y)
}

function cubicPoint(p0, p1, p2, p3, t) {
  const u = 1 - t
  const a = u * u * u
  const b = 3 * u * u * t
  const c = 3 * u * t * t
  const d = t * t * t
  return {
    x: a * p0.x + b * p1.x + c * p2.x + d * p3.x,
    y: a * p0.y + b * p1.y + c * p2.y + d * p3.y
  }
}

const DEFAULT_CURVE_THRESHOLD = 5

// The control points of the engine's default curve from S to E.
function defaultControls(start, end) {
  let c1 = { x: start.x + (end.x - start.x) / 2, y: start.y }
  let c2 = { x: c1.x, y: end.y }
  if (Math.abs(start.x - end.x) <= DEFAULT_CURVE_THRESHOLD) {
    c1 = { x: start.x + (end.y - start.y) / 2, y: c1.y }
    c2 = { x: c1.x, y: c2.y }
  }
  if (Math.abs(start.y - end.y) <= DEFAULT_CURVE_THRESHOLD) {
    c1 = { x: start.x, y: start.y - (end.x - start.x) / 2 }
    c2 = { x: end.x, y: c1.y }
  }
  return [c1, c2]
}

// The engine's default curve from S to E, sampled at a third and two thirds:
// a line without stored offsets keeps the shape it always had.
export function defaultKnots(start, end) {
  const [c1, c2] = defaultControls(start, end)
  return [cubicPoint(start, c1, c2, end, 1 / 3), cubicPoint(start, c1, c2, end, 2 / 3)]
}

export function defaultKnotOffsets(start, end) {
  return knotOffsets(start, end, defaultKnots(start, end))
}

export function knotsFromOffsets(start, end, offsets) {
  const usable = (Array.isArray(offsets) ? offsets : []).filter(isFinitePoint)
  const last = usable.length - 1
  return usable.map((offset, i) => {
    const base = usable.length >= 2 && i === last ? end : start
    return { x: base.x + offset.x, y: base.y + offset.y }
  })
}

export function knotOffsets(start, end, knots) {
  const last = knots.length - 1
  return knots.map((k, i) => {
    const base = knots.length >= 2 && i === last ? end : start
    return { x: k.x - base.x, y: k.y - base.y }
  })
}

export function targetIndex(node, toNode) {
  const targets = node.getData('associativeLineTargets') || []
  return targets.indexOf(toNode.getData('uid'))
}

// The knots of the line from node to toNode, in map coordinates.
export function lineKnots(start, end, node, toNode) {
  const all = node.getData('associativeLineTargetControlOffsets')
  const index = targetIndex(node, toNode)
  const stored = Array.isArray(all) && index !== -1 ? all[index] : undefined
  if (!Array.isArray(stored)) return defaultKnots(start, end)
  return knotsFromOffsets(start, end, stored)
}

function pointText(p) {
  return `${p.x},${p.y}`
}

// Drawn when no spline path is available: the engine's cubic with the first
// two knots as its control points; a straight chord without knots and a
// quadratic through a single knot.
function fallbackLinePath(start, end, knots) {
  if (knots.length === 0) {
    return `M ${pointText(start)} L ${pointText(end)}`
  }
  if (knots.length === 1) {
    const k = knots[0]
    const control = { x: 2 * k.x - (start.x + end.x) / 2, y: 2 * k.y - (start.y + end.y) / 2 }
    return `M ${pointText(start)} Q ${pointText(control)} ${pointText(end)}`
  }
  return `M ${pointText(start)} C ${pointText(knots[0])} ${pointText(knots[1])} ${pointText(end)}`
}

let splineFailureLogged = false

// The engine option `associativeLineSpline(start, end, knots)` replaces the
// S9 path (returning null draws the Bézier fallback). A one-shot knot list
// set on the plugin (`nextKnotsOverride`) replaces the knots of the next call.
function splinePath(plugin, start, end, knots) {
  if (plugin && plugin.nextKnotsOverride) {
    knots = plugin.nextKnotsOverride
    plugin.nextKnotsOverride = null
  }
  const custom = plugin && plugin.mindMap.opt.associativeLineSpline
  const fn = typeof custom === 'function' ? custom : s9Path
  try {
    const path = fn(start, end, knots)
    return typeof path === 'string' && path.trim() !== '' ? path : null
  } catch (error) {
    if (!splineFailureLogged) {
      splineFailureLogged = true
      console.warn('[engine] association line spline failed, drawing a Bézier curve:', error)
    }
    return null
  }
}

// The path through S, the knots in their order, and E.
export function linePath(plugin, start, end, knots) {
  return splinePath(plugin, start, end, knots) || fallbackLinePath(start, end, knots)
}
