// Association line paths through the S9 spline: start, the knots in exactly
// the given order (never re-sorted, so a knot dragged past another keeps its
// place along the line) and end, sampled into one SVG path at 0.01 precision.
// Paths are cached by geometry; successive calls with the same knot array
// continue the previous solution, which keeps a knot drag fluid.
import { S9Spline } from '../lib/s9.js'

const GEOMETRY_CACHE_SIZE = 1024

function usable(p) {
  return Boolean(p) && Number.isFinite(p.x) && Number.isFinite(p.y)
}

function round(v) {
  return Math.round(v * 100) / 100
}

// A path function over the given spline class; null when it cannot draw
// (fewer than two usable points, a solver failure). It never throws.
export function createSplinePath(SplineClass) {
  const geoCache = new Map()
  const knotCache = new WeakMap()
  function splinePath(start, end, knots) {
    try {
      if (typeof SplineClass !== 'function') return null
      const pts = [start].concat(Array.isArray(knots) ? knots : [], [end]).filter(usable)
      if (pts.length < 2) return null
      const key = pts.map(p => p.x + ',' + p.y).join(';')
      const holder = knots && typeof knots === 'object' ? knots : null
      const hit = geoCache.get(key)
      if (hit) {
        if (holder) knotCache.set(holder, hit)
        geoCache.delete(key)
        geoCache.set(key, hit)
        return hit.path
      }
      let entry = holder ? knotCache.get(holder) : null
      if (entry) {
        if (geoCache.get(entry.key) === entry) geoCache.delete(entry.key)
      } else {
        entry = { key: '', path: '', spline: new SplineClass() }
      }
      entry.spline.setKnots(pts.map(p => ({ x: p.x, y: p.y })))
      const sampled = entry.spline.sample()
      const points = (sampled && sampled.points) || []
      if (points.length < 2) return null
      entry.key = key
      entry.path = 'M ' + points.map(p => round(p.x) + ',' + round(p.y)).join(' L ')
      geoCache.set(key, entry)
      if (geoCache.size > GEOMETRY_CACHE_SIZE) geoCache.delete(geoCache.keys().next().value)
      if (holder) knotCache.set(holder, entry)
      return entry.path
    } catch (error) {
      return null
    }
  }
  splinePath.geoCache = geoCache
  return splinePath
}

export const s9Path = createSplinePath(S9Spline)
