// Node texts measured in one go (the fast paths) give every node the size,
// place and text element the engine's own measuring gives it: a map of many kinds of text
// and text style, opened and then given other text sizes by its theme, laid out with the fast paths and
// without them, compared node by node.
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

const TEXTS = [
  'Leaf',
  'A text long enough to be wrapped by the engine at its automatic wrapping width, over several lines',
  '<p><strong>Bold</strong> and <em>italic</em> words</p>',
  '<p>First paragraph</p><p>Second paragraph</p>',
  '',
  '中文节点文本，较长的一段用于换行测量的文字内容',
  'Fish &amp; chips &lt;tag&gt;',
  '   spaced   text   ',
  'Emoji 🙂 and symbols ∑∞',
  'x',
]

// Every uid is fixed, so that nodes of two maps can be paired.
function fixture() {
  let made = 0
  const node = (text, children = [], extra = {}) => ({ data: { uid: 'n' + made++, text, ...extra }, children })
  const leaves = (count, extra = i => ({})) => Array.from({ length: count }, (_, i) => node(TEXTS[i % TEXTS.length] + (i % 3 ? ' ' + i : ''), [], extra(i)))
  return node('Root of the measured map', [
    node('Plain branch', leaves(60)),
    node('Styled branch', leaves(40, i => (i % 4 === 0 ? { fontSize: 24 } : i % 4 === 1 ? { fontWeight: 'bold', color: '#c00' } : {}))),
    node('Fixed widths', leaves(20, i => (i % 2 ? { customTextWidth: 120 } : {}))),
    node('Summarised', leaves(12), { generalization: [{ uid: 'sum-1', text: 'A summary over the branch' }] }),
    node('Folded', leaves(30), { expand: false }),
    node('<p>Rich <strong>level one</strong></p>', [node('Deep', [node('Deeper', leaves(25))])]),
    ...leaves(15),
  ])
}

// Runs in the page: the map opened with `options` (and then given another
// theme configuration), with every node's box and its text's drawn size.
async function geometry({ data, options, themeConfig }) {
  const map = await engineTest.createMap({ data, ...options })
  const read = () => {
    const out = {}
    const add = (key, node) => {
      const fo = node._textData && node._textData.node.findOne('foreignObject')
      // The text element as built, whether at once or when first read.
      const look = fo ? [fo.attr('style'), fo.node.firstChild.outerHTML] : null
      out[key] = [node.left, node.top, node.width, node.height, fo ? fo.attr('width') : null, fo ? fo.attr('height') : null, look]
    }
    for (const node of engineTest.allNodes()) {
      add(node.getData('uid'), node)
      for (const item of node._generalizationList || []) add('summary of ' + node.getData('uid'), item.generalizationNode)
    }
    return out
  }
  const opened = read()
  engineTest.armRenderEnd(map)
  map.setThemeConfig(themeConfig)
  await engineTest.armedRenderEnd()
  await engineTest.settle()
  return { opened, themed: read() }
}

test('texts measured in one go size and place every node as the engine measures them', { timeout: TEST_TIMEOUT_MS * 2 }, async () => {
  const data = fixture()
  const theme = { root: { fontSize: 26 }, second: { fontSize: 19 }, node: { fontSize: 17, fontFamily: 'serif' } }
  const fast = await env.page.evaluate(geometry, { data, options: { fastPaths: true, fastPathsMinNodes: 0, fastPathsSliceNodes: 0, fastPathsSliceMs: 0 }, themeConfig: theme })
  const plain = await env.page.evaluate(geometry, { data, options: { fastPaths: false }, themeConfig: theme })
  assert.ok(Object.keys(plain.opened).length > 150, 'the map was laid out')
  assert.notDeepEqual(plain.opened, plain.themed, 'the theme changed the sizes, so they were measured again')
  assert.deepEqual(fast.opened, plain.opened)
  assert.deepEqual(fast.themed, plain.themed)
  assert.deepEqual(env.errors, [])
})
