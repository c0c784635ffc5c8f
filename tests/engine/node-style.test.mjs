// Summaries, outer frames, node and connector styles through the engine's
// commands, and the undo history that records theme changes.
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

const doc = {
  data: { text: 'Root' },
  children: [
    { data: { text: 'A' }, children: [] },
    { data: { text: 'B' }, children: [] },
    { data: { text: 'C' }, children: [{ data: { text: 'C1' }, children: [] }] },
    { data: { text: 'D' }, children: [] }
  ]
}

// Runs `fn` in the page after a fresh map with the document above.
function inPage(fn, arg) {
  return env.page.evaluate(
    async ({ source, doc, arg }) => {
      const map = await engineTest.createMap({ data: doc })
      // Renders may queue behind each other; the tree is there once none runs.
      const idle = async () => {
        while (map.renderer.isRendering || map.renderer.hasWaitRendering || !map.renderer.root) await engineTest.settle()
      }
      // The change and the renders that show it.
      const change = () => Promise.all([engineTest.nextEvent(map, 'data_change'), engineTest.nextRenderEnd(map)]).then(idle)
      const select = async texts => {
        map.execCommand('CLEAR_ACTIVE_NODE')
        for (const t of texts) map.renderer.addNodeToActiveList(engineTest.nodeByText(t))
        map.renderer.emitNodeActiveEvent()
      }
      return new Function('map', 'change', 'select', 'arg', 'return (' + source + ')(map, change, select, arg)')(map, change, select, arg)
    },
    { source: fn.toString(), doc, arg }
  )
}

test('a summary over three siblings, removed again, leaves the document as it was', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await inPage(async (map, change, select) => {
    const beforeData = JSON.stringify(map.getData(true).root)
    await select(['A', 'B', 'C'])
    let done = change()
    map.execCommand('ADD_GENERALIZATION', { text: 'Sum' }, false)
    await done
    const root = map.renderer.root
    const added = JSON.parse(JSON.stringify(root.getData('generalization')))
    done = change()
    map.execCommand('SET_NODE_DATA', root, { generalization: undefined })
    map.render()
    await done
    const drawn = map.renderer.root._generalizationList.length
    return { beforeData, added, after: JSON.stringify(map.getData(true).root), drawn }
  })
  assert.equal(result.added.length, 1)
  assert.deepEqual(result.added[0].range, [0, 2])
  assert.equal(result.drawn, 0)
  assert.equal(result.after, result.beforeData)
})

test('an outer frame over a selection survives saving and opening again', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await inPage(async (map, change, select) => {
    await select(['B', 'C'])
    const done = engineTest.nextEvent(map, 'data_change')
    map.execCommand('ADD_OUTER_FRAME')
    await done
    const saved = JSON.parse(JSON.stringify(map.getData(true)))
    const reopened = await engineTest.createMap({ data: saved.root })
    await engineTest.settle()
    const plain = n => String(n.getData('text')).replace(/<[^>]*>/g, '')
    const frames = engineTest.allNodes().map(n => [plain(n), (n.getData('outerFrame') || {}).groupId || null])
    return { frames, drawn: reopened.outerFrame.outerFrameElList.length }
  })
  const ids = Object.fromEntries(result.frames)
  assert.ok(ids.B, 'B is framed')
  assert.equal(ids.C, ids.B, 'B and C share one frame')
  assert.equal(ids.A, null)
  assert.equal(ids.D, null)
  assert.equal(result.drawn, 1)
})

test('setting a fill and undoing it restores the node data', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await inPage(async (map, change) => {
    const node = engineTest.nodeByText('B')
    const before = JSON.stringify(node.getData())
    let done = change()
    map.execCommand('SET_NODE_STYLES', node, { fillColor: 'rgba(10, 20, 30, 0.5)' })
    await done
    const set = engineTest.nodeByText('B').getData('fillColor')
    done = change()
    map.execCommand('BACK')
    await done
    await engineTest.settle()
    const restored = engineTest.nodeByText('B')
    return { set, before, after: JSON.stringify(restored.getData()) }
  })
  assert.equal(result.set, 'rgba(10, 20, 30, 0.5)')
  assert.equal(result.after, result.before)
})

