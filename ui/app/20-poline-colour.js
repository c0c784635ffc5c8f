// Palette colour maths: the palette model of the Poline colour wheel, colour
// conversion, and the light and dark engine themes made from a palette.

import { parseColor, themeColorDistance } from './02-theme.js'

// ---- Constants ----------------------------------------------------------------

export const POLINE_MAX_ANCHORS = 6
export const POLINE_DOTS = 5
const POLINE_SEG_POINTS = POLINE_DOTS - 2
export const POLINE_SPACES = ['hsl', 'oklch', 'lch']
export const POLINE_DEFAULT_MODEL = Object.freeze({
  a: Object.freeze([Object.freeze([130, 0.12, 0.78]), Object.freeze([278, 0.8, 0.55])]),
  n: POLINE_SEG_POINTS,
  sp: 'oklch',
  cl: false
})
export const POLINE_LIVE_THEME = 'polineLive'
export const POLINE_THEME_PREFIX = 'poline:'
const POLINE_CACHE_MAX = 96

// ---- Palette model --------------------------------------------------------------

function polineClamp01(v) {
  return Math.min(1, Math.max(0, v))
}

function polineCleanAnchor(anchor) {
  if (!Array.isArray(anchor) || anchor.length !== 3) return null
  if (!anchor.every(v => typeof v === 'number' && Number.isFinite(v))) return null
  const hue = ((anchor[0] % 360) + 360) % 360
  return [hue, polineClamp01(anchor[1]), polineClamp01(anchor[2])]
}

// A stored model made safe: 2 to 6 anchors of three finite numbers, else the
// default anchors; three points per segment and an open line whatever was stored.
export function polineCleanModel(model) {
  const src = model && typeof model === 'object' ? model : {}
  let anchors = null
  if (Array.isArray(src.a) && src.a.length >= 2 && src.a.length <= POLINE_MAX_ANCHORS) {
    const cleaned = src.a.map(polineCleanAnchor)
    if (cleaned.every(Boolean)) anchors = cleaned
  }
  if (!anchors) anchors = POLINE_DEFAULT_MODEL.a.map(a => a.slice())
  const sp = POLINE_SPACES.includes(src.sp) ? src.sp : POLINE_DEFAULT_MODEL.sp
  return { a: anchors, n: POLINE_SEG_POINTS, sp, cl: false }
}

// ---- Colour conversion ------------------------------------------------------------

function polineEncode(v) {
  const c = polineClamp01(v)
  return c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055
}

function polineDecode(v) {
  return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
}

function polineHex(rgb) {
  return '#' + rgb.map(v => Math.round(polineClamp01(v) * 255).toString(16).padStart(2, '0')).join('')
}

// Linear sRGB channels of "#rrggbb".
function polineLinear(hex) {
  const p = parseColor(hex) || { r: 0, g: 0, b: 0 }
  return [polineDecode(p.r / 255), polineDecode(p.g / 255), polineDecode(p.b / 255)]
}

function polineLinearToOklab([r, g, b]) {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b)
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b)
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b)
  return [
    0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s
  ]
}

function polineOklabToLinear([L, a, b]) {
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3
  const s = (L - 0.0894841775 * a - 1.2914855480 * b) ** 3
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s
  ]
}

function polineOklab(hex) {
  return polineLinearToOklab(polineLinear(hex))
}

function polineFromLinear(rgb) {
  return polineHex(rgb.map(polineEncode))
}

function polineInGamut(rgb) {
  return rgb.every(v => v >= -0.0001 && v <= 1.0001)
}

// Largest in-gamut chroma by 18 bisection steps, for a polar space given by
// `toLinear(chroma)`.
function polineGamutMap(chroma, toLinear) {
  let rgb = toLinear(chroma)
  if (polineInGamut(rgb)) return rgb
  let lo = 0
  let hi = chroma
  for (let i = 0; i < 18; i++) {
    const mid = (lo + hi) / 2
    if (polineInGamut(toLinear(mid))) lo = mid
    else hi = mid
  }
  rgb = toLinear(lo)
  return rgb
}

function polineHslToHex(h, s, l) {
  const c = (1 - Math.abs(2 * l - 1)) * s
  const hp = (((h % 360) + 360) % 360) / 60
  const x = c * (1 - Math.abs((hp % 2) - 1))
  let rgb
  if (hp < 1) rgb = [c, x, 0]
  else if (hp < 2) rgb = [x, c, 0]
  else if (hp < 3) rgb = [0, c, x]
  else if (hp < 4) rgb = [0, x, c]
  else if (hp < 5) rgb = [x, 0, c]
  else rgb = [c, 0, x]
  const m = l - c / 2
  return polineHex(rgb.map(v => v + m))
}

