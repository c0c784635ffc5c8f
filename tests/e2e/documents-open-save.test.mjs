// Opening every kind of document, saving each back in its own format, Save As,
// and what a failed open leaves behind — in the real host and Chromium.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, writeFile } from 'node:fs/promises'
import JSZip from 'jszip'
import { startHost } from './harness.mjs'
import { call, editRoot, makeWorkDir, pageDoc } from './documents-kit.mjs'

const SMM = JSON.stringify({
  layout: 'mindMap',
  root: { data: { text: 'Full doc' }, children: [{ data: { text: 'kid' }, children: [] }] },
  theme: { template: 'default', config: {} },
  view: null,
})
const MM = '<map version="1.0.1">\n<node TEXT="Free&amp;Mind">\n<node TEXT="a"/><node TEXT="b" FOLDED="true"><icon BUILTIN="full-2"/><node TEXT="c"/></node>\n</node>\n</map>\n'
const MD = '\ufeff---\r\ntitle: t\r\n---\r\n# Notes ##\r\nintro\r\n### Skip\r\n```\r\n# code\r\n```\r\n## Last'

// The plain text of a node text as a file stores it.
const plain = (html) => html.replace(/<[^>]*>/g, '')

let host
let page
let work

before(async () => {
  work = await makeWorkDir({
    'empty.smm': '',
    'empty.md': '',
    'tree.json': JSON.stringify({ data: { text: 'x' }, children: [{ data: { text: 'y' }, children: [] }] }),
    'full.smm': SMM,
    'map.mm': MM,
    'notes.md': MD,
    'bad.smm': '{ not json',
    'other.json': '{"foo": 1}',
    'bad.mm': '<map><node TEXT="a"></map>',
    'script.smm': JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'tag', note: 'a</script><script>window.__hit = 1</script>b' }, children: [] } }),
  })
  // Scripted dialogs, in order: the XMind export, then Save As of the XMind document.
  host = await startHost({
    dialogs: [{ path: work.file('made.xmind') }, { path: work.file('from-xmind.smm') }],
  })
  page = host.page
})

after(async () => {
  await host?.close()
  await work?.remove()
})

// file, expected root text, node count, mdDoc kept, message
const OPEN_CASES = [
  ['empty.smm', 'empty', 1, false],
  ['empty.md', 'empty', 1, true],
  ['tree.json', 'x', 2, false],
  ['full.smm', 'Full doc', 2, false],
  ['map.mm', 'Free&Mind', 4, false],
  ['notes.md', 'Notes', 3, true],
]

test('every kind of text document opens and is bound to its file', async () => {
  for (const [name, root, count, md] of OPEN_CASES) {
    assert.equal(await call(page, 'openPath', work.file(name), { force: true }), true, name)
    const doc = await pageDoc(page)
    assert.deepEqual({ file: doc.file, root: doc.root, count: doc.count, md: doc.md, dirty: doc.dirty },
      { file: work.file(name), root, count, md, dirty: false }, name)
  }
  // A full document brings its own layout; a bare tree keeps the current one.
  await call(page, 'openPath', work.file('full.smm'), { force: true })
  await call(page, 'openPath', work.file('tree.json'), { force: true })
  assert.equal((await pageDoc(page)).layout, 'mindMap')
})

const FAILURES = [
  [['openPath', 'bad.smm'], '打开失败：文件格式错误：不是有效的 JSON'],
  [['openPath', 'other.json'], '打开失败：文件格式错误：未找到思维导图数据'],
  [['openPath', 'bad.mm'], '打开失败：文件格式错误：不是有效的 FreeMind XML'],
  [['openPath', 'missing.smm'], '打开失败：文件不存在'],
  [['openResult', { kind: 'binary', name: 'a.zip', path: '/x/a.zip', contentBase64: '' }], '打开失败：不支持的二进制文件类型'],
  [['openResult', { kind: 'strange', name: 'a.smm', path: '/x/a.smm' }], '打开失败：未知的数据类型'],
]

