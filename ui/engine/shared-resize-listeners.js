// Every node that can have its width dragged used to add its own mousemove
// and mouseup listeners to the window and a node_mouseup listener to the map,
// and never removed them: each node ever drawn stayed reachable, every mouse
// move ran one handler per node, and adding the listeners grew with the
// square of the node count (a 10,000-node map spent seconds in it). Here each
// map listens once and passes the events to the nodes whose handle is held.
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

export function applySharedResizeListeners() {
  dxWrap(nodeModifyWidthMethods, 'initDragHandle', original => function initDragHandle(...args) {
    original.apply(this, args)
    if (!Object.prototype.hasOwnProperty.call(this, 'onDragMousemoveHandle')) return // width dragging is off
    window.removeEventListener('mousemove', this.onDragMousemoveHandle)
    window.removeEventListener('mouseup', this.onDragMouseupHandle)
    this.mindMap.off('node_mouseup', this.onDragMouseupHandle)
    const nodes = heldNodes(this.mindMap)
    let pressed = this.isDragHandleMousedown
    Object.defineProperty(this, 'isDragHandleMousedown', {
      configurable: true,
      enumerable: true,
      get: () => pressed,
      set: value => {
        pressed = value
        if (value) nodes.add(this)
        else nodes.delete(this)
      }
    })
  })
}
