// Collapse and expand of the selected nodes, with the small canvas animation
// that follows them.

import { mindMap, onAfterCommand, onRenderEnd } from './01-core.js'

// The canvas snapshot taken after an expand / collapse command, played at the next render end.
let kmPendingSnap = null
let kmPendingBranch = null

// ---- Collapse and expand -------------------------------------------------------------

function kmHasDataChildren(node) {
  const kids = node && node.nodeData && node.nodeData.children
  return !!(kids && kids.length)
}

// Whether the node or a descendant with children has `expand` unlike `wanted`
// (a missing value counts as expanded).
function kmSubtreeDiffers(data, wanted) {
  const stack = [data]
  while (stack.length) {
    const item = stack.pop()
    const kids = (item && item.children) || []
    if (!kids.length) continue
    if ((item.data.expand !== false) !== wanted) return true
    stack.push(...kids)
  }
  return false
}

function kmSubtreeExpand(node, expand) {
  const map = mindMap
  if (map.command.commands && map.command.commands.SB_SUBTREE_EXPAND) {
    map.execCommand('SB_SUBTREE_EXPAND', node, expand)
    return
  }
  // Without the outline's command: set the descendants, then one engine command
  // for the node itself records the whole change as one step.
  const stack = [...(node.nodeData.children || [])]
  while (stack.length) {
    const item = stack.pop()
    if (item.children && item.children.length) {
      item.data.expand = expand
      stack.push(...item.children)
    }
  }
  map.execCommand('SET_NODE_EXPAND', node, expand)
}

function kmExpandSelected(expand, all) {
  const map = mindMap
  if (!map) return
  for (const node of map.renderer.activeNodeList.slice()) {
    if (!kmHasDataChildren(node)) continue
    const isOpen = node.getData('expand') !== false
    if (!all) {
      if (isOpen !== expand) map.execCommand('SET_NODE_EXPAND', node, expand)
    } else if (kmSubtreeDiffers(node.nodeData, expand)) {
      kmSubtreeExpand(node, expand)
    }
  }
}

export function collapseActiveChildren(all) { kmExpandSelected(false, !!all) }
export function expandActiveChildren(all) { kmExpandSelected(true, !!all) }

// ---- Expand / collapse animation -------------------------------------------------------

// The nodes of the branch under `top` (the whole map without it): folding
// or unfolding a node makes only nodes of its own branch come or go.
export function snapshotCanvasNodes(top) {
  const snap = new Map()
  const root = top || (mindMap && mindMap.renderer && mindMap.renderer.root)
  const stack = root ? [root] : []
  while (stack.length) {
    const node = stack.pop()
    // Nodes of a large map that are not drawn (away from the window) are
    // listed too, so that drawing them later is no appearance.
    const el = (node.group && node.group.node) || null
    snap.set(node.uid, { el, left: node.left, top: node.top })
    if (node.children) stack.push(...node.children)
  }
  return snap
}

function kmTwoFrames(fn) {
  requestAnimationFrame(() => requestAnimationFrame(fn))
}

export function animateCanvasNodes(snap, skipUid, top) {
  if (!snap || !snap.size) return
  const now = snapshotCanvasNodes(top)
  let host = null
  for (const item of snap.values()) {
    if (item.el && item.el.isConnected) {
      host = item.el.parentNode
      break
    }
  }
  if (!host) return
  for (const [uid, item] of snap) {
    if (now.has(uid) || !item.el) continue
    const ghost = item.el.cloneNode(true)
    ghost.style.pointerEvents = 'none'
    host.appendChild(ghost)
    kmTwoFrames(() => {
      ghost.style.transition = 'opacity 0.16s ease, transform 0.16s ease'
      ghost.style.opacity = '0'
      ghost.style.transform = `translate(${item.left}px, ${item.top}px) scale(0.85)`
    })
    setTimeout(() => ghost.remove(), 220)
  }
  for (const [uid, item] of now) {
    if (snap.has(uid) || uid === skipUid || !item.el) continue
    const style = item.el.style
    style.transition = 'none'
    style.opacity = '0'
    style.transform = `translate(${item.left}px, ${item.top}px) scale(0.85)`
    kmTwoFrames(() => {
      style.transition = 'opacity 0.18s ease, transform 0.18s ease'
      style.opacity = '1'
      style.transform = `translate(${item.left}px, ${item.top}px) scale(1)`
    })
    setTimeout(() => {
      style.transition = ''
      style.opacity = ''
      style.transform = ''
    }, 240)
  }
}

function kmOnAfterCommand(name, node) {
  if (name !== 'SET_NODE_EXPAND' && name !== 'SB_SUBTREE_EXPAND') return
  // The branch's data outlives the node object, which a render may replace.
  kmPendingBranch = (node && node.nodeData) || null
  kmPendingSnap = snapshotCanvasNodes(node && node.nodeData ? node : null)
}

function kmOnRenderEnd() {
  if (!kmPendingSnap) return
  const snap = kmPendingSnap
  const branch = kmPendingBranch
  kmPendingSnap = null
  kmPendingBranch = null
  if (!branch) {
    animateCanvasNodes(snap)
    return
  }
  // A branch no longer drawn (undone meanwhile) has nothing to animate.
  const top = branch._node
  if (top && top.nodeData === branch) animateCanvasNodes(snap, null, top)
}

export function installFold() {
  onAfterCommand(kmOnAfterCommand)
  onRenderEnd(kmOnRenderEnd)
}
