// Custom palettes as themes: the live slot follows the palette panel; saved
// schemes are listed in the theme menu of both appearances. Everything is
// kept in the preference `poline`.
//
// Provides feature('palettes') { themeEntries(mode), isCustomTheme(value),
// themeConfig(value, mode), applyActiveTheme(noRender, mode),
// appearanceChanged(mode) } for the theme code.

import { feature, mindMap, onPrefsLoaded, provideFeature } from './01-core.js'
import { applyLineShape, applyThemeChoice, currentAppearance, persistPrefs, prefs } from './02-theme.js'
import {
  POLINE_LIVE_THEME, POLINE_THEME_PREFIX, polineBuildFromModel, polineCleanModel, polineConfigCache
} from './20-poline-colour.js'

const POLINE_LIVE_NAME = '自定义 · 实时'
const POLINE_ID_PATTERN = /^[a-zA-Z0-9_-]{1,64}$/
const POLINE_DEFAULT_NAME = 'Poline 配色'
const POLINE_NAME_MAX = 40
// More schemes than this are not kept at start-up, so saving one more is refused.
export const POLINE_MAX_SCHEMES = 60
const POLINE_HISTORY_DELAY = 400

export let polineStore = { model: polineCleanModel(null), schemes: [], panel: null }

export function polineNewId() {
  return 'p' + Date.now().toString(36) + Math.floor(Math.random() * 1296).toString(36)
}

export function polineCleanName(name) {
  const text = name === undefined || name === null ? POLINE_DEFAULT_NAME : String(name)
  return text.trim().slice(0, POLINE_NAME_MAX).trim() || POLINE_DEFAULT_NAME
}

// The preference as stored → a clean store; nothing stored is rejected whole.
export function polineCleanStore(raw) {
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

export function polinePersist() {
  prefs.poline = JSON.parse(JSON.stringify(polineStore))
  persistPrefs()
}

export function polineSchemeOf(value) {
  if (typeof value !== 'string' || !value.startsWith(POLINE_THEME_PREFIX)) return null
  const id = value.slice(POLINE_THEME_PREFIX.length)
  return polineStore.schemes.find(s => s.id === id) || null
}

function polineModelOf(value) {
  if (value === POLINE_LIVE_THEME) return polineStore.model
  const scheme = polineSchemeOf(value)
  return scheme ? scheme.model : null
}

export function polineIsCustomTheme(value) {
  return value === POLINE_LIVE_THEME || Boolean(polineSchemeOf(value))
}

export function polineThemeConfig(value, mode = currentAppearance()) {
  const model = polineModelOf(value)
  return model ? polineBuildFromModel(model, mode) : null
}

export function polineThemeEntries(mode) {
  const dark = mode !== 'light'
  return [{ name: POLINE_LIVE_NAME, value: POLINE_LIVE_THEME, dark }]
    .concat(polineStore.schemes.map(s => ({ name: s.name, value: POLINE_THEME_PREFIX + s.id, dark })))
}

// A name already known to the engine keeps its first registration; later
// changes reach the canvas through the custom theme configuration.
export function polineRegisterTheme(value, mode = currentAppearance()) {
  if (typeof MindMap === 'undefined' || !MindMap) return
  const config = polineThemeConfig(value, mode)
  if (config) MindMap.defineTheme(value, config)
}

export function polinePrepareThemes() {
  polineStore = polineCleanStore(prefs.poline)
  polineConfigCache.clear()
  const mode = currentAppearance()
  polineRegisterTheme(POLINE_LIVE_THEME, mode)
  for (const scheme of polineStore.schemes) polineRegisterTheme(POLINE_THEME_PREFIX + scheme.id, mode)
}

export function polineApplyActiveTheme(noRender = false, mode = currentAppearance()) {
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
  const panel = feature('palettePanel')
  if (panel && panel.isOpen()) panel.refresh(mode)
}

// A palette change stored in the document is one undo step; a live drag
// becomes a single step once it comes to rest.
let polineHistoryTimer = 0

export function polineNoteThemeStep() {
  clearTimeout(polineHistoryTimer)
  polineHistoryTimer = setTimeout(() => {
    polineHistoryTimer = 0
    if (mindMap && mindMap.command) mindMap.command.addHistory()
  }, POLINE_HISTORY_DELAY)
}

export function polineChooseTheme(value) {
  applyThemeChoice(value)
  polineNoteThemeStep()
}

export function installPalettes() {
  onPrefsLoaded(polinePrepareThemes)
  provideFeature('palettes', {
    themeEntries: polineThemeEntries,
    isCustomTheme: polineIsCustomTheme,
    themeConfig: polineThemeConfig,
    applyActiveTheme: polineApplyActiveTheme,
    appearanceChanged: polineHandleAppearanceChange
  })
}
