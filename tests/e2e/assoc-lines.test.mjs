// Association lines in the real program, edited as a person does: a line
// created from a node's menu, its knots dragged, added and deleted on the
// canvas, saved, undone and reopened; and the lines of the presentation's
// focus following its enlarged box.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { startHost } from './harness.mjs'
import { launchSettled, makeWorkDir } from './documents-kit.mjs'
import { clickItem, hoverItem, nodePoint, rightClickNode } from './canvas-kit.mjs'
import { settledFocus } from './walk-kit.mjs'

const leaf = (text, uid, extra = {}) => ({ data: { text, uid, ...extra }, children: [] })

const PLAIN = {
  layout: 'logicalStructure',
  root: { data: { text: 'Root', uid: 'r' }, children: [leaf('Alpha', 'a'), leaf('Beta', 'b'), leaf('Gamma', 'c')] },
  theme: { template: 'default', config: {} },
  view: null
}

// A → Gamma laid out automatically, Beta → A shaped by hand.
const HAND_OFFSETS = [{ x: 40, y: -20 }, { x: 40, y: 20 }]
const WITH_LINES = {
  layout: 'logicalStructure',
  root: {
    data: { text: 'Root', uid: 'r' },
    children: [
      leaf('Alpha', 'a', {
        associativeLineTargets: ['c'],
        associativeLineTargetControlOffsets: [[{ x: 30, y: 40 }, { x: 30, y: -40 }]],
        associativeLineAutoRoute: { c: true }
      }),
      leaf('Beta', 'b', { associativeLineTargets: ['a'], associativeLineTargetControlOffsets: [HAND_OFFSETS] }),
      leaf('Gamma', 'c')
    ]
  },
  theme: { template: 'default', config: {} },
  view: null
}

const work = await makeWorkDir({ 'lines.smm': JSON.stringify(PLAIN), 'walk.smm': JSON.stringify(WITH_LINES) })
const hosts = []

after(async () => {
  for (const host of hosts) await host.close()
  await work.remove()
})

async function open(file) {
  const host = await startHost({ args: [work.file(file)] })
  hosts.push(host)
  const { page } = host
  await launchSettled(page)
  // The load is the history's first entry and its echo is through.
  await page.waitForFunction(() => velmarisTest.mindMap.renderer.root && !velmarisTest.state.pendingEcho && velmarisTest.mindMap.command.history.length > 0)
  return page
}

// What the canvas shows of the lines: for each, its ends, its drawn points
// (map coordinates) and, for the active line, the knot handles.
function drawn(page) {
  return page.evaluate(() => {
    const plugin = velmarisTest.mindMap.associativeLine
    const points = d => d.replace(/^M\s*/, '').split(/\s*L\s*/).map(p => {
      const [x, y] = p.split(',').map(Number)
      return { x, y }
    })
    return {
      lines: plugin.lineList.map(([path, , , node, toNode]) => ({
        from: node.getData('uid'),
        to: toNode.getData('uid'),
        d: path.attr('d'),
        points: points(path.attr('d'))
      })),
      handles: Array.from(document.querySelectorAll('.dx-assoc-knot')).map(c => ({
        x: Number(c.getAttribute('cx')),
        y: Number(c.getAttribute('cy'))
      })),
      active: !!plugin.activeLine
    }
  })
}

// The screen point at a fraction of the line's length (its hit path).
function pointOnLine(page, fraction) {
  return page.evaluate(fraction => {
    const hit = velmarisTest.mindMap.associativeLine.lineList[0][1].node
    const p = hit.getPointAtLength(hit.getTotalLength() * fraction)
    const s = new DOMPoint(p.x, p.y).matrixTransform(hit.getScreenCTM())
    return { x: s.x, y: s.y }
  }, fraction)
}

// Screen point of a map point and back. The page sees the pointer in whole
// pixels, so a point taken from a pointer position is off by up to 1.5.
function toScreen(page, p) {
  return page.evaluate(p => {
    const s = new DOMPoint(p.x, p.y).matrixTransform(velmarisTest.mindMap.associativeLineDraw.node.getScreenCTM())
    return { x: s.x, y: s.y }
  }, p)
}

