// Every change stored in the document marks it changed, whichever way it was
// made: theme, structure, connector shape, palette, appearance and outer
// frame. The snapshot then holds it, and closing keeps it for the next start.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, rm, mkdtemp } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { startHost } from './harness.mjs'
import { call, makeWorkDir } from './documents-kit.mjs'

const DOC = JSON.stringify({
  layout: 'logicalStructure',
  root: { data: { text: 'Plans' }, children: [{ data: { text: 'First' }, children: [] }, { data: { text: 'Second' }, children: [] }] },
})

let host
let page
let work
let dataDir

before(async () => {
  work = await makeWorkDir({ 'plans.smm': DOC })
  dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-changes-data-'))
  host = await startHost({ dataDir })
  page = host.page
})

after(async () => {
  await host?.close()
  await work?.remove()
  if (dataDir) await rm(dataDir, { recursive: true, force: true })
})

// Opens the document afresh and waits until its load has been recorded.
async function openClean() {
  assert.equal(await call(page, 'openPath', work.file('plans.smm'), { force: true }), true)
  await page.waitForFunction(() => !velmarisTest.state.pendingEcho && velmarisTest.mindMap.command.history.length > 0)
  assert.equal(await page.evaluate(() => velmarisTest.state.dirty), false, 'clean after opening')
}

// Clicks the item of the open menu that reads `text`.
async function pickMenuItem(text) {
  const item = page.locator('.menu .mi', { hasText: text }).first()
  await item.waitFor({ state: 'visible' })
  await item.click()
}

const docNow = () => page.evaluate(() => velmarisTest.mapSnapshotObject().data)

// name, what the user does, what the snapshot then holds
const CASES = [
  ['theme from the toolbar menu', async () => {
    const target = await page.evaluate(() => velmarisTest.themeGroups()[velmarisTest.currentAppearance()].find((entry) => entry.value !== velmarisTest.mindMap.getTheme() && !velmarisTest.themeIsCustom(entry.value)))
    await page.click('#btnTheme')
    await pickMenuItem(target.name)
    return (doc) => assert.equal(doc.theme.template, target.value)
  }],
  ['structure from the toolbar menu', async () => {
    const name = await page.evaluate(() => velmarisTest.layoutName('mindMap'))
    await page.click('#btnLayout')
    await pickMenuItem(name)
    return (doc) => assert.equal(doc.layout, 'mindMap')
  }],
  ['connector shape from the line menu', async () => {
    const shape = await page.evaluate(() => (velmarisTest.currentLineShape() === 'straight' ? 'curve' : 'straight'))
    const title = shape === 'straight' ? '所有主题统一圆角折线' : '所有主题统一贝塞尔曲线（Velmaris 深色同款）'
    await page.click('#btnLine')
    await page.click(`.menu .cm-line-btn[title="${title}"]`)
    await page.evaluate(() => velmarisTest.closeMenu())
    return (doc) => assert.equal(doc.theme.config.lineStyle, shape)
  }],
  ['connector colour from the line menu', async () => {
    await page.click('#btnLine')
    const color = await page.evaluate(() => velmarisTest.MENU_LINE_COLORS.find((value) => value && value !== velmarisTest.getLineOverrides().lineColor))
    await page.click(`.menu .cm-line-btn[title="${color}"]`)
    await page.evaluate(() => velmarisTest.closeMenu())
    return (doc) => assert.ok(String(doc.theme.config.lineColor || '').length > 0)
  }],
  ['palette from the palette panel', async () => {
    await page.evaluate(() => velmarisTest.feature('palettePanel').open())
    await page.click('#polineShuffle')
    return (doc) => assert.match(doc.theme.template, /^poline/)
  }],
  ['appearance from the settings', async () => {
    const from = await page.evaluate(() => ({ mode: velmarisTest.currentAppearance(), theme: velmarisTest.mindMap.getTheme() }))
    const to = from.mode === 'light' ? 'dark' : 'light'
    // The settings panel's own handler, as a press on the radio button runs it.
    await page.evaluate((to) => {
      if (!velmarisTest.settingsIsOpen()) velmarisTest.openSettings()
      const radio = document.querySelector(`#settingsPanel input[name="appearance"][value="${to}"]`)
      radio.checked = true
      radio.dispatchEvent(new Event('change', { bubbles: true }))
      velmarisTest.closeSettings()
    }, to)
    return (doc) => assert.notEqual(JSON.stringify(doc.theme), JSON.stringify({ template: from.theme }), 'the theme follows the appearance')
  }],
  ['outer frame around a branch', async () => {
    await page.evaluate(() => {
      const node = velmarisTest.mindMap.renderer.root.children[0]
      velmarisTest.mindMap.execCommand('CLEAR_ACTIVE_NODE')
      velmarisTest.mindMap.renderer.addNodeToActiveList(node)
      velmarisTest.addOuterFrame()
    })
    return (doc) => assert.ok(doc.root.children[0].data.outerFrame, 'the frame is stored on the branch')
  }],
]

