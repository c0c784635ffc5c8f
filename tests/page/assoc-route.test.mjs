// Association line geometry without a browser: the shallow arc a new line is
// laid out as, the routing plan that settles endpoints and arc together, the
// anchors a line attaches to, and the spline path with its caches.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'esbuild'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
let geo

before(async () => {
  const out = await build({
    stdin: {
      contents: "export * from './ui/engine/assoc-geometry.js'\n" +
        "export { createSplinePath } from './ui/engine/assoc-spline.js'\n" +
        "export { linePath } from './ui/engine/assoc-knots.js'\n",
      resolveDir: root,
      loader: 'js'
    },
    bundle: true,
    format: 'esm',
    write: false,
    logLevel: 'error',
    absWorkingDir: root
  })
  geo = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'))
})

function node(left, top, width, height, dir, parent = null) {
  return { left, top, width, height, dir, parent, getData: () => undefined }
}

const H = h => h * Math.sin(Math.PI / 3)
const near = (a, b) => Math.abs(a - b) < 1e-9

// [label, from node, to node, start, end, expected knots]
const ARC_CASES = [
  ['500 px on a rightward branch bows right by 0.12 × L', node(0, 0, 1, 1, 'right'), node(0, 0, 1, 1),
    { x: 0, y: 0 }, { x: 0, y: 500 }, [{ x: H(60), y: 500 / 3 }, { x: H(60), y: 1000 / 3 }]],
  ['2000 px: the height stops at 140', node(0, 0, 1, 1, 'right'), node(0, 0, 1, 1),
    { x: 0, y: 0 }, { x: 0, y: 2000 }, [{ x: H(140), y: 2000 / 3 }, { x: H(140), y: 4000 / 3 }]],
  ['100 px: the height is at least 24', node(0, 0, 1, 1, 'right'), node(0, 0, 1, 1),
    { x: 0, y: 0 }, { x: 0, y: 100 }, [{ x: H(24), y: 100 / 3 }, { x: H(24), y: 200 / 3 }]],
  ['leftward branch bows left', node(0, 0, 1, 1, 'left'), node(0, 0, 1, 1),
    { x: 0, y: 0 }, { x: 0, y: 500 }, [{ x: -H(60), y: 500 / 3 }, { x: -H(60), y: 1000 / 3 }]],
  ['horizontal chord left to right on a rightward branch bows up', node(0, 0, 1, 1, 'right'), node(0, 0, 1, 1),
    { x: 0, y: 0 }, { x: 500, y: 0 }, [{ x: 500 / 3, y: -H(60) }, { x: 1000 / 3, y: -H(60) }]],
  ['horizontal chord right to left bows down', node(0, 0, 1, 1, 'right'), node(0, 0, 1, 1),
    { x: 500, y: 0 }, { x: 0, y: 0 }, [{ x: 1000 / 3, y: H(60) }, { x: 500 / 3, y: H(60) }]],
  ['organisation branch (downward) bows down', node(0, 0, 1, 1, 'bottom'), node(0, 0, 1, 1),
    { x: 0, y: 0 }, { x: 300, y: 0 }, [{ x: 100, y: H(36) }, { x: 200, y: H(36) }]],
  ['no branch: away from the root', node(0, 0, 10, 10, undefined, node(-500, -5, 10, 10)), node(0, 0, 1, 1),
    { x: 0, y: 0 }, { x: 0, y: 500 }, [{ x: H(60), y: 500 / 3 }, { x: H(60), y: 1000 / 3 }]]
]

test('a new line is a shallow arc toward the way its branch grows', () => {
  for (const [label, from, to, s, e, expected] of ARC_CASES) {
    const knots = geo.arcKnots(from, to, s, e)
    assert.equal(knots.length, 2, label)
    knots.forEach((k, i) => assert.ok(near(k.x, expected[i].x) && near(k.y, expected[i].y),
      `${label}: knot ${i} ${JSON.stringify(k)} != ${JSON.stringify(expected[i])}`))
  }
  const tiny = geo.arcKnots(node(0, 0, 1, 1, 'right'), node(0, 0, 1, 1), { x: 0, y: 0 }, { x: 1, y: 0 })
  assert.deepEqual(tiny.map(k => [Math.round(k.x * 1e6) / 1e6, Math.round(k.y * 1e6) / 1e6]),
    [[0.259259, -0.333333], [0.740741, -0.333333]], 'a chord under 2 px keeps the default knots')
})