function toMap(page, p) {
  return page.evaluate(p => {
    const m = new DOMPoint(p.x, p.y).matrixTransform(velmarisTest.mindMap.associativeLineDraw.node.getScreenCTM().inverse())
    return { x: m.x, y: m.y }
  }, p)
}

function lineData(page) {
  return page.evaluate(() => {
    const data = velmarisTest.mindMap.renderer.findNodeByUid('a').getData()
    return {
      targets: data.associativeLineTargets,
      offsets: data.associativeLineTargetControlOffsets,
      routed: data.associativeLineAutoRoute
    }
  })
}

function dist(a, b) {
  return Math.hypot(a.x - b.x, a.y - b.y)
}

// The drawn line passes within 0.02 of p.
function assertThrough(points, p, what) {
  const best = Math.min(...points.map(q => dist(p, q)))
  assert.ok(best < 0.02, `${what}: the line passes ${best.toFixed(3)} from (${p.x.toFixed(2)}, ${p.y.toFixed(2)})`)
}

// Knots from stored offsets: all from the start, the last of two or more from the end.
function knotsOf(start, end, offsets) {
  return offsets.map((o, i) => {
    const base = offsets.length >= 2 && i === offsets.length - 1 ? end : start
    return { x: base.x + o.x, y: base.y + o.y }
  })
}

async function waitKnotCount(page, n) {
  await page.waitForFunction(n => {
    const offsets = velmarisTest.mindMap.renderer.findNodeByUid('a').getData('associativeLineTargetControlOffsets')
    return Array.isArray(offsets) && Array.isArray(offsets[0]) && offsets[0].length === n
  }, n)
}

async function saveAndRead(page, file) {
  const before = await readFile(file, 'utf8')
  await page.waitForFunction(() => velmarisTest.state.dirty)
  await page.keyboard.press('Control+s')
  await page.waitForFunction(() => !velmarisTest.state.dirty)
  const text = await readFile(file, 'utf8')
  assert.notEqual(text, before, 'the save wrote the file')
  return JSON.parse(text).root.children[0].data
}

