// Long file work in the status bar: a large document shows the steps of its
// open and its save while they run, and a second open asked for meanwhile is
// refused with a message instead of running alongside — in the real host and
// Chromium.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { startHost } from './harness.mjs'
import { editRoot, makeWorkDir, openByKeys, pageDoc } from './documents-kit.mjs'

// About 3 MB: past the size from which the page shows the long steps at once.
function largeDocument() {
  const note = '长备注 long note '.repeat(500)
  const children = Array.from({ length: 300 }, (_, i) => ({ data: { text: 'Node ' + i, note }, children: [] }))
  return JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'Large' }, children }, theme: { template: 'default', config: {} }, view: null })
}

// Enough nodes for the map to be laid out in slices, and past the size from
// which the steps show at once.
function manyNodesDocument() {
  const note = 'note '.repeat(80)
  const children = Array.from({ length: 60 }, (_, i) => ({
    data: { text: 'Branch ' + i },
    children: Array.from({ length: 100 }, (_, k) => ({ data: { text: `Leaf ${i}.${k}`, note }, children: [] })),
  }))
  return JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'Many' }, children }, theme: { template: 'default', config: {} }, view: null })
}

const SMALL = JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'Small' }, children: [] }, theme: { template: 'default', config: {} }, view: null })

let host
let page
let work

before(async () => {
  work = await makeWorkDir({
    'large.smm': largeDocument(), 'many.smm': manyNodesDocument(), 'pieces.smm': manyNodesDocument(), 'small.smm': SMALL,
  })
  // The open dialog's answers, in order.
  host = await startHost({ dialogs: [{ path: work.file('pieces.smm') }] })
  page = host.page
  // Every text the status bar's work item shows, in order; null when it hides.
  await page.evaluate(() => {
    const box = document.getElementById('stBusy')
    window.__busySeen = []
    const note = () => {
      const text = box.hidden ? null : document.getElementById('stBusyText').textContent
      if (window.__busySeen[window.__busySeen.length - 1] !== text) window.__busySeen.push(text)
    }
    new MutationObserver(note).observe(box, { attributes: true, childList: true, subtree: true, characterData: true })
  })
})

after(async () => {
  await host?.close()
  await work?.remove()
})

const takeSeen = () => page.evaluate(() => window.__busySeen.splice(0))

test('a second open while a large one runs is refused; the large one shows its steps', async () => {
  const outcome = await page.evaluate(async ({ large, small }) => {
    velmarisTest.els.toast.textContent = ''
    const first = velmarisTest.openPath(large, { force: true })
    const second = await velmarisTest.openPath(small, { force: true })
    const refusal = velmarisTest.els.toast.textContent
    return { first: await first, second, refusal }
  }, { large: work.file('large.smm'), small: work.file('small.smm') })
  assert.deepEqual(outcome, { first: true, second: false, refusal: '正在打开文件，请等它完成后再打开其他文件' })
  const doc = await pageDoc(page)
  assert.deepEqual({ file: doc.file, root: doc.root, count: doc.count }, { file: work.file('large.smm'), root: 'Large', count: 301 })

  const seen = await takeSeen()
  for (const step of ['正在打开：解析…', '正在打开：绘制导图…']) assert.ok(seen.includes(step), `${step} in ${JSON.stringify(seen)}`)
  assert.equal(seen[seen.length - 1], null, 'the bar hides when the open is done')

  // Once the open is done, the next one runs.
  assert.equal(await page.evaluate((small) => velmarisTest.openPath(small, { force: true }), work.file('small.smm')), true)
  assert.equal((await pageDoc(page)).root, 'Small')
  await takeSeen()
})

