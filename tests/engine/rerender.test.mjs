// Render passes that overlap. Opening a large file while the window is being
// resized: every render pass after the full re-render builds fresh node
// objects, and none of the older copies may stay on the canvas. A document or
// a theme change that arrives while a pass runs is what the canvas ends with.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { openEnginePage } from './engine-page.mjs'

const NODE_COUNT = 5000
const FAN_OUT = 70

// A tree of exactly `count` nodes, filled breadth-first.
function bigTree(count) {
  const root = { data: { text: 'Big' }, children: [] }
  const queue = [root]
  let made = 1
  while (made < count) {
    const parent = queue.shift()
    for (let i = 0; i < FAN_OUT && made < count; i++) {
      const child = { data: { text: 'Node ' + made }, children: [] }
      parent.children.push(child)
      queue.push(child)
      made++
    }
  }
  return root
}

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

test('resizing while a 5,000-node file opens leaves exactly one tree', { timeout: 600000 }, async () => {
  const result = await env.page.evaluate(async data => {
    // Every node's group is counted: the map is drawn in full, not only
    // near the window as large maps are.
    const map = await engineTest.createMap({ data: { data: { text: 'Start' }, children: [] }, fastPaths: false })
    const el = document.getElementById('map')
    const renderer = map.renderer
    // Chromium lays out the whole drawing again for every node it measures;
    // hidden, opening the file takes seconds instead of minutes. The render
    // passes and the node objects they create are the same.
    map.svg.node.style.display = 'none'
    let passes = 0
    map.on('node_tree_render_start', () => passes++)
    map.setData(data)
    // Resize like a window being dragged while the file opens, until a second
    // layout pass has been queued behind the running one.
    const sizes = [[900, 640], [1000, 700]]
    let resizes = 0
    await new Promise(resolve => {
      const step = () => {
        if (passes >= 2) return resolve()
        const [w, h] = sizes[resizes++ % sizes.length]
        el.style.width = w + 'px'
        el.style.height = h + 'px'
        map.resize()
        setTimeout(step, 10)
      }
      setTimeout(step, 0)
    })
    // Wait until the engine has no render running or queued (a queued render
    // starts within the settle time and marks the renderer busy).
    await engineTest.settle()
    while (renderer.isRendering) {
      await engineTest.nextRenderEnd(map)
      await engineTest.settle()
    }
    map.svg.node.style.display = ''
    const groups = map.nodeDraw.node.querySelectorAll('.smm-node').length
    const lines = map.lineDraw.node.querySelectorAll('path').length
    return { passes, resizes, groups, lines, nodes: engineTest.allNodes().length }
  }, bigTree(NODE_COUNT))
  assert.ok(result.passes >= 2, `render passes overlapped (${result.passes} passes, ${result.resizes} resizes)`)
  assert.equal(result.nodes, NODE_COUNT)
  assert.equal(result.groups, NODE_COUNT, 'one node group per node')
  assert.equal(result.lines, NODE_COUNT - 1, 'one connector per non-root node')
  assert.deepEqual(env.errors, [])
})

const SMALL = { data: { text: 'Start' }, children: [{ data: { text: 'S1' }, children: [] }] }

test('what is asked for while a pass runs reaches the drawing', { timeout: 120000 }, async () => {
  const result = await env.page.evaluate(async small => {
    // Render ends until `done` holds after one, then the zero-delay work.
    const until = async (map, done) => {
      while (!done()) await engineTest.nextRenderEnd(map)
      await engineTest.settle()
    }
    const drawn = map => [...map.nodeDraw.node.querySelectorAll('.smm-node')].map(g => g.textContent).sort().join()
    const rootFill = map => map.renderer.root.group.node.querySelector('.smm-node-shape').getAttribute('fill')
    const out = {}

    // A document set after a pass has laid out the previous one and before
    // that pass draws it.
    let map = await engineTest.createMap({ data: small })
    map.on('node_tree_render_start', function setOnce() {
      map.off('node_tree_render_start', setOnce)
      queueMicrotask(() => map.setData({ data: { text: 'Doc' }, children: [{ data: { text: 'D1' }, children: [] }, { data: { text: 'D2' }, children: [] }] }))
    })
    map.render()
    await until(map, () => !map.renderer.isRendering && map.renderer.root === engineTest.nodeByText('Doc'))
    out.document = drawn(map)

    // A theme change asked for after a pass has queued its last step and
    // before that step ends the pass: two passes, the second for the theme.
    map = await engineTest.createMap({ data: small })
    // A pass that lays out nothing anew: what is drawn stays as it is.
    map.render()
    await engineTest.nextRenderEnd(map)
    await engineTest.settle()
    const layout = map.renderer.layout
    const adjust = layout.adjustTopValue
    layout.adjustTopValue = function adjustOnce(...args) {
      delete layout.adjustTopValue
      queueMicrotask(() => map.setThemeConfig({ root: { fillColor: '#2f6f4f' } }))
      return adjust.apply(this, args)
    }
    let ends = 0
    map.on('node_tree_render_end', () => ends++)
    map.render()
    await until(map, () => ends >= 2 && !map.renderer.isRendering)
    out.theme = { drawn: rootFill(map), config: map.getThemeConfig().root.fillColor, nodes: drawn(map) }
    return out
  }, SMALL)
  assert.equal(result.document, 'D1,D2,Doc', 'only the new document is drawn')
  assert.deepEqual(result.theme, { drawn: '#2f6f4f', config: '#2f6f4f', nodes: 'S1,Start' })
  assert.deepEqual(env.errors, [])
})
