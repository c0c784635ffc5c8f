// Knots of an association line: points the line passes through between its
// start S and its end E. A line's stored offsets place them: every offset is
// relative to S except the last of two or more, which is relative to E.
import { computeCubicBezierPathPoints } from 'simple-mind-map/src/plugins/associativeLine/associativeLineUtils.js'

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

// The engine's default curve from S to E, sampled at a third and two thirds:
// a line without stored offsets keeps the shape it always had.
export function defaultKnotOffsets(start, end) {
  const [c1, c2] = computeCubicBezierPathPoints(start.x, start.y, end.x, end.y)
  const k1 = cubicPoint(start, c1, c2, end, 1 / 3)
  const k2 = cubicPoint(start, c1, c2, end, 2 / 3)
  return [
    { x: k1.x - start.x, y: k1.y - start.y },
    { x: k2.x - end.x, y: k2.y - end.y }
  ]
}

function knotsFromOffsets(start, end, offsets) {
  const usable = offsets.filter(isFinitePoint)
  const last = usable.length - 1
  return usable.map((offset, i) => {
    const base = usable.length >= 2 && i === last ? end : start
    return { x: base.x + offset.x, y: base.y + offset.y }
  })
}

function targetIndex(node, toNode) {
  const targets = node.getData('associativeLineTargets') || []
  return targets.indexOf(toNode.getData('uid'))
}

// The knots of the line from node to toNode, in map coordinates.
export function lineKnots(start, end, node, toNode) {
  const all = node.getData('associativeLineTargetControlOffsets')
  const index = targetIndex(node, toNode)
  const stored = Array.isArray(all) && index !== -1 ? all[index] : undefined
  const offsets = Array.isArray(stored) ? stored : defaultKnotOffsets(start, end)
  return knotsFromOffsets(start, end, offsets)
}

function pointText(p) {
  return `${p.x},${p.y}`
}

// Drawn when the page's spline is unavailable: the engine's cubic with the
// first two knots as its control points; a straight chord without knots and a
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

function pageSplinePath(start, end, knots) {
  const hook = typeof window !== 'undefined' ? window.__dxAssocSpline : undefined
  if (typeof hook !== 'function') return null
  try {
    const path = hook(start, end, knots)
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
export function linePath(start, end, knots) {
  return pageSplinePath(start, end, knots) || fallbackLinePath(start, end, knots)
}
