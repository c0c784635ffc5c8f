// Custom palettes: colour conversion in the three output spaces, the palette →
// theme mapping for both appearances, and the cleaning of stored schemes.
// Colours are checked against published values and against the colour
// science's own definitions written out below, never against earlier output.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { Poline } from 'poline'
import { loadPageScripts } from './load-scripts.mjs'

const page = loadPageScripts(['01-core.js', '02-theme.js', '20-poline-colour.js', '20-palettes.js', '20-poline-panel.js'], { globals: { polinePicker: { Poline } } })
const call = (name, ...args) => {
  page.context.__args = JSON.parse(JSON.stringify(args))
  return JSON.parse(JSON.stringify(page.run(`${name}(...window.__args)`) ?? null))
}

// ---- Reference colour science ------------------------------------------------
// sRGB as IEC 61966-2-1 defines it, CIE XYZ and CIELAB for the D65 white, OKLab
// as Björn Ottosson published it (from XYZ), WCAG 2 contrast.

const channels = hex => [1, 3, 5].map(i => parseInt(hex.slice(i, i + 2), 16) / 255)
const linearised = v => v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4
const times = (matrix, v) => matrix.map(row => row[0] * v[0] + row[1] * v[1] + row[2] * v[2])
const SRGB_TO_XYZ = [[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750], [0.0193339, 0.1191920, 0.9503041]]
const XYZ_TO_LMS = [[0.8189330101, 0.3618667424, -0.1288597137], [0.0329845436, 0.9293118715, 0.0361456387], [0.0482003018, 0.2643662691, 0.6338517070]]
const LMS_TO_OKLAB = [[0.2104542553, 0.7936177850, -0.0040720468], [1.9779984951, -2.4285922050, 0.4505937099], [0.0259040371, 0.7827717662, -0.8086757660]]
const D65_WHITE = [0.95047, 1, 1.08883]

const xyzOf = hex => times(SRGB_TO_XYZ, channels(hex).map(linearised))
const polar = ([L, a, b]) => [L, Math.hypot(a, b), ((Math.atan2(b, a) * 180 / Math.PI) + 360) % 360]

function oklchOf(hex) {
  return polar(times(LMS_TO_OKLAB, times(XYZ_TO_LMS, xyzOf(hex)).map(Math.cbrt)))
}

function cieLchOf(hex) {
  const f = t => t > (6 / 29) ** 3 ? Math.cbrt(t) : t / (3 * (6 / 29) ** 2) + 4 / 29
  const [fx, fy, fz] = xyzOf(hex).map((v, i) => f(v / D65_WHITE[i]))
  return polar([116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)])
}

