// Themes and appearance in the real host and Chromium: every theme of the
// table renders in both appearances, switching appearance swaps the chrome and
// reconciles the theme, stored preferences shape the start-up, and a reference
// map is captured in representative themes (PNGs in test-results/).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { repoRoot, startHost } from './harness.mjs'

const RESULTS = path.join(repoRoot, 'test-results')

// Three levels below the root, a summary, an association line and a collapsed
// branch (its expand button stays on the canvas): every section a theme styles.
const REFERENCE_ROOT = {
  data: { text: '中心主题', uid: 'ref-root' },
  children: [
    {
      data: { text: '分支一', uid: 'ref-a', generalization: [{ text: '概要' }] },
      children: [
        { data: { text: '子主题 1.1', uid: 'ref-a1' }, children: [{ data: { text: '细节 1.1.1', uid: 'ref-a11' }, children: [] }] },
        { data: { text: '子主题 1.2', uid: 'ref-a2' }, children: [] }
      ]
    },
    {
      data: { text: '分支二', uid: 'ref-b', associativeLineTargets: ['ref-c1'] },
      children: [
        { data: { text: '子主题 2.1', uid: 'ref-b1' }, children: [] },
        { data: { text: '已折叠', uid: 'ref-b2', expand: false }, children: [{ data: { text: '隐藏', uid: 'ref-b21' }, children: [] }] }
      ]
    },
    {
      data: { text: '分支三', uid: 'ref-c' },
      children: [{ data: { text: '子主题 3.1', uid: 'ref-c1' }, children: [] }]
    }
  ]
}
const REFERENCE_NODES = 11 // ten visible topics and the summary

let host
let page
const pageErrors = []

async function loadReference(view, extra = {}) {
  await view.evaluate(async ({ root, extra }) => {
    velmarisTest.mindMap.setFullData(velmarisTest.withDocTheme({ root: JSON.parse(JSON.stringify(root)), ...extra }))
    velmarisTest.applyThirdLevelBorder()
    velmarisTest.applyLineShape()
    await velmarisTest.waitRenderIdle()
  }, { root: REFERENCE_ROOT, extra })
}

function chrome(view) {
  return view.evaluate(() => {
    const style = getComputedStyle(document.body)
    const circle = document.querySelector('.smm-expand-btn-circle')
    return {
      light: document.body.classList.contains('light'),
      bg: style.getPropertyValue('--bg').trim(),
      text: style.getPropertyValue('--text').trim(),
      expFill: style.getPropertyValue('--exp-fill').trim(),
      expLine: style.getPropertyValue('--exp-line').trim(),
      circleFill: circle ? getComputedStyle(circle).fill : null,
      theme: velmarisTest.mindMap.getTheme(),
      prefTheme: velmarisTest.prefs.theme,
      appearance: velmarisTest.prefs.appearance,
      background: velmarisTest.mindMap.getThemeConfig('backgroundColor'),
      custom: JSON.parse(JSON.stringify(velmarisTest.mindMap.getCustomThemeConfig() || {}))
    }
  })
}

before(async () => {
  host = await startHost()
  page = host.page
  page.on('pageerror', (error) => pageErrors.push(error.message))
  await page.evaluate(() => velmarisTest.waitRenderIdle())
})

after(async () => {
  if (host) await host.close()
})

