// Association lines: endpoints from the current layout, paths through the
// stored knots drawn by the spline option (or a Bézier curve without a
// path), activation handing the whole knot list on, and the double-click hook.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, lineTestDoc, openEnginePage } from './engine-page.mjs'

const KNOTS3 = [{ x: 30, y: -40 }, { x: 60, y: -50 }, { x: -30, y: 20 }]

const DOC = lineTestDoc({
  associativeLineTargets: ['b', 'c', 'a1'],
  // b: nothing stored, c: no inner knots, a1: three knots
  associativeLineTargetControlOffsets: [null, [], KNOTS3],
  // Snapshots that pick the wrong sides; they must not be used.
  associativeLinePoint: [
    { startPoint: { x: 0, y: 0, dir: 'top', range: 0 }, endPoint: { x: 0, y: 0, dir: 'bottom', range: 0 } },
    { startPoint: { x: 0, y: 0, dir: 'left', range: 5 }, endPoint: { x: 0, y: 0, dir: 'left', range: 5 } },
    { startPoint: { x: 0, y: 0, dir: 'bottom', range: 0 }, endPoint: { x: 0, y: 0, dir: 'top', range: 0 } }
  ],
  associativeLineText: { c: 'link' }
})

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

// Opens DOC with a spline option that records its calls; `hook` is 'record',
// 'null' (returns null) or 'throw'.
async function openDoc(hook) {
  await env.page.evaluate(
    async ({ doc, hook }) => {
      window.splineCalls = []
      const associativeLineSpline = (start, end, knots) => {
        window.splineCalls.push({ start, end, knots: knots.map(k => ({ x: k.x, y: k.y })) })
        if (hook === 'throw') throw new Error('no spline')
        if (hook === 'null') return null
        return 'M ' + [start, ...knots, end].map(p => p.x + ',' + p.y).join(' L ')
      }
      await engineTest.createMap({ layout: 'logicalStructure', data: doc, associativeLineSpline })
    },
    { doc: DOC, hook }
  )
}

// Per drawn line: target uid, both path `d` attributes, and the endpoints
// the plugin derives for it.
function drawnLines() {
  return env.page.evaluate(() => {
    const plugin = mindMap.associativeLine
    return plugin.lineList.map(([path, clickPath, , node, toNode]) => {
      const [start, end] = plugin.updateAllLinesPos(node, toNode)
      return {
        target: toNode.getData('uid'),
        d: path.attr('d'),
        hitD: clickPath.attr('d'),
        start: { x: start.x, y: start.y },
        end: { x: end.x, y: end.y }
      }
    })
  })
}

function numbers(d) {
  return d.match(/-?\d+(\.\d+)?(e-?\d+)?/g).map(Number)
}

function close(a, b) {
  return Math.abs(a - b) < 1e-6
}

function assertPoints(actual, expected, label) {
  assert.equal(actual.length, expected.length, label + ': count')
  actual.forEach((p, i) => {
    assert.ok(close(p.x, expected[i].x) && close(p.y, expected[i].y), `${label}: point ${i} ${JSON.stringify(p)} != ${JSON.stringify(expected[i])}`)
  })
}

// The engine's default Bézier from S to E, sampled at 1/3 and 2/3.
function defaultKnots(s, e) {
  let c1 = { x: s.x + (e.x - s.x) / 2, y: s.y }
  let c2 = { x: c1.x, y: e.y }
  if (Math.abs(s.x - e.x) <= 5) {
    c1 = { x: s.x + (e.y - s.y) / 2, y: c1.y }
    c2 = { x: c1.x, y: c2.y }
  }
  if (Math.abs(s.y - e.y) <= 5) {
    c1 = { x: s.x, y: s.y - (e.x - s.x) / 2 }
    c2 = { x: e.x, y: c1.y }
  }
  const at = t => {
    const u = 1 - t
    return {
      x: u * u * u * s.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * e.x,
      y: u * u * u * s.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * e.y
    }
  }
  return [at(1 / 3), at(2 / 3)]
}

const KNOT_CASES = [
  { target: 'b', label: 'nothing stored: two default knots', knots: (s, e) => defaultKnots(s, e) },
  { target: 'c', label: 'empty offsets: no inner knot', knots: () => [] },
  {
    target: 'a1',
    label: 'three offsets: three knots, the last relative to the end',
    knots: (s, e) => [
      { x: s.x + 30, y: s.y - 40 },
      { x: s.x + 60, y: s.y - 50 },
      { x: e.x - 30, y: e.y + 20 }
    ]
  }
]

