// Colour helpers of the theme script: what parses, how colours compare, how an
// alpha is written back, and the luminance that decides light from dark.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const page = loadPageScripts(['01-core.js', '02-theme.js'])
const call = (name, ...args) => {
  page.context.__args = args
  return page.run(`${name}(...window.__args)`)
}
const plain = value => JSON.parse(JSON.stringify(value))

test('parseColor accepts short and long hex and rgb()/rgba() texts, nothing else', () => {
  const cases = [
    ['#fff', { r: 255, g: 255, b: 255, a: 1 }],
    ['#A0b', { r: 170, g: 0, b: 187, a: 1 }],
    ['#7c5cff', { r: 124, g: 92, b: 255, a: 1 }],
    ['#7C5CFF', { r: 124, g: 92, b: 255, a: 1 }],
    ['rgb(255, 0, 214)', { r: 255, g: 0, b: 214, a: 1 }],
    ['rgb(1 2 3)', { r: 1, g: 2, b: 3, a: 1 }],
    ['rgba(1,2,3,0.5)', { r: 1, g: 2, b: 3, a: 0.5 }],
    ['rgba(1, 2, 3, .25)', { r: 1, g: 2, b: 3, a: 0.25 }],
    ['rgb(10 20 30 / 0.4)', { r: 10, g: 20, b: 30, a: 0.4 }],
    ['RGBA(4, 5, 6, 1)', { r: 4, g: 5, b: 6, a: 1 }],
    ['border: rgb(7, 8, 9) solid', { r: 7, g: 8, b: 9, a: 1 }],
    ['#ffff', null],
    ['#ffffffff', null],
    [' #fff', null],
    ['#ggg', null],
    ['red', null],
    ['transparent', null],
    ['rgb(100%, 0%, 0%)', null],
    ['rgb(1.5, 2, 3)', null],
    ['rgb(1, 2)', null],
    ['', null],
    [null, null],
    [undefined, null],
    [0xffffff, null],
    [{ r: 1, g: 2, b: 3 }, null]
  ]
  for (const [input, expected] of cases) {
    assert.deepEqual(plain(call('parseColor', input)), expected, `parseColor(${JSON.stringify(input)})`)
  }
})

test('normColorKey ignores notation and alpha, and keeps what does not parse', () => {
  const cases = [
    ['#f00', '255,0,0'],
    ['#FF0000', '255,0,0'],
    ['rgba(255, 0, 0, 0.3)', '255,0,0'],
    ['rgb(255 0 0)', '255,0,0'],
    ['transparent', 'transparent'],
    [undefined, 'undefined'],
    [null, 'null']
  ]
  for (const [input, expected] of cases) assert.equal(call('normColorKey', input), expected, String(input))
})

test('colorWithAlpha keeps hex when opaque and writes rgba() otherwise', () => {
  const cases = [
    ['#7c5cff', 1, '#7c5cff'],
    ['#abc', 2, '#abc'],
    ['#7c5cff', 0.5, 'rgba(124, 92, 255, 0.5)'],
    ['#7c5cff', 0, 'rgba(124, 92, 255, 0)'],
    ['rgba(1, 2, 3, 0.2)', 1, 'rgb(1, 2, 3)'],
    ['rgb(1,2,3)', 0.35, 'rgba(1, 2, 3, 0.35)'],
    ['red', 0.5, 'red'],
    ['transparent', 1, 'transparent'],
    ['', 0.5, '']
  ]
  for (const [base, a, expected] of cases) assert.equal(call('colorWithAlpha', base, a), expected, `${base} @ ${a}`)
})

test('relLuminance follows WCAG, with 0.5 as the light threshold', () => {
  const lum = text => page.run(`relLuminance(parseColor(${JSON.stringify(text)}))`)
  const cases = [
    ['#000000', 0],
    ['#ffffff', 1],
    ['#ff0000', 0.2126],
    ['#00ff00', 0.7152],
    ['#0000ff', 0.0722],
    // 10/255 = 0.0392 lies on the linear side of the 0.03928 knee.
    ['rgb(10, 10, 10)', 10 / 255 / 12.92],
    ['rgb(11, 11, 11)', Math.pow((11 / 255 + 0.055) / 1.055, 2.4)],
    ['#808080', Math.pow((128 / 255 + 0.055) / 1.055, 2.4)]
  ]
  for (const [input, expected] of cases) assert.ok(Math.abs(lum(input) - expected) < 1e-9, `${input}: ${lum(input)}`)
  assert.ok(lum('#fafafa') >= 0.5, 'the engine default background is light')
  assert.ok(lum('#1e1e24') < 0.5, 'the dark theme background is dark')
  assert.ok(lum('#bcbcbc') >= 0.5 && lum('#bababa') < 0.5, 'the threshold sits between #bababa and #bcbcbc')
})

