// Foreign formats in the real program: an XMind file with two sheets asks
// which one to show and keeps the other on save, FreeMind association lines
// and frames reach the canvas, OPML opens, and what a file could not bring is
// listed in the message bubble.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import JSZip from 'jszip'
import { startHost } from './harness.mjs'
import { call, editRoot, makeWorkDir, openByKeys, pageDoc } from './documents-kit.mjs'

const MM = '<map version="1.0.1"><node TEXT="Root" ID="ID_1"><arrowlink DESTINATION="ID_3" MIDDLE_LABEL="needs"/>' +
  '<node TEXT="framed" ID="ID_2"><cloud COLOR="#ccffcc"/><icon BUILTIN="custom-stamp"/></node><node TEXT="target" ID="ID_3"/></node></map>'
const OPML = '<?xml version="1.0"?><opml version="2.0"><head><title>Feeds</title></head><body>' +
  '<outline text="News"><outline text="One" _note="first"/></outline><outline text="Two"/></body></opml>'

// Files other programs write: an outline in ISO-8859-1 whose texts are HTML,
// a FreeMind map in Windows-1252 without a declaration, and Markdown with a
// wrapped list item and a reference link.
const LATIN_OPML = Buffer.from('<?xml version="1.0" encoding="ISO-8859-1"?>\n<opml version="1.1"><head><title>Café</title></head><body>' +
  '<outline text="Lire &lt;a href=&quot;https://x.org/a&quot;&gt;ceci&lt;/a&gt; &lt;i&gt;déjà&lt;/i&gt; &amp;amp; plus" description="Résumé"/>' +
  '</body></opml>\n', 'latin1')
const OLD_MM = Buffer.from('<map version="0.7.1"><node TEXT="Größe"><node TEXT="fünf"/></node></map>\n', 'latin1')
const REFS_MD = '# Plan\n\n- first part\n  of one item\n- see [the docs][d]\n\n[d]: https://d.org/\n'

const SHEETS = [
  { id: 's1', class: 'sheet', title: 'First', rootTopic: { id: 'r1', title: 'First root' } },
  { id: 's2', class: 'sheet', title: 'Second', rootTopic: { id: 'r2', title: 'Second root', children: { attached: [{ id: 'k', title: 'kid' }] } } }
]

let host
let page
let work

before(async () => {
  const zip = new JSZip()
  zip.file('content.json', JSON.stringify(SHEETS))
  zip.file('metadata.json', '{}')
  work = await makeWorkDir({
    'lines.mm': MM,
    'feeds.opml': OPML,
    'two.xmind': await zip.generateAsync({ type: 'nodebuffer' }),
    'latin.opml': LATIN_OPML,
    'old.mm': OLD_MM,
    'refs.md': REFS_MD
  })
  // The open dialog's answers, in the order the tests open these files.
  host = await startHost({ dialogs: ['latin.opml', 'old.mm', 'refs.md'].map((name) => ({ path: work.file(name) })) })
  page = host.page
})

after(async () => {
  await host?.close()
  await work?.remove()
})

test('a FreeMind arrow link and cloud become an association line and an outer frame; the lost icon is reported', async () => {
  assert.equal(await call(page, 'openPath', work.file('lines.mm'), { force: true }), true)
  const doc = await pageDoc(page)
  assert.equal(doc.toast, '打开时未转换：1 个图标')
  const drawn = await page.evaluate(() => ({
    text: velmarisTest.mindMap.getData().data.associativeLineText,
    frame: !!velmarisTest.mindMap.getData().children[0].data.outerFrame,
    frames: document.querySelectorAll('.smm-outer-frame-container > *').length
  }))
  assert.deepEqual(drawn.text, { ID_3: 'needs' })
  assert.equal(drawn.frame, true)
  assert.ok(drawn.frames > 0, 'the frame is drawn')
})

test('an OPML outline opens and saves back as OPML', async () => {
  assert.equal(await call(page, 'openPath', work.file('feeds.opml'), { force: true }), true)
  const doc = await pageDoc(page)
  assert.deepEqual([doc.root, doc.count, doc.file], ['Feeds', 4, work.file('feeds.opml')])
  await editRoot(page, 'My feeds')
  assert.equal(await call(page, 'doSave'), true)
  const saved = await readFile(work.file('feeds.opml'), 'utf8')
  assert.match(saved, /<title>My feeds<\/title>/)
  assert.match(saved, /<outline text="One" _note="first"\/>/)
})