test('the spline option draws every line through its knots', { timeout: TEST_TIMEOUT_MS }, async () => {
  await openDoc('record')
  const calls = await env.page.evaluate(() => window.splineCalls)
  const lines = await drawnLines()
  for (const { target, label, knots } of KNOT_CASES) {
    const line = lines.find(l => l.target === target)
    const call = calls.find(c => close(c.end.x, line.end.x) && close(c.end.y, line.end.y) && close(c.start.x, line.start.x))
    assert.ok(call, `${label}: hook called with the line's endpoints`)
    assertPoints(call.knots, knots(line.start, line.end), label)
    const expected = [line.start, ...call.knots, line.end].flatMap(p => [p.x, p.y])
    assert.deepEqual(numbers(line.d), expected, label + ': visible path is the hook path')
    assert.deepEqual(numbers(line.hitD), expected, label + ': hit path has the same geometry')
  }
  assert.deepEqual(env.errors, [])
})

const FALLBACK_CASES = ['null', 'throw']

for (const hook of FALLBACK_CASES) {
  test(`without a spline path (${hook}) a line with two knots is a cubic Bézier`, { timeout: TEST_TIMEOUT_MS }, async () => {
    await openDoc(hook)
    const line = (await drawnLines()).find(l => l.target === 'b')
    assert.match(line.d, /^M[^A-Z]*C[^A-Z]*$/i)
    const [k1, k2] = defaultKnots(line.start, line.end)
    const expected = [line.start, k1, k2, line.end].flatMap(p => [p.x, p.y])
    numbers(line.d).forEach((v, i) => assert.ok(close(v, expected[i]), `coordinate ${i}: ${v} != ${expected[i]}`))
    assert.deepEqual(env.errors, [])
  })
}

test('endpoints come from the layout: one column joins right edge to right edge', { timeout: TEST_TIMEOUT_MS }, async () => {
  await openDoc('record')
  const result = await env.page.evaluate(() => {
    const plugin = mindMap.associativeLine
    const box = (left, top, width, height) => ({ left, top, width, height })
    const pos = (a, b, saved) => plugin.updateAllLinesPos(a, b, saved).map(p => ({ x: p.x, y: p.y, dir: p.dir }))
    const a = engineTest.nodeByText('A')
    const c = engineTest.nodeByText('C')
    return {
      // centres 10 px apart, both 80 px wide
      column: pos(box(100, 100, 80, 30), box(110, 300, 80, 30)),
      columnSaved: pos(box(100, 100, 80, 30), box(110, 300, 80, 30), { startPoint: { dir: 'left', range: 3 }, endPoint: { dir: 'top', range: 0 } }),
      // centres 50 px apart: the engine's own choice (target below and to the right)
      apart: pos(box(100, 100, 80, 30), box(150, 300, 80, 30)),
      drawnAC: { a: { right: a.left + a.width, middle: a.top + a.height / 2 }, c: { right: c.left + c.width, middle: c.top + c.height / 2 } },
      lineAC: (() => {
        const line = plugin.lineList.find(l => l[4] === c)
        return line[0].attr('d')
      })()
    }
  })
  assert.deepEqual(result.column, [{ x: 180, y: 115, dir: 'right' }, { x: 190, y: 315, dir: 'right' }])
  assert.deepEqual(result.columnSaved, result.column, 'the stored snapshot is ignored')
  assert.deepEqual(result.apart, [{ x: 180, y: 115, dir: 'right' }, { x: 190, y: 300, dir: 'top' }])
  const d = numbers(result.lineAC)
  const { a, c } = result.drawnAC
  assert.deepEqual(d.slice(0, 2), [a.right, a.middle], 'drawn line leaves A on its right edge')
  assert.deepEqual(d.slice(-2), [c.right, c.middle], 'drawn line enters C on its right edge')
})

// Viewport position of the point at `fraction` of a line's visible path.
function pointOnLine(target, fraction) {
  return env.page.evaluate(
    ({ target, fraction }) => {
      const line = mindMap.associativeLine.lineList.find(l => l[4].getData('uid') === target)
      const el = line[1].node
      const p = el.getPointAtLength(el.getTotalLength() * fraction)
      const m = el.getScreenCTM()
      return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f }
    },
    { target, fraction }
  )
}

function textCentre(target) {
  return env.page.evaluate(target => {
    const line = mindMap.associativeLine.lineList.find(l => l[4].getData('uid') === target)
    const r = line[2].node.getBoundingClientRect()
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
  }, target)
}

