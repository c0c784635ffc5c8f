// Drawing a large map: the engine draws every node after every command, each
// node's content, buttons and position, and every connector, so one edit of a
// map of 10,000 nodes rewrote 10,000 groups and lines. On maps of
// `fastPathsMinNodes` nodes or more (1,000 unless the map says otherwise):
// - only the nodes in or near the window are drawn; the others keep their
//   place in the layout and are drawn when the view comes to them (moving,
//   zooming, resizing); the root is always drawn, as the engine's scroll bars
//   measure it;
// - a drawn node whose position, size, data, state and children count are
//   those it was last drawn with is left as it is, and so are the connectors
//   of a node whose own box and its children's boxes did not change.
// The nodes near the window are found through the branch boxes of
// fast-draw-index.js, descending only into the branches that reach the
// window, and what was drawn before and is no longer near is found in the
// lists of the last pass: a pass costs what it draws and what changed, not
// the size of the map.
// A node with a summary is always drawn as the engine does, since its summary
// spans its branch. Theme and layout changes, a forced render and maps drawn
// with rainbow connectors take the engine's path for everything but the
// window. Exports draw every node first (see `drawAllNodes`).
import MindMap from 'simple-mind-map/index.js'
import MindMapNode from 'simple-mind-map/src/core/render/node/MindMapNode.js'
import Render from 'simple-mind-map/src/core/render/Render.js'
import { Box, G } from '@svgdotjs/svg.js'
import { CONSTANTS } from 'simple-mind-map/src/constants/constant.js'
import { dxWrap } from './dx-wrap.js'
import { fastPathsOn } from './fast-paths.js'
import { windowBox } from './window-box.js'
import { applyFastDrawIndex, branchBox, branchMeets, forgetNoted, hasSummary, indexBranches, noteNode } from './fast-draw-index.js'

const DEFAULT_MIN_NODES = 1000
// Screen pixels around the window within which nodes are drawn too.
const MARGIN = 300

// The nodes of the branch, parents before children, folded branches left out.
function branchNodes(top) {
  const list = []
  const stack = [top]
  while (stack.length) {
    const node = stack.pop()
    list.push(node)
    const children = node.children
    if (children && children.length && node.getData('expand') !== false) {
      for (let i = children.length - 1; i >= 0; i--) stack.push(children[i])
    }
  }
  return list
}

// Whether the map is large enough for the fast drawing. The count is taken
// when the whole tree is drawn and kept for branch draws in between.
function drawsFast(mindMap, count) {
  if (!fastPathsOn(mindMap)) return false
  const min = mindMap.opt.fastPathsMinNodes
  return count >= (typeof min === 'number' ? min : DEFAULT_MIN_NODES)
}

function inWindow(node, box) {
  return node.left + node.width > box.x1 && node.left < box.x2 &&
    node.top + node.height > box.y1 && node.top < box.y2
}

// What the node was drawn with; a node whose data changed since has been
// given `needLayout` by the layout pass.
function drawnState(node) {
  return [node.left, node.top, node.width, node.height, node.layerIndex, node.dir,
    node.getData('isActive'), node.getData('expand'), node.getChildrenLength()]
}

// What the node's connectors were drawn from: its box and its children's.
function linesState(node) {
  const state = [node.left, node.top, node.width, node.height, node.layerIndex, node.getData('expand')]
  for (const child of node.children) state.push(child.left, child.top, child.width, child.height)
  return state
}