test('isNoFill is true only for missing, blank and transparent', () => {
  const cases = [
    [undefined, true], [null, true], ['', true], ['   ', true], ['transparent', true], [' TransParent ', true],
    ['#fff', false], ['rgba(0, 0, 0, 0)', false], [0, false], ['none', false]
  ]
  for (const [input, expected] of cases) assert.equal(call('isNoFill', input), expected, JSON.stringify(input))
})

test('the node fill opacity preference reads as a clamped number, 100 when unusable', () => {
  const cases = [
    [undefined, 100], [null, 100], ['', 100], ['42', 100], [NaN, 100], [Infinity, 100], [{}, 100],
    [137, 100], [-5, 0], [0, 0], [42.6, 42.6], [100, 100]
  ]
  for (const [stored, expected] of cases) {
    page.context.__stored = stored
    assert.equal(page.run('prefs.nodeFillOpacity = window.__stored; globalNodeFillOpacity()'), expected, String(stored))
  }
})

test('structures keep menu order and unknown values show as themselves', () => {
  const values = plain(page.run('layouts')).map(item => item.value)
  assert.deepEqual(values, ['logicalStructure', 'logicalStructureLeft', 'mindMap', 'organizationStructure',
    'catalogOrganization', 'timeline', 'timeline2', 'fishbone', 'verticalTimeline'])
  assert.equal(call('layoutName', 'fishbone'), '鱼骨图')
  assert.equal(call('layoutName', 'rightFishbone'), 'rightFishbone')
})

test('the slider value is stored rounded and clamped', () => {
  const cases = [[42.6, 43], [137, 100], [-5, 0], ['x', 100], [0, 0]]
  for (const [value, stored] of cases) {
    page.context.__value = value
    assert.equal(page.run('setGlobalNodeFillOpacity(window.__value); prefs.nodeFillOpacity'), stored, String(value))
  }
})

// A stand-in engine: the theme registry, the three configuration layers as
// plain objects, and a log of every setThemeConfig.
function themePage({ layoutValueList } = {}) {
  const defined = []
  const engineDefault = {
    iconSize: 20,
    backgroundColor: '#fafafa',
    second: { fillColor: '#fff' },
    node: { fillColor: 'transparent' },
    generalization: { fillColor: '#fff' }
  }
  const MindMap = {
    defaultTheme: { default: engineDefault },
    constants: { layoutValueList: layoutValueList ?? ['logicalStructure', 'mindMap', 'fishbone', 'rightFishbone'] },
    defineTheme: (name, config) => { defined.push([name, engineDefault.iconSize]) }
  }
  const writes = []
  const map = {
    theme: 'default',
    merged: {},
    custom: {},
    getTheme() { return this.theme },
    getThemeConfig(prop) { return prop === undefined ? this.merged : this.merged[prop] },
    getCustomThemeConfig() { return this.custom },
    setThemeConfig(config, noRender) { this.custom = config; writes.push({ config: JSON.parse(JSON.stringify(config)), noRender }) }
  }
  const table = [
    { name: '暗色2', value: 'dark2', dark: true, config: { backgroundColor: '#111111' } },
    { name: '薄荷', value: 'mint', dark: false, config: { second: { fillColor: 'transparent' } } }
  ]
  const loaded = loadPageScripts(['01-core.js', '02-theme.js'], { globals: { MindMap, pluginThemeList: table, __testMap: map } })
  loaded.run('setMindMap(__testMap)')
  return { ...loaded, map, writes, defined, engineDefault }
}

test('registration sets the icon size first and filters the structures by the engine', () => {
  const p = themePage()
  assert.deepEqual(p.defined, [['dark2', 14], ['mint', 14], ['velmarisDark', 14]])
  assert.deepEqual(plain(p.run('layouts.map(item => item.value)')), ['logicalStructure', 'mindMap', 'fishbone'])
})

// Has the page derive `border` (an rgba() of alpha 0.6) once, as it does from a
// level-1 border colour far from a white canvas, and forgets that write.
function primeDerivedBorder(p, border) {
  const hex = '#' + border.match(/\d+/g).slice(0, 3).map(v => Number(v).toString(16).padStart(2, '0')).join('')
  Object.assign(p.map, { theme: 'default', merged: { backgroundColor: '#ffffff', second: { borderColor: hex } }, custom: {} })
  p.run('applyThirdLevelBorder(true)')
  assert.equal(p.run('derivedNodeBorder'), border)
  p.writes.length = 0
}

