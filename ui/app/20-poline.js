'use strict'
// Custom palette panel: a colour wheel (the Poline picker) whose anchors give a
// five-colour palette, mapped to a light and a dark engine theme. The live slot
// follows the panel; saved schemes are listed in the theme menu of both
// appearances. Everything is kept in the preference `poline`.
//
// Provides feature('palettes') { themeEntries(mode), isCustomTheme(value),
// themeConfig(value, mode), applyActiveTheme(noRender, mode),
// appearanceChanged(mode) } for the theme code, and feature('palettePanel')
// { open, close, isOpen } for the theme menu and the Esc key.

// ---- Constants ----------------------------------------------------------------

const POLINE_MAX_ANCHORS = 6
const POLINE_DOTS = 5
const POLINE_SEG_POINTS = POLINE_DOTS - 2
const POLINE_SPACES = ['hsl', 'oklch', 'lch']
const POLINE_DEFAULT_MODEL = Object.freeze({
  a: Object.freeze([Object.freeze([130, 0.12, 0.78]), Object.freeze([278, 0.8, 0.55])]),
  n: POLINE_SEG_POINTS,
  sp: 'oklch',
  cl: false
})
const POLINE_LIVE_THEME = 'polineLive'
const POLINE_LIVE_NAME = '自定义 · 实时'
const POLINE_THEME_PREFIX = 'poline:'
const POLINE_ID_PATTERN = /^[a-zA-Z0-9_-]{1,64}$/
const POLINE_DEFAULT_NAME = 'Poline 配色'
const POLINE_NAME_MAX = 40
// More schemes than this are not kept at start-up, so saving one more is refused.
const POLINE_MAX_SCHEMES = 60
const POLINE_CACHE_MAX = 96
const POLINE_RING_INNER = 3.4
const POLINE_RING_OUTER = 5
const POLINE_DOT_R = 3.6
const POLINE_POINT_R = 1.4
const POLINE_HUE_STEP = 4
const POLINE_HISTORY_DELAY = 400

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
function polineCleanModel(model) {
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
function polineColorToHex(color, space) {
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

function polineLightness(hex) {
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

function polineContrast(c1, c2) {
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
function polineMapTheme(colors, mode) {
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

const polineConfigCache = new Map()

function polineGeneratorClass() {
  const lib = window.polinePicker
  return lib && typeof lib.Poline === 'function' ? lib.Poline : null
}

function polineNewGenerator(model) {
  const Poline = polineGeneratorClass()
  if (!Poline) return null
  return new Poline({ anchorColors: model.a.map(a => a.slice()), numPoints: model.n, closedLoop: false })
}

function polineColorsOf(generator, space) {
  return polineSampleColors(generator.colors.map(c => polineColorToHex(c, space)))
}

// The five colours of a model, or null when no generator can be made.
function polinePaletteFromModel(model) {
  try {
    const clean = polineCleanModel(model)
    const generator = polineNewGenerator(clean)
    return generator ? polineColorsOf(generator, clean.sp) : null
  } catch (error) {
    console.warn('[poline] palette not generated:', error)
    return null
  }
}

function polineBuildFromModel(model, mode) {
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

// ---- Store ---------------------------------------------------------------------

let polineStore = { model: polineCleanModel(null), schemes: [], panel: null }

function polineNewId() {
  return 'p' + Date.now().toString(36) + Math.floor(Math.random() * 1296).toString(36)
}

function polineCleanName(name) {
  const text = name === undefined || name === null ? POLINE_DEFAULT_NAME : String(name)
  return text.trim().slice(0, POLINE_NAME_MAX).trim() || POLINE_DEFAULT_NAME
}

// The preference as stored → a clean store; nothing stored is rejected whole.
function polineCleanStore(raw) {
  const src = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {}
  const schemes = []
  const seen = new Set()
  const list = Array.isArray(src.schemes) ? src.schemes.slice(0, POLINE_MAX_SCHEMES) : []
  list.forEach((entry, index) => {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return
    let id = typeof entry.id === 'string' && POLINE_ID_PATTERN.test(entry.id) ? entry.id : ''
    if (!id || seen.has(id)) id = 'p' + Date.now().toString(36) + index.toString(36)
    seen.add(id)
    schemes.push({ id, name: polineCleanName(entry.name), model: polineCleanModel(entry.model) })
  })
  const p = src.panel
  const panel = p && typeof p === 'object' && Number.isFinite(p.x) && Number.isFinite(p.y)
    ? { x: Math.round(p.x), y: Math.round(p.y) } : null
  return { model: polineCleanModel(src.model), schemes, panel }
}

function polinePersist() {
  prefs.poline = JSON.parse(JSON.stringify(polineStore))
  persistPrefs()
}

function polineSchemeOf(value) {
  if (typeof value !== 'string' || !value.startsWith(POLINE_THEME_PREFIX)) return null
  const id = value.slice(POLINE_THEME_PREFIX.length)
  return polineStore.schemes.find(s => s.id === id) || null
}

function polineModelOf(value) {
  if (value === POLINE_LIVE_THEME) return polineStore.model
  const scheme = polineSchemeOf(value)
  return scheme ? scheme.model : null
}

function polineIsCustomTheme(value) {
  return value === POLINE_LIVE_THEME || Boolean(polineSchemeOf(value))
}

function polineThemeConfig(value, mode = currentAppearance()) {
  const model = polineModelOf(value)
  return model ? polineBuildFromModel(model, mode) : null
}

function polineThemeEntries(mode) {
  const dark = mode !== 'light'
  return [{ name: POLINE_LIVE_NAME, value: POLINE_LIVE_THEME, dark }]
    .concat(polineStore.schemes.map(s => ({ name: s.name, value: POLINE_THEME_PREFIX + s.id, dark })))
}

// A name already known to the engine keeps its first registration; later
// changes reach the canvas through the custom theme configuration.
function polineRegisterTheme(value, mode = currentAppearance()) {
  if (typeof MindMap === 'undefined' || !MindMap) return
  const config = polineThemeConfig(value, mode)
  if (config) MindMap.defineTheme(value, config)
}

function polinePrepareThemes() {
  polineStore = polineCleanStore(prefs.poline)
  polineConfigCache.clear()
  const mode = currentAppearance()
  polineRegisterTheme(POLINE_LIVE_THEME, mode)
  for (const scheme of polineStore.schemes) polineRegisterTheme(POLINE_THEME_PREFIX + scheme.id, mode)
}

function polineApplyActiveTheme(noRender = false, mode = currentAppearance()) {
  if (!mindMap) return false
  const theme = mindMap.getTheme()
  if (!polineIsCustomTheme(theme)) return false
  const config = polineThemeConfig(theme, mode)
  if (!config) return false
  mindMap.setThemeConfig(config, noRender)
  applyLineShape(noRender)
  return true
}

function polineHandleAppearanceChange(mode) {
  if (polineUi.open) polineRefresh(false, mode)
}

// A palette change stored in the document is one undo step; a live drag
// becomes a single step once it comes to rest.
let polineHistoryTimer = 0

function polineNoteThemeStep() {
  clearTimeout(polineHistoryTimer)
  polineHistoryTimer = setTimeout(() => {
    polineHistoryTimer = 0
    if (mindMap && mindMap.command) mindMap.command.addHistory()
  }, POLINE_HISTORY_DELAY)
}

function polineChooseTheme(value) {
  applyThemeChoice(value)
  polineNoteThemeStep()
}

onPrefsLoaded(polinePrepareThemes)

provideFeature('palettes', {
  themeEntries: polineThemeEntries,
  isCustomTheme: polineIsCustomTheme,
  themeConfig: polineThemeConfig,
  applyActiveTheme: polineApplyActiveTheme,
  appearanceChanged: polineHandleAppearanceChange
})

// ---- Panel state ------------------------------------------------------------------

const polineUi = {
  open: false,
  poline: null, // the generator
  space: 'oklch',
  selected: -1,
  dragging: -1,
  adjusted: false,
  frame: 0,
  original: null, // { theme, config } from before the first live preview
  lastSchemeId: '',
  drag: null // panel move: { startX, startY, x, y, moved }
}

function polineEl(id) {
  return document.getElementById(id)
}

// ---- Picker adjustments and the straight line ----------------------------------

function polinePickerEl() {
  return polineEl('polinePicker')
}

function polineAdjustPicker(picker) {
  if (polineUi.adjusted) return
  polineUi.adjusted = true
  if (typeof picker.setAllowAddPoints === 'function') picker.setAllowAddPoints(false)
  picker.allowAddPoints = false
  picker.pickRing = polinePickRing
  const origUpdate = picker.updateSVG
  picker.updateSVG = function polineUpdateSvg(...args) {
    const out = origUpdate.apply(this, args)
    polineSetRadii(this)
    return out
  }
  if (!picker.interactive) {
    picker.setAttribute('interactive', '')
    picker.interactive = true
    if (typeof picker.addEventListeners === 'function') picker.addEventListeners()
  }
  picker.addEventListener('pointerdown', polineOnWheelPress, true)
  picker.addEventListener('poline-change', polineOnPickerChange)
  picker.addEventListener('keydown', polineOnWheelKey)
  if (!picker.hasAttribute('tabindex')) picker.tabIndex = 0
}

function polineSetRadii(picker) {
  if (picker.anchors) for (const c of picker.anchors.children) c.setAttribute('r', String(POLINE_DOT_R))
  if (picker.points) for (const c of picker.points.children) c.setAttribute('r', String(POLINE_POINT_R))
}

// An anchor's saturation ring is only the band 3.4 < d ≤ 5 (percent of the
// wheel); the whole disc inside moves the anchor.
function polinePickRing(normalizedX, normalizedY) {
  const generator = this.poline
  if (!generator) return null
  const x = normalizedX * 100
  const y = normalizedY * 100
  for (let i = 0; i < generator.anchorPoints.length; i++) {
    const a = generator.anchorPoints[i]
    const d = Math.hypot(x - a.x * 100, y - a.y * 100)
    if (d > POLINE_RING_INNER && d <= POLINE_RING_OUTER) return i
  }
  return null
}

function polineWheelPoint(event) {
  const picker = polinePickerEl()
  const box = (picker.svg || picker).getBoundingClientRect()
  return { x: (event.clientX - box.left) / box.width, y: (event.clientY - box.top) / box.height }
}

function polineOnWheelPress(event) {
  const generator = polineUi.poline
  if (!generator) return
  const p = polineWheelPoint(event)
  let best = -1
  let bestD = 0.1
  generator.anchorPoints.forEach((a, i) => {
    const d = Math.hypot(a.x - p.x, a.y - p.y)
    if (d <= bestD) {
      best = i
      bestD = d
    }
  })
  polineUi.selected = best
  polineUi.dragging = best >= 0 && bestD * 100 <= POLINE_RING_INNER ? best : -1
  if (polineUi.dragging >= 0) {
    window.addEventListener('pointermove', polineOnWheelDrag, true)
    window.addEventListener('pointerup', polineOnWheelRelease, true)
    window.addEventListener('pointercancel', polineOnWheelRelease, true)
  }
}

function polineOnWheelDrag(event) {
  if (!event.buttons) {
    polineOnWheelRelease()
    return
  }
  requestAnimationFrame(polineStraightenAndReport)
}

function polineOnWheelRelease() {
  polineUi.dragging = -1
  window.removeEventListener('pointermove', polineOnWheelDrag, true)
  window.removeEventListener('pointerup', polineOnWheelRelease, true)
  window.removeEventListener('pointercancel', polineOnWheelRelease, true)
  requestAnimationFrame(polineStraightenAndReport)
}

function polineStraightenAndReport() {
  if (!polineStraighten()) return
  const picker = polinePickerEl()
  picker.updateSVG()
  picker.dispatchPolineChange()
}

// Projects every inner anchor onto the line through the first and the last;
// true when something moved.
function polineStraighten() {
  const generator = polineUi.poline
  if (!generator) return false
  const anchors = generator.anchorPoints
  if (anchors.length < 3) return false
  const a = anchors[0]
  const b = anchors[anchors.length - 1]
  const dx = b.x - a.x
  const dy = b.y - a.y
  const len2 = dx * dx + dy * dy
  if (len2 < 1e-8) return false
  let moved = false
  for (const p of anchors.slice(1, -1)) {
    const t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2
    const qx = a.x + t * dx
    const qy = a.y + t * dy
    if (Math.hypot(p.x - qx, p.y - qy) < 1e-4) continue
    generator.updateAnchorPoint({ point: p, xyz: [qx, qy, p.z] })
    moved = true
  }
  return moved
}

function polineOnPickerChange() {
  if (polineUi.frame) return
  polineUi.frame = requestAnimationFrame(() => {
    polineUi.frame = 0
    polineRefresh(true)
  })
}

function polineOnWheelKey(event) {
  if (event.key === 'Enter') polineAddAnchor()
  else if (event.key === 'Delete' || event.key === 'Backspace') polineRemoveAnchor()
  else if (event.key === 'ArrowLeft') polineShiftHue(-POLINE_HUE_STEP)
  else if (event.key === 'ArrowRight') polineShiftHue(POLINE_HUE_STEP)
  else return
  event.preventDefault()
  event.stopPropagation()
}

// ---- Model changes ---------------------------------------------------------------

function polineCurrentModel() {
  const generator = polineUi.poline
  if (!generator) return polineCleanModel(polineStore.model)
  return polineCleanModel({ a: generator.anchorPoints.map(p => p.color.slice()), sp: polineUi.space })
}

function polineReplaceModel(model, apply = true) {
  const clean = polineCleanModel(model)
  polineUi.space = clean.sp
  polineUi.poline = polineNewGenerator(clean)
  polineUi.selected = -1
  polineStraighten()
  const picker = polinePickerEl()
  if (picker && polineUi.poline) picker.setPoline(polineUi.poline)
  polineRefresh(apply)
}

function polineAddAnchor() {
  const generator = polineUi.poline
  if (!generator) return
  const anchors = generator.anchorPoints
  if (anchors.length >= POLINE_MAX_ANCHORS) {
    showToast('最多 ' + POLINE_MAX_ANCHORS + ' 个锚点')
    return
  }
  let at = 0
  let longest = -1
  for (let i = 0; i < anchors.length - 1; i++) {
    const d = Math.hypot(anchors[i + 1].x - anchors[i].x, anchors[i + 1].y - anchors[i].y)
    if (d > longest) {
      longest = d
      at = i
    }
  }
  const p = anchors[at]
  const q = anchors[at + 1]
  let x = (p.x + q.x) / 2
  let y = (p.y + q.y) / 2
  const r = Math.hypot(x - 0.5, y - 0.5)
  if (r > 0.5) {
    x = 0.5 + (x - 0.5) * 0.5 / r
    y = 0.5 + (y - 0.5) * 0.5 / r
  }
  generator.addAnchorPoint({ xyz: [x, y, (p.z + q.z) / 2], insertAtIndex: at + 1 })
  polineUi.selected = at + 1
  polineStraighten()
  polinePickerEl().updateSVG()
  polineRefresh(true)
}

function polineRemoveAnchor() {
  const generator = polineUi.poline
  if (!generator) return
  const count = generator.anchorPoints.length
  if (count <= 2) {
    showToast('至少保留 2 个锚点')
    return
  }
  const index = polineUi.selected >= 0 && polineUi.selected < count ? polineUi.selected : count - 1
  generator.removeAnchorPoint({ index })
  polineUi.selected = -1
  polinePickerEl().updateSVG()
  polineRefresh(true)
}

function polineShiftHue(delta) {
  if (!polineUi.poline) return
  polineUi.poline.shiftHue(delta)
  polinePickerEl().updateSVG()
  polineRefresh(true)
}

function polineSetSpace(space) {
  if (!POLINE_SPACES.includes(space) || space === polineUi.space) return
  polineUi.space = space
  polineRefresh(true)
}

function polineShuffle() {
  const h = Math.random() * 360
  polineReplaceModel({
    a: [
      [h, Math.random(), 0.75 + 0.2 * Math.random()],
      [(h + 60 + 180 * Math.random()) % 360, Math.random(), 0.3 + 0.2 * Math.random()]
    ],
    sp: polineUi.space
  })
}

// ---- Refresh and live preview --------------------------------------------------------

function polineTextOn(hex) {
  return polineContrast('#ffffff', hex) >= 3.5 ? '#ffffff' : '#17181f'
}

function polineRenderSwatches(colors) {
  const box = polineEl('polineSwatches')
  if (!box) return
  box.textContent = ''
  for (const hex of colors) {
    const upper = hex.toUpperCase()
    const btn = document.createElement('button')
    btn.type = 'button'
    btn.textContent = upper
    btn.title = '复制 ' + upper
    btn.style.background = hex
    btn.style.color = polineTextOn(hex)
    btn.addEventListener('click', () => polineCopyHex(upper))
    box.appendChild(btn)
  }
}

function polinePaintPreview(config) {
  const box = polineEl('polinePreview')
  if (!box || !config) return
  const vars = {
    '--pp-bg': config.backgroundColor,
    '--pp-line': config.lineColor,
    '--pp-root': config.root.fillColor,
    '--pp-root-fg': config.root.color,
    '--pp-second': config.second.fillColor,
    '--pp-second-fg': config.second.color,
    '--pp-border': config.second.borderColor,
    '--pp-node': config.node.fillColor,
    '--pp-node-fg': config.node.color
  }
  for (const [name, value] of Object.entries(vars)) box.style.setProperty(name, value)
}

function polineRefresh(apply, mode = currentAppearance()) {
  const model = polineCurrentModel()
  const generator = polineUi.poline
  const colors = generator ? polineColorsOf(generator, model.sp) : polinePaletteFromModel(model)
  const config = colors ? polineMapTheme(colors, mode) : null
  if (colors) polineRenderSwatches(colors)
  polinePaintPreview(config)
  const count = polineEl('polineCount')
  const anchorCount = generator ? generator.anchorPoints.length : model.a.length
  if (count) count.textContent = (colors ? colors.length : POLINE_DOTS) + ' 色 · ' + anchorCount + ' 锚点'
  const modeChip = polineEl('polineMode')
  if (modeChip) modeChip.textContent = mode === 'light' ? '亮色' : '暗色'
  polineStore.model = model
  if (apply && mindMap && config) polineApplyLive(config)
  polineUpdateControls()
  polinePersist()
}

function polineApplyLive(config) {
  if (!polineUi.original && mindMap.getTheme() !== POLINE_LIVE_THEME) polineUi.original = themeSnapshot()
  if (mindMap.getTheme() !== POLINE_LIVE_THEME) mindMap.setTheme(POLINE_LIVE_THEME)
  mindMap.setThemeConfig(config)
  applyLineShape()
  prefs.theme = POLINE_LIVE_THEME
  polineNoteThemeStep()
}

function polineUpdateControls() {
  const restore = polineEl('polineRestore')
  if (restore) restore.disabled = !polineUi.original
  for (const btn of document.querySelectorAll('#polineSpaces [data-space]')) {
    btn.classList.toggle('on', btn.dataset.space === polineUi.space)
  }
  const selected = polineSelectedScheme()
  for (const id of ['polineLoadScheme', 'polineDeleteScheme', 'polineRenameScheme']) {
    const btn = polineEl(id)
    if (btn) btn.disabled = !selected
  }
}

function polineRestore() {
  const snap = polineUi.original
  if (!snap || !mindMap) return
  mindMap.setTheme(snap.theme)
  mindMap.setThemeConfig(JSON.parse(JSON.stringify(snap.config || {})))
  applyThirdLevelBorder()
  applyLineShape()
  prefs.theme = snap.theme
  polineUi.original = null
  polineUpdateControls()
  polinePersist()
  polineNoteThemeStep()
  showToast('已还原到之前的配色')
}

async function polineCopyHex(hex) {
  let ok = false
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(hex)
      ok = true
    }
  } catch (error) {
    console.warn('[poline] clipboard write refused, using the copy command:', error && error.message)
  }
  if (!ok) copyByCommand(hex)
  showToast('已复制 ' + hex)
}

// ---- Schemes --------------------------------------------------------------------

function polineSelectedScheme() {
  const select = polineEl('polineSchemeSelect')
  const id = select ? select.value : ''
  return id ? polineStore.schemes.find(s => s.id === id) || null : null
}

function polineRebuildSchemeList(prefer = '') {
  const select = polineEl('polineSchemeSelect')
  if (!select) return
  const previous = select.value
  select.textContent = ''
  const head = document.createElement('option')
  head.value = ''
  head.textContent = polineStore.schemes.length ? '选择已存方案…' : '暂无已存方案'
  select.appendChild(head)
  for (const scheme of polineStore.schemes) {
    const option = document.createElement('option')
    option.value = scheme.id
    option.textContent = scheme.name
    select.appendChild(option)
  }
  const exists = id => id && polineStore.schemes.some(s => s.id === id)
  const inUse = mindMap ? polineSchemeOf(mindMap.getTheme()) : null
  select.value = exists(prefer) ? prefer : exists(previous) ? previous : inUse ? inUse.id : ''
  polineUpdateControls()
}

function polineNameField() {
  const field = polineEl('polineName')
  return polineCleanName(field ? field.value : '')
}

function polineSaveScheme() {
  const name = polineNameField()
  const model = polineCurrentModel()
  let scheme = polineStore.schemes.find(s => s.name === name)
  if (scheme) {
    scheme.model = model
    polineConfigCache.clear()
  } else {
    if (polineStore.schemes.length >= POLINE_MAX_SCHEMES) {
      showToast('最多保存 ' + POLINE_MAX_SCHEMES + ' 个配色方案，请先删除不用的方案')
      return false
    }
    const ids = new Set(polineStore.schemes.map(s => s.id))
    let id = polineNewId()
    while (ids.has(id)) id = polineNewId()
    scheme = { id, name, model }
    polineStore.schemes.push(scheme)
  }
  const value = POLINE_THEME_PREFIX + scheme.id
  polineRegisterTheme(value)
  polineChooseTheme(value)
  polineRebuildSchemeList(scheme.id)
  polinePersist()
  showToast('已保存配色方案「' + name + '」')
  return true
}

function polineLoadScheme() {
  const scheme = polineSelectedScheme()
  if (!scheme) return
  polineReplaceModel(scheme.model)
  polineChooseTheme(POLINE_THEME_PREFIX + scheme.id)
  const field = polineEl('polineName')
  if (field) field.value = scheme.name
  polineRebuildSchemeList(scheme.id)
  showToast('已载入「' + scheme.name + '」')
}

function polineRenameScheme() {
  const scheme = polineSelectedScheme()
  if (!scheme) return
  const name = polineNameField()
  if (name === scheme.name) return
  if (polineStore.schemes.some(s => s !== scheme && s.name === name)) {
    showToast('已有同名方案「' + name + '」')
    return
  }
  scheme.name = name
  polineRebuildSchemeList(scheme.id)
  polinePersist()
  showToast('已重命名为「' + name + '」')
}

function polineAskDelete() {
  const scheme = polineSelectedScheme()
  if (!scheme) return
  polineConfirm('删除配色方案「' + scheme.name + '」？此操作不可撤销。', () => polineDeleteScheme(scheme.id))
}

function polineDeleteScheme(id) {
  const scheme = polineStore.schemes.find(s => s.id === id)
  if (!scheme) return
  const value = POLINE_THEME_PREFIX + id
  if (mindMap && mindMap.getTheme() === value) polineChooseTheme(fallbackTheme(currentAppearance()))
  polineStore.schemes = polineStore.schemes.filter(s => s.id !== id)
  polineConfigCache.clear()
  polineRebuildSchemeList()
  polinePersist()
  showToast('已删除「' + scheme.name + '」')
}

// An in-panel question with a confirming and a cancelling button.
function polineConfirm(text, onYes) {
  polineCloseConfirm()
  const body = document.querySelector('#polinePanel .fp-body')
  if (!body) return
  const bar = document.createElement('div')
  bar.id = 'polineConfirm'
  bar.className = 'poline-confirm'
  bar.setAttribute('role', 'alertdialog')
  const label = document.createElement('span')
  label.className = 'poline-confirm-text'
  label.textContent = text
  const yes = document.createElement('button')
  yes.type = 'button'
  yes.className = 'btn small danger'
  yes.textContent = '删除'
  const no = document.createElement('button')
  no.type = 'button'
  no.className = 'btn small'
  no.textContent = '取消'
  yes.addEventListener('click', () => {
    polineCloseConfirm()
    onYes()
  })
  no.addEventListener('click', polineCloseConfirm)
  bar.append(label, yes, no)
  body.appendChild(bar)
  no.focus()
}

function polineCloseConfirm() {
  const bar = polineEl('polineConfirm')
  if (bar) bar.remove()
}

// ---- Opening, placing and moving the panel ---------------------------------------------

function polineOpenPanel() {
  closeMenu()
  const panel = polineEl('polinePanel')
  const picker = polinePickerEl()
  if (!panel || !picker || !polineGeneratorClass() || typeof picker.setPoline !== 'function') {
    showToast('取色器组件加载失败')
    return
  }
  if (!polineUi.poline) {
    const model = polineCleanModel(polineStore.model)
    polineUi.space = model.sp
    polineUi.poline = polineNewGenerator(model)
    polineAdjustPicker(picker)
    polineStraighten()
    picker.setPoline(polineUi.poline)
    polineRefresh(false)
  }
  panel.hidden = false
  polineUi.open = true
  polinePlace()
  polineRebuildSchemeList()
  polineRefresh(false)
  panel.focus({ preventScroll: true })
}

function polineClosePanel() {
  const panel = polineEl('polinePanel')
  if (panel) panel.hidden = true
  polineUi.open = false
  polineCloseConfirm()
}

function polineToolbarBottom() {
  const bar = polineEl('toolbar') || polineEl('titlebar')
  return bar ? bar.getBoundingClientRect().bottom : 0
}

function polinePlace() {
  const panel = polineEl('polinePanel')
  if (!panel || panel.hidden) return
  const w = panel.offsetWidth
  const top = polineToolbarBottom()
  let x
  let y
  if (polineStore.panel) {
    x = polineStore.panel.x
    y = polineStore.panel.y
  } else {
    const btn = polineEl('btnTheme')
    const r = btn ? btn.getBoundingClientRect() : { right: innerWidth - 16, bottom: top }
    x = r.right - w
    y = r.bottom + 6
  }
  x = Math.max(8, Math.min(x, innerWidth - w - 8))
  y = Math.max(top + 5, Math.min(y, innerHeight - 48))
  panel.style.left = x + 'px'
  panel.style.top = y + 'px'
  panel.style.right = 'auto'
  panel.style.maxHeight = Math.max(220, innerHeight - y - 8) + 'px'
}

function polineOnHeadPress(event) {
  if (event.button !== 0 || event.target.closest('button, input, select, textarea')) return
  const panel = polineEl('polinePanel')
  const r = panel.getBoundingClientRect()
  polineUi.drag = { startX: event.clientX, startY: event.clientY, x: r.left, y: r.top, moved: false }
  window.addEventListener('pointermove', polineOnHeadMove, true)
  window.addEventListener('pointerup', polineOnHeadRelease, true)
}

function polineOnHeadMove(event) {
  const drag = polineUi.drag
  if (!drag) return
  const dx = event.clientX - drag.startX
  const dy = event.clientY - drag.startY
  if (!drag.moved && Math.abs(dx) + Math.abs(dy) < 3) return
  if (!drag.moved) {
    drag.moved = true
    document.body.classList.add('poline-dragging')
  }
  polineStore.panel = { x: Math.round(drag.x + dx), y: Math.round(drag.y + dy) }
  polinePlace()
}

function polineOnHeadRelease() {
  window.removeEventListener('pointermove', polineOnHeadMove, true)
  window.removeEventListener('pointerup', polineOnHeadRelease, true)
  const drag = polineUi.drag
  polineUi.drag = null
  if (!drag || !drag.moved) return
  document.body.classList.remove('poline-dragging')
  polinePersist()
}

function polineOnHeadDoubleClick(event) {
  if (event.target.closest('button, input, select, textarea')) return
  polineStore.panel = null
  polinePlace()
  polinePersist()
}

function polineOnNameKey(event) {
  event.stopPropagation()
  if (event.key === 'Enter') {
    event.preventDefault()
    polineSaveScheme()
  }
}

function polineOnPanelKey(event) {
  if (event.key !== 'Escape') return
  event.stopPropagation()
  if (polineEl('polineConfirm')) polineCloseConfirm()
  else polineClosePanel()
}

function polineBind(id, fn) {
  const el = polineEl(id)
  if (el) el.addEventListener('click', fn)
}

function setupPolinePanel() {
  const panel = polineEl('polinePanel')
  if (!panel) return
  panel.tabIndex = -1
  polineBind('polineClose', polineClosePanel)
  polineBind('polineAdd', polineAddAnchor)
  polineBind('polineRemove', polineRemoveAnchor)
  polineBind('polineHueLeft', () => polineShiftHue(-POLINE_HUE_STEP))
  polineBind('polineHueRight', () => polineShiftHue(POLINE_HUE_STEP))
  polineBind('polineShuffle', polineShuffle)
  polineBind('polineReset', () => polineReplaceModel(POLINE_DEFAULT_MODEL))
  polineBind('polineRestore', polineRestore)
  polineBind('polineLoadScheme', polineLoadScheme)
  polineBind('polineDeleteScheme', polineAskDelete)
  polineBind('polineRenameScheme', polineRenameScheme)
  polineBind('polineSave', polineSaveScheme)
  for (const btn of panel.querySelectorAll('#polineSpaces [data-space]')) {
    btn.addEventListener('click', () => polineSetSpace(btn.dataset.space))
  }
  const select = polineEl('polineSchemeSelect')
  if (select) select.addEventListener('change', polineUpdateControls)
  const name = polineEl('polineName')
  if (name) name.addEventListener('keydown', polineOnNameKey)
  const head = polineEl('polineHead')
  if (head) {
    head.addEventListener('pointerdown', polineOnHeadPress)
    head.addEventListener('dblclick', polineOnHeadDoubleClick)
  }
  panel.addEventListener('keydown', polineOnPanelKey)
  window.addEventListener('resize', polinePlace)
}

// An undo or redo that brings a theme back: the preference follows, and a
// configuration made for the other appearance is made again for this one.
function polineOnHistoryTheme(theme) {
  if (!mindMap || !theme) return
  const mode = currentAppearance()
  const bg = parseColor(theme.config && theme.config.backgroundColor)
  const mismatch = bg ? (relLuminance(bg) >= 0.5) !== (mode === 'light') : false
  if (!themeInGroup(theme.template, mode)) {
    applyThemeChoice(fallbackTheme(mode))
    return
  }
  prefs.theme = theme.template
  persistPrefs()
  if (mismatch) polineApplyActiveTheme(false, mode)
}

onUiStart(setupPolinePanel)
onMapCreated(map => map.on('history_theme_restore', polineOnHistoryTheme), 'features')

provideFeature('palettePanel', {
  open: polineOpenPanel,
  close: polineClosePanel,
  isOpen: () => polineUi.open
})