test('every theme renders the reference map in both appearances', async () => {
  await loadReference(page)
  const results = await page.evaluate(async () => {
    const out = []
    const values = [velmarisTest.THEME_DEFAULT.value, velmarisTest.THEME_VELMARIS_DARK.value, ...pluginThemeList.map((entry) => entry.value)]
    for (const mode of ['dark', 'light']) {
      velmarisTest.applyAppearance(mode, false)
      for (const value of values) {
        velmarisTest.applyThemeChoice(value, false)
        // Idle and the same node groups on two looks 50 ms apart: a render
        // still replacing groups is waited for, a stray group stays and counts.
        let count = -1
        for (let look = 0; look < 40; look++) {
          await velmarisTest.waitRenderIdle()
          const now = velmarisTest.mindMap.el.querySelectorAll('.smm-node').length
          if (now === count) break
          count = now
          await new Promise((resolve) => setTimeout(resolve, 50))
        }
        out.push({
          mode,
          value,
          theme: velmarisTest.mindMap.getTheme(),
          nodes: velmarisTest.mindMap.el.querySelectorAll('.smm-node').length,
          shapes: velmarisTest.mindMap.el.querySelectorAll('.smm-node-shape').length,
          background: velmarisTest.mindMap.getThemeConfig('backgroundColor'),
          nodeBorder: (velmarisTest.mindMap.getCustomThemeConfig().node || {}).borderColor,
          rootStart: velmarisTest.mindMap.getThemeConfig('rootLineStartPositionKeepSameInCurve')
        })
      }
    }
    return out
  })
  const table = await page.evaluate(() => Object.fromEntries(pluginThemeList.map((e) => [e.value, e.config.backgroundColor])))
  assert.equal(Object.keys(table).length, 56)
  assert.equal(results.length, 2 * 58)
  for (const row of results) {
    const label = `${row.value} (${row.mode})`
    assert.equal(row.theme, row.value, label)
    assert.equal(row.nodes, REFERENCE_NODES, label)
    assert.equal(row.shapes, REFERENCE_NODES, label)
    const expected = row.value === 'velmarisDark' ? '#1e1e24' : table[row.value] || '#fafafa'
    assert.equal(row.background, expected, label)
    assert.equal(row.rootStart, true, label)
    assert.match(row.nodeBorder ?? 'none', /^(rgba\(\d+, \d+, \d+, (0\.\d+|1)\)|transparent|none)$/, label)
  }
  assert.deepEqual(pageErrors, [])
})

test('the derived border, occluding fills and line shape follow the theme', async () => {
  await loadReference(page)
  const seen = await page.evaluate(async () => {
    velmarisTest.applyAppearance('dark', false)
    const custom = () => JSON.parse(JSON.stringify(velmarisTest.mindMap.getCustomThemeConfig() || {}))
    velmarisTest.applyThemeChoice('velmarisDark', false)
    await velmarisTest.waitRenderIdle()
    const dark = custom()
    velmarisTest.applyThemeChoice('default', false)
    await velmarisTest.waitRenderIdle()
    const plain = custom()
    const fills = { ...velmarisTest.derivedFills }
    velmarisTest.setLineOverrides({ lineColor: '#ff0000', lineWidth: 4 })
    const overridden = custom()
    velmarisTest.applyThemeChoice('mint', false)
    await velmarisTest.waitRenderIdle()
    const afterChoice = custom()
    velmarisTest.setLineShape('straight')
    await velmarisTest.waitRenderIdle()
    const straight = custom()
    velmarisTest.setLineShape('theme')
    await velmarisTest.waitRenderIdle()
    const themed = custom()
    return { dark, plain, fills, overridden, afterChoice, straight, themed }
  })
  // #7c5cff lies 161 away from #1e1e24: the softest alpha.
  assert.equal(seen.dark.node.borderColor, 'rgba(124, 92, 255, 0.6)')
  assert.equal(seen.dark.node.borderWidth, 1)
  assert.equal(seen.dark.node.fillColor, undefined, 'the dark theme fills its nodes itself')
  // The engine default leaves level 2 transparent: the canvas colour occludes.
  assert.equal(seen.plain.node.fillColor, '#fafafa')
  assert.equal(seen.fills.node, '#fafafa')
  assert.equal(seen.plain.rootLineStartPositionKeepSameInCurve, true)
  assert.equal(seen.overridden.lineColor, '#ff0000')
  assert.equal(seen.overridden.lineWidth, 4)
  assert.equal(seen.afterChoice.lineColor, undefined, 'a theme choice clears the connector overrides')
  assert.equal(seen.afterChoice.lineWidth, undefined)
  assert.equal(seen.straight.lineStyle, 'straight')
  assert.equal('lineStyle' in seen.themed, false)
  assert.deepEqual(pageErrors, [])
})

