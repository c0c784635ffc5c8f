// Image export, printing and the search bar in the real program: PNG files
// written through the scripted save dialog and read back byte by byte, the
// print job observed through the printer seam, the search bar driven by keys.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { inflateSync } from 'node:zlib'
import { startHost } from './harness.mjs'
import { call, makeWorkDir, pageDoc } from './documents-kit.mjs'

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]

function leaf(text) {
  return { data: { text }, children: [] }
}

const DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: 'Picture root' },
    children: [
      { data: { text: 'Alpha' }, children: [leaf('Alpha one'), leaf('alpha two')] },
      { data: { text: 'Beta' }, children: [leaf('Beta Alpha')] },
      { data: { text: 'Gamma' }, children: [] },
    ],
  },
}

// A tall map: forty branches under the root.
const TALL = {
  layout: 'logicalStructure',
  root: { data: { text: 'Tall' }, children: Array.from({ length: 40 }, (_, i) => leaf('Branch ' + (i + 1))) },
}

const OUT = ['scaled.png', 'transparent.png', 'default.png', 'branch.png', 'edited.png']

let host
let page
let work

before(async () => {
  work = await makeWorkDir({ 'plan.smm': JSON.stringify(DOC), 'tall.smm': JSON.stringify(TALL) })
  host = await startHost({ dialogs: OUT.map((name) => ({ path: work.file(name) })) })
  page = host.page
  await call(page, 'openPath', work.file('plan.smm'), { force: true })
})

after(async () => {
  await host?.close()
  await work?.remove()
})

// Width, height, colour type and the top-left pixel of a PNG file.
function readPng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], PNG_SIGNATURE, 'PNG signature')
  let offset = 8
  const idat = []
  let header = null
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset)
    const type = bytes.toString('latin1', offset + 4, offset + 8)
    const data = bytes.subarray(offset + 8, offset + 8 + length)
    if (type === 'IHDR') {
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colorType: data[9] }
    } else if (type === 'IDAT') {
      idat.push(data)
    }
    offset += 12 + length
  }
  assert.ok(header, 'IHDR chunk')
  assert.equal(header.depth, 8)
  const channels = { 2: 3, 6: 4 }[header.colorType]
  assert.ok(channels, 'colour type ' + header.colorType)
  // Row 0 has no row above and pixel 0 nothing to its left: whatever the
  // row's filter, the first pixel's bytes are stored as they are.
  const raw = inflateSync(Buffer.concat(idat))
  const pixel = [...raw.subarray(1, 1 + channels)]
  return { ...header, corner: channels === 4 ? pixel : [...pixel, 255] }
}

// The map's drawn bounds in map pixels (the view's zoom taken out) and the
// theme background as [r, g, b].
function mapBounds() {
  return page.evaluate(() => {
    const t = velmarisTest.mindMap.draw.transform()
    const r = velmarisTest.mindMap.draw.rbox()
    const bg = document.createElement('canvas').getContext('2d')
    bg.fillStyle = velmarisTest.mindMap.themeConfig.backgroundColor
    const hex = bg.fillStyle
    return {
      width: r.width / t.scaleX,
      height: r.height / t.scaleY,
      padding: velmarisTest.mindMap.opt.exportPaddingX,
      background: [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)),
    }
  })
}

// Opens the image dialog, sets its options and presses 导出.
async function exportThroughDialog({ transparent = false, scale = 1, branch = false } = {}) {
  return page.evaluate(async ({ transparent, scale, branch }) => {
    velmarisTest.els.toast.textContent = ''
    velmarisTest.feature('imageExport').open()
    const shown = !velmarisTest.els.imgExportMask.hidden
    velmarisTest.els.imgTransparent.checked = transparent
    velmarisTest.els.imgScale.value = String(scale)
    velmarisTest.els.imgSelection.checked = branch
    const written = new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        if (!velmarisTest.els.toast.textContent) return
        seen.disconnect()
        resolve(velmarisTest.els.toast.textContent)
      })
      seen.observe(velmarisTest.els.toast, { childList: true, characterData: true, subtree: true })
    })
    document.getElementById('imgExportDo').click()
    return { shown, closed: velmarisTest.els.imgExportMask.hidden, toast: await written }
  }, { transparent, scale, branch })
}

function assertSize(png, bounds, scale) {
  const expected = [(bounds.width + 2 * bounds.padding) * scale, (bounds.height + 2 * bounds.padding) * scale]
  const actual = [png.width, png.height]
  for (const i of [0, 1]) {
    assert.ok(Math.abs(actual[i] - expected[i]) <= scale + 1, `size ${actual} against ${expected}`)
  }
}

