// The box of every branch (a node and its shown descendants), kept on the
// nodes so that the drawing of a large map finds the nodes near the window by
// descending only into the branches that reach it (see fast-render.js).
//
// A branch's record holds its box in the map's coordinates, its node count,
// and how many of its nodes carry a summary or are being inserted (both are
// drawn wherever they are). Records are kept up to date by noting every node
// whose place, size or children are set (the position setters, `getSize`,
// `addChildren`); before a drawing, each noted node is compared with what its
// record was made from, and only the branches above a node that did change
// are made again. A pass that moves or resizes few nodes costs what it moved,
// not the size of the map.
import MindMapNode from 'simple-mind-map/src/core/render/node/MindMapNode.js'
import { dxWrap } from './dx-wrap.js'
import { fastPathsOn } from './fast-paths.js'

// A noted list longer than this is dropped and the whole index made again.
const MAX_NOTED = 1 << 21

function note(node) {
  if (node.__dxNoted || node.isGeneralization) return
  const renderer = node.renderer
  if (!renderer || !fastPathsOn(node.mindMap)) return
  node.__dxNoted = true
  const list = renderer.__dxNoted || (renderer.__dxNoted = [])
  if (list.length < MAX_NOTED) list.push(node)
  else renderer.__dxIndexAll = true
}

export function hasSummary(node) {
  const list = node.getData('generalization')
  return Boolean(list && (!Array.isArray(list) || list.length))
}

function sameList(a, b) {
  if (!a || !b || a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

// Whether the node differs from what its record was made from.
function changed(node) {
  return node.__dxKids === undefined ||
    node.left !== node.__dxL || node.top !== node.__dxT ||
    node.width !== node.__dxW || node.height !== node.__dxH ||
    (node.getData('expand') !== false) !== node.__dxE ||
    hasSummary(node) !== node.__dxS ||
    Boolean(node.nodeData.inserting) !== node.__dxI ||
    !sameList(node.children, node.__dxKids)
}

// Makes the record of the node's branch again where it is marked stale (the
// node and its ancestors when it changed), or everywhere when `all`.
function refresh(node, all) {
  if (!all && node.__dxKids !== undefined && !node.__dxStale) return
  node.__dxStale = false
  const left = node.left
  const top = node.top
  const width = node.width
  const height = node.height
  const expand = node.getData('expand') !== false
  const summary = hasSummary(node)
  const inserting = Boolean(node.nodeData.inserting)
  const children = node.children || []
  node.__dxL = left
  node.__dxT = top
  node.__dxW = width
  node.__dxH = height
  node.__dxE = expand
  node.__dxS = summary
  node.__dxI = inserting
  node.__dxKids = children.slice()
  let x1 = Infinity
  let y1 = Infinity
  let x2 = -Infinity
  let y2 = -Infinity
  if (Number.isFinite(left) && Number.isFinite(top)) {
    x1 = left
    y1 = top
    x2 = left + width
    y2 = top + height
  }
  let count = 1
  let summaries = summary ? 1 : 0
  let inserts = inserting ? 1 : 0
  if (expand) {
    for (let i = 0; i < children.length; i++) {
      const child = children[i]
      refresh(child, all)
      if (child.__dxX1 < x1) x1 = child.__dxX1
      if (child.__dxY1 < y1) y1 = child.__dxY1
      if (child.__dxX2 > x2) x2 = child.__dxX2
      if (child.__dxY2 > y2) y2 = child.__dxY2
      count += child.__dxCount
      summaries += child.__dxSummaries
      inserts += child.__dxInserts
    }
  }
  node.__dxX1 = x1
  node.__dxY1 = y1
  node.__dxX2 = x2
  node.__dxY2 = y2
  node.__dxCount = count
  node.__dxSummaries = summaries
  node.__dxInserts = inserts
}

let indexStamp = 0

// Brings the records of the tree under `root` up to date.
export function indexBranches(renderer, root) {
  const stamp = ++indexStamp
  const noted = renderer.__dxNoted || []
  renderer.__dxNoted = []
  const all = Boolean(renderer.__dxIndexAll) || root.__dxKids === undefined
  renderer.__dxIndexAll = false
  for (let i = 0; i < noted.length; i++) {
    const node = noted[i]
    node.__dxNoted = false
    // A node in a folded branch keeps its mark until it is shown again.
    if (all) node.__dxStale = true
    else if (changed(node)) {
      for (let p = node; p && p.__dxMark !== stamp; p = p.parent) {
        p.__dxMark = stamp
        p.__dxStale = true
      }
    }
  }
  refresh(root, all)
}

// Notes a node whose record is to be made again at the next drawing.
export function noteNode(node) {
  note(node)
}

// The branch's box meets `box` ({x1, y1, x2, y2}).
export function branchMeets(node, box) {
  return node.__dxX2 > box.x1 && node.__dxX1 < box.x2 && node.__dxY2 > box.y1 && node.__dxY1 < box.y2
}

function noteSetter(proto, name) {
  const own = Object.getOwnPropertyDescriptor(proto, name)
  if (!own || !own.set || own.set.__dxNotes) return
  const set = function (value) {
    note(this)
    own.set.call(this, value)
  }
  set.__dxNotes = true
  Object.defineProperty(proto, name, { get: own.get, set, configurable: true, enumerable: own.enumerable })
}

export function applyFastDrawIndex() {
  const proto = MindMapNode.prototype
  noteSetter(proto, 'left')
  noteSetter(proto, 'top')
  dxWrap(proto, 'getSize', original => function getSize(...args) {
    note(this)
    return original.apply(this, args)
  })
  dxWrap(proto, 'addChildren', original => function addChildren(node) {
    note(this)
    return original.call(this, node)
  })
}
