// The search plugin as the page drives it: literal replacing, replace all as
// one undo step, and the filter that keeps matches and their ancestors bright.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

let env
before(async () => {
  env = await openEnginePage()
  await env.page.evaluate(PLAIN_TEXT)
})
after(async () => {
  await env?.close()
})

function leaf(text, extra = {}) {
  return { data: { text, ...extra }, children: [] }
}

// The engine keeps node texts as rich text (HTML) once the rich-text plugin
// has seen them; the texts are compared as the user reads them.
const PLAIN_TEXT = `window.plainText = node => {
  const box = document.createElement('template')
  box.innerHTML = String(node.getData('text'))
  return box.content.textContent
}`

// Replaces every match of `query` by `replacement` through the plugin, then
// undoes once; returns the texts after the replacement and after the undo.
async function replaceAllThenUndo(doc, query, replacement) {
  return env.page.evaluate(async ({ doc, query, replacement }) => {
    const map = await engineTest.createMap({ data: doc })
    const texts = () => engineTest.allNodes().slice(1).map(window.plainText)
    const before = texts()
    const infos = []
    map.on('search_info_change', info => infos.push(info))
    map.search.search(query)
    const found = map.search.matchNodeList.length
    const history = engineTest.nextEvent(map, 'data_change')
    map.search.replaceAll(replacement)
    await history
    await engineTest.settle()
    const replaced = texts()
    const undone = engineTest.nextRenderEnd(map)
    map.execCommand('BACK')
    await undone
    await engineTest.settle()
    return { before, found, replaced, undone: texts(), lastInfo: infos[infos.length - 1] }
  }, { doc, query, replacement })
}

const REPLACE_CASES = [
  {
    name: 'a regular-expression character and a replacement pattern are taken literally',
    children: [leaf('a.b one'), leaf('aXb two'), leaf('x a.b y a.b'), leaf('<p>a.b <strong>bold</strong></p>', { richText: true })],
    query: 'a.b',
    replacement: '$&x',
    found: 3,
    replaced: ['$&x one', 'aXb two', 'x $&x y $&x', '$&x bold']
  },
  {
    name: 'a search text that is not a valid pattern does not throw',
    children: [leaf('c++ lang'), leaf('c and c++'), leaf('cxx')],
    query: 'c++',
    replacement: 'C#',
    found: 2,
    replaced: ['C# lang', 'c and C#', 'cxx']
  },
  {
    name: 'an empty replacement deletes the matched text',
    children: [leaf('[draft] plan'), leaf('keep [draft]'), leaf('draft')],
    query: '[draft]',
    replacement: '',
    found: 2,
    replaced: [' plan', 'keep ', 'draft']
  }
]

for (const c of REPLACE_CASES) {
  test('replace all: ' + c.name + '; one undo restores every text', { timeout: TEST_TIMEOUT_MS }, async () => {
    const doc = { data: { text: 'Root' }, children: c.children }
    const result = await replaceAllThenUndo(doc, c.query, c.replacement)
    assert.equal(result.found, c.found)
    assert.deepEqual(result.replaced, c.replaced)
    assert.deepEqual(result.undone, result.before)
    assert.deepEqual(result.lastInfo, { currentIndex: -1, total: 0 })
    assert.deepEqual(env.errors, [])
  })
}

test('replacing the current match replaces it literally and reports the new count', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await env.page.evaluate(async () => {
    const map = await engineTest.createMap({
      data: { data: { text: 'Root' }, children: [{ data: { text: '1+1' }, children: [] }, { data: { text: 'x 1+1' }, children: [] }] }
    })
    const infos = []
    map.on('search_info_change', info => infos.push(info))
    map.search.search('1+1')
    await engineTest.settle()
    const history = engineTest.nextEvent(map, 'data_change')
    map.search.replace('$1')
    await history
    await engineTest.settle()
    return {
      texts: engineTest.allNodes().slice(1).map(window.plainText),
      last: infos[infos.length - 1]
    }
  })
  assert.deepEqual(result.texts, ['$1', 'x 1+1'])
  assert.equal(result.last.total, 1)
  assert.deepEqual(env.errors, [])
})

// Root R; A (A1 matches, A2 not); B collapsed (its hidden B1 matches); C (no
// match below); D matches itself in another case; E has a matching summary.
const FILTER_DOC = {
  data: { text: 'Root' },
  children: [
    { data: { text: 'A' }, children: [leaf('A1 needle'), leaf('A2 other')] },
    { data: { text: 'B', expand: false }, children: [leaf('B1 NeEdLe hidden'), leaf('B2')] },
    { data: { text: 'C' }, children: [leaf('C1'), leaf('C2')] },
    { data: { text: '<p>D <em>NEEDLE</em></p>', richText: true }, children: [leaf('D1')] },
    { data: { text: 'E', generalization: [{ text: 'needle summary' }] }, children: [leaf('E1')] }
  ]
}

test('the filter keeps matches and their ancestors bright and ending the search shows all again', { timeout: TEST_TIMEOUT_MS }, async () => {
  const result = await env.page.evaluate(async doc => {
    const map = await engineTest.createMap({ data: doc })
    const label = window.plainText
    const drawn = () => {
      const out = {}
      const visit = node => {
        out[label(node)] = node.group.node.style.opacity || '1'
        for (const item of node._generalizationList || []) {
          out[label(item.generalizationNode)] = item.generalizationNode.group.node.style.opacity || '1'
        }
        node.children.forEach(visit)
      }
      visit(map.renderer.root)
      return out
    }
    const dataBefore = JSON.stringify(map.getData())
    map.search.filterNodes('Needle')
    const filtered = drawn()
    const dataKept = JSON.stringify(map.getData()) === dataBefore
    // A re-render keeps the drawings; the filter is applied again after it.
    const rendered = engineTest.nextRenderEnd(map)
    map.execCommand('SET_NODE_EXPAND', engineTest.nodeByText('C'), false)
    await rendered
    await engineTest.settle()
    map.search.filterNodes('Needle')
    const again = drawn()
    map.search.search('needle')
    map.search.endSearch()
    return { filtered, dataKept, again, ended: drawn() }
  }, FILTER_DOC)
  const dim = '0.18'
  assert.deepEqual(result.filtered, {
    Root: '1',
    A: '1',
    'A1 needle': '1',
    'A2 other': dim,
    B: '1',
    C: dim,
    C1: dim,
    C2: dim,
    'D NEEDLE': '1',
    D1: dim,
    E: '1',
    'needle summary': '1',
    E1: dim
  })
  assert.equal(result.dataKept, true, 'the filter changes no data')
  assert.deepEqual(result.again, { Root: '1', A: '1', 'A1 needle': '1', 'A2 other': dim, B: '1', C: dim, 'D NEEDLE': '1', D1: dim, E: '1', 'needle summary': '1', E1: dim })
  assert.ok(Object.values(result.ended).every(value => value === '1'), JSON.stringify(result.ended))
  assert.deepEqual(env.errors, [])
})
