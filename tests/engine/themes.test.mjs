// The theme table served as /lib/themes.js: its rows, groups, display names
// and contrast patch against the published theme set, and every row
// registered and rendered by the adjusted engine.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'esbuild'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')

const DARK = [
  ['classic', '脑图经典'], ['blackHumour', '黑色幽默'], ['lateNightOffice', '深夜办公室'], ['blackGold', '黑金'],
  ['orangeJuice', '橙汁'], ['neonLamp', '霓虹灯'], ['darkNightLceBlade', '暗夜冰刃'], ['dark', '暗色'],
  ['dark2', '暗色2'], ['dark3', '暗色3'], ['dark4', '暗色4'], ['dark5', '暗色5'], ['dark6', '暗色6'],
  ['dark7', '暗色7'], ['oreo', '奥利奥']
]

const LIGHT = [
  ['skyGreen', '天清绿'], ['classicGreen', '经典绿'], ['classicBlue', '经典蓝'], ['blueSky', '天空蓝'],
  ['brainImpairedPink', '玫瑰粉'], ['earthYellow', '泥土黄'], ['freshGreen', '清新绿'], ['freshRed', '清新红'],
  ['romanticPurple', '浪漫紫'], ['pinkGrape', '粉红葡萄'], ['mint', '薄荷'], ['gold', '金色vip'],
  ['vitalityOrange', '活力橙'], ['greenLeaf', '绿叶'], ['minions', '小黄人'], ['simpleBlack', '简约黑'],
  ['courseGreen', '课程绿'], ['coffee', '咖啡'], ['redSpirit', '红色精神'], ['avocado', '牛油果'],
  ['autumn', '秋天'], ['shallowSea', '浅海'], ['lemonBubbles', '柠檬气泡'], ['rose', '玫瑰'],
  ['seaBlueLine', '海蓝线'], ['morandi', '莫兰迪'], ['cactus', '仙人掌'],
  ...Array.from({ length: 14 }, (_, i) => ['classic' + (i + 2), '脑图经典' + (i + 2)])
]

// Section patches laid over the published configuration.
const PATCHES = {
  neonLamp: { second: { borderColor: 'rgb(255, 0, 214)', borderWidth: 1 } },
  dark4: { second: { borderColor: 'rgb(1, 192, 116)', borderWidth: 1 } },
  classicGreen: { root: { borderColor: 'rgb(123, 199, 120)', borderWidth: 1 } },
  classicBlue: {
    root: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 },
    second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 }
  },
  oreo: { root: { borderColor: 'rgb(85, 85, 85)' }, second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 2 } },
  shallowSea: { root: { borderColor: 'rgb(74, 139, 170)' } },
  seaBlueLine: { second: { borderColor: 'rgb(96, 189, 255)', borderWidth: 2 } },
  vitalityOrange: { second: { borderColor: 'rgb(254, 146, 0)', borderWidth: 1 } },
  greenLeaf: { second: { borderColor: 'rgb(40, 193, 84)', borderWidth: 1 } },
  classic2: { second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 } },
  classic9: { second: { borderColor: '#343334', borderWidth: 1 } },
  morandi: { root: { borderColor: 'rgb(144, 114, 110)' }, generalization: { borderColor: 'rgb(144, 114, 110)' } },
  classic6: { generalization: { borderColor: 'rgb(0, 0, 0)', borderWidth: 1 } },
  classic7: { generalization: { borderColor: 'rgb(237, 185, 81)', borderWidth: 1 } },
  mint: { second: { borderColor: 'rgb(104, 204, 202)' } }
}

const ALLOWED_KEYS = new Set([
  'backgroundColor', 'backgroundImage', 'backgroundRepeat', 'backgroundSize', 'lineColor', 'lineWidth',
  'generalizationLineColor', 'generalizationLineWidth', 'associativeLineColor', 'associativeLineTextColor',
  'associativeLineActiveColor', 'root', 'second', 'node', 'generalization'
])

const OWN_LINE_COLOURS = [
  'neonLamp', 'darkNightLceBlade', 'dark3', 'dark4', 'dark5', 'dark6', 'dark7', 'morandi', 'cactus',
  ...Array.from({ length: 11 }, (_, i) => 'classic' + (i + 5))
]
const OWN_ACTIVE_COLOURS = ['dark5', 'dark6', 'dark7', ...Array.from({ length: 8 }, (_, i) => 'classic' + (i + 8))]

// Loads an ES module bundled in memory (the packages are ES modules that
// plain Node cannot import from this repository).
async function importBundled(source) {
  const result = await build({
    stdin: { contents: source, resolveDir: root, loader: 'js' },
    bundle: true,
    format: 'esm',
    write: false,
    logLevel: 'silent'
  })
  const code = result.outputFiles[0].text
  return import('data:text/javascript;base64,' + Buffer.from(code).toString('base64'))
}

