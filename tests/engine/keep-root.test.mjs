// Removing nodes never removes the root: with the root selected alone nothing
// happens; with the root and other nodes selected only the others go, and one
// undo brings them back.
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

const TREE = {
  data: { text: 'Root' },
  children: ['A', 'B', 'C'].map(text => ({ data: { text }, children: [{ data: { text: text + '1' }, children: [] }] }))
}

test('removing a selection that holds the root keeps the root and the rest of the map', { timeout: TEST_TIMEOUT_MS }, async () => {
  const cases = [
    // selected, texts left afterwards
    [['Root'], ['Root', 'A', 'A1', 'B', 'B1', 'C', 'C1']],
    [['Root', 'A', 'C'], ['Root', 'B', 'B1']],
    [['B'], ['Root', 'A', 'A1', 'C', 'C1']]
  ]
  for (const [selected, expected] of cases) {
    const result = await env.page.evaluate(async ({ tree, selected }) => {
      const map = await engineTest.createMap({ data: tree })
      // The engine changes the data at once; its history entry follows on a timer.
      const texts = () => {
        const out = []
        const walk = node => {
          const box = document.createElement('div')
          box.innerHTML = String(node.data.text)
          out.push(box.textContent)
          node.children.forEach(walk)
        }
        walk(map.getData())
        return out
      }
      const before = texts()
      map.renderer.clearActiveNodeList()
      for (const text of selected) map.renderer.addNodeToActiveList(engineTest.nodeByText(text))
      const recorded = engineTest.nextEvent(map, 'data_change')
      map.execCommand('REMOVE_NODE')
      const after = texts()
      if (after.length !== before.length) {
        await recorded
        map.execCommand('BACK')
      }
      return { after, undone: texts(), before }
    }, { tree: TREE, selected })
    assert.deepEqual(result.after, expected, selected.join('+'))
    assert.deepEqual(result.undone, result.before, selected.join('+') + ': one undo restores')
  }
})