const A = node(0, 0, 100, 40, 'right')
const B = node(300, 0, 100, 40, 'right')
const OVER = node(50, 10, 100, 40, 'right')

// [label, from, to, start, end, startFixed, endFixed, expected start, expected end, bulge side]
const PLAN_CASES = [
  ['side by side: ends move to the corners facing the arc', A, B, { x: 100, y: 20, dir: 'right' }, { x: 300, y: 20, dir: 'left' },
    false, false, { x: 100, y: 0, dir: 'right', anchor: 2 }, { x: 300, y: 0, dir: 'left', anchor: 0 }, 'up'],
  ['the same node: top to its top-right corner', A, A, { x: 50, y: 0, dir: 'top' }, { x: 100, y: 20, dir: 'right' },
    false, false, { x: 50, y: 0, dir: 'top', anchor: 1 }, { x: 100, y: 0, dir: 'right', anchor: 2 }, 'up'],
  ['overlapping nodes: bottom corners', A, OVER, { x: 100, y: 20, dir: 'right' }, { x: 50, y: 30, dir: 'left' },
    false, false, { x: 100, y: 40, dir: 'right', anchor: 4 }, { x: 50, y: 50, dir: 'left', anchor: 6 }, 'down'],
  ['a pinned start stays on its edge', A, B, { x: 50, y: 0, dir: 'top' }, { x: 300, y: 20, dir: 'left' },
    true, false, { x: 50, y: 0, dir: 'top', user: true }, { x: 300, y: 0, dir: 'left', anchor: 0 }, 'up']
]

test('the routing plan settles endpoints and arc together', () => {
  for (const [label, from, to, s, e, sf, ef, expS, expE, bulge] of PLAN_CASES) {
    const plan = geo.autoRoutePlan(from, to, s, e, sf, ef)
    assert.deepEqual(plan.startPoint, expS, label + ': start')
    assert.deepEqual(plan.endPoint, expE, label + ': end')
    // The offsets belong to the returned endpoints: they are the arc between them.
    const arc = geo.arcKnots(from, to, plan.startPoint, plan.endPoint)
    const back = [
      { x: plan.startPoint.x + plan.offsets[0].x, y: plan.startPoint.y + plan.offsets[0].y },
      { x: plan.endPoint.x + plan.offsets[1].x, y: plan.endPoint.y + plan.offsets[1].y }
    ]
    back.forEach((k, i) => assert.ok(near(k.x, arc[i].x) && near(k.y, arc[i].y), label + ': knot ' + i))
    const chordY = (plan.startPoint.y + plan.endPoint.y) / 2
    assert.equal((back[0].y + back[1].y) / 2 < chordY ? 'up' : 'down', bulge, label + ': bulge')
  }
})

test('the nearest anchor: corners record the nearer edge, ties go to the lower index', () => {
  const n = node(0, 0, 100, 40)
  const cases = [
    [{ x: 150, y: -50 }, { x: 100, y: 0, dir: 'right', anchor: 2 }],
    [{ x: 60, y: -200 }, { x: 50, y: 0, dir: 'top', anchor: 1 }],
    [{ x: -30, y: 20 }, { x: 0, y: 20, dir: 'left', anchor: 7 }],
    [{ x: 50, y: 20 }, { x: 50, y: 0, dir: 'top', anchor: 1 }],
    [{ x: -10, y: 60 }, { x: 0, y: 40, dir: 'left', anchor: 6 }]
  ]
  for (const [ref, expected] of cases) assert.deepEqual(geo.nearestAnchor(n, ref), expected, JSON.stringify(ref))
  assert.deepEqual(geo.snapshotPoint({ x: 1, y: 2, dir: 'top', anchor: 1, range: 3 }), { x: 1, y: 2, dir: 'top', anchor: 1 })
  assert.deepEqual(geo.snapshotPoint({ x: 1, y: 2, dir: 'top' }), { x: 1, y: 2, dir: 'top' })
  assert.equal(geo.distToSegment({ x: 5, y: 5 }, { x: 0, y: 0 }, { x: 10, y: 0 }), 5)
  assert.equal(geo.distToSegment({ x: 3, y: 4 }, { x: 0, y: 0 }, { x: 0, y: 0 }), 5)
})

