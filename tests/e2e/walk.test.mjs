// The step-by-step presentation in the real program: stepping with the keys,
// the camera, nothing edited, leaving restores the view; the effect settings
// as a preference; and the exported presentation page opened from a file.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, writeFile } from 'node:fs/promises'
import { pathToFileURL } from 'node:url'
import { launchChromium, startHost } from './harness.mjs'
import { call, makeWorkDir, pageDoc } from './documents-kit.mjs'
import { settledFocus } from './walk-kit.mjs'

const leaf = (text) => ({ data: { text }, children: [] })

const DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: 'Plan <i>&' },
    children: [
      { data: { text: 'Alpha' }, children: [leaf('Alpha one'), leaf('Alpha two')] },
      { data: { text: 'Beta' }, children: [leaf('Beta one')] },
      { data: { text: 'Gamma' }, children: [] },
    ],
  },
}

// [key, focus afterwards]: five steps forward, two back.
const STEPS = [
  ['ArrowRight', 'Alpha'],
  ['ArrowDown', 'Beta'],
  ['ArrowDown', 'Gamma'],
  ['ArrowUp', 'Beta'],
  ['ArrowRight', 'Beta one'],
  ['ArrowLeft', 'Beta'],
  ['ArrowLeft', 'Plan <i>&'],
]

let host
let page
let work

before(async () => {
  work = await makeWorkDir({ 'plan.smm': JSON.stringify(DOC) })
  host = await startHost({ dialogs: [{ path: work.file('plan-演示.html') }] })
  page = host.page
  await call(page, 'openPath', work.file('plan.smm'), { force: true })
})

after(async () => {
  await host?.close()
  await work?.remove()
})

test('stepping through the map centres the focus, edits nothing, and Escape restores the view', async () => {
  // The document as text; the engine gives the root an empty picture table
  // on a render, which is no change of the document.
  await page.evaluate(() => {
    window.__docText = () => {
      const data = velmarisTest.mindMap.getData()
      if (data.data.imgMap && !Object.keys(data.data.imgMap).length) delete data.data.imgMap
      return JSON.stringify(data)
    }
  })
  await page.evaluate(() => {
    velmarisTest.mindMap.view.setScale(0.8)
    velmarisTest.mindMap.view.translateXY(-30, 20)
  })
  const before = await page.evaluate(() => ({
    data: window.__docText(),
    view: { scale: velmarisTest.mindMap.view.scale, x: velmarisTest.mindMap.view.x, y: velmarisTest.mindMap.view.y },
  }))
  await page.evaluate(() => velmarisTest.feature('presentation').toggle())
  const root = await settledFocus(page, 'Plan <i>&')
  assert.ok(root.current)
  assert.ok(Math.abs(root.cx - root.w / 2) < 2 && Math.abs(root.cy - root.h / 2) < 2, 'the root starts in the centre')
  assert.equal(await page.evaluate(() => document.body.classList.contains('walk-mode')), true)
  for (const [key, text] of STEPS) {
    await page.keyboard.press(key)
    const at = await settledFocus(page, text)
    // Each focus is brought into the canvas's comfortable middle, away from its edges.
    assert.ok(at.current, text)
    assert.ok(at.x > 0 && at.y > 0 && at.r < at.w && at.b < at.h, text + ' lies inside the canvas')
  }
  // Keys that would edit the map do nothing during the walk.
  for (const key of ['Delete', 'Backspace', 'Tab', 'Enter', 'Control+z']) await page.keyboard.press(key)
  await settledFocus(page, 'Plan <i>&')
  const during = await page.evaluate(() => ({ data: window.__docText(), dirty: velmarisTest.state.dirty }))
  assert.equal(during.data, before.data)
  assert.equal(during.dirty, false)
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !velmarisTest.feature('presentation').running() && !document.body.classList.contains('walk-mode'))
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  const afterExit = await page.evaluate(() => ({
    data: window.__docText(),
    view: { scale: velmarisTest.mindMap.view.scale, x: velmarisTest.mindMap.view.x, y: velmarisTest.mindMap.view.y },
    marks: document.querySelectorAll('.walk-current').length,
    readonly: velmarisTest.mindMap.opt.readonly,
    dirty: velmarisTest.state.dirty,
  }))
  assert.deepEqual(afterExit, { ...before, marks: 0, readonly: false, dirty: false })
})

