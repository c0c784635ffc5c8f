// Every node that can have its width dragged used to add its own mousemove
// and mouseup listeners to the window and a node_mouseup listener to the map,
// and never removed them: each node ever drawn stayed reachable, every mouse
// move ran one handler per node, and adding the listeners grew with the
// square of the node count (a 10,000-node map spent seconds in it). Here each
// map listens once and passes the events to the nodes whose handle is held.
//
// Whether a node's handle is held is one accessor on the node class, not one
// defined on each node: an accessor of its own gave every node a shape of its
// own, which cost 0.4 s and hundreds of megabytes of shapes on opening a map
// of 100,000 nodes and made every look-up on the nodes a slow one.
import MindMapNode from 'simple-mind-map/src/core/render/node/MindMapNode.js'
import nodeModifyWidthMethods from 'simple-mind-map/src/core/render/node/nodeModifyWidth.js'
import { dxWrap } from './dx-wrap.js'

const held = new WeakMap() // map → the nodes whose resize handle is pressed

function heldNodes(map) {
  let nodes = held.get(map)
  if (nodes) return nodes
  nodes = new Set()
  held.set(map, nodes)
  const move = event => { for (const node of [...nodes]) node.onDragMousemoveHandle(event) }
  const release = () => { for (const node of [...nodes]) node.onDragMouseupHandle() }
  window.addEventListener('mousemove', move)
  window.addEventListener('mouseup', release)
  map.on('node_mouseup', release)
  map.on('beforeDestroy', () => {
    window.removeEventListener('mousemove', move)
    window.removeEventListener('mouseup', release)
    nodes.clear()
  })
  return nodes
}

const pressed = new WeakSet() // the nodes whose resize handle is pressed

export function applySharedResizeListeners() {
  Object.defineProperty(MindMapNode.prototype, 'isDragHandleMousedown', {
    configurable: true,
    get() {
      return pressed.has(this)
    },
    set(value) {
      if (value) pressed.add(this)
      else pressed.delete(this)
      if (!this.mindMap) return
      const nodes = heldNodes(this.mindMap)
      if (value) nodes.add(this)
      else nodes.delete(this)
    }
  })
  dxWrap(nodeModifyWidthMethods, 'initDragHandle', original => function initDragHandle(...args) {
    original.apply(this, args)
    if (!Object.prototype.hasOwnProperty.call(this, 'onDragMousemoveHandle')) return // width dragging is off
    window.removeEventListener('mousemove', this.onDragMousemoveHandle)
    window.removeEventListener('mouseup', this.onDragMouseupHandle)
    this.mindMap.off('node_mouseup', this.onDragMouseupHandle)
  })
}