test('a 2x export of a zoomed-out map is twice the map, whatever the zoom', async () => {
  await page.evaluate(() => velmarisTest.mindMap.view.setScale(0.6))
  const bounds = await mapBounds()
  const result = await exportThroughDialog({ scale: 2 })
  assert.deepEqual(result, { shown: true, closed: true, toast: '已导出到 ' + work.file('scaled.png') })
  const png = readPng(await readFile(work.file('scaled.png')))
  assertSize(png, bounds, 2)
  // The engine's own factor is back where it was.
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.opt.minExportImgCanvasScale), 2)
})

test('a transparent export leaves the corner transparent; the default paints the theme background', async () => {
  const bounds = await mapBounds()
  await exportThroughDialog({ transparent: true, scale: 1 })
  const clear = readPng(await readFile(work.file('transparent.png')))
  assert.equal(clear.corner[3], 0, 'transparent corner')
  assertSize(clear, bounds, 1)
  await exportThroughDialog({ transparent: false, scale: 1 })
  const painted = readPng(await readFile(work.file('default.png')))
  assert.deepEqual(painted.corner, [...bounds.background, 255])
})

test('a branch export draws the selected node and its subtree, and the node stays selected', async () => {
  const branch = await page.evaluate(() => {
    const alpha = velmarisTest.mindMap.renderer.root.children[0]
    alpha.active()
    velmarisTest.feature('imageExport').open()
    const dialog = {
      subtitle: velmarisTest.els.imgExportNode.textContent,
      hint: velmarisTest.els.imgSelectionName.textContent,
      enabled: !velmarisTest.els.imgSelection.disabled,
    }
    velmarisTest.feature('imageExport').close()
    // The subtree's node boxes in map pixels.
    const nodes = [alpha, ...alpha.children]
    return {
      dialog,
      width: Math.max(...nodes.map((n) => n.left + n.width)) - Math.min(...nodes.map((n) => n.left)),
      height: Math.max(...nodes.map((n) => n.top + n.height)) - Math.min(...nodes.map((n) => n.top)),
      padding: velmarisTest.mindMap.opt.exportPaddingX,
    }
  })
  assert.deepEqual(branch.dialog, { subtitle: '选中节点可仅导出分支', hint: '：Alpha', enabled: true })
  const result = await exportThroughDialog({ scale: 2, branch: true })
  assert.equal(result.toast, '已导出到 ' + work.file('branch.png'))
  assertSize(readPng(await readFile(work.file('branch.png'))), branch, 2)
  const selected = await page.evaluate(() => velmarisTest.mindMap.renderer.activeNodeList.map((node) => velmarisTest.nodePlainText(node)))
  assert.deepEqual(selected, ['Alpha'])
  // Without a selection the branch option is off and cannot be ticked.
  const none = await page.evaluate(() => {
    velmarisTest.mindMap.execCommand('CLEAR_ACTIVE_NODE')
    velmarisTest.feature('imageExport').open()
    const state = { subtitle: velmarisTest.els.imgExportNode.textContent, hint: velmarisTest.els.imgSelectionName.textContent, enabled: !velmarisTest.els.imgSelection.disabled, checked: velmarisTest.els.imgSelection.checked }
    velmarisTest.feature('imageExport').close()
    return state
  })
  assert.deepEqual(none, { subtitle: '整图', hint: '（未选中节点）', enabled: false, checked: false })
})

test('a node being edited is committed before the picture is taken', async () => {
  await page.evaluate(() => {
    velmarisTest.mindMap.renderer.textEdit.show({ node: velmarisTest.mindMap.renderer.root })
  })
  await page.waitForFunction(() => velmarisTest.mindMap.renderer.textEdit.isShowTextEdit())
  await page.keyboard.press('Control+A')
  await page.keyboard.type('A much longer root text typed just now')
  const result = await exportThroughDialog({ scale: 1 })
  assert.equal(result.toast, '已导出到 ' + work.file('edited.png'))
  const state = await page.evaluate(() => ({ editing: velmarisTest.mindMap.renderer.textEdit.isShowTextEdit() }))
  assert.deepEqual({ ...state, root: (await pageDoc(page)).root }, { editing: false, root: 'A much longer root text typed just now' })
  const png = readPng(await readFile(work.file('edited.png')))
  assertSize(png, await mapBounds(), 1)
})

