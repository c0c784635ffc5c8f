// The fast paths for large maps (drawing only what is near the window,
// leaving unchanged nodes as they are, noted branch moves in the layout) keep
// the document exact: the same edits made with them and without them save the
// same bytes, on a map with folded branches, summaries, association lines and
// outer frames, in every structure the layout menu offers; their undo
// histories hold the same entries.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import * as engineConstants from 'simple-mind-map/src/constants/constant.js'
import { openEnginePage, TEST_TIMEOUT_MS } from './engine-page.mjs'
import { loadPageScripts } from '../page/load-scripts.mjs'

// The structures the layout menu offers: the page's list, filtered as the
// page filters it by the constants the engine bundle publishes.
const menu = loadPageScripts(['01-core.js', '02-theme.js'], {
  globals: { MindMap: { constants: engineConstants, defineTheme() {} } }
})
const LAYOUTS = JSON.parse(menu.run('JSON.stringify(layouts.map(item => item.value))'))

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

// Every uid is fixed, so that two sessions can be compared byte for byte.
function fixture() {
  const node = (uid, text, children = [], extra = {}) => ({ data: { uid, text, ...extra }, children })
  const leaves = (prefix, count) => Array.from({ length: count }, (_, i) => node(`${prefix}${i}`, `${prefix} leaf ${i}`))
  const frame = { groupId: 'frame-1', text: 'Frame' }
  return node('root', 'Root', [
    node('a', 'A', [
      node('a1', 'A1', leaves('a1-', 3), { associativeLineTargets: ['c2'], associativeLineText: 'see C2' }),
      node('a2', 'A2', leaves('a2-', 2)),
    ], { generalization: [{ uid: 'sum-a', text: 'Sum A' }] }),
    node('b', 'B', [
      node('b1', 'B1', leaves('b1-', 2), { outerFrame: frame }),
      node('b2', 'B2', [], { outerFrame: frame }),
      node('b3', 'B3'),
    ]),
    node('c', 'C', [node('c1', 'C1'), node('c2', 'C2', leaves('c2-', 4))], { generalization: [{ uid: 'sum-c', text: 'Sum C' }] }),
    node('d', 'D', [node('d1', 'D1', leaves('d1-', 3)), node('d2', 'D2')], { expand: false }),
    node('e', 'E', leaves('e-', 60)),
  ])
}

