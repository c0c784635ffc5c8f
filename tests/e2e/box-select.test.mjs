// Ctrl+drag box selection on the real page: a drag that starts on a node
// selects instead of moving the node, a fast drag selects by where the pointer
// was let go, and plain clicks afterwards behave at once.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './harness.mjs'
import { call, makeWorkDir } from './documents-kit.mjs'

const TEXTS = ['A', 'B', 'C', 'D']
const MAP = JSON.stringify({
  layout: 'logicalStructure',
  root: { data: { text: 'Root' }, children: TEXTS.map((text) => ({ data: { text }, children: [] })) },
})

let host
let page
let work

before(async () => {
  work = await makeWorkDir({ 'four.smm': MAP })
  host = await startHost()
  page = host.page
  assert.equal(await call(page, 'openPath', work.file('four.smm'), { force: true }), true)
})

after(async () => {
  await host?.close()
  await work?.remove()
})

// Screen boxes of the nodes by text.
function nodeBoxes() {
  return page.evaluate(() => {
    const boxes = {}
    const stack = [velmarisTest.mindMap.renderer.root]
    while (stack.length) {
      const node = stack.pop()
      const r = node.group.node.getBoundingClientRect()
      boxes[velmarisTest.exportNodeText(node.getData())] = { x: r.x + r.width / 2, y: r.y + r.height / 2, bottom: r.bottom, right: r.right }
      stack.push(...(node.children || []))
    }
    return boxes
  })
}

// Where the layout put each node, in canvas units (selection styling aside).
function nodePlaces() {
  return page.evaluate(() => velmarisTest.mindMap.renderer.root.children.map((node) => [node.left, node.top]))
}

function selection() {
  return page.evaluate(() => velmarisTest.mindMap.renderer.activeNodeList.map((node) => velmarisTest.exportNodeText(node.getData())).sort())
}

function childTexts() {
  return page.evaluate(() => velmarisTest.mindMap.getData().children.map((child) => velmarisTest.exportNodeText(child.data)))
}

async function clearSelection() {
  await page.evaluate(async () => {
    velmarisTest.mindMap.execCommand('CLEAR_ACTIVE_NODE')
    await velmarisTest.waitRenderIdle()
  })
}

// A pointer gesture with Ctrl held; `steps` 1 is a flick released at once.
async function ctrlDrag(from, to, steps) {
  await page.keyboard.down('Control')
  await page.mouse.move(from.x, from.y)
  await page.mouse.down()
  await page.mouse.move(to.x, to.y, { steps })
  await page.mouse.up()
  await page.keyboard.up('Control')
  await selectionSettled()
}

// The box ended (the engine clears its flag on a timer after the mouse-up)
// and what the gesture changed drawn.
async function selectionSettled() {
  await page.waitForFunction(() => !velmarisTest.mindMap.select.isMousedown && !velmarisTest.mindMap.select.isSelecting)
  await page.evaluate(() => velmarisTest.waitRenderIdle())
}

test('Ctrl+drag from a node selects what the box touches and moves nothing', async () => {
  await clearSelection()
  const boxes = await nodeBoxes()
  const places = await nodePlaces()
  await ctrlDrag(boxes.A, { x: boxes.C.right + 5, y: boxes.C.y }, 12)
  assert.deepEqual(await selection(), ['A', 'B', 'C'])
  assert.deepEqual(await childTexts(), TEXTS)
  assert.deepEqual(await nodePlaces(), places, 'no node moved')
})

test('a flick released at once selects by where the pointer was let go', async () => {
  await clearSelection()
  const boxes = await nodeBoxes()
  await ctrlDrag(boxes.D, { x: boxes.B.right + 5, y: boxes.B.y }, 1)
  assert.deepEqual(await selection(), ['B', 'C', 'D'])
  assert.deepEqual(await childTexts(), TEXTS)
})

test('after a Ctrl+drag, Ctrl+click toggles one node and a plain click selects at once', async () => {
  await clearSelection()
  const boxes = await nodeBoxes()
  await ctrlDrag(boxes.A, { x: boxes.B.right + 5, y: boxes.B.y }, 8)
  assert.deepEqual(await selection(), ['A', 'B'])

  const clickOn = async (box, ctrl) => {
    if (ctrl) await page.keyboard.down('Control')
    await page.mouse.click(box.x, box.y)
    if (ctrl) await page.keyboard.up('Control')
    await selectionSettled()
  }
  await clickOn(boxes.D, true)
  assert.deepEqual(await selection(), ['A', 'B', 'D'])
  await clickOn(boxes.D, true)
  assert.deepEqual(await selection(), ['A', 'B'])
  await clickOn(boxes.C, false)
  assert.deepEqual(await selection(), ['C'])
})
