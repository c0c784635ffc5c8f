// Whether an element is a direct child of another: the drawing library lists
// all the children and searches the list, and the engine asks it for every
// node it renders, of the one group that holds every node, so rendering grew
// with the square of the node count. A direct child is the element whose
// parent is that group, which the browser knows without a list.
import { Dom } from '@svgdotjs/svg.js'
import { dxWrap } from './dx-wrap.js'

export function applyFastChildCheck() {
  dxWrap(Dom.prototype, 'has', () => function has(element) {
    return Boolean(element && element.node) && element.node.parentNode === this.node
  })
}
