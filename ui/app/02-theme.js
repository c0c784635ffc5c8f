// Appearance, preferences and application state; theme and structure choices.

import * as formats from '../formats/index.js'
import { api, feature, mindMap } from './01-core.js'

// ============================================================================
// Preferences and application state
// ============================================================================

// The user's preferences as the host stores them; filled by loadPrefs() during
// initialisation, read and written directly by every script.
export let prefs = {}

// Keys the page owns and sends on every save. A false-like value of the first
// group means "use the default" and deletes the key; the second group keeps 0
// and false, and only a missing value deletes it. dorvexPath is the user's own
// and is never sent, so the host's merge keeps it.
const PREFS_DROP_FALSY = ['theme', 'layout', 'appearance', 'lineShape', 'keymapPreset',
  'keymapCustom', 'sidebar', 'walkFx', 'poline']
const PREFS_KEEP_FALSY = ['nodeFillOpacity', 'reopenLastFile', 'walkHelpSeen']
const PREFS_SAVE_DELAY = 300

let prefsSaveTimer = 0
// The save on its way to the host, or null.
let prefsSaving = null

export async function loadPrefs() {
  try {
    const stored = await api('/_prefs')
    prefs = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}
  } catch (error) {
    console.warn('[prefs] using defaults:', error && error.message)
    prefs = {}
  }
  return prefs
}

function prefsPayload() {
  const out = {}
  for (const key of PREFS_DROP_FALSY) out[key] = prefs[key] ? prefs[key] : null
  for (const key of PREFS_KEEP_FALSY) out[key] = prefs[key] === undefined || prefs[key] === null ? null : prefs[key]
  return out
}

export function persistPrefs() {
  clearTimeout(prefsSaveTimer)
  prefsSaveTimer = setTimeout(prefsSave, PREFS_SAVE_DELAY)
}

function prefsSave() {
  prefsSaveTimer = 0
  const request = fetch('/_prefs', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(prefsPayload())
  }).then(() => {}, error => console.warn('[prefs] save failed:', error && error.message))
  prefsSaving = request
  request.then(() => { if (prefsSaving === request) prefsSaving = null })
  return request
}

// Sends a save still waiting for its delay at once; resolves when the host
// has answered the latest save (at once when nothing is pending).
export function prefsFlush() {
  if (prefsSaveTimer) {
    clearTimeout(prefsSaveTimer)
    return prefsSave()
  }
  return prefsSaving || Promise.resolve()
}

// What the page knows about the open document. Members are replaced one by
// one, never the record as a whole.
export const state = {
  file: null,          // { path, name, disk? } or null for an unsaved document
  dirty: false,        // changes not yet saved to `file`
  mdDoc: null,         // Markdown source structure of a document opened from .md
  pendingEcho: false   // the next data_change is the echo of a load
}

// The tree of a new document. Frozen: users take a deep copy.
export const DEFAULT_DATA = Object.freeze({
  data: Object.freeze({ text: '中心主题' }),
  children: Object.freeze([])
})

// ============================================================================
// Themes, structures, line shapes and appearance
// ============================================================================

// ---- Colour helpers -----------------------------------------------------------

// The colour parser the engine and the exported viewer use too.
export const parseColor = formats.parseColor

// Compares colours regardless of alpha and notation.
export function normColorKey(c) {
  const p = parseColor(c)
  return p ? p.r + ',' + p.g + ',' + p.b : String(c)
}

export function colorWithAlpha(base, a) {
  const p = parseColor(base)
  if (!p) return base
  if (a >= 1) return /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(base) ? base : 'rgb(' + p.r + ', ' + p.g + ', ' + p.b + ')'
  return 'rgba(' + p.r + ', ' + p.g + ', ' + p.b + ', ' + a + ')'
}

// WCAG relative luminance of a parsed colour; 0.5 and above is a light background.
export function relLuminance(p) {
  const lin = v => {
    const c = v / 255
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
  }
  return 0.2126 * lin(p.r) + 0.7152 * lin(p.g) + 0.0722 * lin(p.b)
}