// Runs in the page: the same edits on a fresh map made with `options`, and
// the document as the program saves it, with what was drawn.
async function editedSave({ data, options }) {
  const map = await engineTest.createMap({ data, ...options })
  const byUid = uid => map.renderer.findNodeByUid(uid)
  const placeOf = node => [node.getData('uid'), node.left, node.top, node.width, node.height].join(' ')
  // Every node's place after each step, summaries included.
  const places = []
  // With the fast paths, after each step and each move of the view: the
  // nodes drawn are those within the drawing's margin (300 screen pixels)
  // around the window, the root and the nodes with a summary; a node's
  // connectors are drawn when it or one of its children is drawn.
  const misdrawn = []
  const checkDrawn = label => {
    if (options.fastPaths === false) return
    const margin = 300
    const { scaleX, scaleY, translateX, translateY } = map.draw.transform()
    const x1 = (-margin - translateX) / scaleX
    const y1 = (-margin - translateY) / scaleY
    const x2 = (map.width + margin - translateX) / scaleX
    const y2 = (map.height + margin - translateY) / scaleY
    const summary = node => (node.getData('generalization') || []).length > 0
    const near = node => node.isRoot || summary(node) ||
      (node.left + node.width > x1 && node.left < x2 && node.top + node.height > y1 && node.top < y2)
    for (const node of engineTest.allNodes()) {
      const uid = node.getData('uid')
      const drawn = Boolean(node.group && node.group.node.isConnected)
      if (drawn !== near(node)) misdrawn.push(`${label}: ${uid} ${drawn ? 'drawn' : 'not drawn'}`)
      // Each structure draws its own number of connector pieces per node:
      // all of them, or none.
      const lined = node.getData('expand') !== false && node.children.length > 0 &&
        (near(node) || node.children.some(near))
      const lines = node._lines.filter(line => line.node.isConnected).length
      if (lined ? lines === 0 || lines !== node._lines.length : lines !== 0) {
        misdrawn.push(`${label}: ${uid} has ${lines} of ${node._lines.length} connectors drawn`)
      }
    }
  }
  // A command, its render and its history entry. The entry would be written
  // after the engine's timer (with the fast paths, at an idle moment after
  // it); both runs take it as the render ends. A command that changed
  // nothing adds none, and the engine's timer finds nothing new later.
  const step = async run => {
    engineTest.armRenderEnd(map)
    run()
    await engineTest.armedRenderEnd()
    map.command.takePendingEntry()
    await engineTest.settle()
    places.push(engineTest.allNodes().flatMap(node =>
      [placeOf(node), ...(node._generalizationList || []).map(item => placeOf(item.generalizationNode))]))
    checkDrawn(`step ${places.length}`)
  }
  const moveView = async (x, y) => {
    map.view.translateX(x)
    map.view.translateY(y)
    await engineTest.settle()
    await engineTest.settle()
    checkDrawn(`view moved by ${x}, ${y}`)
  }
  await step(() => map.execCommand('INSERT_CHILD_NODE', false, [byUid('b1')], { uid: 'new-1', text: 'New under B1' }))
  await step(() => map.execCommand('SET_NODE_TEXT', byUid('a2'), 'A2 with a much longer text than before'))
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('c'), false))
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('d'), true))
  await step(() => map.execCommand('SET_NODE_STYLE', byUid('a1'), 'fontSize', 24))
  await step(() => map.execCommand('BACK'))
  await step(() => map.execCommand('FORWARD'))
  await step(() => map.execCommand('INSERT_NODE', false, [byUid('e-30')], { uid: 'new-2', text: 'Sibling in E' }))
  await step(() => map.execCommand('REMOVE_NODE', [byUid('e-5')]))
  await step(() => map.execCommand('UP_NODE', byUid('b3')))
  // The view moves to the end of branch E and back; then one more edit.
  await moveView(0, -1500)
  await moveView(0, 1500)
  await step(() => map.execCommand('SET_NODE_TEXT', byUid('e-59'), 'Last leaf, renamed'))
  // Changes deep in one branch and then in another, a fold beside an insert,
  // several commands before one render, all inside the span of a summary or
  // a frame; a branch removed, a node unfolded and edited, the root renamed.
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('c'), true))
  await step(() => map.execCommand('SET_NODE_TEXT', byUid('a1-0'), 'Deep in A, with a longer text'))
  await step(() => map.execCommand('INSERT_CHILD_NODE', false, [byUid('c2-1')], { uid: 'new-7', text: 'Deep in C' }))
  await step(() => map.execCommand('SET_NODE_STYLE', byUid('c2-2'), 'fontSize', 30))
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('b1'), false))
  await step(() => map.execCommand('INSERT_CHILD_NODE', false, [byUid('b2')], { uid: 'new-8', text: 'Beside the fold' }))
  await step(() => {
    map.execCommand('SET_NODE_TEXT', byUid('a2-0'), 'A2 leaf, renamed in a batch')
    map.execCommand('INSERT_NODE', false, [byUid('e-10')], { uid: 'new-9', text: 'Batch sibling' })
    map.execCommand('SET_NODE_EXPAND', byUid('a1'), false)
  })
  await step(() => map.execCommand('REMOVE_NODE', [byUid('a2')]))
  await step(() => map.execCommand('SET_NODE_TEXT', byUid('c1'), 'C1 after a branch left'))
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('b1'), true))
  await step(() => map.execCommand('INSERT_CHILD_NODE', false, [byUid('b1-0')], { uid: 'new-10', text: 'Under an unfolded node' }))
  await step(() => map.execCommand('SET_NODE_TEXT', byUid('root'), 'Root with a longer title'))
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('a1'), true))
  // Edits and steps through the history made far from the root, then the
  // view brought back over branches that were not drawn meanwhile.
  await moveView(-400, -1400)
  await step(() => map.execCommand('INSERT_CHILD_NODE', false, [byUid('e-50')], { uid: 'new-3', text: 'Far child' }))
  await step(() => map.execCommand('SET_NODE_TEXT', byUid('e-2'), 'Leaf two, renamed while far away'))
  await step(() => map.execCommand('BACK'))
  await step(() => map.execCommand('BACK'))
  await step(() => map.execCommand('FORWARD', 2))
  await moveView(400, 700)
  await moveView(0, 700)
  // A leaf given a place of its own far below the map, and the view moved
  // there, where nothing else of its branch is.
  let farTop = 0
  await step(() => {
    const e = byUid('e')
    farTop = Math.round(Math.max(...engineTest.allNodes().map(node => node.top + node.height))) + 2500
    map.execCommand('SET_NODE_DATA', byUid('e-55'), { customLeft: Math.round(e.left + 200), customTop: farTop })
    map.render()
  })
  const shift = Math.round(farTop - (map.height / 2 - map.draw.transform().translateY))
  await moveView(0, -shift)
  await moveView(0, shift)
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('c'), true))
  // Stepping through the history: folds, a summary, frames and lines undone
  // and redone, several entries at a time too.
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('a'), false))
  await step(() => map.execCommand('SET_NODE_TEXT', byUid('b2'), 'B2 in its frame, longer'))
  await step(() => {
    map.execCommand('SET_NODE_DATA', byUid('c'), { generalization: [{ uid: 'sum-c', text: 'Sum C, renamed' }] })
    map.render()
  })
  await step(() => map.execCommand('BACK'))
  await step(() => map.execCommand('BACK'))
  await step(() => map.execCommand('BACK'))
  await step(() => map.execCommand('FORWARD'))
  await step(() => map.execCommand('BACK', 4))
  await step(() => map.execCommand('FORWARD', 3))
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('a'), true))
  await step(() => map.execCommand('BACK'))
  await step(() => map.execCommand('FORWARD'))
  await step(() => map.execCommand('SET_NODE_EXPAND', byUid('d'), false))
  await step(() => map.execCommand('BACK'))
  const count = engineTest.allNodes().length
  const drawn = map.nodeDraw.node.querySelectorAll('.smm-node').length
  const history = map.command.history.slice()
  const boxes = engineTest.allNodes().map(node => [node.getData('uid'), node.left, node.top, node.width, node.height].join(' '))
  const byDifference = map.command.__dxStepsByDifference || 0
  const skipPasses = map.renderer.__dxSkipPasses || 0
  const placedPasses = map.renderer.__dxPlacedPasses || 0
  // The map's text as the autosave writes it, in slices.
  const slices = await MindMap.dataInSlices(map)
  const sliced = slices && { same: await slices.text() === JSON.stringify(map.getData(true)) }
  return { save: JSON.stringify(map.getData(true), null, 2), sliced, count, drawn, history, boxes, places, misdrawn, byDifference, skipPasses, placedPasses }
}

