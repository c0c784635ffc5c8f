// A map that has just been loaded has one history entry, and it is the map as
// drawn. The page takes every history entry after a load for a change of the
// document, so a drawing that comes later than the history's gathering time
// (a busy machine, a document arriving while the previous map is still being
// drawn) must add no entry of its own.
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

function tree(prefix, count) {
  return {
    data: { text: prefix },
    children: Array.from({ length: count }, (_, i) => ({ data: { text: prefix + ' ' + i }, children: [] }))
  }
}

// name, document root as a file holds it
const CASES = [
  ['plain texts without a version', { data: { text: 'A file' }, children: [{ data: { text: 'a < b & c' }, children: [] }] }],
  ['plain texts of this version', { smmVersion: '0.14.0-fix.3', data: { text: 'Plain', richText: false }, children: [{ data: { text: 'kid' }, children: [] }] }],
  ['a plain summary', { data: { text: 'Root' }, children: [{ data: { text: 'A', generalization: [{ text: 'sum' }] }, children: [] }] }],
  ['rich texts', { smmVersion: '0.14.0-fix.3', data: { text: '<p>Rich</p>', richText: true }, children: [{ data: { text: '<p>kid</p>', richText: true }, children: [] }] }],
  ['a larger map', tree('Node', 60)]
]

test('a document drawn later than the history gathers has one history entry, the map as drawn', { timeout: TEST_TIMEOUT_MS }, async () => {
  await env.page.evaluate(() => engineTest.createMap({ data: { data: { text: 'start' }, children: [] } }))
  for (const [name, root] of CASES) {
    const result = await env.page.evaluate(async ({ root }) => {
      const map = window.mindMap
      const command = map.command
      const texts = data => JSON.stringify(data).match(/"text":"[^"]*"/g)
      let changes = 0
      const onChange = () => { changes++ }
      map.on('data_change', onChange)
      // The drawing of the document is held, for longer than the history's
      // gathering time, as a busy machine or a drawing still in progress
      // would hold it.
      const layout = map.renderer.layout
      const doLayout = layout.doLayout
      let release
      const held = new Promise(resolve => { release = resolve })
      layout.doLayout = function heldLayout(callback) {
        layout.doLayout = doLayout
        held.then(() => doLayout.call(this, callback))
      }
      map.setData(JSON.parse(JSON.stringify(root)))
      const textsAtLoad = texts(command.getCopyData())
      // Timers run in the order they are due: this one comes after the
      // engine's history timer of the load.
      await new Promise(resolve => setTimeout(resolve, map.opt.addHistoryTime * 3))
      release()
      const drawnEnd = engineTest.nextRenderEnd(map)
      await drawnEnd
      await new Promise(resolve => setTimeout(resolve, map.opt.addHistoryTime * 3))
      await engineTest.settle()
      map.off('data_change', onChange)
      const drawn = command.getCopyData()
      // An entry also records the theme; the tree is what is compared.
      const entry = JSON.parse(command.history[command.activeHistoryIndex])
      delete entry._dxTheme
      return {
        changes,
        entries: command.history.length,
        entryIsDrawn: JSON.stringify(entry) === JSON.stringify(drawn),
        // Texts are in their drawn form from the moment they arrive.
        textsAtLoadDrawn: JSON.stringify(textsAtLoad) === JSON.stringify(texts(drawn))
      }
    }, { root })
    assert.deepEqual(result, { changes: 1, entries: 1, entryIsDrawn: true, textsAtLoadDrawn: true }, name)
  }
})