test('switching appearance swaps the chrome and keeps only themes of the new group', async () => {
  const DARK_CHROME = { light: false, bg: '#1e1e24', text: '#e6e6eb', expFill: '#26262e', expLine: '#55555f', circleFill: 'rgb(38, 38, 46)' }
  const LIGHT_CHROME = { light: true, bg: '#f5f5f7', text: '#1d1d22', expFill: '#ffffff', expLine: '#d3d3da', circleFill: 'rgb(255, 255, 255)' }
  const cases = [
    // from, chosen theme, to, theme afterwards
    ['dark', 'dark2', 'light', 'default'],
    ['dark', 'velmarisDark', 'light', 'default'],
    ['light', 'mint', 'dark', 'velmarisDark'],
    ['light', 'classic15', 'light', 'classic15'],
    ['dark', 'oreo', 'dark', 'oreo']
  ]
  await loadReference(page)
  for (const [from, chosen, to, expected] of cases) {
    const label = `${chosen}: ${from} → ${to}`
    await page.evaluate(async ({ from, chosen }) => {
      velmarisTest.applyAppearance(from, false)
      velmarisTest.applyThemeChoice(chosen, false)
      await velmarisTest.waitRenderIdle()
    }, { from, chosen })
    await page.evaluate(async (to) => {
      velmarisTest.applyAppearance(to, false)
      await velmarisTest.waitRenderIdle()
    }, to)
    const after = await chrome(page)
    const { light, bg, text, expFill, expLine, circleFill } = after
    assert.deepEqual({ light, bg, text, expFill, expLine, circleFill }, to === 'light' ? LIGHT_CHROME : DARK_CHROME, label)
    assert.equal(after.theme, expected, label)
    assert.equal(after.appearance, to, label)
    if (expected !== chosen) {
      assert.equal(after.prefTheme, expected, label)
      assert.equal(after.background, expected === 'default' ? '#fafafa' : '#1e1e24', label + ': no colours of the old theme remain')
    }
  }
  assert.deepEqual(pageErrors, [])
})

test('a document of the other appearance gives way to the user\'s theme of this one', async () => {
  const darkDoc = { layout: 'logicalStructure', theme: { template: 'dark2', config: { backgroundColor: 'rgb(30, 30, 40)', lineWidth: 3 } } }
  const schemeDoc = { layout: 'logicalStructure', theme: { template: 'poline:gone', config: { backgroundColor: '#101018' } } }
  const cases = [
    // appearance, user's theme, document, template afterwards, document config kept
    ['dark', 'velmarisDark', darkDoc, 'dark2', true],
    ['light', 'classic4', darkDoc, 'classic4', false],
    ['light', 'dark3', darkDoc, 'default', false],
    ['light', 'mint', schemeDoc, 'mint', false],
    ['dark', 'velmarisDark', schemeDoc, 'poline:gone', true]
  ]
  for (const [mode, userTheme, doc, expected, keeps] of cases) {
    const label = `${doc.theme.template} in ${mode} with ${userTheme}`
    await page.evaluate(async ({ mode, userTheme }) => {
      velmarisTest.applyAppearance(mode, false)
      velmarisTest.prefs.theme = userTheme
      await velmarisTest.waitRenderIdle()
    }, { mode, userTheme })
    const reconciled = await page.evaluate((doc) => velmarisTest.reconcileDocTheme(doc.theme), doc)
    assert.equal(reconciled.template, expected, label)
    assert.equal('config' in reconciled, keeps, label)
    await loadReference(page, doc)
    const shown = await chrome(page)
    assert.equal(shown.theme, expected, label)
    assert.equal(shown.custom.lineWidth === 3 || shown.custom.backgroundColor === '#101018', keeps, label)
  }
  assert.deepEqual(pageErrors, [])
})