export function isNoFill(c) {
  if (c === undefined || c === null) return true
  return typeof c === 'string' && (c.trim() === '' || c.trim().toLowerCase() === 'transparent')
}

// ---- Theme entries and structures ---------------------------------------------

export const THEME_DEFAULT = Object.freeze({ name: '默认', value: 'default', dark: false, config: {} })

const VELMARIS_DARK_THEME_CONFIG = {
  backgroundColor: '#1e1e24',
  lineColor: '#4d4d5c',
  lineWidth: 1.5,
  lineStyle: 'curve',
  generalizationLineWidth: 1.5,
  generalizationLineColor: '#947aff',
  root: {
    fillColor: '#7c5cff', color: '#ffffff', fontSize: 20, fontWeight: 'bold',
    borderColor: 'transparent', borderWidth: 0, borderRadius: 10,
    lineColor: '#4d4d5c', lineWidth: 2, hoverRectColor: '#947aff', hoverRectRadius: 6
  },
  second: {
    fillColor: '#2c2c36', color: '#e6e6eb', fontSize: 14, fontWeight: 600,
    borderColor: '#7c5cff', borderWidth: 1, borderRadius: 8, hoverRectColor: '#947aff', hoverRectRadius: 6
  },
  node: {
    fillColor: '#26262e', color: '#9a9aa5', fontSize: 12, fontWeight: 'normal',
    borderColor: 'transparent', borderWidth: 0, borderRadius: 6, hoverRectColor: '#947aff', hoverRectRadius: 6
  },
  generalization: {
    fillColor: '#26262e', color: '#e6e6eb', fontSize: 12, borderColor: '#947aff', borderWidth: 1, borderRadius: 6
  }
}

export const THEME_VELMARIS_DARK = Object.freeze({
  name: 'Velmaris 深色', value: 'velmarisDark', dark: true, config: VELMARIS_DARK_THEME_CONFIG
})

const NODE_ICON_SIZE = 14
const THEME_SWATCH_FALLBACK = '#42b983'
const THEME_SWATCH_ACCENT = '#7c5cff'

const LAYOUT_OPTIONS = [
  { value: 'logicalStructure', name: '逻辑结构图' },
  { value: 'logicalStructureLeft', name: '向左逻辑结构图' },
  { value: 'mindMap', name: '思维导图' },
  { value: 'organizationStructure', name: '组织结构图' },
  { value: 'catalogOrganization', name: '目录组织图' },
  { value: 'timeline', name: '时间轴' },
  { value: 'timeline2', name: '时间轴2' },
  { value: 'fishbone', name: '鱼骨图' },
  { value: 'verticalTimeline', name: '竖向时间轴' }
]

export const DERIVED_FILL_SECTIONS = ['second', 'node', 'generalization']
const LINE_OVERRIDE_KEYS = ['lineColor', 'lineWidth', 'lineDasharray']
const LINE_SHAPE_VALUES = ['theme', 'curve', 'straight']
const ROOT_LINE_START_ON_EDGE = true
export const NODE_FILL_OPACITY_DEFAULT = 100

// What the program last wrote as occluding fill per section, and as the light
// border of the `node` section; survives theme changes.
export const derivedFills = { second: null, node: null, generalization: null }
export let derivedNodeBorder = null

// The structures the engine knows, in menu order.
export const layouts = themeOfferedLayouts()

function themeOfferedLayouts() {
  const constants = typeof MindMap !== 'undefined' && MindMap ? MindMap.constants : null
  let known = null
  if (constants && Array.isArray(constants.layoutValueList)) known = constants.layoutValueList
  else if (constants && constants.CONSTANTS && constants.CONSTANTS.LAYOUT) known = Object.values(constants.CONSTANTS.LAYOUT)
  return known ? LAYOUT_OPTIONS.filter(item => known.includes(item.value)) : LAYOUT_OPTIONS.slice()
}

export function layoutName(value) {
  const item = layouts.find(entry => entry.value === value)
  return item ? item.name : value
}

function themeTable() {
  return typeof pluginThemeList !== 'undefined' && Array.isArray(pluginThemeList) ? pluginThemeList : []
}