test('the light border and occluding fills follow the background and never override the document', () => {
  const white = '#ffffff'
  const cases = [
    // label, theme, merged config, custom config before, derived border before, expected node section, expected second
    ['transparent level-1 border takes the fill as base, far from the background',
      'default', { backgroundColor: white, second: { borderColor: 'transparent', fillColor: '#336699' } }, {}, null,
      { borderColor: 'rgba(51, 102, 153, 0.6)', borderWidth: 1, fillColor: white }, undefined],
    ['a base within 60 of the background yields to a farther line colour at full alpha',
      'default', { backgroundColor: white, lineColor: '#dcdcdc', second: { borderColor: '#f0f0f0' } }, {}, null,
      { borderColor: 'rgba(220, 220, 220, 1)', borderWidth: 1, fillColor: white }, undefined],
    ['an unparseable background: alpha 0.6 and no occluding fills',
      'default', { backgroundColor: 'white', second: { borderColor: '#f0f0f0' } }, {}, null,
      { borderColor: 'rgba(240, 240, 240, 0.6)', borderWidth: 1 }, undefined],
    ['no base removes the program\'s earlier border',
      'default', { backgroundColor: white, second: { borderColor: 'transparent', fillColor: 'transparent' } },
      { node: { borderColor: 'rgba(1, 2, 3, 0.6)', borderWidth: 1 } }, 'rgba(1, 2, 3, 0.6)',
      { borderColor: 'transparent', borderWidth: 0, fillColor: white }, undefined],
    ['no base keeps a border the document set',
      'default', { backgroundColor: white, second: {} },
      { node: { borderColor: '#ff0000', borderWidth: 2 } }, 'rgba(1, 2, 3, 0.6)',
      { borderColor: '#ff0000', borderWidth: 2, fillColor: white }, undefined],
    ['a leftover transparent fill becomes the canvas colour; an explicit fill stays',
      'mint', { backgroundColor: '#eeeeee', second: { borderColor: '#000000' } },
      { node: { fillColor: 'transparent' }, second: { fillColor: '#123456' } }, null,
      { fillColor: '#eeeeee', borderColor: 'rgba(0, 0, 0, 0.6)', borderWidth: 1 }, { fillColor: '#123456' }]
  ]
  for (const [label, theme, merged, custom, border, node, second] of cases) {
    const p = themePage()
    if (border) primeDerivedBorder(p, border)
    Object.assign(p.map, { theme, merged, custom })
    p.run('applyThirdLevelBorder(true)')
    assert.equal(p.writes.length, 1, label)
    assert.equal(p.writes[0].noRender, true, label)
    assert.deepEqual(p.writes[0].config.node, node, label)
    assert.deepEqual(p.writes[0].config.second, second, label)
    // A second pass over its own result changes nothing.
    p.run('applyThirdLevelBorder()')
    assert.equal(p.writes.length, 1, label + ' (second pass)')
  }
})

test('the line shape preference rewrites lineStyle and always starts root lines on the edge', () => {
  const cases = [
    // preference, custom before, merged root start, expected write (null: none)
    ['straight', { lineStyle: 'curve' }, false, { lineStyle: 'straight', rootLineStartPositionKeepSameInCurve: true }],
    ['theme', { lineStyle: 'curve', lineWidth: 2 }, true, { lineWidth: 2, rootLineStartPositionKeepSameInCurve: true }],
    ['bogus', {}, true, null],
    ['curve', { lineStyle: 'curve' }, true, null],
    ['curve', { lineStyle: 'curve' }, false, { lineStyle: 'curve', rootLineStartPositionKeepSameInCurve: true }]
  ]
  for (const [shape, custom, rootStart, expected] of cases) {
    const p = themePage()
    Object.assign(p.map, { custom, merged: { rootLineStartPositionKeepSameInCurve: rootStart } })
    p.context.__shape = shape
    p.run('prefs.lineShape = window.__shape; applyLineShape()')
    assert.deepEqual(p.writes.length ? p.writes[0].config : null, expected, `${shape} over ${JSON.stringify(custom)}`)
  }
})

test('documents are reconciled to the current appearance', () => {
  const darkDoc = { template: 'dark2', config: { backgroundColor: '#111111' } }
  const cases = [
    // appearance, user's theme, document theme, expected
    ['dark', 'velmarisDark', darkDoc, darkDoc],
    ['light', 'mint', darkDoc, { template: 'mint' }],
    ['light', 'dark2', darkDoc, { template: 'default' }],
    ['dark', 'mint', { template: 'mint', config: { backgroundColor: '#ffffff' } }, { template: 'velmarisDark' }],
    ['light', 'default', { template: 'mint', config: { lineWidth: 2 } }, { template: 'mint', config: { lineWidth: 2 } }],
    ['light', 'default', { template: 'poline:x', config: { backgroundColor: '#ffffff' } }, { template: 'poline:x', config: { backgroundColor: '#ffffff' } }],
    ['light', 'mint', { template: 'poline:x', config: { backgroundColor: '#000000' } }, { template: 'mint' }],
    ['light', 'mint', { config: { backgroundColor: '#000000' } }, { config: { backgroundColor: '#000000' } }]
  ]
  for (const [mode, userTheme, docTheme, expected] of cases) {
    const p = themePage()
    p.context.__case = { mode, userTheme, docTheme }
    const got = p.run('prefs.appearance = window.__case.mode; prefs.theme = window.__case.userTheme; reconcileDocTheme(window.__case.docTheme)')
    assert.deepEqual(plain(got), expected, `${JSON.stringify(docTheme)} in ${mode}`)
  }
})
