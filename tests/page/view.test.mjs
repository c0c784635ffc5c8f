// Pure helpers of the image export and the search bar: which fills a
// transparent picture loses, how the factor is clamped, what the counter shows.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const page = loadPageScripts(['01-core.js', '02-theme.js', '04-map-file.js', '05-formats.js', '05-lossy-save.js', '05-dorvex.js', '05-save-prompts.js', '05-file-progress.js', '05-open-save.js', '05-export.js', '06-snapshot.js', '13-image-export.js', '13-print.js', '13-search.js', '13-presentation.js'])
const call = (name, ...args) => {
  page.context.__args = args
  return page.run(`${name}(...window.__args)`)
}

test('a transparent picture loses only the occluding fills of node shapes', () => {
  page.run(`derivedFills.second = '#FAFAFA'; derivedFills.node = 'rgb(1, 2, 3)'; derivedFills.generalization = null`)
  const cases = [
    ['<path class="smm-node-shape" fill="#fafafa" stroke="#fafafa"/>', '<path class="smm-node-shape" fill="transparent" stroke="#fafafa"/>'],
    ['<rect fill="#010203" class="x smm-node-shape"></rect>', '<rect fill="transparent" class="x smm-node-shape"></rect>'],
    ["<rect class='smm-node-shape' fill='#FAFAFA'>", '<rect class=\'smm-node-shape\' fill="transparent">'],
    ['<rect class="smm-node-shape" fill="#ffffff">', '<rect class="smm-node-shape" fill="#ffffff">'],
    ['<rect class="smm-node-shape-x" fill="#fafafa">', '<rect class="smm-node-shape-x" fill="#fafafa">'],
    ['<rect class="smm-node" fill="#fafafa">', '<rect class="smm-node" fill="#fafafa">'],
    ['<svg><rect fill="#fafafa"/><text fill="#fafafa">smm-node-shape</text></svg>', '<svg><rect fill="#fafafa"/><text fill="#fafafa">smm-node-shape</text></svg>'],
    ['<path class="smm-node-shape" data-fill="#fafafa">', '<path class="smm-node-shape" data-fill="#fafafa">']
  ]
  for (const [input, expected] of cases) assert.equal(call('stripDerivedFillsForExport', input), expected, input)
  page.run(`derivedFills.second = null; derivedFills.node = 'transparent'`)
  const untouched = '<path class="smm-node-shape" fill="#fafafa"/>'
  assert.equal(call('stripDerivedFillsForExport', untouched), untouched)
})

test('the export factor is a number clamped to 1..8, 1 when it is none', () => {
  const cases = [[1, 1], [2, 2], ['3', 3], [2.5, 2.5], [0, 1], [-4, 1], [9, 8], [1e9, 8], ['x', 1], [NaN, 1], [undefined, 1], [Infinity, 1]]
  for (const [input, expected] of cases) assert.equal(call('imgScaleFactor', input), expected, String(input))
})

test('the search counter shows the current match from 1 over the total, else 0', () => {
  const cases = [[[0, 3], '1/3'], [[2, 3], '3/3'], [[-1, 3], '0'], [[-1, 0], '0'], [[0, 0], '0']]
  for (const [[index, total], expected] of cases) assert.equal(call('searchCountText', index, total), expected)
})

test('the print page holds only the picture, fitted into one page', () => {
  const html = call('imgPrintDocument', 'data:image/png;base64,AAAA"<x>')
  assert.match(html, /<body><img alt="" src="data:image\/png;base64,AAAA&quot;&lt;x&gt;"><\/body>/)
  assert.match(html, /@page\{margin:10mm\}/)
  assert.match(html, /max-width:100%;max-height:100vh;width:auto;height:auto/)
})
