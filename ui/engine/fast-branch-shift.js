// Moving a branch during layout: when a node's children need more room than
// the node itself, the layouts move every sibling branch of the node and of
// each of its ancestors, walking each of those branches to its leaves. Done
// for every such node, that walks most of the map once per node, which grew
// with the square of the node count. Here the move of a branch's top node is
// made at once and the move of what lies below it is noted on it; after the
// pass one walk from the root hands each noted move down a level at a time.
// The amounts never depend on the positions (only on sizes), so the order in
// which the moves are added up does not change where anything ends up.
//
// Only the passes that read no position of a moved branch before they end are
// switched to noted moves.
import Base from 'simple-mind-map/src/layouts/Base.js'
import LogicalStructure from 'simple-mind-map/src/layouts/LogicalStructure.js'
import MindMapLayout from 'simple-mind-map/src/layouts/MindMap.js'
import OrganizationStructure from 'simple-mind-map/src/layouts/OrganizationStructure.js'
import { dxWrap } from './dx-wrap.js'
import { fastPathsOn } from './fast-paths.js'
import { adjustTopWithoutAncestors } from './fast-layout-walk.js'

const NOTED = { left: '__dxNotedLeft', top: '__dxNotedTop' }

// What the engine's move of `children` does at their own level; the move of
// their children is noted for the walk after the pass.
function moveLevel(children, prop, offset) {
  const noted = NOTED[prop]
  for (const item of children) {
    item[prop] += offset
    if (item.children && item.children.length && !item.hasCustomPosition()) {
      item[noted] = (item[noted] || 0) + offset
    }
  }
}

// Hands every noted move down, parents before their children.
function handDown(root) {
  const stack = [root]
  while (stack.length) {
    const node = stack.pop()
    for (const prop of ['left', 'top']) {
      const noted = NOTED[prop]
      const offset = node[noted]
      if (offset) {
        node[noted] = 0
        moveLevel(node.children, prop, offset)
      }
    }
    for (const child of node.children) stack.push(child)
  }
}

function withNotedMoves(original) {
  return function adjust(...args) {
    if (!fastPathsOn(this.mindMap) || !this.root) return original.apply(this, args)
    this.__dxNoteMoves = true
    try {
      return original.apply(this, args)
    } finally {
      this.__dxNoteMoves = false
      handDown(this.root)
    }
  }
}

export function applyFastBranchShift() {
  dxWrap(Base.prototype, 'updateChildren', original => function updateChildren(children, prop, offset) {
    if (this.__dxNoteMoves && NOTED[prop]) return moveLevel(children, prop, offset)
    return original.call(this, children, prop, offset)
  })
  dxWrap(LogicalStructure.prototype, 'adjustTopValue', original => withNotedMoves(adjustTopWithoutAncestors(original)))
  dxWrap(MindMapLayout.prototype, 'adjustTopValue', withNotedMoves)
  dxWrap(OrganizationStructure.prototype, 'adjustLeftValue', withNotedMoves)
}