// The engine's default theme template (the module's default export when it has one).
function themeEngineDefault() {
  if (typeof MindMap === 'undefined' || !MindMap || !MindMap.defaultTheme) return null
  return MindMap.defaultTheme.default || MindMap.defaultTheme
}

// ---- Custom palettes (present only when their script provides them) ----------

// The palettes feature provides { themeEntries(mode), isCustomTheme(value),
// themeConfig(value, mode), applyActiveTheme(render, mode), appearanceChanged(mode) }.

function themePolineEntries(mode) {
  const palettes = feature('palettes')
  return palettes ? palettes.themeEntries(mode) || [] : []
}

export function themeIsCustom(value) {
  const palettes = feature('palettes')
  return !!palettes && Boolean(palettes.isCustomTheme(value))
}

function themeCustomConfig(value, mode) {
  const palettes = feature('palettes')
  return palettes ? palettes.themeConfig(value, mode) || null : null
}

// ---- Registry ---------------------------------------------------------------

export function themeGroups() {
  const table = themeTable()
  return {
    light: [THEME_DEFAULT, ...table.filter(entry => !entry.dark), ...themePolineEntries('light')],
    dark: [THEME_VELMARIS_DARK, ...table.filter(entry => entry.dark), ...themePolineEntries('dark')]
  }
}

export function themeInGroup(value, mode) {
  return themeGroups()[mode].some(entry => entry.value === value)
}

export function currentAppearance() {
  return prefs.appearance === 'light' ? 'light' : 'dark'
}

export function fallbackTheme(mode) {
  return mode === 'light' ? THEME_DEFAULT.value : THEME_VELMARIS_DARK.value
}

export function themeSwatchColor(value) {
  if (themeIsCustom(value)) {
    const config = themeCustomConfig(value, currentAppearance())
    return (config && config.root && config.root.fillColor) || THEME_SWATCH_ACCENT
  }
  if (value === THEME_DEFAULT.value) {
    const base = themeEngineDefault()
    return (base && base.root && base.root.fillColor) || THEME_SWATCH_FALLBACK
  }
  if (value === THEME_VELMARIS_DARK.value) return THEME_SWATCH_ACCENT
  const entry = themeTable().find(item => item.value === value)
  return (entry && entry.config.root && entry.config.root.fillColor) || THEME_SWATCH_FALLBACK
}

// The fill a theme itself gives a section, falling back to the engine default.
function themeOwnFill(theme, section) {
  let config = null
  if (theme === THEME_VELMARIS_DARK.value) config = VELMARIS_DARK_THEME_CONFIG
  else if (themeIsCustom(theme)) config = themeCustomConfig(theme, currentAppearance())
  else if (theme !== THEME_DEFAULT.value) {
    const entry = themeTable().find(item => item.value === theme)
    config = entry ? entry.config : null
  }
  const own = config && config[section] ? config[section].fillColor : undefined
  if (own !== undefined && own !== '') return own
  const base = themeEngineDefault()
  return base && base[section] ? base[section].fillColor : undefined
}

// Once at start: node icons at 14 px in every theme, then the table and the dark theme.
export function installTheme() {
  if (typeof MindMap === 'undefined' || !MindMap) return
  const base = themeEngineDefault()
  if (base) base.iconSize = NODE_ICON_SIZE
  for (const entry of themeTable()) {
    try {
      MindMap.defineTheme(entry.value, entry.config)
    } catch (error) {
      console.warn('[theme] keeps the earlier registration of', entry.value, error && error.message)
    }
  }
  MindMap.defineTheme(THEME_VELMARIS_DARK.value, VELMARIS_DARK_THEME_CONFIG)
}

// ---- Theme configuration layers ------------------------------------------------

function themeCustomConfigOf(map) {
  const cur = map.getCustomThemeConfig()
  return cur && typeof cur === 'object' ? cur : {}
}

function resetInheritedThemeConfig() {
  if (!mindMap) return
  if (Object.keys(themeCustomConfigOf(mindMap)).length) mindMap.setThemeConfig({}, true)
}