test('each change stored in the document marks it changed and reaches the snapshot', async () => {
  for (const [name, act] of CASES) {
    await openClean()
    const check = await act()
    await page.waitForFunction(() => velmarisTest.state.dirty, null, { timeout: 10_000 }).catch(() => {
      throw new Error(name + ': the document was not marked changed')
    })
    check(await docNow())
    assert.equal(await page.evaluate(() => velmarisTest.$('dirtyDot').hidden), false, name + ': the title shows the dot')
  }
})

test('undo and redo with nothing to step to leave the document clean', async () => {
  await openClean()
  // Both report a change synchronously, with no data, when there is no step.
  await page.evaluate(() => {
    velmarisTest.mindMap.execCommand('BACK')
    velmarisTest.mindMap.execCommand('FORWARD')
  })
  assert.equal(await page.evaluate(() => velmarisTest.state.dirty), false)
  assert.equal(await page.evaluate(() => velmarisTest.$('dirtyDot').hidden), true)
})

test('closing with such a change keeps it in the snapshot', async () => {
  await openClean()
  const name = await page.evaluate(() => velmarisTest.layoutName('organizationStructure'))
  await page.click('#btnLayout')
  await pickMenuItem(name)
  await page.waitForFunction(() => velmarisTest.state.dirty)
  await page.click('#winClose')
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null })
  const stored = JSON.parse(await readFile(path.join(dataDir, 'velmaris', 'autosave.json'), 'utf8'))
  assert.deepEqual([stored.path, stored.data.layout], [work.file('plans.smm'), 'organizationStructure'])
})

// A map large enough for the engine's fast paths, whose history entry of an
// edit waits for an idle moment: closing at once still keeps the edit.
test('an edit made just before the window closes reaches the snapshot', async () => {
  const children = Array.from({ length: 1200 }, (_, i) => ({ data: { text: 'Item ' + i }, children: [] }))
  const bigWork = await makeWorkDir({ 'big.smm': JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'Big' }, children } }) })
  const bigData = await mkdtemp(path.join(os.tmpdir(), 'velmaris-changes-big-'))
  const big = await startHost({ dataDir: bigData })
  try {
    assert.equal(await call(big.page, 'openPath', bigWork.file('big.smm'), { force: true }), true)
    await big.page.waitForFunction(() => !velmarisTest.state.pendingEcho && velmarisTest.mindMap.command.history.length > 0)
    await big.page.evaluate(() => {
      velmarisTest.mindMap.execCommand('SET_NODE_TEXT', velmarisTest.mindMap.renderer.root.children[7], 'Changed at the last moment')
      velmarisTest.winCloseFromPage()
    })
    assert.deepEqual(await big.waitForExit(), { code: 0, signal: null })
    const stored = JSON.parse(await readFile(path.join(bigData, 'velmaris', 'autosave.json'), 'utf8'))
    assert.equal(stored.data.root.children[7].data.text, 'Changed at the last moment')
  } finally {
    await big.close()
    await bigWork.remove()
    await rm(bigData, { recursive: true, force: true })
  }
})
