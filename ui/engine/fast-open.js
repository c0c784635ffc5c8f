// Opening a large map without holding the window. The engine's first layout
// of a new map creates and sizes every node in one task: at 100,000 nodes the
// window stopped answering for minutes and nothing told how far it was. Here,
// when a map of `fastPathsSliceNodes` nodes or more (5,000 unless the map
// says otherwise) is laid out from scratch (new data, a file opened), the
// pass that creates the nodes runs in slices of a few dozen milliseconds,
// with the window's events and frames in between, and the map reports how
// far it is as `layout_progress` (nodes created, nodes in all). The nodes are
// created in the same order with the same values as in one go; the passes
// after it run as the engine runs them. Before the first slice, what the
// window will show is drawn from estimated sizes (fast-first-screen.js) and
// reported as `first_screen` (nodes drawn); the render's end replaces it.
import MindMap from 'simple-mind-map/index.js'
import LogicalStructure from 'simple-mind-map/src/layouts/LogicalStructure.js'
import { asyncRun, createUidForAppointNodes } from 'simple-mind-map/src/utils/index.js'
import { dxWrap } from './dx-wrap.js'
import { fastPathsOn } from './fast-paths.js'
import { baseValueVisitors } from './fast-layout-walk.js'
import { drawFirstScreen, removeFirstScreen } from './fast-first-screen.js'

const DEFAULT_MIN_NODES = 5000
// Work per slice before the window gets its turn, unless the map says
// otherwise (`fastPathsSliceMs`).
const SLICE_MS = 40
// Nodes created between looks at the clock.
const CHECK_EVERY = 32
const NO_ANCESTORS = Object.freeze([])

// The nodes the pass creates: every node but those under a folded one.
function countCreated(tree) {
  let count = 0
  const stack = tree ? [tree] : []
  while (stack.length) {
    const item = stack.pop()
    if (!item || !item.data) continue
    count++
    if (item.data.expand !== false && Array.isArray(item.children)) {
      for (const child of item.children) stack.push(child)
    }
  }
  return count
}

// The layout walk of fast-layout-walk.js (`before` on the way down, a true
// result skipping the children, `after` on the way up), resumable: each call
// walks until `deadline` and answers whether the walk is done.
function resumableWalk(root, before, after, wantAncestors) {
  const ancestors = []
  const stack = []
  const enter = (cur, parent, isRoot, layerIndex, index) => {
    const list = wantAncestors ? ancestors.slice() : NO_ANCESTORS
    const stop = before(cur, parent, isRoot, layerIndex, index, list)
    const children = cur.children
    const descend = !stop && Boolean(children) && children.length > 0
    if (descend) ancestors.push(cur)
    stack.push({ cur, parent, isRoot, layerIndex, index, list, descend, next: 0 })
  }
  let started = false
  const walk = deadline => {
    if (!started) {
      started = true
      enter(root, null, true, 0, 0)
      walk.created++
    }
    let checks = 0
    while (stack.length) {
      if (++checks >= CHECK_EVERY) {
        checks = 0
        if (performance.now() >= deadline) return false
      }
      const frame = stack[stack.length - 1]
      if (frame.descend && frame.next < frame.cur.children.length) {
        const i = frame.next++
        enter(frame.cur.children[i], frame.cur, false, frame.layerIndex + 1, i)
        walk.created++
        continue
      }
      stack.pop()
      if (frame.descend) ancestors.pop()
      if (after) after(frame.cur, frame.parent, frame.isRoot, frame.layerIndex, frame.index, frame.list)
    }
    return true
  }
  walk.created = 0
  return walk
}

// The next task, without the clamping of nested timers.
const channel = new MessageChannel()
const waiting = []
channel.port1.onmessage = () => {
  const run = waiting.shift()
  if (run) run()
}
function nextTask(run) {
  waiting.push(run)
  channel.port2.postMessage(0)
}

function slicedOpen(layout, callback, total) {
  const mindMap = layout.mindMap
  const renderTree = layout.renderer.renderTree
  const { before, after, wantAncestors } = baseValueVisitors(layout)
  const walk = resumableWalk(renderTree, before, after, wantAncestors)
  const sliceMs = typeof mindMap.opt.fastPathsSliceMs === 'number' ? mindMap.opt.fastPathsSliceMs : SLICE_MS
  const step = () => {
    const done = walk(performance.now() + sliceMs)
    mindMap.emit('layout_progress', walk.created, total)
    if (!done) {
      nextTask(step)
      return
    }
    // The passes after the first, a task each, as the engine runs them.
    asyncRun([
      () => layout.computedTopValue(),
      () => layout.adjustTopValue(),
      () => callback(layout.root)
    ])
  }
  step()
}

// The estimated first screen, until the render ends. A picture that cannot
// be made leaves the window as it was; the open goes on.
function showFirstScreen(layout) {
  const mindMap = layout.mindMap
  removeFirstScreen(mindMap)
  let shown = null
  try {
    shown = drawFirstScreen(layout)
  } catch (error) {
    console.warn('[open] first screen not drawn:', error)
  }
  if (!shown) return
  const done = () => {
    mindMap.off('node_tree_render_end', done)
    shown.layer.remove()
  }
  mindMap.on('node_tree_render_end', done)
  mindMap.emit('first_screen', shown.nodes)
}

function sliceMin(mindMap) {
  const min = mindMap.opt.fastPathsSliceNodes
  return typeof min === 'number' ? min : DEFAULT_MIN_NODES
}

// A tree just parsed from a file's text, which nothing else holds, is taken
// by the engine as it is: the engine copies what it is given (through JSON
// text), a second each time and the map's size twice over at 100,000 nodes.
// `handOver(tree)` marks such a tree for the next `setData`; a copy of
// parsed JSON is the same tree, so the map is the same either way.
const handedOver = new WeakSet()
export function handOver(tree) {
  if (tree && typeof tree === 'object') handedOver.add(tree)
  return tree
}

export function applyFastOpen() {
  dxWrap(MindMap.prototype, 'handleData', original => function handleData(data) {
    if (!handedOver.has(data) || !fastPathsOn(this)) return original.call(this, data)
    handedOver.delete(data)
    // The engine's steps without its copy.
    if (Object.keys(data).length <= 0) return null
    if (data.data && !data.data.expand) data.data.expand = true
    createUidForAppointNodes([data], false, null, true)
    return data
  })
  dxWrap(LogicalStructure.prototype, 'doLayout', original => function doLayout(callback) {
    const mindMap = this.mindMap
    const renderer = this.renderer
    const tree = renderer.renderTree
    // Laid out from scratch: new data, or the map's first layout.
    if (!fastPathsOn(mindMap) || !tree || !(renderer.reRender || !tree._node)) {
      return original.call(this, callback)
    }
    const total = countCreated(tree)
    if (total < sliceMin(mindMap)) return original.call(this, callback)
    showFirstScreen(this)
    slicedOpen(this, callback, total)
  })
}
