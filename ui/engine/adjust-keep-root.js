// Removing nodes never removes the root. The engine empties the whole map
// when the root is among the nodes to remove (a Delete with the root
// selected, alone or beside other nodes); the root now leaves the list and
// only the other nodes go, whichever key, button or menu asked.
import Render from 'simple-mind-map/src/core/render/Render.js'
import { dxWrap } from './dx-wrap.js'

export function applyKeepRoot() {
  dxWrap(Render.prototype, 'removeNode', original => function (appointNodes = [], ...rest) {
    const appointed = Array.isArray(appointNodes) ? appointNodes : appointNodes ? [appointNodes] : []
    if (appointed.length) {
      const others = appointed.filter(node => !node.isRoot)
      if (!others.length) return
      return original.call(this, others, ...rest)
    }
    const root = this.activeNodeList.find(node => node.isRoot)
    if (root) {
      if (this.activeNodeList.length === 1) return
      this.removeNodeFromActiveList(root)
    }
    return original.call(this, appointNodes, ...rest)
  })
}