test('the node fill opacity reaches every node shape and nothing else', async () => {
  await loadReference(page)
  const seen = await page.evaluate(async () => {
    velmarisTest.applyThemeChoice('classic4', false)
    velmarisTest.setGlobalNodeFillOpacity(42.6)
    await velmarisTest.waitRenderIdle()
    const shapes = [...velmarisTest.mindMap.el.querySelectorAll('.smm-node-shape')]
    const text = velmarisTest.mindMap.el.querySelector('.smm-node text, .smm-node foreignObject')
    const result = {
      stored: velmarisTest.prefs.nodeFillOpacity,
      computed: [...new Set(shapes.map((s) => getComputedStyle(s).fillOpacity))],
      inline: [...new Set(shapes.map((s) => s.style.fillOpacity))],
      text: text ? getComputedStyle(text).fillOpacity : null
    }
    velmarisTest.setGlobalNodeFillOpacity(100)
    return result
  })
  assert.equal(seen.stored, 43)
  assert.deepEqual(seen.computed, ['0.43'])
  assert.deepEqual(seen.inline, ['0.43'])
  assert.equal(seen.text, '1')
  assert.deepEqual(pageErrors, [])
})

test('stored light appearance, a dark theme and a line shape shape the start-up', async () => {
  const started = await startHost({
    appFiles: { 'prefs.json': { appearance: 'light', theme: 'dark2', lineShape: 'straight', nodeFillOpacity: 30 } }
  })
  try {
    const view = started.page
    const seen = await view.evaluate(async () => {
      await velmarisTest.waitRenderIdle()
      const shape = velmarisTest.mindMap.el.querySelector('.smm-node-shape')
      return {
        light: document.body.classList.contains('light'),
        theme: velmarisTest.mindMap.getTheme(),
        prefTheme: velmarisTest.prefs.theme,
        lineStyle: velmarisTest.mindMap.getCustomThemeConfig().lineStyle,
        opacity: shape ? getComputedStyle(shape).fillOpacity : null
      }
    })
    assert.deepEqual(seen, { light: true, theme: 'default', prefTheme: 'default', lineStyle: 'straight', opacity: '0.3' })
  } finally {
    await started.close()
  }
})

// Fraction of pixels that differ clearly from the top-left pixel, and the
// number of distinct colours, of a PNG decoded by the page itself.
function inkOf(view, png) {
  return view.evaluate(async (base64) => {
    const image = new Image()
    image.src = 'data:image/png;base64,' + base64
    await image.decode()
    const canvas = document.createElement('canvas')
    canvas.width = image.width
    canvas.height = image.height
    const ctx = canvas.getContext('2d')
    ctx.drawImage(image, 0, 0)
    const { data } = ctx.getImageData(0, 0, image.width, image.height)
    const [r0, g0, b0] = data
    let differing = 0
    const colours = new Set()
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - r0) + Math.abs(data[i + 1] - g0) + Math.abs(data[i + 2] - b0) > 48) differing++
      if (colours.size < 64) colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2])
    }
    return { ink: differing / (data.length / 4), colours: colours.size, width: image.width }
  }, png.toString('base64'))
}

test('screenshots of the reference map in representative themes', async () => {
  const shots = [
    ['light', 'default'], ['light', 'morandi'], ['light', 'classic4'],
    ['dark', 'velmarisDark'], ['dark', 'classic'], ['dark', 'neonLamp']
  ]
  await mkdir(RESULTS, { recursive: true })
  await loadReference(page)
  const container = page.locator('#mindMapContainer')
  for (const [mode, theme] of shots) {
    await page.evaluate(async ({ mode, theme }) => {
      velmarisTest.applyAppearance(mode, false)
      velmarisTest.applyThemeChoice(theme, false)
      await velmarisTest.waitRenderIdle()
      velmarisTest.mindMap.view.fit()
      await velmarisTest.waitRenderIdle()
    }, { mode, theme })
    const png = await container.screenshot()
    await writeFile(path.join(RESULTS, `themes-${mode}-${theme}.png`), png)
    const { ink, colours, width } = await inkOf(page, png)
    assert.ok(width > 100, `${theme}: a canvas was captured`)
    assert.ok(ink > 0.005, `${theme} (${mode}): the map shows (${ink})`)
    assert.ok(colours >= 3, `${theme} (${mode}): more than a flat canvas`)
  }
  assert.deepEqual(pageErrors, [])
})