function sameState(a, b) {
  if (!a || a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

// Draws one node as the engine's render does, without its children; when
// `mayKeep`, a node drawn with the same state is only put back on the canvas.
function drawNode(node, forceRender, mayKeep) {
  if (!node.group) {
    node.group = new G()
    node.group.addClass('smm-node')
    node.group.css({ cursor: 'default' })
    node.bindGroupEvent()
    node.nodeDraw.add(node.group)
    node.layout()
    node.update(forceRender)
    node.__dxDrawn = drawnState(node)
    return
  }
  if (!node.nodeDraw.has(node.group)) node.nodeDraw.add(node.group)
  const state = drawnState(node)
  if (mayKeep && !node.needLayout && !node.needRerenderExpandBtnPlaceholderRect &&
      !hasSummary(node) && sameState(node.__dxDrawn, state)) {
    return
  }
  if (node.needLayout) {
    node.needLayout = false
    node.layout()
  }
  node.updateExpandBtnPlaceholderRect()
  node.update(forceRender)
  node.__dxDrawn = state
}

function dropLines(node) {
  if (!node._lines.length) return
  node._lines.forEach(line => line.remove())
  node._lines = []
  node.__dxLines = null
}

function drawLines(node, mayKeep) {
  const state = linesState(node)
  const childChanged = node.children.some(child => child.needLayout)
  if (mayKeep && !childChanged && node._lines.length === node.children.length &&
      sameState(node.__dxLines, state)) {
    return
  }
  node.renderLine()
  node.__dxLines = state
}

// The engine's handling of a node just inserted by a command: it becomes
// active and opens for editing.
function finishInsert(node) {
  if (!node.nodeData.inserting) return
  delete node.nodeData.inserting
  noteNode(node)
  node.active()
  node.mindMap.emit('node_dblclick', node, null, true)
}

// Marks of the drawing pass in progress: a node shown in it carries the pass's
// number, and so does the parent of a shown node.
let drawPass = 0

function addToBox(box, node) {
  if (!Number.isFinite(node.left) || !Number.isFinite(node.top)) return
  if (node.left < box.x1) box.x1 = node.left
  if (node.top < box.y1) box.y1 = node.top
  if (node.left + node.width > box.x2) box.x2 = node.left + node.width
  if (node.top + node.height > box.y2) box.y2 = node.top + node.height
}

// Whether a node drawn before may keep its drawing when its state is the
// same: not after a theme or layout change, a full re-render, or with rainbow
// lines, whose colours follow the order of the branches.
function mayKeepDrawn(mindMap) {
  const renderer = mindMap.renderer
  const styleChange = renderer.checkHasRenderSource([CONSTANTS.CHANGE_THEME, CONSTANTS.CHANGE_LAYOUT])
  const rainbow = Boolean(mindMap.rainbowLines && mindMap.opt.rainbowLinesConfig && mindMap.opt.rainbowLinesConfig.open)
  return !styleChange && !renderer.reRender && !rainbow
}

// Whether a node is drawn wherever it is: in or near the window, the root, a
// node with a summary, or one being inserted.
function mustShow(node, box) {
  return hasSummary(node) || node.isRoot || node.nodeData.inserting || inWindow(node, box)
}

// Draws the branch under `top`: the nodes in or near the window, and the
// connectors that reach one of them. On the root, notes the box of every node
// and summary in the map's coordinates (see `withUndrawnNodes`).
const drawBranch = passing(function drawBranch(top, forceRender, nodes = branchNodes(top)) {
  const mindMap = top.mindMap
  const renderer = mindMap.renderer
  const box = windowBox(mindMap, MARGIN)
  const mayKeep = !forceRender && mayKeepDrawn(mindMap)
  const pass = ++drawPass
  const whole = top.isRoot ? { x1: Infinity, y1: Infinity, x2: -Infinity, y2: -Infinity } : null
  // What a pass over the whole map drew, for the passes that follow; after a
  // pass over a branch only, the next pass looks at every node again.
  const drawnLists = top.isRoot ? { shown: new Set(), lined: new Set() } : null
  if (!top.isRoot && !top.isGeneralization) renderer.__dxDrawn = null
  for (let i = 0; i < nodes.length; i++) {
    const node = nodes[i]
    if (whole) addToBox(whole, node)
    if (forceRender || mustShow(node, box)) {
      node.__dxShownIn = pass
      if (node.parent) node.parent.__dxChildShownIn = pass
    }
  }
  for (let i = 0; i < nodes.length; i++) {
    const node = nodes[i]
    const expanded = node.getData('expand') !== false
    const shown = node.__dxShownIn === pass
    if (expanded && (shown || node.__dxChildShownIn === pass)) drawLines(node, mayKeep)
    else if (expanded) dropLines(node)
    if (shown) drawNode(node, forceRender, mayKeep)
    else if (node.group) node.removeSelf()
    if (drawnLists) {
      if (shown) drawnLists.shown.add(node)
      if (expanded && (shown || node.__dxChildShownIn === pass)) drawnLists.lined.add(node)
    }
    finishInsert(node)
    // Summaries are placed while their node is drawn.
    const summaries = node._generalizationList
    if (whole && summaries && summaries.length) {
      for (const item of summaries) addToBox(whole, item.generalizationNode)
    }
  }
  if (whole) renderer.__dxBox = whole.x1 <= whole.x2 ? whole : null
  if (drawnLists) renderer.__dxDrawn = drawnLists
})

// The pass over the nodes near the window only (see above): the branches
// whose box meets the window, or that hold a summary or a node being
// inserted, are walked; the others are skipped whole. Draws what
// `drawBranch` draws on the root.
const drawNear = passing(function drawNear(root) {
  const mindMap = root.mindMap
  const renderer = mindMap.renderer
  const last = renderer.__dxDrawn
  const box = windowBox(mindMap, MARGIN)
  const mayKeep = mayKeepDrawn(mindMap)
  const pass = ++drawPass
  const near = []
  const stack = [root]
  while (stack.length) {
    const node = stack.pop()
    const rec = node.__dxRec
    if (node !== root && !rec.summaries && !rec.inserts && !branchMeets(node, box)) continue
    near.push(node)
    if (mustShow(node, box)) {
      rec.shownIn = pass
      if (node.parent) node.parent.__dxRec.childShownIn = pass
    }
    const children = node.children
    if (children && children.length && rec.expand) {
      for (let i = children.length - 1; i >= 0; i--) stack.push(children[i])
    }
  }
  const drawn = { shown: new Set(), lined: new Set() }
  for (let i = 0; i < near.length; i++) {
    const node = near[i]
    const rec = node.__dxRec
    const shown = rec.shownIn === pass
    if (shown) drawn.shown.add(node)
    if (node.getData('expand') !== false && (shown || rec.childShownIn === pass)) drawn.lined.add(node)
  }
  // What was drawn before and is not near any more.
  for (const node of last.lined) {
    if (!drawn.lined.has(node) && node.getData('expand') !== false) dropLines(node)
  }
  for (const node of last.shown) {
    if (!drawn.shown.has(node) && node.group) node.removeSelf()
  }
  // The map's box: the root's branch and the summaries.
  const whole = branchBox(root)
  for (let i = 0; i < near.length; i++) {
    const node = near[i]
    if (drawn.lined.has(node)) drawLines(node, mayKeep)
    if (drawn.shown.has(node)) drawNode(node, false, mayKeep)
    finishInsert(node)
    const summaries = node._generalizationList
    if (summaries && summaries.length) {
      for (const item of summaries) addToBox(whole, item.generalizationNode)
    }
  }
  renderer.__dxBox = whole.x1 <= whole.x2 ? whole : null
  renderer.__dxDrawn = drawn
})

// Draws the map from its root: near the window only where the last pass's
// lists are known.
function drawMap(root, forceRender) {
  if (!forceRender && root.mindMap.renderer.__dxDrawn && root.__dxRec && root.__dxRec.made) drawNear(root)
  else drawBranch(root, forceRender)
}

// The drawing's box on the screen as the engine asks for it (fitting the map
// to the window, scroll bars, keeping the map in the window): what is drawn,
// widened to the nodes that are not drawn.
function withUndrawnNodes(renderer) {
  return original => function rbox(el) {
    const drawn = original.call(this, el)
    const box = renderer.__dxBox
    if (el || !box || !drawsFast(renderer.mindMap, renderer.__dxCount || 0)) return drawn
    const m = this.node.getScreenCTM()
    if (!m) return drawn
    const xs = []
    const ys = []
    for (const [x, y] of [[box.x1, box.y1], [box.x2, box.y1], [box.x1, box.y2], [box.x2, box.y2]]) {
      xs.push(m.a * x + m.c * y + m.e + window.pageXOffset)
      ys.push(m.b * x + m.d * y + m.f + window.pageYOffset)
    }
    const hasDrawn = drawn.width > 0 || drawn.height > 0
    const x1 = Math.min(...xs, hasDrawn ? drawn.x : Infinity)
    const y1 = Math.min(...ys, hasDrawn ? drawn.y : Infinity)
    const x2 = Math.max(...xs, hasDrawn ? drawn.x + drawn.width : -Infinity)
    const y2 = Math.max(...ys, hasDrawn ? drawn.y + drawn.height : -Infinity)
    return new Box(x1, y1, x2 - x1, y2 - y1)
  }
}

function renderFast(original) {
  return function render(callback = () => {}, forceRender = false, async = false) {
    const renderer = this.mindMap.renderer
    if (this.isRoot && fastPathsOn(this.mindMap)) {
      renderer.__dxCount = indexBranches(renderer, this).count
    } else if (this.isRoot) {
      forgetNoted(renderer)
    }
    if (async || !drawsFast(this.mindMap, renderer.__dxCount)) {
      // The engine draws every node: the next fast pass looks at all of them.
      if (!this.isGeneralization) renderer.__dxDrawn = null
      return original.call(this, callback, forceRender, async)
    }
    if (this.isRoot) drawMap(this, forceRender)
    else drawBranch(this, forceRender)
    callback()
  }
}

// Draws what the view has come to after it moved, zoomed or the window was
// resized: one pass a frame at most.
function watchView(renderer) {
  const mindMap = renderer.mindMap
  let frame = 0
  const redraw = () => {
    frame = 0
    if (renderer.isRendering || !renderer.root || !drawsFast(mindMap, renderer.__dxCount || 0)) return
    indexBranches(renderer, renderer.root)
    drawMap(renderer.root, false)
  }
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(redraw)
  }
  mindMap.on('view_data_change', schedule)
  mindMap.on('resize', schedule)
}

// The nodes whose connectors the last pass drew, or null where every node
// may have drawn ones (the engine's own drawing).
export function drawnLineOwners(mindMap) {
  const renderer = mindMap && mindMap.renderer
  if (!renderer || !renderer.root || !renderer.__dxDrawn || !drawsFast(mindMap, renderer.__dxCount || 0)) return null
  return renderer.__dxDrawn.lined
}

// Every node drawn, for what reads the whole drawing (exports, printing):
// the engine's forced render, which the fast path leaves to the engine.
export function drawAllNodes(mindMap) {
  const renderer = mindMap && mindMap.renderer
  if (!renderer || !renderer.root || !drawsFast(mindMap, renderer.__dxCount || 0)) return
  renderer.root.render(() => {}, true)
}

// Whether one of our drawing passes is running.
let inPass = false

function passing(fn) {
  return function pass(...args) {
    inPass = true
    try {
      return fn.apply(this, args)
    } finally {
      inPass = false
    }
  }
}

export function applyFastRender() {
  applyFastDrawIndex()
  // Connectors drawn outside our passes (a connector style set on a branch
  // draws all of its connectors): the next pass looks at every node again.
  dxWrap(MindMapNode.prototype, 'renderLine', original => function renderLine(...args) {
    if (!inPass && this.renderer) this.renderer.__dxDrawn = null
    return original.apply(this, args)
  })
  dxWrap(MindMapNode.prototype, 'render', renderFast)
  dxWrap(MindMap.prototype, 'getSvgData', original => function getSvgData(...args) {
    drawAllNodes(this)
    return original.apply(this, args)
  })
  dxWrap(Render.prototype, 'bindEvent', original => function bindEvent(...args) {
    const result = original.apply(this, args)
    watchView(this)
    dxWrap(this.mindMap.draw, 'rbox', withUndrawnNodes(this))
    return result
  })
}