export function themeSnapshot() {
  if (!mindMap) return { theme: null, config: {} }
  return { theme: mindMap.getTheme(), config: JSON.parse(JSON.stringify(themeCustomConfigOf(mindMap))) }
}

export function restoreThemeSnapshot(snap) {
  if (!mindMap || !snap || !snap.theme) return
  mindMap.setTheme(snap.theme)
  mindMap.setThemeConfig(JSON.parse(JSON.stringify(snap.config || {})))
  applyThirdLevelBorder()
  applyLineShape()
  prefs.theme = snap.theme
  persistPrefs()
}

// ---- Light border and occluding fills ---------------------------------------

export function themeColorDistance(p, bgc) {
  if (!bgc) return 255
  return Math.sqrt((p.r - bgc.r) ** 2 + (p.g - bgc.g) ** 2 + (p.b - bgc.b) ** 2)
}

export function applyThirdLevelBorder(noRender = false) {
  if (!mindMap) return
  const theme = mindMap.getTheme()
  const cfg = mindMap.getThemeConfig() || {}
  const cur = themeCustomConfigOf(mindMap)
  const nodeCfg = cur.node || {}
  const bg = typeof cfg.backgroundColor === 'string' ? cfg.backgroundColor : ''
  const bgc = parseColor(bg)

  const sec = cfg.second || {}
  const secFill = sec.fillColor === derivedFills.second ? undefined : sec.fillColor
  let base = parseColor(sec.borderColor) || parseColor(secFill)
  if (base) {
    const line = parseColor(cfg.lineColor)
    const baseDistance = themeColorDistance(base, bgc)
    if (baseDistance < 60 && line && themeColorDistance(line, bgc) > baseDistance) base = line
  }

  let borderPatch = null
  if (base) {
    const d = themeColorDistance(base, bgc)
    const alpha = Math.round(Math.min(1, Math.max(0.6, 70 / Math.max(d, 1))) * 100) / 100
    const border = 'rgba(' + base.r + ', ' + base.g + ', ' + base.b + ', ' + alpha + ')'
    derivedNodeBorder = border
    if (nodeCfg.borderColor !== border || nodeCfg.borderWidth !== 1) borderPatch = { borderColor: border, borderWidth: 1 }
  } else if (derivedNodeBorder && nodeCfg.borderColor === derivedNodeBorder) {
    derivedNodeBorder = null
    borderPatch = { borderColor: 'transparent', borderWidth: 0 }
  }

  const next = { ...cur }
  if (borderPatch) next.node = { ...nodeCfg, ...borderPatch }
  let changed = Boolean(borderPatch)

  for (const section of DERIVED_FILL_SECTIONS) {
    const own = cur[section] ? cur[section].fillColor : undefined
    if (own !== undefined && own !== derivedFills[section] && !isNoFill(own)) continue
    const want = isNoFill(themeOwnFill(theme, section)) && bgc ? bg : undefined
    if (own === want) {
      derivedFills[section] = want || null
      continue
    }
    if (want === undefined) {
      if (own === undefined) {
        derivedFills[section] = null
        continue
      }
      next[section] = { ...next[section] }
      delete next[section].fillColor
    } else {
      next[section] = { ...(next[section] || {}), fillColor: want }
    }
    derivedFills[section] = want || null
    changed = true
  }

  if (changed) mindMap.setThemeConfig(next, noRender)
}

// ---- Connector overrides and line shape --------------------------------------

export function getLineOverrides() {
  const cur = mindMap ? themeCustomConfigOf(mindMap) : {}
  return { lineColor: cur.lineColor, lineWidth: cur.lineWidth, lineDasharray: cur.lineDasharray }
}

export function setLineOverrides(patch) {
  if (!mindMap || !patch) return
  const next = { ...themeCustomConfigOf(mindMap) }
  let changed = false
  for (const key of LINE_OVERRIDE_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(patch, key)) continue
    if (patch[key] === undefined) {
      if (!Object.prototype.hasOwnProperty.call(next, key)) continue
      delete next[key]
    } else {
      if (next[key] === patch[key]) continue
      next[key] = patch[key]
    }
    changed = true
  }
  if (changed) mindMap.setThemeConfig(next)
}