test('a line made from the node menu is shaped by its knots, saved, undone and reopened', async () => {
  const file = work.file('lines.smm')
  const page = await open('lines.smm')
  const errors = []
  page.on('pageerror', error => errors.push(error.message))

  // Node menu → 插入 → 创建关联线…, then the target.
  await rightClickNode(page, 'a')
  await hoverItem(page, '插入')
  await page.waitForSelector('body > .menu > .menu-fly')
  await clickItem(page, '创建关联线…', 'body > .menu > .menu-fly')
  const target = await nodePoint(page, 'c')
  await page.mouse.move(target.x - 10, target.y - 10)
  await page.mouse.click(target.x, target.y)
  await page.waitForFunction(() => velmarisTest.mindMap.associativeLine.lineList.length === 1)
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  const created = await lineData(page)
  assert.deepEqual([created.targets, created.offsets[0].length, created.routed], [['c'], 2, { c: true }])
  let saved = await saveAndRead(page, file)
  assert.deepEqual(saved.associativeLineTargetControlOffsets, created.offsets)
  assert.deepEqual(saved.associativeLineAutoRoute, { c: true })
  let view = await drawn(page)
  let { points } = view.lines[0]
  for (const k of knotsOf(points[0], points[points.length - 1], created.offsets[0])) assertThrough(points, k, 'new line')

  // Click the line: one handle per knot, on the knots.
  let p = await pointOnLine(page, 0.5)
  await page.mouse.click(p.x, p.y)
  await page.waitForFunction(() => document.querySelectorAll('.dx-assoc-knot').length === 2)
  view = await drawn(page)
  const knots = knotsOf(points[0], points[points.length - 1], created.offsets[0])
  view.handles.forEach((h, i) => assert.ok(dist(h, knots[i]) < 0.01, 'handle ' + i + ' on its knot'))

  // Drag the first knot 40 px up.
  const grab = await toScreen(page, view.handles[0])
  const drop = { x: grab.x + 10, y: grab.y - 40 }
  await page.mouse.move(grab.x, grab.y)
  await page.mouse.down()
  for (let i = 1; i <= 5; i++) await page.mouse.move(grab.x + 2 * i, grab.y - 8 * i)
  await page.mouse.up()
  await page.waitForFunction(() => !velmarisTest.mindMap.renderer.findNodeByUid('a').getData('associativeLineAutoRoute'))
  view = await drawn(page)
  points = view.lines[0].points
  const dropped = knotsOf(points[0], points[points.length - 1], (await lineData(page)).offsets[0])[0]
  assert.ok(dist(dropped, await toMap(page, drop)) < 1.5, 'the knot is where it was dropped')
  assertThrough(points, dropped, 'dragged knot')

  // Click the line again, and click away and on it again: the handles stand
  // on the knots as they are now, not as they were when the line was last
  // drawn in full.
  p = await pointOnLine(page, 0.5)
  await page.mouse.click(p.x, p.y)
  await page.waitForFunction(() => document.querySelectorAll('.dx-assoc-knot').length === 2)
  view = await drawn(page)
  assert.ok(dist(view.handles[0], dropped) < 0.01, 'the handle shows the dragged knot where it was dropped')
  const empty = await page.evaluate(() => {
    const r = document.getElementById('mindMapContainer').getBoundingClientRect()
    return { x: r.right - 40, y: r.bottom - 40 }
  })
  await page.mouse.click(empty.x, empty.y)
  await page.waitForFunction(() => document.querySelectorAll('.dx-assoc-knot').length === 0)
  p = await pointOnLine(page, 0.5)
  await page.mouse.click(p.x, p.y)
  await page.waitForFunction(() => document.querySelectorAll('.dx-assoc-knot').length === 2)
  view = await drawn(page)
  assert.ok(dist(view.handles[0], dropped) < 0.01, 'the handle shows the dragged knot where it was dropped')
  // Dragging the other knot keeps the first where it was dropped.
  const second = await toScreen(page, view.handles[1])
  const lastBefore = (await lineData(page)).offsets[0][1]
  await page.mouse.move(second.x, second.y)
  await page.mouse.down()
  for (let i = 1; i <= 3; i++) await page.mouse.move(second.x + 4 * i, second.y + 4 * i)
  await page.mouse.up()
  await page.waitForFunction(offsets => {
    const now = velmarisTest.mindMap.renderer.findNodeByUid('a').getData('associativeLineTargetControlOffsets')[0]
    return JSON.stringify(now[1]) !== JSON.stringify(offsets)
  }, lastBefore)
  view = await drawn(page)
  assertThrough(view.lines[0].points, dropped, 'the first knot stays after the second is dragged')

  // Double-click the line near its end: a third knot there.
  p = await pointOnLine(page, 0.85)
  const added = await toMap(page, p)
  await page.mouse.dblclick(p.x, p.y)
  await waitKnotCount(page, 3)
  const three = (await lineData(page)).offsets[0]
  view = await drawn(page)
  points = view.lines[0].points
  assert.equal(view.handles.length, 3)
  const placed = knotsOf(points[0], points[points.length - 1], three)
  placed.forEach((k, i) => assert.ok(dist(view.handles[i], k) < 0.01, 'handle ' + i + ' on its knot'))
  assert.ok(placed.some(k => dist(k, added) < 1.5), 'a knot where the line was double-clicked')
  for (const k of placed) assertThrough(points, k, 'with the added knot')

  // Double-click the middle knot: it goes.
  const middle = await toScreen(page, view.handles[1])
  const kept = [view.handles[0], view.handles[2]]
  await page.mouse.dblclick(middle.x, middle.y)
  await waitKnotCount(page, 2)
  view = await drawn(page)
  for (const k of kept) assertThrough(view.lines[0].points, k, 'remaining knot')

  // Undo brings the deleted knot back, drawn.
  await page.keyboard.press('Control+z')
  await waitKnotCount(page, 3)
  assert.deepEqual((await lineData(page)).offsets[0], three)
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  view = await drawn(page)
  points = view.lines[0].points
  for (const k of knotsOf(points[0], points[points.length - 1], three)) assertThrough(points, k, 'after undo')
  saved = await saveAndRead(page, file)
  assert.deepEqual(saved.associativeLineTargetControlOffsets, [three])
  assert.equal(saved.associativeLineAutoRoute, undefined)

  assert.deepEqual(errors, [])

  // Reopened, the line is drawn as it was.
  const before = view.lines[0].points
  await hosts.pop().close()
  const again = await open('lines.smm')
  await again.waitForFunction(() => velmarisTest.mindMap.associativeLine.lineList.length === 1)
  await again.evaluate(() => velmarisTest.waitRenderIdle())
  const reopened = (await drawn(again)).lines[0].points
  assert.equal(reopened.length, before.length)
  reopened.forEach((q, i) => assert.ok(dist(q, before[i]) < 0.05, 'point ' + i))
})