test('a failed open shows why and leaves the open document alone', async () => {
  await call(page, 'openPath', work.file('map.mm'), { force: true })
  for (const [[fn, arg], message] of FAILURES) {
    const value = fn === 'openPath' ? work.file(arg) : arg
    const ok = await call(page, fn, value, { force: true })
    const doc = await pageDoc(page)
    assert.equal(ok, false, message)
    assert.equal(doc.toast, message)
    assert.equal(doc.file, work.file('map.mm'), message)
    assert.equal(doc.root, 'Free&Mind', message)
  }
})

test('each format is saved back in its own format', async () => {
  // Zero-byte .smm: Save writes the program's JSON there.
  await call(page, 'openPath', work.file('empty.smm'), { force: true })
  await call(page, 'doSave')
  assert.equal(plain(JSON.parse(await readFile(work.file('empty.smm'), 'utf8')).root.data.text), 'empty')

  // Zero-byte .md: no heading until the root text is edited.
  await call(page, 'openPath', work.file('empty.md'), { force: true })
  await call(page, 'doSave')
  assert.equal(await readFile(work.file('empty.md'), 'utf8'), '')
  await editRoot(page, 'Title')
  assert.equal((await pageDoc(page)).dirty, true)
  await call(page, 'doSave')
  assert.equal(await readFile(work.file('empty.md'), 'utf8'), '# Title\n')
  assert.equal((await pageDoc(page)).toast, '已保存')

  // Markdown saved without edits is byte-identical; an edit changes one line.
  await call(page, 'openPath', work.file('notes.md'), { force: true })
  await call(page, 'doSave')
  assert.equal(await readFile(work.file('notes.md'), 'utf8'), MD)
  await editRoot(page, 'Renamed')
  await call(page, 'doSave')
  assert.equal(await readFile(work.file('notes.md'), 'utf8'), MD.replace('# Notes ##', '# Renamed ##'))

  // FreeMind written as FreeMind, read back to the same tree.
  await call(page, 'openPath', work.file('map.mm'), { force: true })
  await call(page, 'doSave')
  const mm = await readFile(work.file('map.mm'), 'utf8')
  assert.equal(mm, [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<map version="1.0.1">',
    '  <node TEXT="Free&amp;Mind">',
    '    <node TEXT="a"/>',
    '    <node TEXT="b" FOLDED="true">',
    '      <icon BUILTIN="full-2"/>',
    '      <node TEXT="c"/>',
    '    </node>',
    '  </node>',
    '</map>',
    '',
  ].join('\n'))
})

test('an XMind document is saved as XMind, and Save As makes it an .smm', async () => {
  await call(page, 'openPath', work.file('full.smm'), { force: true })
  assert.equal(await call(page, 'doExport', 'xmind'), true)
  const zip = await JSZip.loadAsync(await readFile(work.file('made.xmind')))
  assert.ok(zip.files['content.json'], 'content.json in the archive')

  await call(page, 'openPath', work.file('made.xmind'), { force: true })
  let doc = await pageDoc(page)
  assert.deepEqual([doc.file, doc.root, doc.count], [work.file('made.xmind'), 'Full doc', 2])
  await editRoot(page, 'Edited in XMind')
  await call(page, 'doSave')
  const saved = await readFile(work.file('made.xmind'))
  assert.equal(saved.subarray(0, 2).toString(), 'PK')
  await call(page, 'openPath', work.file('made.xmind'), { force: true })
  assert.equal((await pageDoc(page)).root, 'Edited in XMind')

  assert.equal(await call(page, 'doSaveAs'), true)
  doc = await pageDoc(page)
  assert.deepEqual([doc.file, doc.md, doc.dirty, doc.toast], [work.file('from-xmind.smm'), false, false, '已保存到 ' + work.file('from-xmind.smm')])
  assert.equal(plain(JSON.parse(await readFile(work.file('from-xmind.smm'), 'utf8')).root.data.text), 'Edited in XMind')
})

