// The step-by-step presentation of the engine's `walk` plugin: the order its
// steps take through a map, and the document data it leaves alone while it
// lays out only the revealed nodes.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

const leaf = text => ({ data: { text }, children: [] })

// B is collapsed in the document; the walk goes into it all the same.
const FIXTURE = {
  data: { text: 'Root' },
  children: [
    { data: { text: 'A' }, children: [leaf('A1'), leaf('A2')] },
    { data: { text: 'B', expand: false }, children: [leaf('B1')] },
    { data: { text: 'C', generalization: [{ text: 'Sum' }] }, children: [] }
  ]
}

// [step, focus text afterwards]; a step without a target keeps the focus.
const WALK = [
  ['right', 'A'],
  ['down', 'B'],
  ['up', 'A'],
  ['right', 'A1'],
  ['down', 'A2'],
  ['down', 'A2'],
  ['left', 'A'],
  ['left', 'Root'],
  ['down', 'B'],
  ['right', 'B1'],
  ['up', 'B1'],
  ['back', 'B'],
  ['down', 'C']
]

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

test('the walk visits the nodes in step order and leaves the data byte-identical', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await env.page.evaluate(async ({ data, steps }) => {
    const map = await engineTest.createMap({ data, layout: 'logicalStructure' })
    const walk = map.walk
    map.on('node_tree_render_end', walk.afterRender)
    const plain = html => { const box = document.createElement('div'); box.innerHTML = html; return box.textContent }
    const text = node => node ? plain(node.getData('text')) : null
    const before = JSON.stringify(map.getData(true))
    const beforeTree = JSON.stringify(map.getData())
    const visited = []
    const drawn = []
    const snapshots = []
    let done = engineTest.nextRenderEnd(map)
    walk.enter()
    await done
    visited.push(['enter', text(walk.focusNode())])
    drawn.push(engineTest.allNodes().length)
    for (const [direction] of steps) {
      const moved = walk.stepTargetData(walk.state.uid, direction)
      done = moved ? engineTest.nextRenderEnd(map) : null
      walk.step(direction)
      // Saves and snapshots taken while the pruned layout runs see the whole map.
      const during = setInterval(() => snapshots.push(JSON.stringify(map.getData())), 0)
      await done
      clearInterval(during)
      await engineTest.settle()
      visited.push([direction, text(walk.focusNode())])
    }
    drawn.push(engineTest.allNodes().map(text).sort())
    // Nothing edits the document while the walk runs.
    const root = map.renderer.root
    map.execCommand('INSERT_CHILD_NODE', false, [root])
    map.execCommand('REMOVE_NODE', [root.children[0]])
    await engineTest.settle()
    const during = JSON.stringify(map.getData())
    done = engineTest.nextRenderEnd(map)
    walk.exit()
    await done
    await engineTest.settle()
    const after = JSON.stringify(map.getData(true))
    // Editing works again afterwards, on the real data.
    const b = engineTest.nodeByText('B')
    return {
      visited,
      drawn,
      snapshots: snapshots.length,
      snapshotsWhole: snapshots.every(s => s === beforeTree),
      duringSame: during === beforeTree,
      same: after === before,
      walkMode: walk.running,
      bCollapsed: b && b.getData('expand') === false,
      summary: !!document.querySelector('.smm-generalization, [class*="generalization"]') || !!engineTest.nodeByText('C')._generalizationList.length,
      nodesAfter: engineTest.allNodes().length
    }
  }, { data: FIXTURE, steps: WALK })
  assert.deepEqual(result.visited, [['enter', 'Root'], ...WALK])
  // Entering shows the root alone; at the end only the revealed nodes are drawn.
  assert.equal(result.drawn[0], 1)
  assert.deepEqual(result.drawn[1], ['A', 'A1', 'A2', 'B', 'B1', 'C', 'Root'])
  assert.ok(result.snapshots > 0, 'snapshots were taken during layout passes')
  assert.ok(result.snapshotsWhole, 'every snapshot during the walk holds the whole map')
  assert.ok(result.duringSame, 'commands change nothing during the walk')
  assert.ok(result.same, 'the data after leaving equals the data before')
  assert.equal(result.walkMode, false)
  assert.ok(result.bCollapsed, 'the collapsed branch is still collapsed in the document')
  assert.ok(result.summary, 'the summary is back after leaving')
  assert.equal(result.nodesAfter, 6, 'A, A1, A2, B, C and the root are drawn again (B1 stays folded)')
  assert.deepEqual(env.errors, [])
})

test('the focus is enlarged about the edge facing its parent and pushes its neighbours apart', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await env.page.evaluate(async data => {
    const map = await engineTest.createMap({ data, layout: 'logicalStructure' })
    const walk = map.walk
    map.on('node_tree_render_end', walk.afterRender)
    let done = engineTest.nextRenderEnd(map)
    walk.enter()
    await done
    const root = map.renderer.root
    const current = root.group.node.classList.contains('walk-current')
    const rootBox = { ...walk.state.focusBox }
    const natural = { left: root.left, top: root.top, width: root.width, height: root.height }
    const t = map.draw.transform()
    const screenCentre = {
      x: (rootBox.x + rootBox.w / 2) * t.scaleX + t.translateX,
      y: (rootBox.y + rootBox.h / 2) * t.scaleY + t.translateY
    }
    // Reveal A, then B; then focus A again: B is pushed down by half A's growth plus the gap.
    for (const dir of ['right', 'down', 'up']) {
      done = engineTest.nextRenderEnd(map)
      walk.step(dir)
      await done
    }
    const a = walk.focusNode()
    const b = engineTest.nodeByText('B')
    const bTop = b.top
    const aBox = { ...walk.state.focusBox }
    const aNatural = { left: a.left, top: a.top, width: a.width, height: a.height }
    done = engineTest.nextRenderEnd(map)
    walk.exit()
    await done
    const bNatural = engineTest.nodeByText('B').top
    const aAfter = engineTest.nodeByText('A')
    return {
      current,
      rootBox, natural, screenCentre, size: { w: map.width, h: map.height },
      aBox, aNatural, aTopAfter: aAfter.top, bTop, bNatural,
      cleared: !document.querySelector('.walk-current')
    }
  }, FIXTURE)
  assert.ok(result.current)
  // Zoom factor 2 by default; the root grows from its left edge (children to the right).
  assert.ok(Math.abs(result.rootBox.w - 2 * result.natural.width) < 0.01)
  assert.ok(Math.abs(result.rootBox.x - result.natural.left) < 0.01)
  assert.ok(Math.abs(result.screenCentre.x - result.size.w / 2) < 1, 'the enlarged root is centred horizontally')
  assert.ok(Math.abs(result.screenCentre.y - result.size.h / 2) < 1, 'the enlarged root is centred vertically')
  assert.ok(Math.abs(result.aBox.x - result.aNatural.left) < 0.01)
  assert.ok(Math.abs(result.aBox.h - 2 * result.aNatural.height) < 0.01)
  const push = result.aNatural.height / 2 + 16
  assert.ok(result.bTop - result.bNatural > push - 40, 'B moved away from the enlarged A')
  assert.ok(result.cleared, 'no focus mark is left after leaving')
  assert.deepEqual(env.errors, [])
})
