// Undo history of large maps without a copy of the map per entry, and off the
// edit's way to the screen.
//
// The engine takes an entry by copying the whole node tree (every node's data
// cloned through JSON, `isActive` cleared on it and on its summaries) and then
// writing the copy out as JSON. Here the entry's text is written straight
// from the tree, node by node: the same text the copy gives, in one pass and
// without the copy. The root's own members (the engine's version, the theme
// the history records, whatever else the copy carries) come from the engine's
// copy of the root alone, so the entry stays exactly the engine's.
//
// The entry is also taken when the page is idle after the drawing that goes
// with the edit, so that the edit reaches the screen first. An entry still
// waiting is taken before the next command runs (undo and redo included), so
// every command keeps an entry of its own, as with the engine's timer.
import Command from 'simple-mind-map/src/core/command/Command.js'
import Render from 'simple-mind-map/src/core/render/Render.js'
import { formatGetNodeGeneralization, simpleDeepClone } from 'simple-mind-map/src/utils/index.js'
import { dxWrap } from './dx-wrap.js'
import { fastPathsOn } from './fast-paths.js'

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key)

// A node's data as the engine's copy writes it: `isActive` false, on its
// summaries too.
export function dataText(data) {
  const plain = !data.generalization && !(hasOwn(data, 'isActive') && data.isActive === undefined)
  if (plain) return JSON.stringify(data.isActive === false ? data : { ...data, isActive: false })
  const copy = simpleDeepClone(data)
  copy.isActive = false
  formatGetNodeGeneralization(copy).forEach(item => {
    item.isActive = false
  })
  return JSON.stringify(copy)
}

// The members of a node after its data and children: those not starting with `_`.
export function restText(node) {
  let text = ''
  for (const key of Object.keys(node)) {
    if (key === 'data' || key === 'children' || key[0] === '_') continue
    const value = JSON.stringify(node[key])
    if (value !== undefined) text += ',' + JSON.stringify(key) + ':' + value
  }
  return text
}

function childrenText(node) {
  const children = node.children
  if (!children || !children.length) return ''
  let text = ''
  for (let i = 0; i < children.length; i++) {
    if (i) text += ','
    text += nodeText(children[i])
  }
  return text
}

// A tree item's text. The lengths of its head (up to its first child) and
// of its whole text are noted on it (members starting with `_` are never
// written), so that a later step through the history can find an item's
// place in the entry written now (see fast-undo.js).
export function nodeText(node) {
  const head = '{"data":' + dataText(node.data) + ',"children":['
  const text = head + childrenText(node) + ']' + restText(node) + '}'
  node._dxHead = head.length
  node._dxLen = text.length
  return text
}

// The entry's text, or null where only the engine's copy can tell it.
export function entryText(command) {
  const renderer = command.mindMap.renderer
  const root = renderer.renderTree
  if (!root || !root.data) return null
  // The engine's copy of the root without its children: its members as the
  // engine and our adjustments write them.
  let rootCopy
  renderer.renderTree = { ...root, children: [] }
  try {
    rootCopy = JSON.stringify(command.getCopyData())
  } finally {
    renderer.renderTree = root
  }
  const head = '{"data":' + dataText(root.data) + ',"children":['
  if (!rootCopy.startsWith(head + ']')) return null
  const text = head + childrenText(root) + rootCopy.slice(head.length)
  root._dxHead = head.length
  root._dxLen = text.length
  return text
}

// ---- Whether the entry holds the tree on screen -----------------------------------
//
// Asking for a waiting entry (an undo does, every time) wrote the whole map's
// text only to find it equal to the last entry when nothing waited: 150-250
// ms at 100,000 nodes. The history notes instead when its current entry was
// last known to hold the tree on screen (written from it, or stepped to) and
// counts the commands run since that may change the tree.
const changesOf = new WeakMap()
const currentAt = new WeakMap()

function noteChange(command) {
  changesOf.set(command, (changesOf.get(command) || 0) + 1)
}

function noteCurrent(command) {
  currentAt.set(command, { changes: changesOf.get(command) || 0, tree: command.mindMap.renderer.renderTree })
}

// Whether the entry the history stands at holds the tree on screen as it is:
// no command since it was written or stepped to, the same tree, nothing
// waiting to be taken.
export function entryIsCurrent(command) {
  const map = command.mindMap
  const at = currentAt.get(command)
  return Boolean(at) && fastPathsOn(map) && command.history.length > 0 &&
    !command.__dxHistoryPending && !command.__dxHistoryAfterDraw &&
    at.changes === (changesOf.get(command) || 0) && at.tree === map.renderer.renderTree
}

