// A large map laid out in slices shows its first screen before the layout
// ends: the nodes in the window at places estimated from their texts, in a
// layer that takes no input. When the render ends the layer is gone and every
// node has the place the engine's own layout gives it. A tree handed over as
// an opened file's is (`MindMap.handOver`) is taken without a copy and makes
// the same map.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { openEnginePage, TEST_TIMEOUT_MS } from './engine-page.mjs'

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

// A tree of `count` nodes, 6 children per node breadth first, every uid
// fixed; some texts are Chinese, one branch is folded.
function tree(count) {
  const root = { data: { uid: 'n0', text: 'Root of the map' }, children: [] }
  const queue = [root]
  for (let made = 1; made < count;) {
    const parent = queue.shift()
    for (let i = 0; i < 6 && made < count; i++, made++) {
      const text = made % 7 === 0 ? `节点 ${made} 的文字` : `Node ${made}`
      const child = { data: { uid: 'n' + made, text }, children: [] }
      if (made === 3) child.data.expand = false
      parent.children.push(child)
      queue.push(child)
    }
  }
  return root
}

// Runs in the page: sets the data on a map made with `options` and answers
// what the first screen showed while the layout ran, and every node's place
// at the end.
async function opened({ data, options, handOver }) {
  const map = await engineTest.createMap({ data: { data: { text: 'start' }, children: [] }, ...options })
  let progress = null
  map.on('layout_progress', (done, total) => { progress = { done, total } })
  const seen = []
  map.on('first_screen', count => {
    const layer = map.draw.node.querySelector(':scope > .smm-first-screen')
    seen.push({
      count,
      progress,
      inDom: Boolean(layer && layer.isConnected),
      input: layer ? layer.getAttribute('pointer-events') : null,
      nodes: layer ? [...layer.querySelectorAll('g[transform]')].map(g => {
        const [, x, y] = /translate\(([-\d.e]+),([-\d.e]+)\)/.exec(g.getAttribute('transform'))
        return { text: g.querySelector('text').textContent, x: Number(x), y: Number(y) }
      }) : []
    })
  })
  engineTest.armRenderEnd(map)
  if (handOver) MindMap.handOver(data)
  map.setData(data)
  const taken = map.renderer.renderTree === data
  await engineTest.armedRenderEnd()
  await engineTest.settle()
  const places = engineTest.allNodes().map(node => [node.getData('uid'), node.left, node.top, node.width, node.height].join(' '))
  const textOf = node => {
    const box = document.createElement('div')
    box.innerHTML = String(node.getData('text'))
    return box.textContent
  }
  const exact = Object.fromEntries(engineTest.allNodes().map(node => [textOf(node), { x: node.left, y: node.top }]))
  const layerLeft = map.draw.node.querySelectorAll('.smm-first-screen').length
  // The load's history entry is taken when the page is idle.
  while (map.command.__dxHistoryPending) await new Promise(resolve => setTimeout(resolve, 50))
  const save = JSON.stringify(map.getData(true), null, 2)
  return { seen, places, exact, layerLeft, taken, save, total: engineTest.allNodes().length }
}

test('the first screen of a sliced open comes before the layout ends, at the places the layout gives', { timeout: TEST_TIMEOUT_MS * 2 }, async () => {
  const data = tree(1500)
  const sliced = await env.page.evaluate(opened, { data, handOver: true, options: { fastPathsSliceNodes: 500, fastPathsSliceMs: 2 } })
  const plain = await env.page.evaluate(opened, { data, options: { fastPaths: false } })
  assert.equal(sliced.seen.length, 1, 'one first screen')
  const [first] = sliced.seen
  assert.ok(first.inDom && first.input === 'none', 'drawn in a layer that takes no input')
  assert.equal(first.progress, null, 'drawn before the first slice of the layout')
  assert.ok(first.count >= 5 && first.count === first.nodes.length, `nodes in the window drawn (${first.count})`)
  assert.ok(first.nodes.some(node => node.text === 'Root of the map'))
  // One-line texts: the estimated heights are the measured ones, so every
  // drawn node stands at its exact height; the widths are estimated, so the
  // left edges are near.
  for (const node of first.nodes) {
    const exact = sliced.exact[node.text]
    assert.ok(exact, `a shown node of the map: ${node.text}`)
    assert.ok(Math.abs(node.y - exact.y) < 0.5, `${node.text}: top ${node.y} vs ${exact.y}`)
    assert.ok(Math.abs(node.x - exact.x) < 80, `${node.text}: left ${node.x} vs ${exact.x}`)
  }
  // The render's end took the picture away; the layout is the engine's own.
  assert.equal(sliced.layerLeft, 0)
  assert.equal(sliced.total, plain.total)
  assert.deepEqual(sliced.places, plain.places)
  assert.ok(sliced.taken && !plain.taken, 'the handed-over tree was taken as it is')
  assert.equal(sliced.save, plain.save)
  assert.equal(plain.seen.length, 0, 'no picture without the fast paths')
  assert.deepEqual(env.errors, [])
})