test('an XMind file with two sheets asks for one and keeps the other when saved', async () => {
  const opening = page.evaluate((p) => velmarisTest.openPath(p, { force: true }), work.file('two.xmind'))
  await page.waitForSelector('#sheetPickMask:not([hidden]) .sheet-pick-item')
  const titles = await page.$$eval('#sheetPickList .sheet-pick-item', (items) => items.map((b) => b.textContent))
  assert.deepEqual(titles, ['First', 'Second'])
  await page.click('#sheetPickList .sheet-pick-item[data-index="1"]')
  assert.equal(await opening, true)
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  let doc = await pageDoc(page)
  assert.deepEqual([doc.root, doc.count], ['Second root', 2])
  assert.equal(doc.toast, '打开时未转换：1 个画布未显示')

  await editRoot(page, 'Second edited')
  assert.equal(await call(page, 'doSave'), true)
  const zip = await JSZip.loadAsync(await readFile(work.file('two.xmind')))
  const sheets = JSON.parse(await zip.file('content.json').async('string'))
  assert.deepEqual(sheets[0], SHEETS[0])
  assert.equal(sheets[1].rootTopic.title, 'Second edited')
  assert.equal(sheets[1].id, 's2')

  // Cancelling the choice leaves the open document as it was.
  const cancelled = page.evaluate((p) => velmarisTest.openPath(p, { force: true }), work.file('two.xmind'))
  await page.waitForSelector('#sheetPickMask:not([hidden])')
  await page.keyboard.press('Escape')
  assert.equal(await cancelled, false)
  doc = await pageDoc(page)
  assert.equal(doc.root, 'Second edited')
})

// What the canvas shows of each node, in the engine's order: its text, the
// HTML tags inside the text, its link icon's address and whether it has a note icon.
function shownNodes() {
  return page.evaluate(() => {
    const shown = []
    const stack = [velmarisTest.mindMap.renderer.root]
    while (stack.length) {
      const node = stack.pop()
      stack.push(...[...node.children].reverse())
      const group = node.group.node
      const text = group.querySelector('foreignObject')
      const link = [...group.querySelectorAll('a')].find((a) => !a.closest('foreignObject'))
      shown.push({
        text: text ? text.textContent : '',
        tags: text ? [...text.querySelectorAll('*')].map((el) => el.localName).filter((name) => name !== 'div' && name !== 'p') : [],
        link: link ? link.getAttribute('href') || link.getAttributeNS('http://www.w3.org/1999/xlink', 'href') : '',
        note: !!group.querySelector('.smm-node-note')
      })
    }
    return shown
  })
}

test('files of other programs show their formatting, links, notes and letters as written', async () => {
  await openByKeys(page, work.file('latin.opml'))
  assert.deepEqual(await shownNodes(), [
    { text: 'Café', tags: [], link: '', note: false },
    { text: 'Lire ceci déjà & plus', tags: ['u', 'em'], link: 'https://x.org/a', note: true }
  ])
  assert.equal((await pageDoc(page)).toast, '')

  await openByKeys(page, work.file('old.mm'))
  assert.deepEqual((await shownNodes()).map((node) => node.text), ['Größe', 'fünf'])

  await openByKeys(page, work.file('refs.md'))
  assert.deepEqual(await shownNodes(), [
    { text: 'Plan', tags: [], link: '', note: false },
    { text: 'first part of one item', tags: [], link: '', note: false },
    { text: 'see the docs', tags: ['u'], link: 'https://d.org/', note: false }
  ])
  // Saved without an edit, the Markdown file keeps its bytes.
  await page.evaluate(() => { velmarisTest.els.toast.textContent = '' })
  await page.keyboard.press('Control+s')
  await page.waitForFunction(() => velmarisTest.els.toast.textContent === '已保存')
  assert.equal(await readFile(work.file('refs.md'), 'utf8'), REFS_MD)
})