test('the layout menu offers every structure compared here', () => {
  assert.ok(LAYOUTS.length >= 9, LAYOUTS.join(' '))
  assert.equal(LAYOUTS[0], 'logicalStructure')
})

for (const layout of LAYOUTS) {
  test(`${layout}: edits with the fast paths save the same bytes as without them`, { timeout: TEST_TIMEOUT_MS * 2 }, async () => {
    const data = fixture()
    const fast = await env.page.evaluate(editedSave, { data, options: { layout, fastPaths: true, fastPathsMinNodes: 0, fastPathsSliceNodes: 0, fastPathsSliceMs: 0 } })
    const plain = await env.page.evaluate(editedSave, { data, options: { layout, fastPaths: false } })
    assert.ok(fast.drawn < fast.count, `the fast run drew only part of the map (${fast.drawn} of ${fast.count})`)
    assert.ok(plain.drawn >= plain.count, 'without the fast paths every node is drawn (summaries too)')
    assert.ok(fast.save.includes('New under B1') && fast.save.includes('Last leaf, renamed'), 'the edits were made')
    assert.equal(fast.save, plain.save)
    // The text written in slices is that of the engine's copy.
    assert.equal(fast.sliced.same, true)
    assert.equal(plain.sliced.same, true)
    // The undo history, written without the engine's copy of the map, holds
    // the same entries.
    assert.ok(plain.history.length >= 10, `an entry per edit (${plain.history.length})`)
    assert.deepEqual(fast.history, plain.history)
    // Every node has the place the engine's own layout gives it.
    assert.deepEqual(fast.boxes, plain.boxes)
    assert.deepEqual(fast.places, plain.places)
    assert.deepEqual(fast.misdrawn, [])
    // Most steps through the history replaced only the item that changed.
    assert.ok(fast.byDifference >= 8, `steps made by difference: ${fast.byDifference}`)
    assert.equal(plain.skipPasses, 0)
    if (layout === 'logicalStructure') {
      // Most edits and steps through the history laid out only the branches
      // they changed (the node placed by hand makes the passes after it
      // place every node again).
      assert.ok(fast.skipPasses >= 36, `passes that skipped unchanged branches: ${fast.skipPasses} of ${fast.places.length}`)
      assert.ok(fast.placedPasses >= 24, `of them, passes that moved kept branches as a whole: ${fast.placedPasses}`)
    }
    assert.deepEqual(env.errors, [])
  })
}