// The 8 anchors of a box, clockwise from the top-left corner.
function anchorsOf(b) {
  return [[0, 0], [0.5, 0], [1, 0], [1, 0.5], [1, 1], [0.5, 1], [0, 1], [0, 0.5]]
    .map(([u, v]) => ({ x: b.x + u * b.w, y: b.y + v * b.h }))
}

test('in the presentation, lines to the focus follow its enlarged box in their own shape', async () => {
  const page = await open('walk.smm')
  await page.keyboard.press('F5')
  await settledFocus(page, 'Root')
  for (const [key, text] of [['ArrowRight', 'Alpha'], ['ArrowDown', 'Beta'], ['ArrowDown', 'Gamma'], ['ArrowUp', 'Beta'], ['ArrowUp', 'Alpha']]) {
    await page.keyboard.press(key)
    await settledFocus(page, text)
  }
  const seen = await page.evaluate(() => {
    const walk = velmarisTest.mindMap.walk
    const focus = walk.focusNode()
    const fb = walk.state.focusBox
    return {
      focusBox: { x: fb.x, y: fb.y, w: fb.w, h: fb.h },
      natural: { x: focus.left, y: focus.top, w: focus.width, h: focus.height }
    }
  })
  const { lines } = await drawn(page)
  const line = (from, to) => lines.find(l => l.from === from && l.to === to)
  assert.ok(line('a', 'c') && line('b', 'a'), 'both lines are drawn')

  // Laid out automatically: a fresh shallow arc between the new ends,
  // bowing the way the branch grows (right).
  const routed = line('a', 'c').points
  const s = routed[0]
  const e = routed[routed.length - 1]
  assert.ok(anchorsOf(seen.focusBox).some(q => dist(q, s) < 0.01), 'the line leaves the enlarged box')
  const v = { x: e.x - s.x, y: e.y - s.y }
  const len = Math.hypot(v.x, v.y)
  let n = { x: v.y / len, y: -v.x / len }
  if (n.x < 0) n = { x: -n.x, y: -n.y }
  const h = Math.min(140, Math.max(24, 0.12 * len))
  for (const t of [1 / 3, 2 / 3]) {
    const k = { x: s.x + v.x * t + n.x * h * Math.sin(Math.PI * t), y: s.y + v.y * t + n.y * h * Math.sin(Math.PI * t) }
    assertThrough(routed, k, 'arc knot at ' + t.toFixed(2))
  }

  // Shaped by hand: its knots turn and scale with the end that moved from
  // the natural box to the enlarged one, about the other end.
  const hand = line('b', 'a').points
  const f2 = hand[0]
  const m2 = hand[hand.length - 1]
  const anchor = anchorsOf(seen.focusBox).findIndex(q => dist(q, m2) < 0.01)
  assert.ok(anchor >= 0, 'the line enters the enlarged box at an anchor')
  const m = anchorsOf(seen.natural)[anchor]
  const f = f2
  const ax = m.x - f.x
  const ay = m.y - f.y
  const bx = m2.x - f2.x
  const by = m2.y - f2.y
  const scale = Math.hypot(bx, by) / Math.hypot(ax, ay)
  const turn = Math.atan2(by, bx) - Math.atan2(ay, ax)
  assert.ok(Math.abs(scale - 1) > 0.01 || Math.abs(turn) > 0.01, 'the focus end moved')
  for (const k of knotsOf(f, m, HAND_OFFSETS)) {
    const dx = k.x - f.x
    const dy = k.y - f.y
    const c = Math.cos(turn) * scale
    const sn = Math.sin(turn) * scale
    assertThrough(hand, { x: f2.x + c * dx - sn * dy, y: f2.y + sn * dx + c * dy }, 'hand-shaped knot')
  }
})