let table
let published
let env
before(async () => {
  ;({ pluginThemeList: table } = await importBundled("export { pluginThemeList } from './ui/engine/themes-entry.js'"))
  const { default: Themes } = await importBundled("export { default } from 'simple-mind-map-plugin-themes/index.js'")
  published = new Map([...Themes.darkList, ...Themes.lightList].map(item => [item.value, item.theme]))
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

test('rows, order, names and groups', { timeout: TEST_TIMEOUT_MS }, () => {
  const expected = [...DARK.map(([value, name]) => ({ value, name, dark: true })), ...LIGHT.map(([value, name]) => ({ value, name, dark: false }))]
  assert.equal(table.length, 56)
  assert.deepEqual(
    table.map(({ value, name, dark }) => ({ value, name, dark })),
    expected
  )
  for (const row of table) assert.deepEqual(Object.keys(row).sort(), ['config', 'dark', 'name', 'value'])
})

test('configurations are the published ones with the contrast patch', { timeout: TEST_TIMEOUT_MS }, () => {
  for (const row of table) {
    const own = published.get(row.value)
    const patch = PATCHES[row.value] || {}
    const expected = { ...own }
    for (const [section, keys] of Object.entries(patch)) expected[section] = { ...own[section], ...keys }
    assert.deepEqual(row.config, expected, row.value)
    for (const key of Object.keys(row.config)) assert.ok(ALLOWED_KEYS.has(key), `${row.value}: key ${key}`)
  }
  const neon = published.get('neonLamp')
  assert.notEqual(neon.second.borderColor, 'rgb(255, 0, 214)', 'the published set itself is not patched')
})

test('background image, own line colours and the dark oreo', { timeout: TEST_TIMEOUT_MS }, () => {
  const byValue = new Map(table.map(row => [row.value, row]))
  const classic = byValue.get('classic').config
  assert.match(classic.backgroundImage, /^data:image\/png;base64,/)
  assert.equal(classic.backgroundRepeat, 'repeat')
  assert.equal(classic.backgroundSize, 'auto')
  assert.deepEqual(
    table.filter(row => row.config.associativeLineColor && row.config.associativeLineTextColor).map(row => row.value).sort(),
    [...OWN_LINE_COLOURS].sort()
  )
  assert.deepEqual(
    table.filter(row => row.config.associativeLineActiveColor).map(row => row.value).sort(),
    [...OWN_ACTIVE_COLOURS].sort()
  )
  const oreo = byValue.get('oreo')
  assert.equal(oreo.dark, true)
  assert.equal(oreo.config.backgroundColor, undefined)
})

test('every theme registers and renders', { timeout: TEST_TIMEOUT_MS }, async () => {
  const results = await env.page.evaluate(async () => {
    const map = await engineTest.createMap({
      data: {
        data: { text: 'Root' },
        children: [
          { data: { text: 'A', generalization: [{ text: 'Sum' }] }, children: [{ data: { text: 'A1' }, children: [] }] },
          { data: { text: 'B' }, children: [] }
        ]
      }
    })
    const cssColour = colour => {
      const probe = document.createElement('div')
      probe.style.backgroundColor = colour
      return probe.style.backgroundColor
    }
    const out = []
    for (const { value, config } of pluginThemeList) {
      const refused = MindMap.defineTheme(value, config)
      const rendered = engineTest.nextRenderEnd(map)
      map.setTheme(value)
      await rendered
      const second = engineTest.nodeByText('A').group.node.querySelector('.smm-node-shape')
      out.push({
        value,
        refused: refused instanceof Error,
        theme: map.getTheme(),
        background: map.el.style.backgroundColor,
        wantBackground: cssColour(config.backgroundColor ?? map.themeConfig.backgroundColor),
        secondBorder: cssColour(second.getAttribute('stroke')),
        wantSecondBorder: cssColour(config.second.borderColor ?? map.themeConfig.second.borderColor),
        nodes: map.nodeDraw.node.querySelectorAll('.smm-node').length
      })
    }
    return out
  })
  assert.equal(results.length, 56)
  for (const r of results) {
    assert.equal(r.refused, false, `${r.value} registered`)
    assert.equal(r.theme, r.value)
    assert.equal(r.nodes, 5, `${r.value}: root, A, A1, B and the summary`)
    assert.equal(r.background, r.wantBackground, `${r.value}: canvas background`)
    assert.equal(r.secondBorder, r.wantSecondBorder, `${r.value}: level-1 border from the table`)
  }
  assert.deepEqual(env.errors, [])
})
