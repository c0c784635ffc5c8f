// Stepping through the undo history of a large map: the engine parses the
// entry it steps to and draws that parsed tree, whose node data objects are
// all new. The layout pass then finds no node object on any of them, looks
// each one up by uid, writes its old data out as JSON to compare, and every
// text of the map is measured anew (the text measuring guesses that a node
// without a node object is new), so one undo cost as much as opening the map.
//
// Here the parsed tree is matched against the tree on screen by uid first: a
// node whose data and other members are the same as those of the node with
// its uid on screen (same keys in the same order, same values) keeps the
// object on screen, with its node object, under its new children. Only what
// the step changed goes the engine's way. The tree drawn holds the same data
// in the same order as the parsed one, so the next entries, the saved
// document and every place are those of the engine's step.
import Render from 'simple-mind-map/src/core/render/Render.js'
import { dxWrap } from './dx-wrap.js'
import { fastPathsOn } from './fast-paths.js'

// Two JSON-like values with the same keys in the same order and the same
// values; anything JSON would write differently is different.
export function sameValue(a, b) {
  if (a === b) return typeof a !== 'number' || Number.isFinite(a)
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  const list = Array.isArray(a)
  if (list !== Array.isArray(b)) return false
  if (list) {
    if (a.length !== b.length) return false
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false
    return true
  }
  if (Object.getPrototypeOf(a) !== Object.prototype || Object.getPrototypeOf(b) !== Object.prototype) return false
  // Plain objects: `for…in` lists their own keys in the order `Object.keys` does.
  const keysB = Object.keys(b)
  let i = 0
  for (const key in a) {
    if (i >= keysB.length || key !== keysB[i] || !sameValue(a[key], b[key])) return false
    i++
  }
  return i === keysB.length
}

// Whether a tree item has members that the history writes besides its data
// and children: those not starting with `_`.
function otherMembers(item) {
  for (const key in item) {
    if (key !== 'data' && key !== 'children' && key[0] !== '_') return true
  }
  return false
}

// The same members of that kind, in the same order, with the same values.
function sameMembers(a, b) {
  if (!otherMembers(a) && !otherMembers(b)) return true
  const keysA = Object.keys(a).filter(key => key !== 'data' && key !== 'children' && key[0] !== '_')
  const keysB = Object.keys(b).filter(key => key !== 'data' && key !== 'children' && key[0] !== '_')
  if (keysA.length !== keysB.length) return false
  for (let i = 0; i < keysA.length; i++) {
    if (keysA[i] !== keysB[i] || !sameValue(a[keysA[i]], b[keysB[i]])) return false
  }
  return true
}

// The tree items on screen by uid; a uid seen twice is left to the engine.
function itemsByUid(tree) {
  const byUid = new Map()
  const twice = new Set()
  const stack = [tree]
  while (stack.length) {
    const item = stack.pop()
    const uid = item && item.data && item.data.uid
    if (uid !== undefined && uid !== null) {
      if (byUid.has(uid)) twice.add(uid)
      else byUid.set(uid, item)
    }
    const children = item && item.children
    if (Array.isArray(children)) for (let i = 0; i < children.length; i++) stack.push(children[i])
  }
  for (const uid of twice) byUid.delete(uid)
  return byUid
}

// The parsed tree `parsed` with every unchanged item replaced by the item on
// screen (see above). The tree on screen is only changed once the whole
// parsed tree has been matched.
export function reuseUnchanged(parsed, shown) {
  const byUid = itemsByUid(shown)
  const kept = [] // [item on screen, its new children]
  const match = item => {
    const children = Array.isArray(item.children) ? item.children.map(match) : item.children
    const uid = item.data && item.data.uid
    const old = uid !== undefined && uid !== null ? byUid.get(uid) : undefined
    if (old && Array.isArray(children) && sameValue(old.data, item.data) && sameMembers(old, item)) {
      byUid.delete(uid)
      kept.push([old, children])
      return old
    }
    if (Array.isArray(children)) item.children = children
    return item
  }
  const tree = match(parsed)
  for (const [old, children] of kept) old.children = children
  return tree
}

export function applyFastUndo() {
  dxWrap(Render.prototype, 'backForward', original => function backForward(type, step) {
    if (!fastPathsOn(this.mindMap)) return original.call(this, type, step)
    // As the engine's, with the parsed tree matched against the one on screen.
    this.mindMap.execCommand('CLEAR_ACTIVE_NODE')
    let data = this.mindMap.command[type](step)
    if (data) {
      if (this.renderTree && data.data) data = reuseUnchanged(data, this.renderTree)
      this.renderTree = data
      this.mindMap.render()
    }
    this.mindMap.emit('data_change', data)
  })
}