test('an archive that would inflate too far is refused before unpacking', async () => {
  const zip = new JSZip()
  zip.file('content.json', ' '.repeat(40 * 1024 * 1024))
  await writeFile(work.file('bomb.xmind'), await zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' }))
  await call(page, 'openPath', work.file('map.mm'), { force: true })
  assert.equal(await call(page, 'openPath', work.file('bomb.xmind'), { force: true }), false)
  const doc = await pageDoc(page)
  assert.equal(doc.toast, '打开失败：压缩比超过 100:1')
  assert.equal(doc.file, work.file('map.mm'))
})

test('an edit made while a save is on its way keeps the document dirty and its snapshot', async () => {
  await call(page, 'openPath', work.file('full.smm'), { force: true })
  await editRoot(page, 'before save')
  const result = await page.evaluate(async () => {
    // The edit comes once the save's request has left: the document was
    // already written out (an edit before that is part of the save).
    const send = window.fetch
    window.fetch = (url, opts) => {
      if (String(url).startsWith('/_save')) {
        window.fetch = send
        velmarisTest.mindMap.execCommand('SET_NODE_TEXT', velmarisTest.mindMap.renderer.root, 'during save')
      }
      return send(url, opts)
    }
    const ok = await velmarisTest.doSave()
    return { ok, dirty: velmarisTest.state.dirty }
  })
  assert.deepEqual(result, { ok: true, dirty: true })
  assert.equal(plain(JSON.parse(await readFile(work.file('full.smm'), 'utf8')).root.data.text), 'before save')
})

test('opening over unsaved changes asks first; cancel keeps them', async () => {
  await call(page, 'openPath', work.file('full.smm'), { force: true })
  await editRoot(page, 'unsaved')
  const opening = page.evaluate((p) => velmarisTest.openPath(p), work.file('map.mm'))
  await page.locator('#unsavedMask').waitFor({ state: 'visible' })
  await page.click('#unsavedCancel')
  assert.equal(await opening, false)
  let doc = await pageDoc(page)
  assert.deepEqual([doc.root, doc.dirty], ['unsaved', true])

  const again = page.evaluate((p) => velmarisTest.openPath(p), work.file('map.mm'))
  await page.locator('#unsavedMask').waitFor({ state: 'visible' })
  await page.click('#unsavedDiscard')
  assert.equal(await again, true)
  doc = await pageDoc(page)
  assert.deepEqual([doc.file, doc.dirty], [work.file('map.mm'), false])
})

test('a node text with </script> survives the HTML export', async () => {
  await call(page, 'openPath', work.file('script.smm'), { force: true })
  const html = await page.evaluate(() => velmarisTest.buildHtmlExport())
  const data = html.slice(html.indexOf('id="dx-data">') + 13, html.indexOf('</script>', html.indexOf('id="dx-data">')))
  assert.equal(JSON.parse(data).root.data.note, 'a</script><script>window.__hit = 1</script>b')
  assert.equal(html.match(/<\/script>/g).length, 2)
})

test('a document opened after a mind-map document is saved without the sides of that layout', async () => {
  const kids = (...texts) => texts.map((text) => ({ data: { text }, children: [] }))
  await writeFile(work.file('sides-mind.smm'), JSON.stringify({ layout: 'mindMap', root: { data: { text: 'Both' }, children: kids('a', 'b', 'c') } }))
  await writeFile(work.file('sides-plain.smm'), JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'Plain' }, children: kids('x', 'y') } }))
  assert.equal(await call(page, 'openPath', work.file('sides-mind.smm'), { force: true }), true)
  const sides = () => page.evaluate(() => velmarisTest.mindMap.getData().children.map((child) => child.data.dir ?? null))
  assert.deepEqual(await sides(), ['right', 'right', 'left'], 'the mind-map document has its sides')
  assert.equal(await call(page, 'openPath', work.file('sides-plain.smm'), { force: true }), true)
  await editRoot(page, 'Plain edited')
  await page.evaluate(() => document.activeElement && document.activeElement.blur())
  await page.keyboard.press('Control+s')
  await page.waitForFunction(() => !velmarisTest.state.dirty)
  const saved = JSON.parse(await readFile(work.file('sides-plain.smm'), 'utf8'))
  assert.equal(saved.layout, 'logicalStructure')
  assert.deepEqual(saved.root.children.map((child) => Object.hasOwn(child.data, 'dir')), [false, false])
})
