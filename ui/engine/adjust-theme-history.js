// Undo history that knows the document's theme. The engine's history holds the
// node tree only, so a palette or theme change could neither be undone nor
// mark the document changed. Each history entry now also records the theme
// (template and custom configuration): a theme-only change makes an entry of
// its own (and raises `data_change` like any edit), and stepping back or
// forward across such an entry puts that theme back and emits
// `history_theme_restore`. Steps that changed the tree keep the current theme,
// so an appearance switch made in between is not undone by a later undo.
//
// An entry is also taken of the map as drawn. The engine gathers edits for
// 100 ms and then copies the node tree whether or not the drawing that goes
// with them has run, and drawing still changes that tree (nodes get their
// ids and defaults; the engine's own text conversion runs as a node-data
// command). On a busy machine, or when a document arrived while the previous
// map was still being drawn, the copy came first: the entry of a freshly
// opened document held the tree before drawing, and the next entry (the
// drawing's command, or any later step that changes nothing, such as
// selecting a node) differed from it and was taken for a change of the
// document. While a drawing is in progress or queued, the entry now waits for
// its end and is then taken once, with everything gathered meanwhile. With
// the fast paths on, fast-history.js takes the entry (when idle, written
// without a copy of the map) and this wait is not needed.
import Command from 'simple-mind-map/src/core/command/Command.js'
import { CONSTANTS } from 'simple-mind-map/src/constants/constant.js'
import { dxWrap } from './dx-wrap.js'
import { DRAWING_WAIT_MS, addHistoryFast, deferHistory, drawing, dropPendingHistory, entryIsCurrent, retakeWhenDrawn } from './fast-history.js'

export const THEME_KEY = '_dxTheme' // skipped by the engine's render-tree copy (leading underscore)

function themeText(map) {
  return JSON.stringify({ template: map.getTheme(), config: map.getCustomThemeConfig() || {} })
}

// The tree part of an entry string: the theme is its last member.
function treeText(entry, theme) {
  const tail = ',"' + THEME_KEY + '":' + theme + '}'
  return entry.endsWith(tail) ? entry.slice(0, -tail.length) : entry
}

// Per history: the theme of each of its entries, the theme of the entry being
// recorded, and the histories taking an entry past the waits (`takeNow`).
const themesOf = new WeakMap()
const recordingOf = new WeakMap()
const takingNow = new WeakSet()

function themeOf(command, index) {
  const themes = themesOf.get(command)
  return themes ? themes[index] : undefined
}

export function applyThemeHistory() {
  const proto = Command.prototype

  dxWrap(proto, 'getCopyData', orig => function getCopyData(...args) {
    const copy = orig.apply(this, args)
    const recording = recordingOf.get(this)
    if (copy && recording) copy[THEME_KEY] = JSON.parse(recording)
    return copy
  })

  dxWrap(proto, 'addHistory', orig => function addHistory(...args) {
    if (!takingNow.has(this) && deferHistory(this, () => takeNow(this))) return undefined
    if (postponedWhileDrawing(this)) return undefined
    const before = this.history
    const kept = before.length ? Math.min(before.length, this.activeHistoryIndex + 1) : 0
    const theme = themeText(this.mindMap)
    recordingOf.set(this, theme)
    let out
    try {
      out = addHistoryFast.call(this, orig)
    } finally {
      recordingOf.delete(this)
    }
    if (this.history !== before) {
      // One entry was pushed after the kept ones; the oldest may have been dropped.
      const themes = (themesOf.get(this) || []).slice(0, kept).concat([theme])
      themesOf.set(this, themes.slice(themes.length - this.history.length))
    }
    return out
  })

  // The entry of an edit can wait (the engine's timer, a drawing in progress,
  // an idle moment); the page takes it at once where it must know of every
  // edit, such as when the window closes. An entry equal to the last one is
  // not taken, so asking when nothing waits changes nothing.
  proto.takePendingEntry = function takePendingEntry() {
    // Nothing waits and nothing changed since the entry: it would be the same.
    if (entryIsCurrent(this) && themeText(this.mindMap) === themeOf(this, this.activeHistoryIndex)) return
    dropPendingHistory(this)
    takeNow(this)
  }

  // A cleared history belongs to a document just set: an entry still waiting
  // was the previous document's, and taken now it would be the new one's
  // before its drawing filled in its nodes' defaults. Its first entry is of
  // the map as drawn.
  dxWrap(proto, 'clearHistory', orig => function clearHistory(...args) {
    dropPendingHistory(this)
    retakeWhenDrawn(this)
    themesOf.set(this, [])
    return orig.apply(this, args)
  })

  const step = orig => function historyStep(...args) {
    const from = this.activeHistoryIndex
    const data = orig.apply(this, args)
    if (!data) return data
    delete data[THEME_KEY]
    restoreTheme(this, from, this.activeHistoryIndex)
    return data
  }
  dxWrap(proto, 'back', step)
  dxWrap(proto, 'forward', step)
}

// True when the entry has to wait for the drawing in progress; it is then
// taken once when that drawing ends, however often it was asked for.
function postponedWhileDrawing(command) {
  const map = command.mindMap
  if (takingNow.has(command) || !drawing(map)) return false
  if (command.__dxHistoryAfterDraw) return true
  let timer = 0
  const take = () => {
    clearTimeout(timer)
    map.off('node_tree_render_end', onDrawn)
    command.__dxHistoryAfterDraw = null
    if (!map.el) return // the map was destroyed meanwhile
    takeNow(command)
  }
  const onDrawn = () => {
    if (!drawing(map)) take()
  }
  timer = setTimeout(take, DRAWING_WAIT_MS)
  command.__dxHistoryAfterDraw = onDrawn
  map.on('node_tree_render_end', onDrawn)
  return true
}

// Takes the entry at once, past the waits above.
function takeNow(command) {
  takingNow.add(command)
  try {
    Command.prototype.addHistory.call(command)
  } finally {
    takingNow.delete(command)
  }
}

// Between two entries that differ only in theme, the theme of the entry
// arrived at is put back before the engine renders the tree. That render is
// marked as a theme change: the step's tree is the one on screen, so without
// the mark every node kept the drawing (fills, borders, text colours) of the
// theme stepped away from.
function restoreTheme(command, from, to) {
  const fromTheme = themeOf(command, from)
  const toTheme = themeOf(command, to)
  if (!fromTheme || !toTheme || fromTheme === toTheme) return
  const later = Math.max(from, to)
  const earlier = Math.min(from, to)
  for (let i = earlier + 1; i <= later; i++) {
    const prev = themeOf(command, i - 1)
    const cur = themeOf(command, i)
    if (!prev || !cur) return
    if (treeText(command.history[i - 1], prev) !== treeText(command.history[i], cur)) return
  }
  const theme = JSON.parse(toTheme)
  const map = command.mindMap
  map.setTheme(theme.template, true)
  map.setThemeConfig(theme.config, true)
  map.renderer.addRenderParams(null, CONSTANTS.CHANGE_THEME)
  map.emit('history_theme_restore', theme)
}
