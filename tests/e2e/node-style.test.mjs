// Node styles and custom palettes in the real host and page: a saved palette
// scheme travels with the document to a new instance, the scheme list has its
// limit, and style changes from the panel and the connectors mark the
// document changed and undo.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { startHost } from './harness.mjs'

const DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: '中心主题', uid: 'n-root' },
    children: [
      { data: { text: '分支一', uid: 'n-a' }, children: [{ data: { text: '细节', uid: 'n-a1' }, children: [] }] },
      { data: { text: '分支二', uid: 'n-b', associativeLineTargets: ['n-a1'] }, children: [] },
      { data: { text: '分支三', uid: 'n-c' }, children: [] }
    ]
  },
  theme: { template: 'velmarisDark', config: {} },
  view: null
}

function settled(page) {
  return page.waitForFunction(() => window.velmarisTest && velmarisTest.launchSnapshotChecked && !velmarisTest.initialFileLoading)
}

async function loadDoc(page, doc) {
  await page.evaluate(doc => velmarisTest.loadDocument({ full: doc }), doc)
  // The root on screen is the new document's once its render has ended.
  await page.waitForFunction(uid => {
    const renderer = velmarisTest.mindMap.renderer
    return !velmarisTest.state.dirty && renderer.root && !renderer.isRendering && renderer.root.getData('uid') === uid
  }, doc.root.data.uid)
}

// Colours the canvas shows: background and the root's fill in the SVG, read
// once the drawing has caught up with the theme (a render may still follow a
// theme change when its toast or mark shows). The canvas holds one drawing
// per node of the document, none left over from an earlier one.
async function drawnColours(page) {
  await page.waitForFunction(() => {
    const root = velmarisTest.mindMap.renderer.root
    const shape = root && root.group && root.group.node.querySelector('.smm-node-shape')
    return !velmarisTest.mindMap.renderer.isRendering && shape && shape.isConnected &&
      shape.getAttribute('fill') === velmarisTest.mindMap.getThemeConfig().root.fillColor
  })
  const seen = await page.evaluate(() => {
    let nodes = 0
    const stack = [velmarisTest.mindMap.renderer.root]
    while (stack.length) {
      const node = stack.pop()
      nodes++
      stack.push(...node.children)
    }
    return {
      theme: velmarisTest.mindMap.getTheme(),
      background: velmarisTest.mindMap.getThemeConfig('backgroundColor'),
      rootFill: velmarisTest.mindMap.renderer.root.group.node.querySelector('.smm-node-shape').getAttribute('fill'),
      drawings: document.querySelectorAll('.smm-node').length,
      nodes
    }
  })
  assert.equal(seen.drawings, seen.nodes, 'one drawing per node')
  return { theme: seen.theme, background: seen.background, rootFill: seen.rootFill }
}

function waitToast(page, text) {
  return page.waitForFunction(text => !velmarisTest.els.toast.hidden && velmarisTest.els.toast.textContent.includes(text), text)
}

test('a saved palette scheme comes back with the document in a new instance', async () => {
  const work = await mkdtemp(path.join(os.tmpdir(), 'velmaris-palette-'))
  const file = path.join(work, 'palette.smm')
  const dataDir = path.join(work, 'data')
  let host = await startHost({ dataDir, dialogs: [{ path: file }] })
  try {
    const { page } = host
    await settled(page)
    await loadDoc(page, DOC)
    await page.evaluate(() => velmarisTest.feature('palettePanel').open())
    await page.waitForSelector('#polinePanel:not([hidden])')
    assert.equal(await page.evaluate(() => velmarisTest.state.dirty), false, 'opening the panel changes nothing')
    await page.fill('#polineName', '海风')
    await page.click('#polineSave')
    await waitToast(page, '已保存配色方案「海风」')
    await page.waitForFunction(() => velmarisTest.state.dirty)
    const saved = await drawnColours(page)
    assert.match(saved.theme, /^poline:/)

    // Undo takes the palette back off; redo brings it again, drawn too.
    await page.evaluate(() => velmarisTest.mindMap.execCommand('BACK'))
    await page.waitForFunction(t => velmarisTest.mindMap.getTheme() !== t, saved.theme)
    assert.notEqual((await drawnColours(page)).rootFill, saved.rootFill)
    await page.evaluate(() => velmarisTest.mindMap.execCommand('FORWARD'))
    await page.waitForFunction(t => velmarisTest.mindMap.getTheme() === t, saved.theme)
    assert.deepEqual(await drawnColours(page), saved)

    await page.evaluate(() => velmarisTest.doSave())
    await page.waitForFunction(() => !velmarisTest.state.dirty)
    const stored = JSON.parse(await readFile(file, 'utf8'))
    assert.equal(stored.theme.template, saved.theme)
    assert.equal(stored.theme.config.backgroundColor, saved.background)
    assert.equal(stored.theme.config.overrideSecondNodeColors, true)
    const prefs = JSON.parse(await readFile(path.join(host.appFolder, 'prefs.json'), 'utf8'))
    assert.deepEqual(prefs.poline.schemes.map(s => s.name), ['海风'])
    await host.close()

    host = await startHost({ dataDir, args: [file] })
    await settled(host.page)
    await host.page.waitForFunction(() => velmarisTest.state.file && velmarisTest.mindMap.renderer.root)
    assert.deepEqual(await drawnColours(host.page), saved)
  } finally {
    await host.close()
    await rm(work, { recursive: true, force: true })
  }
})