test('printing hands one picture of the whole map to the printer, fitted into the page', async () => {
  await call(page, 'openPath', work.file('tall.smm'), { force: true })
  const bounds = await mapBounds()
  const job = await page.evaluate(async () => {
    let seen = null
    velmarisTest.feature('print').usePrinter((win, frame) => {
      // A page box of 700 × 1000 CSS pixels stands in for the paper.
      frame.style.width = '700px'
      frame.style.height = '1000px'
      frame.getBoundingClientRect()
      const img = win.document.querySelector('img')
      const box = img.getBoundingClientRect()
      seen = {
        images: win.document.images.length,
        natural: [img.naturalWidth, img.naturalHeight],
        shown: [box.width, box.height],
        left: box.left,
      }
      frame.style.width = ''
      frame.style.height = ''
    })
    try {
      const printed = await velmarisTest.feature('print').run()
      return { printed, ...seen }
    } finally {
      velmarisTest.feature('print').usePrinter(null)
    }
  })
  assert.equal(job.printed, true)
  assert.equal(job.images, 1)
  // The whole map at twice its size.
  assertSize({ width: job.natural[0], height: job.natural[1] }, bounds, 2)
  // Scaled down to the page's height, not cropped, with its proportions.
  assert.ok(job.natural[1] > 1000, 'the picture is taller than the page')
  assert.ok(Math.abs(job.shown[1] - 1000) < 1, 'fitted to the height: ' + job.shown)
  assert.ok(job.shown[0] <= 700, 'within the width: ' + job.shown)
  const ratio = (w, h) => w / h
  assert.ok(Math.abs(ratio(...job.shown) / ratio(...job.natural) - 1) < 0.01, `aspect ${job.shown} against ${job.natural}`)
  // Centred horizontally.
  assert.ok(Math.abs(job.left - (700 - job.shown[0]) / 2) < 1, 'centred: ' + job.left)
})

test('the search bar counts, steps, replaces all as one undo step, filters and restores on close', async () => {
  await call(page, 'openPath', work.file('plan.smm'), { force: true })
  // Ctrl+H opens the bar with the replace row, the search field focused.
  await page.locator('#mindMapContainer').click({ position: { x: 5, y: 5 } })
  await page.keyboard.press('Control+h')
  const opened = await page.evaluate(() => ({
    bar: !velmarisTest.els.searchBar.hidden, replace: !velmarisTest.els.replaceRow.hidden, focused: document.activeElement === velmarisTest.els.searchInput,
  }))
  assert.deepEqual(opened, { bar: true, replace: true, focused: true })
  await page.locator('#searchInput').fill('Alpha')
  const count = () => page.evaluate(() => velmarisTest.els.searchCount.textContent)
  assert.equal(await count(), '1/3')
  await page.locator('#searchInput').press('Enter')
  assert.equal(await count(), '2/3')
  await page.locator('#searchInput').press('Shift+Enter')
  await page.locator('#searchInput').press('Shift+Enter')
  assert.equal(await count(), '3/3')
  await page.locator('#searchInput').press('Shift+Enter')
  assert.equal(await count(), '2/3')

  // The filter ignores case: "alpha two" stays bright; Gamma is dimmed.
  await page.click('#searchFilterToggle')
  const opacities = () => page.evaluate(() => {
    const out = {}
    const visit = (node) => {
      out[velmarisTest.nodePlainText(node)] = node.group.node.style.opacity || '1'
      node.children.forEach(visit)
    }
    visit(velmarisTest.mindMap.renderer.root)
    return out
  })
  assert.deepEqual(await opacities(), {
    'Picture root': '1', Alpha: '1', 'Alpha one': '1', 'alpha two': '1', Beta: '1', 'Beta Alpha': '1', Gamma: '0.18',
  })

  // Every node's text in pre-order, as the user reads it.
  const texts = () => page.evaluate(() => {
    const out = []
    const visit = (record) => {
      out.push(velmarisTest.nodePlainText({ data: record.data }))
      record.children.forEach(visit)
    }
    visit(velmarisTest.mindMap.getData())
    return out
  })
  const before = await texts()
  await page.locator('#replaceInput').fill('$&+')
  // The replacement's history entry lands on the engine's timer, reported as
  // a data change; the undo waits for it.
  await page.evaluate(() => {
    velmarisTest.els.toast.textContent = ''
    window.__replaced = new Promise((resolve) => {
      const done = () => { velmarisTest.mindMap.off('data_change', done); resolve() }
      velmarisTest.mindMap.on('data_change', done)
    })
  })
  await page.locator('#replaceInput').press('Shift+Enter')
  assert.equal((await pageDoc(page)).toast, '已替换 3 处')
  assert.deepEqual(await texts(), ['Picture root', '$&+', '$&+ one', 'alpha two', 'Beta', 'Beta $&+', 'Gamma'])
  await page.evaluate(async () => {
    await window.__replaced
    const rendered = new Promise((resolve) => {
      const done = () => { velmarisTest.mindMap.off('node_tree_render_end', done); resolve() }
      velmarisTest.mindMap.on('node_tree_render_end', done)
    })
    velmarisTest.mindMap.execCommand('BACK')
    await rendered
    await velmarisTest.waitRenderIdle()
  })
  assert.deepEqual(await texts(), before, 'one undo restores every text')

  await page.locator('#searchInput').press('Escape')
  const closed = await page.evaluate(() => ({ hidden: velmarisTest.els.searchBar.hidden, count: velmarisTest.els.searchCount.textContent, input: velmarisTest.els.searchInput.value }))
  assert.deepEqual(closed, { hidden: true, count: '', input: '' })
  assert.ok(Object.values(await opacities()).every((value) => value === '1'), 'no dimming left')
})