// The engine's `addHistory` with the entry written by `entryText`; `engine`
// is the engine's own, for what it alone can copy.
export function addHistoryFast(engine) {
  const map = this.mindMap
  if (map.opt.readonly || this.isPause) return
  if (!fastPathsOn(map)) {
    currentAt.delete(this)
    return engine.call(this)
  }
  map.emit('beforeAddHistory')
  const dataStr = entryText(this)
  if (dataStr === null) {
    this.__dxWritten = null
    currentAt.delete(this)
    // The engine's path emits `beforeAddHistory` again; what listens to it
    // only prepares the data and does so once.
    return engine.call(this)
  }
  const lastDataStr = this.history.length > 0 ? this.history[this.activeHistoryIndex] : null
  // The tree on screen is written as the current entry, with the lengths
  // noted on its items.
  this.__dxWritten = { tree: map.renderer.renderTree, text: lastDataStr === dataStr ? lastDataStr : dataStr }
  noteCurrent(this)
  if (lastDataStr && lastDataStr === dataStr) return
  // Kept as one flat string rather than the pieces it was joined from: a
  // step through the history compares it at once (see fast-undo.js).
  dataStr.indexOf('\u0000')
  this.emitDataUpdatesEvent(lastDataStr, dataStr)
  this.history = this.history.slice(0, this.activeHistoryIndex + 1)
  this.history.push(dataStr)
  if (this.history.length > map.opt.maxHistoryCount) this.history.shift()
  this.activeHistoryIndex = this.history.length - 1
  // The engine hands its copy to `data_change`; nothing of ours reads it, and
  // the live tree has the same shape.
  map.emit('data_change', map.renderer.renderTree)
  map.emit('back_forward', this.activeHistoryIndex, this.history.length)
}

// ---- Taken when idle -----------------------------------------------------------------

// Renders asked for whose pass has not begun yet: the engine starts a pass
// on a timer, and until then neither of its own flags tells of it. A task
// that ran in between (a timer that was due earlier) saw the map as not
// drawing while the drawing that fills in its nodes' defaults was still to come.
const queuedRenders = new WeakSet()

// Whether a drawing of the map is in progress or queued.
export function drawing(map) {
  const renderer = map && map.renderer
  return !!(renderer && renderer.renderTree &&
    (renderer.isRendering || renderer.hasWaitRendering || queuedRenders.has(renderer)))
}

const idle = typeof requestIdleCallback === 'function'
  ? fn => requestIdleCallback(fn, { timeout: 1000 })
  : fn => setTimeout(fn, 50)

// A drawing that never ends (one that failed half-way) must not hold the
// history back for good: past this wait without progress (a slice of a large
// map laid out) the entry is taken as it stands.
export const DRAWING_WAIT_MS = 10000

// Asks for the entry to be taken by `take` once the page is idle and no
// drawing is in progress or queued; asked again meanwhile, it is taken once.
// Returns false where the entry is to be taken now (fast paths off).
export function deferHistory(command, take) {
  const map = command.mindMap
  if (!fastPathsOn(map)) return false
  if (command.__dxHistoryPending) return true
  const pending = { take, done: false, progressed: Date.now() }
  command.__dxHistoryPending = pending
  const attempt = () => {
    if (pending.done) return
    if (!map.el) { // the map was destroyed meanwhile
      finish(command, pending)
      return
    }
    if (drawing(map) && Date.now() - pending.progressed < DRAWING_WAIT_MS) {
      map.on('node_tree_render_end', onDrawn)
      pending.timer = setTimeout(onDrawn, DRAWING_WAIT_MS)
      return
    }
    run(command, pending)
  }
  const onDrawn = () => {
    map.off('node_tree_render_end', onDrawn)
    clearTimeout(pending.timer)
    if (!pending.done) idle(attempt)
  }
  const onProgress = () => {
    pending.progressed = Date.now()
  }
  pending.onDrawn = onDrawn
  pending.onProgress = onProgress
  map.on('layout_progress', onProgress)
  idle(attempt)
  return true
}

