// The map's data with its configuration (what `getData(true)` gives) as JSON
// text, written in short slices with the window's events and frames in
// between. The page's autosave took the engine's copy of the whole map and
// wrote it out in one task: one to two seconds of a frozen window at 100,000
// nodes. Here each node's text is written straight from the tree, as the
// history writes its entries (fast-history.js), a few milliseconds at a time,
// and each slice's text becomes a piece of a Blob at once, so that no task
// encodes the whole map either. The result is byte for byte the JSON text of
// `getData(true)`.
//
// The tree must stay as it is while it is written: a command (selecting a
// node included), a drawing or new data in between ends the write with null
// (the caller writes again later).
import { simpleDeepClone } from 'simple-mind-map/src/utils/index.js'
import { fastPathsOn } from './fast-paths.js'
import { dataText, restText } from './fast-history.js'

// Work per slice before the window gets its turn, unless the map says
// otherwise (`fastPathsSliceMs`, as for the sliced layout).
const SLICE_MS = 8
// Nodes written between looks at the clock.
const CHECK_EVERY = 64
const CHANGES = ['node_tree_render_start', 'before_set_data', 'before_update_data', 'data_change', 'afterExecCommand']

// The next task, behind what the user does where the browser can tell.
const later = globalThis.scheduler && typeof globalThis.scheduler.postTask === 'function'
  ? fn => globalThis.scheduler.postTask(fn, { priority: 'background' })
  : fn => setTimeout(fn, 0)

// The text of `getData(true)` around its root: what comes before and after.
function configText(mindMap) {
  const text = JSON.stringify(simpleDeepClone({
    layout: mindMap.getLayout(),
    root: null,
    theme: { template: mindMap.getTheme(), config: mindMap.getCustomThemeConfig() },
    view: mindMap.view.getTransformData()
  }))
  // A member name in quotes cannot occur inside a string value, whose quotes
  // are escaped.
  const at = text.indexOf('"root":null') + '"root":'.length
  return [text.slice(0, at), text.slice(at + 'null'.length)]
}

// The root's own head and the members after its children, from the engine's
// copy of the root without its children; null where they do not fit the
// text written node by node (the engine's copy is then taken whole).
function rootEnds(mindMap) {
  const renderer = mindMap.renderer
  const root = renderer.renderTree
  let copy
  renderer.renderTree = { ...root, children: [] }
  try {
    copy = JSON.stringify(mindMap.command.getCopyData())
  } finally {
    renderer.renderTree = root
  }
  const head = '{"data":' + dataText(root.data) + ',"children":['
  if (!copy.startsWith(head + ']')) return null
  return [head, copy.slice(head.length)]
}

// A resumable writer of the tree under `root` (not the root's own ends): each
// call writes until `deadline` into `out` and answers whether it is done.
function treeWriter(root) {
  const stack = [{ node: root, next: 0 }]
  return (out, deadline) => {
    let checks = 0
    while (stack.length) {
      if (++checks >= CHECK_EVERY) {
        checks = 0
        if (performance.now() >= deadline) return false
      }
      const frame = stack[stack.length - 1]
      const children = frame.node.children
      if (children && frame.next < children.length) {
        const child = children[frame.next]
        if (frame.next++) out.push(',')
        out.push('{"data":' + dataText(child.data) + ',"children":[')
        stack.push({ node: child, next: 0 })
        continue
      }
      stack.pop()
      if (stack.length) out.push(']' + restText(frame.node) + '}')
    }
    return true
  }
}

// Resolves to a Blob of the JSON text of `mindMap.getData(true)`, or to null
// when the map changed before the text was whole. With the fast paths off,
// the engine's copy in one go.
export function dataInSlices(mindMap) {
  if (!fastPathsOn(mindMap) || !mindMap.renderer.renderTree) {
    return Promise.resolve(new Blob([JSON.stringify(mindMap.getData(true))]))
  }
  const root = mindMap.renderer.renderTree
  const ends = rootEnds(mindMap)
  if (!ends) return Promise.resolve(new Blob([JSON.stringify(mindMap.getData(true))]))
  return new Promise(resolve => {
    let changed = false
    const onChange = () => { changed = true }
    for (const name of CHANGES) mindMap.on(name, onChange)
    const finish = result => {
      for (const name of CHANGES) mindMap.off(name, onChange)
      resolve(result)
    }
    const pieces = []
    const write = treeWriter(root)
    const sliceMs = typeof mindMap.opt.fastPathsSliceMs === 'number' ? mindMap.opt.fastPathsSliceMs : SLICE_MS
    const step = () => {
      if (changed || mindMap.renderer.renderTree !== root || !mindMap.el) {
        finish(null)
        return
      }
      const out = pieces.length ? [] : [ends[0]]
      const done = write(out, performance.now() + sliceMs)
      if (!done) {
        pieces.push(new Blob([out.join('')]))
        later(step)
        return
      }
      out.push(ends[1])
      const [before, after] = configText(mindMap)
      pieces.push(new Blob([out.join('')]))
      finish(new Blob([before, ...pieces, after]))
    }
    step()
  })
}
