// Custom palettes: colour conversion in the three output spaces, the palette →
// theme mapping for both appearances, and the cleaning of stored schemes.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { Poline } from 'poline'
import { loadPageScripts } from './load-scripts.mjs'

const page = loadPageScripts(['01-core.js', '02-theme.js', '20-poline-colour.js', '20-palettes.js', '20-poline-panel.js'], { globals: { polinePicker: { Poline } } })
const call = (name, ...args) => {
  page.context.__args = JSON.parse(JSON.stringify(args))
  return JSON.parse(JSON.stringify(page.run(`${name}(...window.__args)`) ?? null))
}

test('generator colours convert to the same sRGB hex in each space', () => {
  const cases = [
    // [space, [hue, saturation, lightness], expected]
    ['hsl', [0, 1, 0.5], '#ff0000'],
    ['hsl', [120, 1, 0.25], '#008000'],
    ['hsl', [240, 0, 1], '#ffffff'],
    ['hsl', [210, 0.5, 0.4], '#336699'],
    // OKLCH of pure red: L 0.627955, C 0.2577 (s = C / 0.4), h 29.234
    ['oklch', [29.2338851923426, 0.2577 / 0.4, 0.627955], '#ff0000'],
    ['oklch', [0, 0, 1], '#ffffff'],
    ['oklch', [0, 0, 0], '#000000'],
    // out of gamut: chroma is reduced, lightness kept (a light, saturated blue)
    ['oklch', [264, 1, 0.9], '#cedeff'],
    // CIE LCh of pure red: L 53.24, C 104.55 (s = C / 150), h 40
    ['lch', [40, 104.55 / 150, 0.5324], '#ff0000'],
    ['lch', [0, 0, 0.5], '#777777']
  ]
  for (const [space, color, expected] of cases) {
    assert.equal(call('polineColorToHex', color, space), expected, `${space} ${JSON.stringify(color)}`)
  }
})

test('a model gives the same five colours and anchor colours every time', () => {
  const cases = [
    [{ a: [[130, 0.12, 0.78], [278, 0.8, 0.55]], sp: 'oklch' },
      ['#adbe9e', '#003f19', '#001e37', '#3e00f4', '#5b4bff'],
      { dark: ['#03172a', '#5b4bff', '#022128', '#c9d3e7', '#4f45e3'],
        light: ['#f2f5ef', '#3e00f4', '#cad6c9', '#052250', '#4844f7'] }],
    [{ a: [[20, 0.9, 0.6], [200, 0.5, 0.3]], sp: 'hsl' },
      ['#f57a3d', '#723110', '#040b0f', '#1c455a', '#265973'],
      { dark: ['#040b0f', '#f57a3d', '#1c1513', '#fdcfbb', '#d46c39'],
        light: ['#fff0e8', '#cb6739', '#e9d0c4', '#1d1817', '#d37850'] }],
    // three anchors give seven points, resampled to five
    [{ a: [[50, 0.7, 0.9], [140, 0.4, 0.5], [300, 0.6, 0.2]], sp: 'lch' },
      ['#ffdbcc', '#6b6c00', '#298830', '#00531b', '#00228a'],
      { dark: ['#061238', '#298830', '#192938', '#dbdac7', '#227937'],
        light: ['#fff0e9', '#298830', '#e6dac7', '#003162', '#4a9548'] }]
  ]
  for (const [model, palette, byMode] of cases) {
    assert.deepEqual(call('polinePaletteFromModel', model), palette, JSON.stringify(model))
    for (const mode of ['dark', 'light']) {
      const c = call('polineBuildFromModel', model, mode)
      assert.deepEqual([c.backgroundColor, c.root.fillColor, c.second.fillColor, c.node.color, c.lineColor],
        byMode[mode], `${mode} ${JSON.stringify(model)}`)
      assert.deepEqual(call('polineBuildFromModel', model, mode), c, 'cached result equals the first')
    }
  }
})