test('the exported presentation page presents from a file with no program running', async () => {
  const saved = await call(page, 'doExport', 'walkhtml')
  assert.deepEqual([saved, (await pageDoc(page)).toast], [true, '已导出到 ' + work.file('plan-演示.html')])
  const html = await readFile(work.file('plan-演示.html'), 'utf8')
  assert.match(html, /<title>Plan &lt;i&gt;&amp; · 演示<\/title>/)
  await writeFile(work.file('copy.html'), html)
  const browser = await launchChromium()
  try {
    const view = await browser.newPage({ viewport: { width: 1200, height: 800 } })
    const errors = []
    view.on('pageerror', (error) => errors.push(error.message))
    await view.goto(pathToFileURL(work.file('copy.html')).href)
    assert.equal(await view.title(), 'Plan <i>& · 演示')
    await view.waitForFunction(() => window.__walk && window.__walk.walk.running, null, { timeout: 20000 })
    const root = await settledFocus(view, 'Plan <i>&')
    assert.ok(Math.abs(root.cx - root.w / 2) < 2 && Math.abs(root.cy - root.h / 2) < 2)
    for (const [key, text] of STEPS.slice(0, 5)) {
      await view.keyboard.press(key)
      await settledFocus(view, text)
    }
    // The bar's buttons step too.
    await view.click('#walkBack')
    await settledFocus(view, 'Beta')
    assert.equal(await view.evaluate(() => document.getElementById('walkBar').hidden), false)
    await view.keyboard.press('Escape')
    await view.waitForFunction(() => !window.__walk.walk.running && document.querySelectorAll('.smm-node').length >= 5)
    const state = await view.evaluate(() => ({
      bootErrors: window.__bootErrors,
      barHidden: document.getElementById('walkBar').hidden,
      fx: window.__walk.walk.fx.scale,
    }))
    assert.deepEqual({ ...state, errors }, { bootErrors: [], barHidden: true, fx: 2, errors: [] })
  } finally {
    await browser.close()
  }
})

test('effect settings persist across a restart; a corrupt saved setting falls back to the defaults', async () => {
  // A data folder that outlives the program.
  const dataDir = work.file('data')
  await host.close()
  host = await startHost({ dataDir })
  page = host.page
  await call(page, 'openPath', work.file('plan.smm'), { force: true })
  await page.evaluate(() => velmarisTest.feature('presentation').toggle())
  await settledFocus(page, 'Plan <i>&')
  const bar = await page.$('#walkBar')
  const box = await bar.boundingBox()
  await page.mouse.click(box.x + 4, box.y + box.height / 2, { button: 'right' })
  await page.click('.menu .mi:has-text("焦点效果")')
  await page.click('.menu-fx .fx-btn[title="放大 3 倍"]')
  const live = await settledFocus(page, 'Plan <i>&')
  assert.ok(Math.abs(live.r - live.x - 3 * (await page.evaluate(() => velmarisTest.mindMap.walk.focusNode().width * velmarisTest.mindMap.view.scale))) < 1,
    'the focus is enlarged three times at once')
  await page.click('.menu-fx .fx-btn:has-text("聚光")')
  // The window is closed as the user closes it right after the last choice:
  // both choices are stored before the program ends.
  const spot = await page.evaluate(() => {
    setTimeout(() => window.__onCloseRequest())
    return document.body.classList.contains('walk-spot')
  })
  assert.equal(spot, true)
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null })
  const saved = JSON.parse(await readFile(host.appFolder + '/prefs.json', 'utf8'))
  assert.deepEqual({ scale: saved.walkFx.scale, spot: saved.walkFx.spot }, { scale: 3, spot: true })
  await host.close()
  host = null

  host = await startHost({ dataDir })
  page = host.page
  assert.deepEqual(await page.evaluate(() => ({ scale: velmarisTest.mindMap.walk.fx.scale, spot: velmarisTest.mindMap.walk.fx.spot })), { scale: 3, spot: true })
  await host.close()
  host = null

  for (const walkFx of [{ scale: 5, glow: 'sparkle', borderW: 2, flow: 1, borderC: 7 }, 'garbage', null, [1, 2]]) {
    host = await startHost({ appFiles: { 'prefs.json': { walkFx } } })
    page = host.page
    const loaded = await page.evaluate(() => ({ fx: velmarisTest.mindMap.walk.fx, failed: document.body.textContent.includes('初始化失败') }))
    assert.equal(loaded.failed, false, JSON.stringify(walkFx))
    const expected = { scale: 2, borderW: 4, borderC: '', bg: '', fg: '', flow: false, glow: 'none', fxC: '', speed: 'normal', spot: false, gap: 16 }
    if (walkFx && walkFx.borderW) Object.assign(expected, { borderW: 2, flow: true })
    assert.deepEqual(loaded.fx, expected, JSON.stringify(walkFx))
    await host.close()
    host = null
  }
})
