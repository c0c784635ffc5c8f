// Saving back over a FreeMind, XMind or Markdown file that lost content when
// it was opened: the first save asks (save anyway, save as .smm, cancel) and
// the answer holds for that file; a file that lost nothing is saved at once.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import JSZip from 'jszip'
import { startHost } from './harness.mjs'
import { editRoot, makeWorkDir, pageDoc } from './documents-kit.mjs'

const topic = (id, title, extra = {}) => ({ id, class: 'topic', title, ...extra })

async function xmindBytes() {
  const zip = new JSZip()
  zip.file('content.json', JSON.stringify([{
    id: 's1', class: 'sheet', title: 'Plan',
    rootTopic: topic('r', 'Plan', { children: { attached: [topic('a', 'Alpha')], detached: [topic('f', 'Floating')] } }),
  }]))
  zip.file('metadata.json', '{}')
  return zip.generateAsync({ type: 'nodebuffer' })
}

let host
let page
let work

before(async () => {
  work = await makeWorkDir({
    'icons.mm': '<map version="1.0.1">\n<node TEXT="Icons"><icon BUILTIN="no-such-icon"/><node TEXT="kid"/></node>\n</map>\n',
    'plain.mm': '<map version="1.0.1">\n<node TEXT="Plain"><node TEXT="kid"/></node>\n</map>\n',
    'notes.md': '# Notes\n\n## With a picture ![p](pic.png)\n',
    'plan.xmind': await xmindBytes(),
  })
  host = await startHost({ dialogs: [{ path: work.file('notes.smm') }] })
  page = host.page
})

after(async () => {
  await host?.close()
  await work?.remove()
})

// Starts a save and answers the prompt with `button` (null: no prompt is
// expected); resolves what doSave resolved and whether the prompt came.
async function saveAnswering(button) {
  await page.evaluate(() => { window.__saving = velmarisTest.doSave() })
  let asked = false
  if (button) {
    await page.locator('#lossySaveMask').waitFor({ state: 'visible' })
    asked = true
    await page.click('#' + button)
  }
  const saved = await page.evaluate(() => window.__saving)
  asked = asked || await page.evaluate(() => !!document.getElementById('lossySaveMask') && !velmarisTest.$('lossySaveMask').hidden)
  return { saved, asked }
}

async function open(name) {
  assert.equal(await page.evaluate((p) => velmarisTest.openPath(p, { force: true }), work.file(name)), true)
  await editRoot(page, 'Edited ' + name)
}

// file, answers of successive saves (button id, or null for no prompt),
// whether the file on disk changed after each save
const CASES = [
  ['icons.mm', [['lossySaveAnyway', true, true], [null, true, true]]],
  ['plan.xmind', [['lossySaveCancel', false, false], ['lossySaveAnyway', true, true], [null, true, true]]],
  ['plain.mm', [[null, true, true]]],
]

test('the first save over a file that lost content asks, and the answer holds for that file', async () => {
  for (const [name, saves] of CASES) {
    await open(name)
    for (const [button, savedExpected, changes] of saves) {
      const before = await readFile(work.file(name))
      const { saved, asked } = await saveAnswering(button)
      assert.equal(saved, savedExpected, `${name} ${button}`)
      assert.equal(asked, !!button, `${name} ${button}`)
      assert.equal(!before.equals(await readFile(work.file(name))), changes, `${name} ${button}: file written`)
      if (!saved) assert.equal((await pageDoc(page)).dirty, true, `${name}: still unsaved after cancel`)
      await editRoot(page, 'Again ' + name + ' ' + button)
    }
  }
  const mask = await page.evaluate(() => velmarisTest.$('lossySaveText').textContent)
  assert.equal(mask, '“plan.xmind”打开时有内容无法转换（1 个自由主题）。按 XMind 格式保存会让文件失去这些内容；另存为 .smm 可保留全部内容，原文件保持不变。')
})

test('choosing .smm saves a copy as .smm and leaves the Markdown file as it was', async () => {
  const original = await readFile(work.file('notes.md'), 'utf8')
  await open('notes.md')
  const { saved, asked } = await saveAnswering('lossySaveSmm')
  assert.deepEqual({ saved, asked }, { saved: true, asked: true })
  const doc = await pageDoc(page)
  assert.deepEqual([doc.file, doc.dirty], [work.file('notes.smm'), false])
  assert.equal(await readFile(work.file('notes.md'), 'utf8'), original)
  assert.match(JSON.parse(await readFile(work.file('notes.smm'), 'utf8')).root.data.text, /Edited notes\.md/)
  assert.deepEqual((await host.dialogRequests()).map((request) => request.kind), ['save_as'])
})