function clearLineOverrides() {
  if (!mindMap) return
  const cur = themeCustomConfigOf(mindMap)
  if (!LINE_OVERRIDE_KEYS.some(key => Object.prototype.hasOwnProperty.call(cur, key))) return
  const next = { ...cur }
  for (const key of LINE_OVERRIDE_KEYS) delete next[key]
  mindMap.setThemeConfig(next)
}

export function currentLineShape() {
  return LINE_SHAPE_VALUES.includes(prefs.lineShape) ? prefs.lineShape : 'theme'
}

export function setLineShape(v) {
  const shape = LINE_SHAPE_VALUES.includes(v) ? v : 'theme'
  if (shape === currentLineShape()) return
  prefs.lineShape = shape
  persistPrefs()
  applyLineShape()
}

// The preference wins over a lineStyle a document brings; the root's
// connectors always start on its edge.
export function applyLineShape(noRender = false) {
  if (!mindMap) return
  const shape = currentLineShape()
  const want = shape === 'theme' ? undefined : shape
  const cur = themeCustomConfigOf(mindMap)
  const styleDone = want === undefined ? !Object.prototype.hasOwnProperty.call(cur, 'lineStyle') : cur.lineStyle === want
  const startDone = mindMap.getThemeConfig('rootLineStartPositionKeepSameInCurve') === true
  if (styleDone && startDone) return
  const next = { ...cur, rootLineStartPositionKeepSameInCurve: ROOT_LINE_START_ON_EDGE }
  if (want === undefined) delete next.lineStyle
  else next.lineStyle = want
  mindMap.setThemeConfig(next, noRender)
}

// ---- Choosing a theme and documents of the other appearance -----------------

export function applyThemeChoice(value, persist = true) {
  if (!mindMap || !value) return
  resetInheritedThemeConfig()
  mindMap.setTheme(value)
  if (themeIsCustom(value)) {
    const config = themeCustomConfig(value, currentAppearance())
    if (config) mindMap.setThemeConfig(config)
  }
  applyThirdLevelBorder()
  applyLineShape()
  if (persist) {
    prefs.theme = value
    persistPrefs()
  }
}

// A document's theme section adjusted to the current appearance.
export function reconcileDocTheme(docTheme) {
  const mode = currentAppearance()
  if (!docTheme || !docTheme.template) return docTheme
  const template = docTheme.template
  const bgc = parseColor(docTheme.config && docTheme.config.backgroundColor)
  const fileIsLight = bgc ? relLuminance(bgc) >= 0.5 : undefined
  if (typeof template === 'string' && template.startsWith('poline:')) {
    if (fileIsLight === undefined || fileIsLight === (mode === 'light')) return docTheme
    const config = themeIsCustom(template) ? themeCustomConfig(template, mode) : null
    if (config) return { template, config }
  } else if (themeInGroup(template, mode)) {
    return docTheme
  }
  const keep = themeInGroup(prefs.theme, mode) ? prefs.theme : fallbackTheme(mode)
  const keepConfig = themeIsCustom(keep) ? themeCustomConfig(keep, mode) : null
  return keepConfig ? { template: keep, config: keepConfig } : { template: keep }
}

export function withDocTheme(full) {
  if (!full || !full.theme || typeof full.theme !== 'object') return full
  return { ...full, theme: reconcileDocTheme(full.theme) }
}

// ---- Appearance -------------------------------------------------------------

// The document keeps its theme: when the switch gave it another one, that is
// a change of the document (an undo step that marks it changed).
export function applyAppearance(mode, persist = true) {
  const docThemeBefore = mindMap ? JSON.stringify(themeSnapshot()) : null
  const light = mode === 'light'
  document.body.classList.toggle('light', light)
  const target = light ? 'light' : 'dark'
  if (mindMap) {
    if (!themeInGroup(mindMap.getTheme(), target)) {
      resetInheritedThemeConfig()
      mindMap.setTheme(fallbackTheme(target))
      prefs.theme = fallbackTheme(target)
    } else if (themeIsCustom(mindMap.getTheme())) {
      feature('palettes').applyActiveTheme(false, target)
    }
  }
  const palettes = feature('palettes')
  if (palettes) palettes.appearanceChanged(target)
  prefs.appearance = target
  if (persist) persistPrefs()
  if (mindMap && mindMap.command && JSON.stringify(themeSnapshot()) !== docThemeBefore) mindMap.command.addHistory()
}