test('a connector style survives saving and opening again and is drawn', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await inPage(async (map, change) => {
    const node = engineTest.nodeByText('C')
    const done = change()
    map.execCommand('SET_NODE_STYLES', node, { lineColor: 'rgba(229, 72, 77, 0.4)', lineDasharray: '1,5', lineWidth: 2.5 })
    await done
    const saved = JSON.parse(JSON.stringify(map.getData(true)))
    await engineTest.createMap({ data: saved.root })
    const reopened = window.mindMap
    const c = engineTest.nodeByText('C')
    const index = reopened.renderer.root.children.indexOf(c)
    const path = reopened.renderer.root._lines[index].node
    const below = c._lines[0].node
    return {
      data: { lineColor: c.getData('lineColor'), lineDasharray: c.getData('lineDasharray'), lineWidth: c.getData('lineWidth') },
      stroke: path.getAttribute('stroke'),
      dash: path.getAttribute('stroke-dasharray'),
      width: path.getAttribute('stroke-width'),
      inherited: below.getAttribute('stroke-dasharray')
    }
  })
  assert.deepEqual(result.data, { lineColor: 'rgba(229, 72, 77, 0.4)', lineDasharray: '1,5', lineWidth: 2.5 })
  assert.equal(result.stroke, 'rgba(229, 72, 77, 0.4)')
  assert.equal(result.dash, '1,5')
  assert.equal(result.width, '2.5')
  assert.equal(result.inherited, '1,5', 'the connector below without its own style follows')
})

test('a theme change is one undo step; undoing a later edit keeps the theme', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await inPage(async (map, change) => {
    const seen = []
    map.on('history_theme_restore', theme => seen.push(theme.template))
    // The root as drawn and as the theme in force gives it.
    const fills = []
    const noteFill = () => fills.push([
      map.renderer.root.group.node.querySelector('.smm-node-shape').getAttribute('fill'),
      map.getThemeConfig().root.fillColor
    ])
    let done = change()
    map.setTheme('dark2')
    map.setThemeConfig({ backgroundColor: '#102030', root: { fillColor: '#2f6f4f' } })
    map.command.addHistory()
    await done
    noteFill()
    const afterTheme = { t: map.getTheme(), bg: map.getThemeConfig('backgroundColor') }
    done = change()
    map.execCommand('SET_NODE_STYLES', engineTest.nodeByText('A'), { color: '#e5484d' })
    await done
    done = change()
    map.execCommand('BACK')
    await done
    const afterEditUndo = { t: map.getTheme(), color: engineTest.nodeByText('A').getData('color') ?? null }
    done = change()
    map.execCommand('BACK')
    await done
    noteFill()
    const afterThemeUndo = { t: map.getTheme(), config: map.getCustomThemeConfig() }
    done = change()
    map.execCommand('FORWARD')
    await done
    noteFill()
    const redo = { t: map.getTheme(), bg: map.getThemeConfig('backgroundColor') }
    return { afterTheme, afterEditUndo, afterThemeUndo, redo, seen, fills }
  })
  assert.deepEqual(result.afterTheme, { t: 'dark2', bg: '#102030' })
  assert.deepEqual(result.afterEditUndo, { t: 'dark2', color: null })
  assert.equal(result.afterThemeUndo.t, 'default')
  assert.deepEqual(result.afterThemeUndo.config, {})
  assert.deepEqual(result.redo, { t: 'dark2', bg: '#102030' })
  assert.deepEqual(result.seen, ['default', 'dark2'])
  assert.notEqual(result.fills[0][1], result.fills[1][1], 'the two themes fill the root differently')
  for (const [drawn, theme] of result.fills) assert.equal(drawn, theme, 'the root is drawn in the theme stepped to')
})
