// Dragging a node's side handle changes its text width; the map listens for
// the drag once, not once per node.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

test('a held width handle follows the pointer; listeners are per map', { timeout: TEST_TIMEOUT_MS }, async () => {
  const setup = await env.page.evaluate(async () => {
    // Listeners left on the window: each one added and not removed again.
    const kept = new Set()
    const add = window.addEventListener
    const remove = window.removeEventListener
    window.addEventListener = function (type, listener, ...rest) {
      if (type === 'mousemove') kept.add(listener)
      return add.call(this, type, listener, ...rest)
    }
    window.removeEventListener = function (type, listener, ...rest) {
      if (type === 'mousemove') kept.delete(listener)
      return remove.call(this, type, listener, ...rest)
    }
    let map
    try {
      const children = Array.from({ length: 200 }, (_, i) => ({ data: { text: 'N' + i }, children: [] }))
      map = await engineTest.createMap({ data: { data: { text: 'Root' }, children: [{ data: { text: 'Wide node' }, children: [] }, ...children] } })
    } finally {
      window.addEventListener = add
      window.removeEventListener = remove
    }
    const node = engineTest.nodeByText('Wide node')
    map.renderer.moveNodeToCenter(node)
    node.active()
    await engineTest.settle()
    const handle = node._dragHandleNodes[1].node.getBoundingClientRect()
    return {
      moves: kept.size,
      width: node.width,
      handle: { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 }
    }
  })
  assert.ok(setup.moves <= 2, `window mousemove listeners kept: ${setup.moves}`)

  await env.page.mouse.move(setup.handle.x, setup.handle.y)
  await env.page.mouse.down()
  await env.page.mouse.move(setup.handle.x + 60, setup.handle.y, { steps: 6 })
  await env.page.evaluate(() => engineTest.armRenderEnd(mindMap))
  await env.page.mouse.up()
  await env.page.evaluate(() => engineTest.armedRenderEnd())
  const after = await env.page.evaluate(() => {
    const node = engineTest.nodeByText('Wide node')
    return { customTextWidth: node.getData('customTextWidth'), width: node.width, pressed: node.isDragHandleMousedown }
  })
  assert.equal(after.pressed, false)
  assert.ok(after.customTextWidth > 0, 'the new width is stored in the node')
  assert.ok(after.width > setup.width + 40, `${after.width} after ${setup.width}`)
  assert.deepEqual(env.errors, [])
})