// A stand-in spline that records its knots and samples them as they are.
class FakeSpline {
  static created = 0
  constructor() { FakeSpline.created++ }
  setKnots(knots) { this.knots = knots }
  sample() { return { points: this.knots.map(k => ({ x: k.x + 0.004, y: k.y - 0.006 })), totalLength: 0 } }
}

test('the spline path returns null when it cannot draw', () => {
  const path = geo.createSplinePath(FakeSpline)
  const cases = [[{ x: 0, y: 0 }, null, []], [{ x: 0, y: NaN }, { x: 1, y: 1 }, [null, { x: Infinity, y: 0 }]], [null, undefined, [{ x: 1, y: 2 }]]]
  for (const [s, e, k] of cases) assert.equal(path(s, e, k), null, JSON.stringify([s, e, k]))
  assert.equal(geo.createSplinePath(class { setKnots() { throw new TypeError('bad') } })({ x: 0, y: 0 }, { x: 9, y: 9 }, []), null)
  assert.equal(geo.createSplinePath(class { setKnots() {} sample() { return { points: [{ x: 1, y: 1 }] } } })({ x: 0, y: 0 }, { x: 9, y: 9 }, []), null)
})

test('the spline path keeps the knot order, caches by geometry and continues a drag', () => {
  FakeSpline.created = 0
  const path = geo.createSplinePath(FakeSpline)
  const knots = [{ x: 30, y: 5 }, { x: 10, y: 5 }]
  const first = path({ x: 0, y: 0 }, { x: 40, y: 0 }, knots)
  assert.equal(first, 'M 0,-0.01 L 30,4.99 L 10,4.99 L 40,-0.01')
  assert.equal(path({ x: 0, y: 0 }, { x: 40, y: 0 }, [{ x: 30, y: 5 }, { x: 10, y: 5 }]), first)
  assert.equal(FakeSpline.created, 1, 'the same geometry comes from the cache')
  knots[0].x = 31
  assert.equal(path({ x: 0, y: 0 }, { x: 40, y: 0 }, knots), 'M 0,-0.01 L 31,4.99 L 10,4.99 L 40,-0.01')
  assert.equal(FakeSpline.created, 1, 'the same knot array continues its spline')
  for (let i = 0; i < 1025; i++) path({ x: 0, y: 0 }, { x: i, y: 1 }, [])
  assert.equal(path.geoCache.size, 1024)
  assert.equal(path.geoCache.has('0,0;0,1'), false, 'the least recently used geometry goes first')
  path({ x: 0, y: 0 }, { x: 1, y: 1 }, [])
  path({ x: 0, y: 0 }, { x: 5000, y: 1 }, [])
  assert.equal(path.geoCache.has('0,0;1,1'), true, 'a cache hit refreshes recency')
  assert.equal(path.geoCache.has('0,0;2,1'), false)
})

test('a one-shot knot override replaces the knots of the next path only', () => {
  const plugin = { mindMap: { opt: { associativeLineSpline: geo.createSplinePath(FakeSpline) } }, nextKnotsOverride: [{ x: 20, y: 20 }] }
  const knots = [{ x: 30, y: 5 }]
  assert.equal(geo.linePath(plugin, { x: 0, y: 0 }, { x: 40, y: 0 }, knots), 'M 0,-0.01 L 20,19.99 L 40,-0.01')
  assert.equal(plugin.nextKnotsOverride, null)
  assert.equal(geo.linePath(plugin, { x: 0, y: 0 }, { x: 40, y: 0 }, knots), 'M 0,-0.01 L 30,4.99 L 40,-0.01')
  plugin.mindMap.opt.associativeLineSpline = () => null
  assert.equal(geo.linePath(plugin, { x: 0, y: 0 }, { x: 40, y: 0 }, []), 'M 0,0 L 40,0', 'no path: the straight fallback')
})