test('dark and light variants of one palette follow the lightness and contrast rules', () => {
  const models = [
    null,
    { a: [[20, 0.9, 0.6], [200, 0.5, 0.3]], sp: 'hsl' },
    { a: [[0, 0, 1], [0, 0, 0.98]], sp: 'oklch' },
    { a: [[300, 1, 0.05], [60, 1, 0.1], [180, 1, 0.02]], sp: 'lch' }
  ]
  for (const model of models) {
    const dark = call('polineBuildFromModel', model, 'dark')
    const light = call('polineBuildFromModel', model, 'light')
    const name = JSON.stringify(model)
    assert.ok(call('polineLightness', dark.backgroundColor) <= 0.2 + 1e-6, 'dark background ' + name)
    assert.ok(call('polineLightness', light.backgroundColor) >= 0.965 - 1e-3, 'light background ' + name)
    for (const c of [dark, light]) {
      assert.ok(call('polineContrast', c.node.color, c.node.fillColor) >= 4.5, 'node text ' + name)
      assert.ok(call('polineContrast', c.second.color, c.second.fillColor) >= 4.5, 'level-1 text ' + name)
      assert.ok(call('polineContrast', c.lineColor, c.backgroundColor) >= 2.5, 'line ' + name)
      assert.equal(c.overrideSecondNodeColors, true)
      assert.match(c.node.borderColor, /^rgba\(\d+, \d+, \d+, (0\.\d+|1)\)$/)
    }
    assert.notEqual(dark.backgroundColor, light.backgroundColor, name)
  }
  const byDefault = call('polineBuildFromModel', null, 'dark')
  assert.ok(call('polineContrast', '#ffffff', byDefault.backgroundColor) > 7)
})

test('stored schemes are cleaned: limit, repeated ids, names, models, position', () => {
  const many = Array.from({ length: 70 }, (_, i) => ({ id: 's' + i, name: 'n' + i, model: null }))
  const cases = [
    [{ schemes: many }, s => {
      assert.equal(s.schemes.length, 60)
      assert.equal(s.schemes[59].id, 's59')
    }],
    [{ schemes: [{ id: 'a', name: 'one' }, { id: 'a', name: 'two' }] }, s => {
      assert.equal(s.schemes[0].id, 'a')
      assert.notEqual(s.schemes[1].id, 'a')
      assert.match(s.schemes[1].id, /^p[0-9a-z]+$/)
    }],
    [{ schemes: [{ id: 'ok', name: '   ' }, { id: 'x y', name: 7 }, 'text', null, [1], { id: 'long', name: 'x'.repeat(50) }] }, s => {
      assert.deepEqual(s.schemes.map(e => e.name), ['Poline 配色', '7', 'x'.repeat(40)])
      assert.match(s.schemes[1].id, /^p[0-9a-z]+$/)
    }],
    [{ model: { a: [[400, 2, -1], [-30, 0.5, 0.5]], n: 9, sp: 'lab', cl: true } }, s => {
      assert.deepEqual(s.model, { a: [[40, 1, 0], [330, 0.5, 0.5]], n: 3, sp: 'oklch', cl: false })
    }],
    [{ model: { a: [[1, 2, 'x'], [1, 2, 3]] }, schemes: [{ id: 'm', model: { a: [[1, 1, 1]] } }] }, s => {
      assert.deepEqual(s.model.a, [[130, 0.12, 0.78], [278, 0.8, 0.55]])
      assert.deepEqual(s.schemes[0].model.a, [[130, 0.12, 0.78], [278, 0.8, 0.55]])
    }],
    [{ panel: { x: 10.6, y: -3.2 } }, s => assert.deepEqual(s.panel, { x: 11, y: -3 })],
    [{ panel: { x: 10, y: 'top' } }, s => assert.equal(s.panel, null)],
    ['not an object', s => assert.deepEqual(s.schemes, [])]
  ]
  for (const [stored, check] of cases) check(call('polineCleanStore', stored))
})

test('theme ids: live slot and existing schemes are custom, in both appearances', () => {
  page.run("for (const key of Object.keys(prefs)) delete prefs[key]; prefs.poline = { schemes: [{ id: 'abc', name: '海' }] }")
  page.run('polinePrepareThemes()')
  assert.deepEqual(call('polineThemeEntries', 'light'), [
    { name: '自定义 · 实时', value: 'polineLive', dark: false },
    { name: '海', value: 'poline:abc', dark: false }
  ])
  assert.equal(call('polineThemeEntries', 'dark')[1].dark, true)
  const cases = [['polineLive', true], ['poline:abc', true], ['poline:zzz', false], ['default', false], [undefined, false]]
  for (const [value, expected] of cases) assert.equal(call('polineIsCustomTheme', value), expected, String(value))
  assert.equal(call('polineThemeConfig', 'poline:zzz', 'dark'), null)
  assert.equal(call('polineThemeConfig', 'poline:abc', 'light').backgroundColor, '#f2f5ef')
})
