// The association-line look the editor and the exported page share (engine
// plugin `assocLines`): endpoints on the node anchors, the theme-following
// colour, knots kept through save and reopen, and line texts that stay text.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, lineTestDoc, openEnginePage } from './engine-page.mjs'

const LABEL = '<img src=x onerror="window.__xss=1">'

const DOC = lineTestDoc({ associativeLineTargets: ['b'], associativeLineText: { b: LABEL } })

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

// Opens a document with the lines installed as the editor installs them.
async function openDoc(doc) {
  await env.page.evaluate(async doc => {
    const map = await engineTest.createMap({ layout: 'logicalStructure', data: doc })
    const lines = map.assocLines
    lines.setupLayering()
    lines.setupTextHoles()
    lines.setupEndpoints()
    lines.setupAutoRouting()
    lines.setupSplineEditor()
    map.on('node_tree_render_end', lines.syncTheme)
    const redrawn = engineTest.nextEvent(map, 'node_tree_render_end')
    map.render()
    await redrawn
    await engineTest.settle()
  }, doc)
}

// Per line: its path data, its ends and the anchors of both nodes.
function lines() {
  return env.page.evaluate(() => mindMap.associativeLine.lineList.map(([path, , text, node, toNode]) => {
    const nums = path.attr('d').match(/-?\d+(\.\d+)?/g).map(Number)
    const anchors = n => {
      const { left: l, top: t, width: w, height: h } = n
      return [[l, t], [l + w / 2, t], [l + w, t], [l + w, t + h / 2], [l + w, t + h], [l + w / 2, t + h], [l, t + h], [l, t + h / 2]]
    }
    return {
      from: node.getData('uid'),
      to: toNode.getData('uid'),
      d: path.attr('d'),
      stroke: path.attr('stroke'),
      textFill: text.findOne('text') ? text.findOne('text').attr('fill') : null,
      start: nums.slice(0, 2),
      end: nums.slice(-2),
      fromAnchors: anchors(node),
      toAnchors: anchors(toNode)
    }
  }))
}

function onAnchor(point, anchors) {
  return anchors.some(([x, y]) => Math.abs(x - point[0]) <= 0.01 && Math.abs(y - point[1]) <= 0.01)
}

test('a line ends on anchors of both nodes, also after a node moved', { timeout: TEST_TIMEOUT_MS }, async () => {
  await openDoc(DOC)
  let [line] = await lines()
  assert.ok(onAnchor(line.start, line.fromAnchors) && onAnchor(line.end, line.toAnchors), JSON.stringify(line))
  const before = line.end
  await env.page.evaluate(async () => {
    const rendered = engineTest.nextEvent(mindMap, 'node_tree_render_end')
    mindMap.execCommand('MOVE_NODE_TO', [engineTest.nodeByText('B')], engineTest.nodeByText('C'))
    await rendered
    await engineTest.settle()
  })
  ;[line] = await lines()
  assert.notDeepEqual(line.end, before, 'the target moved')
  assert.ok(onAnchor(line.start, line.fromAnchors) && onAnchor(line.end, line.toAnchors), JSON.stringify(line))
  assert.deepEqual(env.errors, [])
})

// [label, theme patch, expected colour]
const COLOUR_CASES = [
  ['light canvas, theme text colour', { backgroundColor: '#fafafa', node: { color: '#123456' } }, '#123456'],
  ['dark canvas, theme text colour', { backgroundColor: '#1e1e24', node: { color: '#9a9aa5' } }, '#9a9aa5'],
  ['dark canvas without a text colour', { backgroundColor: '#1e1e24', node: { color: '' } }, '#c8ccd8'],
  ['light canvas without a text colour', { backgroundColor: '#ffffff', node: { color: '' } }, '#555555']
]

test('line and text colour follow the theme; a line with its own colour keeps it', { timeout: TEST_TIMEOUT_MS }, async () => {
  const doc = structuredClone(DOC)
  doc.children[0].data.associativeLineTargets = ['b', 'c']
  doc.children[0].data.associativeLineStyle = { c: { associativeLineColor: '#ff0000' } }
  await openDoc(doc)
  for (const [label, patch, colour] of COLOUR_CASES) {
    await env.page.evaluate(async patch => {
      const rendered = engineTest.nextEvent(mindMap, 'node_tree_render_end')
      mindMap.setThemeConfig(patch)
      await rendered
      await engineTest.settle()
    }, patch)
    const drawn = await lines()
    const own = drawn.find(l => l.to === 'b')
    assert.deepEqual([own.stroke, own.textFill], [colour, colour], label)
    assert.equal(drawn.find(l => l.to === 'c').stroke, '#ff0000', label + ': own colour')
    const size = await env.page.evaluate(() => {
      const line = mindMap.associativeLine.lineList.find(l => l[4].getData('uid') === 'b')
      return line[2].findOne('text').css('font-size')
    })
    assert.equal(size, '11px', label + ': text size')
  }
  assert.deepEqual(env.errors, [])
})

test('a routed line keeps its knots and ends through save and reopen', { timeout: TEST_TIMEOUT_MS }, async () => {
  await openDoc(DOC)
  const saved = await env.page.evaluate(async () => {
    const rendered = engineTest.nextEvent(mindMap, 'data_change')
    mindMap.associativeLine.addLine(engineTest.nodeByText('A1'), engineTest.nodeByText('C'))
    await rendered
    await engineTest.settle()
    const a1 = engineTest.nodeByText('A1')
    return {
      full: mindMap.getData(true),
      routed: a1.getData('associativeLineAutoRoute'),
      offsets: a1.getData('associativeLineTargetControlOffsets'),
      d: mindMap.associativeLine.lineList.find(l => l[3] === a1)[0].attr('d')
    }
  })
  assert.deepEqual(saved.routed, { c: true })
  assert.equal(saved.offsets[0].length, 2)
  await openDoc(JSON.parse(JSON.stringify(saved.full.root)))
  const reopened = (await lines()).find(l => l.from === 'a1')
  assert.equal(reopened.d, saved.d)
  assert.deepEqual(env.errors, [])
})

test('a line text is edited as text: markup in it shows literally and runs nothing', { timeout: TEST_TIMEOUT_MS }, async () => {
  await openDoc(DOC)
  const state = await env.page.evaluate(async () => {
    const plugin = mindMap.associativeLine
    const [path, clickPath, text, node, toNode] = plugin.lineList.find(l => l[4].getData('uid') === 'b')
    plugin.setActiveLine({ path, clickPath, markerPath: null, text, node, toNode, startPoint: { x: 0, y: 0 }, endPoint: { x: 0, y: 0 }, controlPoints: [] })
    plugin.showEditTextBox(text) // fills the editor before it returns
    const editor = plugin.textEditNode
    const shown = { text: editor.textContent, elements: editor.querySelectorAll('*').length }
    plugin.hideEditTextBox()
    await engineTest.settle()
    return { shown, stored: node.getData('associativeLineText').b, xss: window.__xss === 1, drawn: text.node.textContent }
  })
  assert.deepEqual(state, { shown: { text: state.stored, elements: 0 }, stored: '<img src=x onerror="window.__xss=1">', xss: false, drawn: state.stored })
})
