// Real documents from elsewhere (tests/fixtures/SOURCES) opened in the real
// host and Chromium: every node and its text arrive, saving back in the
// file's own format and reopening gives the same tree, and a Markdown file
// saved without edits keeps its bytes.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFile, readdir, readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import JSZip from 'jszip'
import { startHost } from './harness.mjs'
import { call, makeWorkDir, saveInOwnFormat } from './documents-kit.mjs'

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures')

let host
let page
let work
let names

before(async () => {
  work = await makeWorkDir()
  names = (await readdir(fixtures)).filter((name) => /\.(mm|md|xmind)$/.test(name))
  for (const name of names) await copyFile(path.join(fixtures, name), work.file(name))
  // The older XML-based XMind content on its own: the content.xml of the
  // fixture, byte for byte, in an archive without the newer JSON content.
  const source = await JSZip.loadAsync(await readFile(path.join(fixtures, 'xmindparser-test.xmind')))
  const xmlOnly = new JSZip()
  xmlOnly.file('content.xml', await source.file('content.xml').async('uint8array'))
  await writeFile(work.file('xmind8-content.xmind'), await xmlOnly.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' }))
  names.push('xmind8-content.xmind')
  host = await startHost()
  page = host.page
})

after(async () => {
  await host?.close()
  await work?.remove()
})

// The open map as plain texts and nesting.
function mapShape() {
  return page.evaluate(() => {
    const shape = (node) => ({ text: velmarisTest.exportNodeText(node.data), children: (node.children || []).map(shape) })
    return shape(velmarisTest.mindMap.getData())
  })
}

const flatTexts = (node) => [node.text, ...node.children.flatMap(flatTexts)]

// A tree's texts as they are shown: FreeMind keeps formatted text as HTML, in
// which blanks at the end of a line are not shown and need not survive.
const shownShape = (node) => ({
  text: node.text.replace(/ +(?=\n|$)/g, ''),
  children: node.children.map(shownShape)
})

// What an XMind file holds, read without the engine: topic titles of the
// first sheet in document order.
async function xmindTitles(file) {
  const zip = await JSZip.loadAsync(await readFile(file))
  const json = zip.file('content.json')
  if (json) {
    const walk = (topic) => [topic.title ?? '', ...((topic.children && topic.children.attached) || []).flatMap(walk)]
    return walk(JSON.parse(await json.async('string'))[0].rootTopic)
  }
  const xml = await zip.file('content.xml').async('string')
  const sheet = xml.slice(0, xml.indexOf('</sheet>'))
  return [...sheet.matchAll(/<topic\b[^>]*>\s*<title\b[^>]*>([^<]*)<\/title>/g)].map((m) => m[1])
}

test('real XMind files open with every topic, old and new content alike', async () => {
  const xminds = names.filter((name) => name.endsWith('.xmind'))
  assert.deepEqual(xminds.sort(), ['xmind8-content.xmind', 'xmindparser-test.xmind'])
  for (const name of xminds) {
    assert.equal(await call(page, 'openPath', work.file(name), { force: true }), true, name)
    const titles = await xmindTitles(work.file(name))
    assert.ok(titles.length >= 9, name)
    assert.deepEqual(flatTexts(await mapShape()), titles, name)
  }
})

test('every real document saved back in its own format reopens as the same tree', async () => {
  for (const name of names) {
    assert.equal(await call(page, 'openPath', work.file(name), { force: true }), true, name)
    const opened = shownShape(await mapShape())
    const before = await readFile(work.file(name))
    assert.equal(await saveInOwnFormat(page), true, name + ': saved')
    const after = await readFile(work.file(name))
    if (name.endsWith('.md')) assert.ok(after.equals(before), name + ': Markdown keeps its bytes')
    assert.equal(await call(page, 'openPath', work.file(name), { force: true }), true, name + ': reopened')
    assert.deepEqual(shownShape(await mapShape()), opened, name)
  }
})

test('a Markdown heading that spells out a character reference keeps its bytes', async () => {
  const source = '# Fish &amp; Chips\n\n## Salt &lt;coarse&gt;\n\n## Vinegar\n'
  await writeFile(work.file('refs.md'), source)
  assert.equal(await call(page, 'openPath', work.file('refs.md'), { force: true }), true)
  assert.deepEqual(flatTexts(await mapShape()), ['Fish &amp; Chips', 'Salt &lt;coarse&gt;', 'Vinegar'])
  // Editing one heading, as the user does in the editor, rewrites that line only.
  await page.evaluate(async () => {
    const vinegar = velmarisTest.mindMap.renderer.root.children[1]
    velmarisTest.mindMap.execCommand('SET_NODE_TEXT', vinegar, '<p>Malt vinegar</p>', true)
    await velmarisTest.waitRenderIdle()
  })
  assert.equal(await saveInOwnFormat(page), true)
  assert.equal(await readFile(work.file('refs.md'), 'utf8'), '# Fish &amp; Chips\n\n## Salt &lt;coarse&gt;\n\n## Malt vinegar\n')
})