// Start-up, before the map exists and before the window shows: the body class
// of the stored appearance and a theme of that appearance's group.
export function themeInitAppearance() {
  const mode = currentAppearance()
  document.body.classList.toggle('light', mode === 'light')
  if (!themeInGroup(prefs.theme, mode)) prefs.theme = fallbackTheme(mode)
}

// Right after the map is constructed; rendering now would overlap the
// engine's first layout.
export function themeInitDerived() {
  if (!mindMap) return
  const theme = mindMap.getTheme()
  if (themeIsCustom(theme)) {
    const config = themeCustomConfig(theme, currentAppearance())
    if (config) mindMap.setThemeConfig(config, true)
  }
  applyThirdLevelBorder(true)
  applyLineShape(true)
}

export function onMapViewThemeChange() {
  applyThirdLevelBorder()
  clearLineOverrides()
  applyLineShape()
}

// ---- Global node fill opacity --------------------------------------------------

export function globalNodeFillOpacity() {
  const v = prefs.nodeFillOpacity
  if (typeof v !== 'number' || !Number.isFinite(v)) return NODE_FILL_OPACITY_DEFAULT
  return Math.min(100, Math.max(0, v))
}

export function setGlobalNodeFillOpacity(value) {
  const n = Math.round(Math.min(100, Math.max(0, Number(value))))
  prefs.nodeFillOpacity = Number.isFinite(n) ? n : NODE_FILL_OPACITY_DEFAULT
  persistPrefs()
  applyGlobalNodeFillOpacity(prefs.nodeFillOpacity)
  const stylePanel = feature('stylePanel')
  if (stylePanel) stylePanel.refresh()
}

// Self-contained: the single-page HTML export carries its source text.
export function applyGlobalNodeFillOpacity(percent) {
  const p = typeof percent === 'number' && Number.isFinite(percent) ? percent : 100
  const alpha = Math.min(100, Math.max(0, p)) / 100
  const map = typeof mindMap !== 'undefined' ? mindMap : null
  const group = map && map.draw && map.draw.node
  if (!group) return
  const value = String(alpha)
  if (group.style.getPropertyValue('--node-fill-opacity') !== value) group.style.setProperty('--node-fill-opacity', value)
  // After every drawing: a shape that already has the value is left alone,
  // so that the page's styles are not worked out again for nothing.
  for (const shape of group.querySelectorAll('.smm-node-shape')) {
    if (shape.style.getPropertyValue('fill-opacity') !== value) shape.style.setProperty('fill-opacity', value)
  }
  const assoc = map.associativeLine
  if (assoc && typeof assoc.__dxSyncForeground === 'function') assoc.__dxSyncForeground()
}

let themeOpacityFrame = 0

function onThemeRenderEnd() {
  applyGlobalNodeFillOpacity(globalNodeFillOpacity())
  if (themeOpacityFrame) return
  themeOpacityFrame = requestAnimationFrame(() => {
    themeOpacityFrame = 0
    applyGlobalNodeFillOpacity(globalNodeFillOpacity())
  })
}

function onThemeAfterCommand(name) {
  if (name === 'SET_NODE_STYLE' || name === 'SET_NODE_STYLES') applyGlobalNodeFillOpacity(globalNodeFillOpacity())
}

// Applies the opacity now and keeps it on every render and node restyle.
export function setupNodeFillOpacity(map) {
  applyGlobalNodeFillOpacity(globalNodeFillOpacity())
  map.on('node_tree_render_end', onThemeRenderEnd)
  map.on('afterExecCommand', onThemeAfterCommand)
}