function polineOklchToHex(h, s, l) {
  const rad = h * Math.PI / 180
  const toLinear = chroma => polineOklabToLinear([l, chroma * Math.cos(rad), chroma * Math.sin(rad)])
  return polineFromLinear(polineGamutMap(0.4 * s, toLinear))
}

const POLINE_LAB_EPSILON = 216 / 24389
const POLINE_LAB_KAPPA = 24389 / 27
const POLINE_D65 = [0.95047, 1, 1.08883]

function polineLabToLinear(L, a, b) {
  const fy = (L + 16) / 116
  const fx = fy + a / 500
  const fz = fy - b / 200
  const xr = fx ** 3 > POLINE_LAB_EPSILON ? fx ** 3 : (116 * fx - 16) / POLINE_LAB_KAPPA
  const yr = L > POLINE_LAB_KAPPA * POLINE_LAB_EPSILON ? fy ** 3 : L / POLINE_LAB_KAPPA
  const zr = fz ** 3 > POLINE_LAB_EPSILON ? fz ** 3 : (116 * fz - 16) / POLINE_LAB_KAPPA
  const X = xr * POLINE_D65[0]
  const Y = yr * POLINE_D65[1]
  const Z = zr * POLINE_D65[2]
  return [
    3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
    -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
    0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z
  ]
}

function polineLchToHex(h, s, l) {
  const rad = h * Math.PI / 180
  const toLinear = chroma => polineLabToLinear(100 * l, chroma * Math.cos(rad), chroma * Math.sin(rad))
  return polineFromLinear(polineGamutMap(150 * s, toLinear))
}

// One generator colour [hue, saturation, lightness] as "#rrggbb" in a space.
export function polineColorToHex(color, space) {
  const [h, s, l] = color
  if (space === 'hsl') return polineHslToHex(h, s, l)
  if (space === 'lch') return polineLchToHex(h, s, l)
  return polineOklchToHex(h, s, l)
}

function polineSampleColors(colors, count = POLINE_DOTS) {
  if (colors.length === count) return colors.slice()
  const out = []
  for (let i = 0; i < count; i++) out.push(colors[Math.round(i * (colors.length - 1) / (count - 1))])
  return out
}

// ---- Palette to theme ------------------------------------------------------------

function polineMixOk(from, to, t) {
  const a = polineOklab(from)
  const b = polineOklab(to)
  return polineFromLinear(polineOklabToLinear(a.map((v, i) => v + (b[i] - v) * t)))
}

export function polineLightness(hex) {
  return polineOklab(hex)[0]
}

function polineChroma(hex) {
  const [, a, b] = polineOklab(hex)
  return Math.sqrt(a * a + b * b)
}

function polineLuminance(hex) {
  const [r, g, b] = polineLinear(hex)
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

export function polineContrast(c1, c2) {
  const l1 = polineLuminance(c1)
  const l2 = polineLuminance(c2)
  return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05)
}

function polineBlackOrWhite(bg) {
  return polineContrast('#000000', bg) >= polineContrast('#ffffff', bg) ? '#000000' : '#ffffff'
}

function polineEnsureContrast(fg, bg, ratio, toward) {
  let c = fg
  for (let i = 0; i < 40 && polineContrast(c, bg) < ratio; i++) c = polineMixOk(c, toward, 0.08)
  return polineContrast(c, bg) >= ratio ? c : polineBlackOrWhite(bg)
}

const POLINE_DEEP = '#05050a'

function polineBringDown(hex, target) {
  const L = polineLightness(hex)
  if (L <= target) return hex
  const t = Math.min(1, (L - target) / Math.max(0.01, L - polineLightness(POLINE_DEEP)))
  return polineMixOk(hex, POLINE_DEEP, t)
}

function polineBringUp(hex, target) {
  const L = polineLightness(hex)
  if (L >= target) return hex
  return polineMixOk(hex, '#ffffff', Math.min(1, (target - L) / (1 - L)))
}

// The light border of level-2 nodes, worked out as the theme code does for
// every other theme, so that a live preview needs one configuration write.
function polineLightBorder(primary, line, bg) {
  const bgc = parseColor(bg)
  let base = parseColor(primary)
  const d0 = themeColorDistance(base, bgc)
  const lc = parseColor(line)
  if (d0 < 60 && lc && themeColorDistance(lc, bgc) > d0) base = lc
  const d = themeColorDistance(base, bgc)
  const alpha = Math.round(Math.min(1, Math.max(0.6, 70 / Math.max(d, 1))) * 100) / 100
  return 'rgba(' + base.r + ', ' + base.g + ', ' + base.b + ', ' + alpha + ')'
}