test('the 61st palette scheme is refused and nothing is lost', async () => {
  const schemes = Array.from({ length: 60 }, (_, i) => ({ id: 's' + i, name: '方案' + i, model: null }))
  const host = await startHost({ appFiles: { 'prefs.json': { poline: { schemes } } } })
  try {
    const { page } = host
    await settled(page)
    await page.evaluate(() => velmarisTest.feature('palettePanel').open())
    assert.equal(await page.$$eval('#polineSchemeSelect option', list => list.length), 61)
    const before = await page.evaluate(() => velmarisTest.mindMap.getTheme())
    await page.fill('#polineName', '第六十一个')
    await page.click('#polineSave')
    await waitToast(page, '最多保存 60 个配色方案')
    assert.equal(await page.evaluate(() => velmarisTest.polineStore.schemes.length), 60)
    assert.notEqual(await page.evaluate(() => velmarisTest.mindMap.getTheme()), 'poline:' + 's60')
    assert.ok(!(await page.evaluate(() => velmarisTest.polineStore.schemes.some(s => s.name === '第六十一个'))))
    // Saving under an existing name still works at the limit.
    await page.fill('#polineName', '方案3')
    await page.click('#polineSave')
    await waitToast(page, '已保存配色方案「方案3」')
    assert.equal(await page.evaluate(() => velmarisTest.mindMap.getTheme()), 'poline:s3')
    assert.notEqual(before, 'poline:s3')
  } finally {
    await host.close()
  }
})

