// Window controls, the recent-files menu, and unsaved work across a close and
// the next start: silent restore, the recovery bar and stale snapshots.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { access, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { hostCalls, startHost, waitForHostCall } from './harness.mjs'
import { call, editRoot, makeWorkDir, pageDoc, launchSettled } from './documents-kit.mjs'

const work = await makeWorkDir({
  'a.smm': JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'A file' }, children: [] } }),
  'b.smm': JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'B file' }, children: [] } }),
})
const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-docs-data-'))
const snapshotFile = path.join(dataDir, 'velmaris', 'autosave.json')
const exists = (file) => access(file).then(() => true, () => false)

after(async () => {
  await work.remove()
  await rm(dataDir, { recursive: true, force: true })
})

function recoveryUi(page) {
  return page.evaluate(() => ({
    bar: !velmarisTest.$('recoveryBar').hidden,
    recName: velmarisTest.$('recName').textContent,
    capsule: !velmarisTest.$('stRecovered').hidden,
    capsuleTip: velmarisTest.$('stRecovered').title,
  }))
}

test('window state from the host and the window buttons', async () => {
  const host = await startHost()
  try {
    const { page } = host
    const ui = () => page.evaluate(() => ({
      maximized: document.body.classList.contains('maximized'),
      fullscreen: document.body.classList.contains('fullscreen'),
      tip: velmarisTest.$('btnFullscreen').getAttribute('data-tip'),
      label: velmarisTest.$('btnFullscreen').getAttribute('aria-label'),
    }))
    await page.evaluate(() => window.__onWinState(true, true))
    assert.deepEqual(await ui(), { maximized: true, fullscreen: true, tip: '退出全屏', label: '退出全屏' })
    await page.evaluate(() => window.__onWinState(false))
    assert.deepEqual(await ui(), { maximized: false, fullscreen: true, tip: '退出全屏', label: '退出全屏' })
    await page.evaluate(() => window.__onWinState(false, false))
    assert.deepEqual(await ui(), { maximized: false, fullscreen: false, tip: '全屏', label: '全屏' })

    // The maximise button and a double press on the title bar both reach the
    // host, which answers with the new window state.
    const [x, y] = await page.evaluate(() => { const r = velmarisTest.$('fileName').getBoundingClientRect(); return [r.left + 2, r.top + r.height / 2] })
    for (const act of [() => page.click('#winMax'), () => page.mouse.dblclick(x, y)]) {
      const seen = (await hostCalls(page)).length
      await act()
      const call = await waitForHostCall(page, '__onWinState', seen)
      assert.equal((await ui()).maximized, call.args[0])
    }

    // Recent files: empty at first, then the opened file by its name.
    const menuItems = async () => {
      await page.click('#btnOpenMenu')
      await page.waitForFunction(() => document.querySelectorAll('.menu .mi').length >= 2)
      const items = await page.$$eval('.menu .mi', (list) => list.map((el) => el.textContent))
      await page.evaluate(() => velmarisTest.closeMenu())
      return items
    }
    assert.deepEqual(await menuItems(), ['浏览文件…Ctrl+O', '暂无最近文件'])
    await call(page, 'openPath', work.file('a.smm'), { force: true })
    assert.deepEqual(await menuItems(), ['浏览文件…Ctrl+O', 'a.smm' + work.file('a.smm')])
  } finally {
    await host.close()
  }
})

test('closing with unsaved work and starting again restores it silently', async () => {
  let host = await startHost({ dataDir })
  await launchSettled(host.page)
  await editRoot(host.page, 'Unsaved idea')
  await host.page.click('#winClose')
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null })
  const stored = JSON.parse(await readFile(snapshotFile, 'utf8'))
  assert.deepEqual([stored.path, stored.name, stored.data.root.data.text], [null, '未命名', 'Unsaved idea'])
  await host.close()

  host = await startHost({ dataDir })
  try {
    await launchSettled(host.page)
    // The snapshot is read and applied after the check starts: the capsule marks the end.
    await host.page.waitForFunction(() => !velmarisTest.$('stRecovered').hidden)
    const doc = await pageDoc(host.page)
    assert.deepEqual([doc.root, doc.dirty, doc.file], ['Unsaved idea', true, null])
    const ui = await recoveryUi(host.page)
    assert.equal(ui.bar, false)
    assert.equal(ui.capsule, true)
    assert.match(ui.capsuleTip, /^来自 未命名，\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/)
    assert.equal(doc.toast, '')
  } finally {
    await host.close()
  }
})

test('starting with another file shows the recovery bar and overwrites nothing', async () => {
  const host = await startHost({ dataDir, args: [work.file('b.smm')] })
  try {
    await launchSettled(host.page)
    await host.page.waitForFunction(() => !velmarisTest.$('recoveryBar').hidden)
    const doc = await pageDoc(host.page)
    assert.deepEqual([doc.root, doc.file, doc.dirty], ['B file', work.file('b.smm'), false])
    assert.deepEqual(await recoveryUi(host.page), { bar: true, recName: '未命名', capsule: false, capsuleTip: '' })
    await host.page.click('#recRestore')
    await host.page.waitForFunction(() => velmarisTest.state.dirty)
    assert.equal((await pageDoc(host.page)).root, 'Unsaved idea')
  } finally {
    await host.close()
  }
})

test('the system close runs the close button path', async () => {
  const host = await startHost({ dataDir, args: [work.file('a.smm')] })
  await launchSettled(host.page)
  await host.page.evaluate(() => { if (!velmarisTest.$('recoveryBar').hidden) velmarisTest.$('recDiscard').click() })
  await editRoot(host.page, 'A edited')
  await host.page.evaluate(() => { window.__onCloseRequest() })
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null })
  const stored = JSON.parse(await readFile(snapshotFile, 'utf8'))
  assert.deepEqual([stored.path, stored.data.root.data.text], [work.file('a.smm'), 'A edited'])
  await host.close()
})

test('a snapshot older than its file is deleted without asking', async () => {
  const stored = JSON.parse(await readFile(snapshotFile, 'utf8'))
  const mtime = (await stat(work.file('a.smm'))).mtimeMs
  stored.time = new Date(mtime - 5000).toISOString()
  await writeFile(snapshotFile, JSON.stringify(stored))
  const host = await startHost({ dataDir, args: [work.file('a.smm')] })
  try {
    await launchSettled(host.page)
    await host.page.waitForFunction(() => velmarisTest.launchSnapshotHandled)
    for (let i = 0; i < 50 && await exists(snapshotFile); i++) await new Promise((r) => setTimeout(r, 100))
    assert.equal(await exists(snapshotFile), false)
    const doc = await pageDoc(host.page)
    assert.deepEqual([doc.root, doc.dirty], ['A file', false])
    assert.deepEqual(await recoveryUi(host.page), { bar: false, recName: '', capsule: false, capsuleTip: '' })
  } finally {
    await host.close()
  }
})
