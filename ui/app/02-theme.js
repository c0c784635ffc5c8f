'use strict'
// Appearance, preferences and application state; theme and structure choices.

// ============================================================================
// Preferences and application state
// ============================================================================

// The user's preferences as the host stores them; filled by loadPrefs() during
// initialisation, read and written directly by every script.
let prefs = {}

// Keys the page owns and sends on every save. A false-like value of the first
// group means "use the default" and deletes the key; the second group keeps 0
// and false, and only a missing value deletes it. dorvexPath is the user's own
// and is never sent, so the host's merge keeps it.
const PREFS_DROP_FALSY = ['theme', 'layout', 'appearance', 'lineShape', 'keymapPreset',
  'keymapCustom', 'sidebar', 'walkFx', 'poline']
const PREFS_KEEP_FALSY = ['nodeFillOpacity', 'reopenLastFile', 'walkHelpSeen']
const PREFS_SAVE_DELAY = 300

let prefsSaveTimer = 0

async function loadPrefs() {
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

function persistPrefs() {
  clearTimeout(prefsSaveTimer)
  prefsSaveTimer = setTimeout(prefsSave, PREFS_SAVE_DELAY)
}

function prefsSave() {
  prefsSaveTimer = 0
  fetch('/_prefs', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(prefsPayload())
  }).catch(error => console.warn('[prefs] save failed:', error && error.message))
}

// What the page knows about the open document. Members are replaced one by
// one, never the record as a whole.
const state = {
  file: null,          // { path, name } or null for an unsaved document
  dirty: false,        // changes not yet saved to `file`
  mdDoc: null,         // Markdown source structure of a document opened from .md
  pendingEcho: false   // the next data_change is the echo of a load
}

// The tree of a new document. Frozen: users take a deep copy.
const DEFAULT_DATA = Object.freeze({
  data: Object.freeze({ text: '中心主题' }),
  children: Object.freeze([])
})

// ============================================================================
// Themes, structures, line shapes and appearance
// ============================================================================