test('activation passes all knots on, glows translucently and hides handle lines', { timeout: TEST_TIMEOUT_MS }, async () => {
  await openDoc('record')
  await env.page.evaluate(() => {
    const plugin = mindMap.associativeLine
    window.controlCalls = []
    const renderControls = plugin.renderControls
    plugin.renderControls = (...args) => {
      window.controlCalls.push(args.map(a => (Array.isArray(a) ? { knots: a.length } : a && a.x !== undefined ? 'point' : a === null ? null : 'other')))
      return renderControls(...args)
    }
  })
  const p = await pointOnLine('a1', 0.3)
  await env.page.mouse.click(p.x, p.y)
  const state = await env.page.evaluate(async () => {
    await engineTest.settle()
    const plugin = mindMap.associativeLine
    const active = plugin.activeLine
    const glow = () => ({ stroke: active[1].attr('stroke'), opacity: active[1].attr('stroke-opacity') })
    const activated = glow()
    plugin.updateActiveLineStyle()
    return {
      target: active && active[4].getData('uid'),
      calls: window.controlCalls,
      activated,
      restyled: glow(),
      handleLines: [plugin.controlLine1, plugin.controlLine2].map(l => ({ opacity: l.attr('stroke-opacity'), width: l.attr('stroke-width') }))
    }
  })
  assert.equal(state.target, 'a1')
  assert.deepEqual(state.calls, [['point', 'point', { knots: 3 }, null, 'other', 'other']])
  assert.deepEqual(state.activated, { stroke: 'rgba(2, 167, 240, 1)', opacity: 0.25 })
  assert.deepEqual(state.restyled, state.activated, 'restyling keeps the glow')
  assert.deepEqual(state.handleLines, [{ opacity: 0, width: 2 }, { opacity: 0, width: 2 }])
  assert.deepEqual(env.errors, [])
})

const DBLCLICK_CASES = [
  { label: 'line with the hook', hookSet: true, on: 'line', hookCalls: 1, editor: false },
  { label: 'line without the hook', hookSet: false, on: 'line', hookCalls: 0, editor: true },
  { label: 'line text with the hook', hookSet: true, on: 'text', hookCalls: 0, editor: true }
]

for (const { label, hookSet, on, hookCalls, editor } of DBLCLICK_CASES) {
  test(`double-click on a ${label}`, { timeout: TEST_TIMEOUT_MS }, async () => {
    await openDoc('record')
    await env.page.evaluate(hookSet => {
      window.dblclicks = []
      if (hookSet) {
        mindMap.associativeLine.onAssocLineDblclick = (event, node, toNode, text) => {
          window.dblclicks.push({
            type: event.type,
            from: node.getData('uid'),
            to: toNode.getData('uid'),
            text: text === mindMap.associativeLine.lineList.find(l => l[4] === toNode)[2]
          })
        }
      }
    }, hookSet)
    const p = on === 'line' ? await pointOnLine('c', 0.2) : await textCentre('c')
    await env.page.mouse.dblclick(p.x, p.y)
    const state = await env.page.evaluate(async () => {
      await engineTest.settle()
      return { calls: window.dblclicks, editor: mindMap.associativeLine.showTextEdit }
    })
    assert.equal(state.calls.length, hookCalls)
    if (hookCalls) assert.deepEqual(state.calls[0], { type: 'dblclick', from: 'a', to: 'c', text: true })
    assert.equal(state.editor, editor)
    await env.page.keyboard.press('Escape')
    assert.deepEqual(env.errors, [])
  })
}

test('a new line stores the two default knots', { timeout: TEST_TIMEOUT_MS }, async () => {
  await openDoc('record')
  const result = await env.page.evaluate(() => {
    const plugin = mindMap.associativeLine
    const b = engineTest.nodeByText('B')
    const a1 = engineTest.nodeByText('A1')
    const [start, end] = plugin.updateAllLinesPos(b, a1)
    plugin.addLine(b, a1)
    return {
      targets: b.getData('associativeLineTargets'),
      offsets: b.getData('associativeLineTargetControlOffsets'),
      start: { x: start.x, y: start.y },
      end: { x: end.x, y: end.y }
    }
  })
  assert.deepEqual(result.targets, ['a1'])
  const [k1, k2] = defaultKnots(result.start, result.end)
  assertPoints(
    result.offsets[0],
    [
      { x: k1.x - result.start.x, y: k1.y - result.start.y },
      { x: k2.x - result.end.x, y: k2.y - result.end.y }
    ],
    'stored offsets'
  )
})
