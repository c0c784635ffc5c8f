// An SVG picture carries the document's name as its title. The engine puts the
// name into the picture as markup, so a file called `a <b> & c` broke the
// picture or added elements to it; the name now goes in as text.
import Export from 'simple-mind-map/src/plugins/Export.js'
import { dxWrap } from './dx-wrap.js'

const XML_ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' }

function xmlText(value) {
  return String(value).replace(/[&<>"']/g, (c) => XML_ENTITIES[c])
}

export function applySvgTitle() {
  dxWrap(Export.prototype, 'svg', (svg) => function (name, ...rest) {
    return svg.call(this, xmlText(name), ...rest)
  })
}