test('style panel and connectors: changes mark the document and undo', async () => {
  const host = await startHost()
  try {
    const { page } = host
    await settled(page)
    await loadDoc(page, DOC)
    // The toolbar's summary menu: the root alone offers nothing; three
    // siblings get one summary, which the middle one's removal takes away.
    const menu = async () => {
      await page.click('#btnSummary')
      await page.waitForSelector('.menu .mi')
      return page.$$eval('.menu .mi', list => list.map(el => [el.textContent, !el.classList.contains('disabled')]))
    }
    // Selects in the same task that sees a finished render: a render that
    // starts between a check and a later selection has no root to select in.
    const selectUids = uids => page.waitForFunction(uids => {
      const renderer = velmarisTest.mindMap.renderer
      if (!renderer.root || renderer.isRendering) return false
      velmarisTest.mindMap.execCommand('CLEAR_ACTIVE_NODE')
      const all = [renderer.root, ...renderer.root.children]
      for (const uid of uids) renderer.addNodeToActiveList(all.find(n => n.getData('uid') === uid))
      renderer.emitNodeActiveEvent()
      return true
    }, uids)
    await selectUids(['n-root'])
    assert.deepEqual(await menu(), [['添加概要', false], ['删除概要', false], ['添加外框', false], ['移除外框', false]])
    await page.evaluate(() => velmarisTest.closeMenu())
    await selectUids(['n-a', 'n-b', 'n-c'])
    await page.click('#btnSummary')
    await page.click('.menu .mi:has-text("添加概要")')
    // The new summary is drawn, selected and opened for editing after the
    // command; the selection below comes after that.
    await page.waitForFunction(() => {
      const renderer = velmarisTest.mindMap.renderer
      const g = renderer.root && renderer.root.getData('generalization')
      return Array.isArray(g) && g.length === 1 && g[0].range.join() === '0,2' &&
        !renderer.isRendering && renderer.activeNodeList.some(node => node.isGeneralization)
    })
    await page.evaluate(() => velmarisTest.mindMap.renderer.textEdit.hideEditTextBox())
    await selectUids(['n-b'])
    await page.click('#btnSummary')
    await page.click('.menu .mi:has-text("删除概要")')
    await page.waitForFunction(() => velmarisTest.mindMap.renderer.root && velmarisTest.mindMap.renderer.root.getData('generalization') === undefined)

    // A fill from the panel.
    await page.evaluate(() => {
      const node = velmarisTest.mindMap.renderer.root.children[1]
      node.active()
      velmarisTest.feature('stylePanel').open(node)
    })
    await page.waitForSelector('#styleMask:not([hidden])')
    assert.equal(await page.textContent('#styleTitle'), '节点样式')
    await page.click('#styleFillColors .style-swatch[title="#dbeafe"]')
    await page.waitForFunction(() => {
      const root = velmarisTest.mindMap.renderer.root
      return velmarisTest.state.dirty && root && root.children[1].getData('fillColor') === '#dbeafe'
    })
    await page.click('#styleDone')
    await page.evaluate(() => velmarisTest.mindMap.execCommand('BACK'))
    await page.waitForFunction(() => {
      const root = velmarisTest.mindMap.renderer.root
      return root && root.children[1] && root.children[1].getData('fillColor') === undefined
    })

    // Right click on a connector: the child is selected and the connector rows open.
    await page.waitForFunction(() => document.querySelectorAll('.dx-line-hit').length >= 4)
    const point = await page.evaluate(() => {
      const band = [...document.querySelectorAll('.dx-line-hit')].find(b => b.__lineChild && b.__lineChild.getData('uid') === 'n-c')
      const p = band.getPointAtLength(band.getTotalLength() * 0.6)
      const m = band.getScreenCTM()
      return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f + 5 }
    })
    await page.mouse.click(point.x, point.y, { button: 'right' })
    await page.waitForSelector('#styleMask:not([hidden])')
    assert.equal(await page.textContent('#styleTitle'), '连线样式')
    assert.ok(await page.evaluate(() => velmarisTest.$('stylePanel').classList.contains('line-only')))
    assert.equal(await page.evaluate(() => velmarisTest.mindMap.renderer.activeNodeList.map(n => n.getData('uid')).join()), 'n-c')
    assert.equal(await page.$$eval('.menu', list => list.length), 0, 'no canvas menu')
    await page.click('#styleLineDash .style-opt[title="点线"]')
    await page.click('#styleLineAlpha .style-opt[title="淡"]')
    await page.waitForFunction(() => {
      const d = velmarisTest.mindMap.renderer.root.children[2].getData()
      return d.lineDasharray === '1,5' && /^rgba\(.*, 0\.4\)$/.test(d.lineColor || '')
    })
    await page.keyboard.press('Escape')
    await page.waitForSelector('#styleMask', { state: 'hidden' })

    // Right click on an association line: its own style, solid stored as "none".
    await page.waitForFunction(() => {
      const line = velmarisTest.mindMap.associativeLine.lineList[0]
      return !velmarisTest.mindMap.renderer.isRendering && line && line[0].node.isConnected
    })
    const linePoint = await page.evaluate(() => {
      const path = velmarisTest.mindMap.associativeLine.lineList[0][0].node
      const p = path.getPointAtLength(path.getTotalLength() / 2)
      const m = path.getScreenCTM()
      return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f }
    })
    await page.mouse.click(linePoint.x, linePoint.y, { button: 'right' })
    await page.waitForSelector('#styleMask:not([hidden])')
    assert.equal(await page.textContent('#styleTitle'), '关联线样式')
    assert.ok(await page.evaluate(() => velmarisTest.$('stylePanel').classList.contains('assoc-mode')))
    assert.ok(await page.evaluate(() => velmarisTest.$('styleLineDash').querySelector('.style-opt[title="虚线"]').classList.contains('on')),
      'the default dash counts as 虚线')
    await page.click('#styleLineDash .style-opt[title="实线"]')
    await page.waitForFunction(() => {
      const style = velmarisTest.mindMap.renderer.root.children[1].getData('associativeLineStyle')
      return style && style['n-a1'] && style['n-a1'].associativeLineDasharray === 'none'
    })
    await page.click('#styleReset')
    await page.waitForFunction(() => velmarisTest.mindMap.renderer.root.children[1].getData('associativeLineStyle') === undefined)
    await page.click('#styleDone')
  } finally {
    await host.close()
  }
})
