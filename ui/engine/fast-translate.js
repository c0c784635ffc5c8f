// Moving an element used to measure it first: the drawing library's
// `translate` goes through its general transform, which looks up the
// element's bounding box for an origin that a pure translation never uses.
// Each lookup forces the browser to lay out the whole map again, once per
// node and more, so rendering grew with the square of the node count. The
// translation is added to the element's matrix directly: the same matrix,
// without the measurement.
import { Element, Matrix } from '@svgdotjs/svg.js'
import { dxWrap } from './dx-wrap.js'

export function applyFastTranslate() {
  dxWrap(Element.prototype, 'translate', () => function translate(x, y) {
    const matrix = new Matrix(this)
    matrix.e += x || 0
    matrix.f += y || 0
    return this.attr('transform', matrix)
  })
}