// The colours a palette gives, by role.
function polineRoles(colors, mode) {
  const dark = mode !== 'light'
  const byL = colors.slice().sort((x, y) => polineLightness(x) - polineLightness(y))
  const darkest = byL[0]
  const lightest = byL[byL.length - 1]
  const toward = dark ? '#ffffff' : '#090910'
  const bg = dark ? polineBringDown(darkest, 0.20) : polineBringUp(lightest, 0.965)
  const text0 = dark ? polineBringUp(polineMixOk(lightest, '#f2f2f4', 0.55), 0.92) : polineBringDown(darkest, 0.27)
  const text = polineEnsureContrast(text0, bg, 7, toward)
  const targetL = dark ? 0.72 : 0.60
  let primary = colors[0]
  let best = -Infinity
  for (const c of colors) {
    const score = polineChroma(c) * (1 - 1.2 * Math.abs(polineLightness(c) - targetL))
    if (score > best) {
      best = score
      primary = c
    }
  }
  primary = polineEnsureContrast(primary, bg, 3, toward)
  const secondary = colors[Math.min(colors.length - 1, Math.max(1, Math.floor(colors.length / 3)))]
  const secondFill = polineMixOk(bg, secondary, dark ? 0.24 : 0.16)
  const secondText = polineEnsureContrast(polineMixOk(text, secondary, 0.16), secondFill, 4.5, toward)
  const nodeFill = polineMixOk(bg, primary, dark ? 0.13 : 0.075)
  const nodeText = polineEnsureContrast(polineMixOk(text, primary, 0.15), nodeFill, 4.5, toward)
  const line = polineEnsureContrast(polineMixOk(primary, bg, 0.12), bg, 2.5, toward)
  return {
    bg, text, primary, secondary, secondFill, secondText, nodeFill, nodeText, line,
    rootText: polineBlackOrWhite(primary),
    hover: polineMixOk(primary, dark ? '#ffffff' : '#000000', 0.12),
    border: polineLightBorder(primary, line, bg)
  }
}

// Five palette colours → an engine theme configuration for a mode, or null.
export function polineMapTheme(colors, mode) {
  if (!Array.isArray(colors) || colors.length < 2) return null
  const r = polineRoles(colors, mode)
  return {
    overrideSecondNodeColors: true,
    backgroundColor: r.bg,
    lineColor: r.line,
    lineWidth: 1.5,
    lineStyle: 'curve',
    generalizationLineWidth: 1.5,
    generalizationLineColor: r.primary,
    associativeLineColor: r.nodeText,
    associativeLineTextColor: r.nodeText,
    root: {
      fillColor: r.primary, color: r.rootText, fontSize: 20, fontWeight: 'bold',
      borderColor: r.primary, borderWidth: 0, borderRadius: 10,
      lineColor: r.line, lineWidth: 2, hoverRectColor: r.hover, hoverRectRadius: 6
    },
    second: {
      fillColor: r.secondFill, color: r.secondText, fontSize: 14, fontWeight: 600,
      borderColor: r.primary, borderWidth: 1, borderRadius: 8, hoverRectColor: r.hover, hoverRectRadius: 6
    },
    node: {
      fillColor: r.nodeFill, color: r.nodeText, fontSize: 12, fontWeight: 'normal',
      borderColor: r.border, borderWidth: 1, borderRadius: 6, hoverRectColor: r.hover, hoverRectRadius: 6
    },
    generalization: {
      fillColor: r.nodeFill, color: r.nodeText, fontSize: 12, borderColor: r.primary, borderWidth: 1, borderRadius: 6
    }
  }
}

// ---- Palettes from models -----------------------------------------------------------

export const polineConfigCache = new Map()

export function polineGeneratorClass() {
  const lib = window.polinePicker
  return lib && typeof lib.Poline === 'function' ? lib.Poline : null
}

export function polineNewGenerator(model) {
  const Poline = polineGeneratorClass()
  if (!Poline) return null
  return new Poline({ anchorColors: model.a.map(a => a.slice()), numPoints: model.n, closedLoop: false })
}

export function polineColorsOf(generator, space) {
  return polineSampleColors(generator.colors.map(c => polineColorToHex(c, space)))
}

// The five colours of a model, or null when no generator can be made.
export function polinePaletteFromModel(model) {
  try {
    const clean = polineCleanModel(model)
    const generator = polineNewGenerator(clean)
    return generator ? polineColorsOf(generator, clean.sp) : null
  } catch (error) {
    console.warn('[poline] palette not generated:', error)
    return null
  }
}

export function polineBuildFromModel(model, mode) {
  const clean = polineCleanModel(model)
  const key = (mode === 'light' ? 'light' : 'dark') + '|' + JSON.stringify(clean)
  let config = polineConfigCache.get(key)
  if (!config) {
    const colors = polinePaletteFromModel(clean)
    config = colors ? polineMapTheme(colors, mode) : null
    if (!config) return null
    if (polineConfigCache.size >= POLINE_CACHE_MAX) polineConfigCache.delete(polineConfigCache.keys().next().value)
    polineConfigCache.set(key, config)
  }
  return JSON.parse(JSON.stringify(config))
}