function finish(command, pending) {
  pending.done = true
  if (pending.onDrawn) command.mindMap.off('node_tree_render_end', pending.onDrawn)
  if (pending.onProgress) command.mindMap.off('layout_progress', pending.onProgress)
  clearTimeout(pending.timer)
  if (command.__dxHistoryPending === pending) command.__dxHistoryPending = null
}

function run(command, pending) {
  finish(command, pending)
  pending.take()
}

// Takes a waiting entry now, unless its drawing is still to come (the
// entry then holds what the next command adds as well, as the engine's does).
//
// A history without any entry belongs to a map just loaded, whose entry the
// engine gathers for a while and then takes when idle: a person who edits
// the map as soon as it is drawn came first, the edit went into the load's
// entry and could not be undone. Once the map is drawn, the map as loaded is
// taken as the first entry before any command changes it.
export function flushHistory(command) {
  const map = command.mindMap
  if (drawing(map) || !map.el) return
  if (!command.history.length && !command.isPause && !map.opt.readonly) {
    command.takePendingEntry()
    return
  }
  const pending = command.__dxHistoryPending
  if (pending) run(command, pending)
}

// Forgets the waiting entry: whoever calls this takes it at once instead.
export function dropPendingHistory(command) {
  const pending = command.__dxHistoryPending
  if (pending) finish(command, pending)
}

// After a step through the history the tree on screen is the entry stepped to.
function stepped(command, result) {
  if (fastPathsOn(command.mindMap)) noteCurrent(command)
  return result
}

// Commands that change nothing in the document do not take the entry first.
const NO_ENTRY = new Set(['SET_NODE_ACTIVE', 'CLEAR_ACTIVE_NODE'])

// Per history just cleared for a document: whether a command changed the map
// before the document's drawing ended, and the listener for that end.
const loadsOf = new WeakMap()

// The first entry of a document just set is the map as drawn. Drawing fills
// in what the document's nodes leave out (their fold state, the paragraph
// form of their texts), and an entry taken before it (a timer of the page
// that came due between the document's arrival and its drawing) differed
// from every later one: the next step of the history, even an undo with
// nothing to undo, took the document for changed. When the drawing ends with
// that one entry and no command ran meanwhile, the entry is taken again.
export function retakeWhenDrawn(command) {
  const map = command.mindMap
  const before = loadsOf.get(command)
  if (before) map.off('node_tree_render_end', before.onDrawn)
  const load = { edited: false, onDrawn: null }
  load.onDrawn = () => {
    if (drawing(map)) return
    map.off('node_tree_render_end', load.onDrawn)
    if (loadsOf.get(command) === load) loadsOf.delete(command)
    if (load.edited || command.history.length !== 1 || !map.el) return
    command.history = []
    command.activeHistoryIndex = 0
    command.takePendingEntry()
  }
  loadsOf.set(command, load)
  map.on('node_tree_render_end', load.onDrawn)
}

function noteCommand(command, name) {
  const load = loadsOf.get(command)
  if (load && !NO_ENTRY.has(name) && name !== 'BACK' && name !== 'FORWARD') load.edited = true
}

export function applyFastHistory() {
  dxWrap(Render.prototype, 'render', original => function render(...args) {
    queuedRenders.add(this)
    return original.apply(this, args)
  }, 'renderQueued')
  dxWrap(Render.prototype, '_render', original => function _render(...args) {
    queuedRenders.delete(this)
    return original.apply(this, args)
  }, 'renderStarts')
  dxWrap(Command.prototype, 'exec', original => function exec(name, ...args) {
    const map = this.mindMap
    noteCommand(this, name)
    if (name === 'BACK' && fastPathsOn(map) && map.el) {
      // An undo pressed right after an edit (a slow view, a loaded machine)
      // could find the edit without its entry yet, still being drawn or
      // waiting for the engine's timer, and undo the step before it. It waits
      // for the drawing and takes the edit's entry first.
      if (drawing(map)) {
        const again = () => {
          map.off('node_tree_render_end', again)
          this.exec(name, ...args)
        }
        map.on('node_tree_render_end', again)
        return undefined
      }
      this.takePendingEntry()
      return stepped(this, original.call(this, name, ...args))
    }
    if (name === 'FORWARD') {
      flushHistory(this)
      return stepped(this, original.call(this, name, ...args))
    }
    if (!NO_ENTRY.has(name)) {
      flushHistory(this)
      noteChange(this)
    }
    return original.call(this, name, ...args)
  })
}