function contrast(hex1, hex2) {
  const luminance = hex => {
    const [r, g, b] = channels(hex).map(v => v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
  }
  const [hi, lo] = [luminance(hex1), luminance(hex2)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

// CSS Color 4's HSL to sRGB.
function cssHsl([h, s, l]) {
  const f = n => {
    const k = (n + h / 30) % 12
    return l - s * Math.min(l, 1 - l) * Math.max(-1, Math.min(k - 3, 9 - k, 1))
  }
  return '#' + [0, 8, 4].map(n => Math.round(f(n) * 255).toString(16).padStart(2, '0')).join('')
}

const hueGap = (h1, h2) => Math.abs(((h1 - h2 + 540) % 360) - 180)
const hexOf = css => {
  const m = /^rgba?\((\d+), (\d+), (\d+)/.exec(css)
  return m ? '#' + m.slice(1).map(v => Number(v).toString(16).padStart(2, '0')).join('') : css
}

// How far one 8-bit step may move a colour, per space: [lightness, chroma],
// and the scale of the stored saturation (chroma = s × scale).
const SPACES = {
  oklch: { of: oklchOf, lightness: 1, scale: 0.4, slack: [0.004, 0.006] },
  lch: { of: cieLchOf, lightness: 100, scale: 150, slack: [0.4, 1] }
}

// A colour given as [hue, saturation, lightness] in `space`, drawn as `hex`:
// the same lightness and hue, and the same chroma when sRGB can show it, else
// the largest it can (one channel at its end), never more.
function assertDrawnAs(space, [h, s, l], hex, label) {
  const { of, lightness, scale, slack } = SPACES[space]
  const [L, C, hue] = of(hex)
  const wanted = s * scale
  assert.ok(Math.abs(L - l * lightness) <= slack[0], `${label}: lightness ${L} for ${l * lightness} (${hex})`)
  assert.ok(C <= wanted + slack[1], `${label}: chroma ${C} above ${wanted} (${hex})`)
  const atEdge = channels(hex).some(v => v === 0 || v === 1)
  assert.ok(C >= wanted - slack[1] || atEdge, `${label}: chroma ${C} for ${wanted}, inside the gamut (${hex})`)
  if (C > slack[1] * 8) {
    const allowed = Math.max(1.5, (slack[1] / C) * 180 / Math.PI * 2)
    assert.ok(hueGap(hue, h) <= allowed, `${label}: hue ${hue} for ${h} (${hex})`)
  }
}

test('generator colours convert to the published sRGB values in each space', () => {
  const cases = [
    // CSS named colours and their HSL definitions
    ['hsl', [0, 1, 0.5], '#ff0000'],
    ['hsl', [120, 1, 0.25], '#008000'],
    ['hsl', [60, 1, 0.25], '#808000'],
    ['hsl', [180, 1, 0.25], '#008080'],
    ['hsl', [300, 1, 0.25], '#800080'],
    ['hsl', [270, 0.5, 0.4], '#663399'],
    ['hsl', [240, 0, 1], '#ffffff'],
    ['hsl', [210, 0.5, 0.4], '#336699'],
    // OKLCH of the sRGB primaries and secondaries (saturation = C / 0.4)
    ['oklch', [29.2339, 0.257683 / 0.4, 0.627955], '#ff0000'],
    ['oklch', [142.4953, 0.294827 / 0.4, 0.866440], '#00ff00'],
    ['oklch', [264.0520, 0.313214 / 0.4, 0.452014], '#0000ff'],
    ['oklch', [109.7692, 0.211006 / 0.4, 0.967983], '#ffff00'],
    ['oklch', [0, 0, 1], '#ffffff'],
    ['oklch', [0, 0, 0], '#000000'],
    // CIE LCh (D65) of the primaries (saturation = C / 150)
    ['lch', [39.999, 104.5518 / 150, 0.532408], '#ff0000'],
    ['lch', [136.016, 119.7759 / 150, 0.877347], '#00ff00'],
    ['lch', [306.2849, 133.8076 / 150, 0.322970], '#0000ff'],
    ['lch', [0, 0, 1], '#ffffff']
  ]
  for (const [space, color, expected] of cases) {
    assert.equal(call('polineColorToHex', color, space), expected, `${space} ${JSON.stringify(color)}`)
  }
})

test('colours sRGB cannot show keep their lightness and hue and lose chroma', () => {
  const cases = [
    ['oklch', [264, 1, 0.9]],
    ['oklch', [30, 1, 0.5]],
    ['oklch', [150, 0.9, 0.3]],
    ['lch', [300, 1, 0.8]],
    ['lch', [90, 0.9, 0.4]],
    // and colours inside it are drawn as they are
    ['oklch', [200, 0.2, 0.6]],
    ['lch', [20, 0.2, 0.5]]
  ]
  for (const [space, color] of cases) {
    assertDrawnAs(space, color, call('polineColorToHex', color, space), `${space} ${JSON.stringify(color)}`)
  }
})

test('a model gives five colours taken evenly from the generator\'s points, ends included', () => {
  const models = [
    { a: [[130, 0.12, 0.78], [278, 0.8, 0.55]], sp: 'oklch' },
    { a: [[20, 0.9, 0.6], [200, 0.5, 0.3]], sp: 'hsl' },
    { a: [[50, 0.7, 0.9], [140, 0.4, 0.5], [300, 0.6, 0.2]], sp: 'lch' },
    { a: [[0, 1, 0.5], [240, 1, 0.5], [120, 0.3, 0.8], [60, 0.9, 0.7]], sp: 'oklch' }
  ]
  for (const model of models) {
    const points = new Poline({ anchorColors: model.a, numPoints: 3, closedLoop: false }).colors
    const expected = [0, 1, 2, 3, 4].map(i => points[Math.round(i * (points.length - 1) / 4)])
    const palette = call('polinePaletteFromModel', model)
    assert.equal(palette.length, 5, JSON.stringify(model))
    palette.forEach((hex, i) => {
      const label = `${JSON.stringify(model)} colour ${i}`
      if (model.sp === 'hsl') assert.equal(hex, cssHsl(expected[i]), label)
      else assertDrawnAs(model.sp, expected[i], hex, label)
    })
    const same = (p, q) => p.every((v, i) => Math.abs(v - q[i]) < 1e-9)
    assert.ok(same(expected[0], model.a[0]) && same(expected[4], model.a.at(-1)), 'the palette runs from the first anchor to the last')
  }
})

test('dark and light variants of one palette follow the lightness and contrast rules', () => {
  const models = [
    null,
    { a: [[130, 0.12, 0.78], [278, 0.8, 0.55]], sp: 'oklch' },
    { a: [[20, 0.9, 0.6], [200, 0.5, 0.3]], sp: 'hsl' },
    { a: [[50, 0.7, 0.9], [140, 0.4, 0.5], [300, 0.6, 0.2]], sp: 'lch' },
    { a: [[0, 0, 1], [0, 0, 0.98]], sp: 'oklch' },
    { a: [[300, 1, 0.05], [60, 1, 0.1], [180, 1, 0.02]], sp: 'lch' }
  ]
  const lightness = hex => oklchOf(hex)[0]
  for (const model of models) {
    const name = JSON.stringify(model)
    const palette = call('polinePaletteFromModel', model)
    const dark = call('polineBuildFromModel', model, 'dark')
    const light = call('polineBuildFromModel', model, 'light')
    const darkest = Math.min(...palette.map(lightness))
    const lightest = Math.max(...palette.map(lightness))
    // The background is the darkest colour, darkened to lightness 0.2 at
    // most, or the lightest, lightened to 0.965 at least.
    assert.ok(lightness(dark.backgroundColor) <= Math.min(darkest, 0.2) + 0.005, 'dark background ' + name)
    assert.ok(lightness(light.backgroundColor) >= Math.max(lightest, 0.965) - 0.005, 'light background ' + name)
    for (const [mode, c] of [['dark', dark], ['light', light]]) {
      const label = `${mode} ${name}`
      assert.ok(contrast(c.root.fillColor, c.backgroundColor) >= 3, 'root against the background ' + label)
      assert.ok(['#000000', '#ffffff'].includes(c.root.color), 'root text ' + label)
      const other = c.root.color === '#000000' ? '#ffffff' : '#000000'
      assert.ok(contrast(c.root.color, c.root.fillColor) >= contrast(other, c.root.fillColor), 'root text is the clearer one ' + label)
      assert.ok(contrast(c.node.color, c.node.fillColor) >= 4.5, 'node text ' + label)
      assert.ok(contrast(c.second.color, c.second.fillColor) >= 4.5, 'level-1 text ' + label)
      assert.ok(contrast(c.lineColor, c.backgroundColor) >= 2.5, 'line ' + label)
      assert.ok(contrast(hexOf(c.node.borderColor), c.backgroundColor) >= 1, 'border ' + label)
      assert.equal(c.overrideSecondNodeColors, true)
      assert.match(c.node.borderColor, /^rgba\(\d+, \d+, \d+, (0\.\d+|1)\)$/)
      assert.deepEqual(call('polineBuildFromModel', model, mode), c, 'cached result equals the first')
    }
    assert.notEqual(dark.backgroundColor, light.backgroundColor, name)
  }
  const byDefault = call('polineBuildFromModel', null, 'dark')
  assert.ok(contrast('#ffffff', byDefault.backgroundColor) > 7)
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
  // A scheme stored without a model takes the default palette.
  assert.deepEqual(call('polineThemeConfig', 'poline:abc', 'light'), call('polineBuildFromModel', null, 'light'))
})