test('a map of many nodes is drawn with its share in the status bar, answering meanwhile and refusing a second open', async () => {
  const outcome = await page.evaluate(async ({ many, small }) => {
    velmarisTest.els.toast.textContent = ''
    const first = velmarisTest.openPath(many, { force: true })
    // The page answers while the map is drawn: a second open, asked for once
    // the bar shows a share of the drawing, is refused.
    await new Promise((resolve) => {
      const look = () => (window.__busySeen.some((text) => /绘制导图 \d+%/.test(text || '')) ? resolve() : setTimeout(look, 5))
      look()
    })
    // Meanwhile the window shows the map's first screen, estimated before
    // the layout; the drawn map replaces it at the end.
    const picture = document.querySelector('#mindMapContainer .smm-first-screen')
    const pictured = picture ? [...picture.querySelectorAll('text')].map((text) => text.textContent) : []
    const second = await velmarisTest.openPath(small, { force: true })
    const refusal = velmarisTest.els.toast.textContent
    return { first: await first, second, refusal, pictured, left: document.querySelectorAll('.smm-first-screen').length }
  }, { many: work.file('many.smm'), small: work.file('small.smm') })
  assert.ok(outcome.pictured.includes('Many'), JSON.stringify(outcome.pictured))
  assert.equal(outcome.left, 0)
  delete outcome.pictured
  delete outcome.left
  assert.deepEqual(outcome, { first: true, second: false, refusal: '正在打开文件，请等它完成后再打开其他文件' })
  const doc = await pageDoc(page)
  assert.deepEqual({ root: doc.root, count: doc.count }, { root: 'Many', count: 6061 })
  const seen = await takeSeen()
  const shares = seen.map((text) => /^正在打开：绘制导图 (\d{1,2})%…$/.exec(text || '')).filter(Boolean).map((match) => Number(match[1]))
  assert.ok(shares.length >= 2, JSON.stringify(seen))
  assert.deepEqual(shares, [...shares].sort((a, b) => a - b), 'the share only grows')
  assert.equal(seen[seen.length - 1], null, 'the bar hides when the open is done')
})

test('a map file is read in a worker and comes to the page whole, node for node', async () => {
  const workers = []
  const onWorker = (worker) => workers.push(new URL(worker.url()).pathname)
  page.on('worker', onWorker)
  await openByKeys(page, work.file('pieces.smm'))
  page.off('worker', onWorker)
  assert.deepEqual(workers, ['/lib/map-reader-worker.js'])
  // Every node's text (as a file stores it) and note in the engine's order, against the file's.
  const shown = await page.evaluate(() => {
    const out = []
    const stack = [velmarisTest.mindMap.getData()]
    while (stack.length) {
      const node = stack.pop()
      out.push([velmarisTest.exportNodeText(node.data), node.data.note || ''])
      stack.push(...[...node.children].reverse())
    }
    return out
  })
  const inFile = []
  const stack = [JSON.parse(await readFile(work.file('pieces.smm'), 'utf8')).root]
  while (stack.length) {
    const node = stack.pop()
    inFile.push([node.data.text, node.data.note || ''])
    stack.push(...[...node.children].reverse())
  }
  assert.deepEqual(shown, inFile)
  await takeSeen()
})

test('saving a large document shows its steps and writes the same bytes', async () => {
  assert.equal(await page.evaluate((large) => velmarisTest.openPath(large, { force: true }), work.file('large.smm')), true)
  await editRoot(page, 'Large saved')
  assert.equal((await pageDoc(page)).dirty, true)
  await takeSeen()
  const expected = await page.evaluate(() => velmarisTest.mapDocText())
  assert.equal(await page.evaluate(() => velmarisTest.doSave()), true)
  assert.equal(await readFile(work.file('large.smm'), 'utf8'), expected)

  const seen = await takeSeen()
  for (const step of ['正在保存：整理数据…', '正在保存：写入磁盘…']) assert.ok(seen.includes(step), `${step} in ${JSON.stringify(seen)}`)
  assert.ok(seen.every((text) => text === null || /^正在保存：(整理数据|写入文件|传送数据 \d{1,3}%|写入磁盘)…$/.test(text)), JSON.stringify(seen))
  assert.equal(seen[seen.length - 1], null, 'the bar hides when the save is done')
  assert.equal((await pageDoc(page)).dirty, false)
})