// Runs in the page: the map's text written in slices while `change` runs
// between two of them; answers whether a text came out and whether it is the
// engine's copy's.
async function slicedAcross({ data, change }) {
  const map = await engineTest.createMap({ data, fastPathsMinNodes: 0, fastPathsSliceNodes: 0, fastPathsSliceMs: 0 })
  const byUid = uid => map.renderer.findNodeByUid(uid)
  const changes = {
    none: () => {},
    text: () => map.execCommand('SET_NODE_TEXT', byUid('e-40'), 'Renamed while written'),
    fold: () => map.execCommand('SET_NODE_EXPAND', byUid('a'), false),
    select: () => map.execCommand('SET_NODE_ACTIVE', byUid('e-40'), true),
    render: () => map.render(),
  }
  const written = MindMap.dataInSlices(map)
  changes[change]()
  const blob = await written
  if (!blob) return null
  return await blob.text() === JSON.stringify(map.getData(true))
}

test('the map written in slices is dropped when a command or a drawing comes half-way', { timeout: TEST_TIMEOUT_MS }, async () => {
  const cases = [['none', true], ['text', null], ['fold', null], ['select', null], ['render', null]]
  for (const [change, expected] of cases) {
    assert.equal(await env.page.evaluate(slicedAcross, { data: fixture(), change }), expected, change)
  }
  assert.deepEqual(env.errors, [])
})

// Runs in the page: an edit, its history entry taken first or still
// waiting, then an undo; answers how often the whole map was written out
// for the history during the undo and the text the undo left.
async function undoAfterEdit({ data, waited }) {
  const map = await engineTest.createMap({ data, fastPathsMinNodes: 0 })
  const node = map.renderer.findNodeByUid('e-40')
  // The entry is reported as a change of the data when it is taken.
  const taken = engineTest.nextEvent(map, 'data_change')
  engineTest.armRenderEnd(map)
  map.execCommand('SET_NODE_TEXT', node, 'Renamed before the undo')
  await engineTest.armedRenderEnd()
  if (waited) await taken
  let written = 0
  const onWrite = () => { written++ }
  map.on('beforeAddHistory', onWrite)
  engineTest.armRenderEnd(map)
  map.execCommand('BACK')
  await engineTest.armedRenderEnd()
  map.off('beforeAddHistory', onWrite)
  return { written, text: map.renderer.findNodeByUid('e-40').getData('text').replace(/<[^>]*>/g, '') }
}

test('an undo writes the map out for the history only when an edit waits for its entry', { timeout: TEST_TIMEOUT_MS }, async () => {
  for (const [waited, written] of [[true, 0], [false, 1]]) {
    const result = await env.page.evaluate(undoAfterEdit, { data: fixture(), waited })
    assert.deepEqual(result, { written, text: 'e- leaf 40' }, `entry taken before the undo: ${waited}`)
  }
  assert.deepEqual(env.errors, [])
})
