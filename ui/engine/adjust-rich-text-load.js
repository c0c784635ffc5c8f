// A plain text that enters the map (a document, a snapshot, a new map) is
// turned into its paragraph form as it arrives, not while it is drawn. The
// engine only flagged such texts and wrapped them when the node was drawn,
// through a node-data command: one more command after every load (the page
// counts commands to tell whether a save caught every edit), and a map whose
// texts changed after the load had been recorded.
//
// Texts that were already rich keep the engine's drawing-time treatment: it
// takes their inline styles off through the live page, which must only ever
// see the text after the page's sanitiser has cleaned it.
import RichText from 'simple-mind-map/src/plugins/RichText.js'
import { dxWrap } from './dx-wrap.js'

export function applyRichTextLoad() {
  dxWrap(RichText.prototype, 'handleDataToRichText', original => function handleDataToRichText(data, ...rest) {
    const plain = data && !data.richText && typeof data.text === 'string'
    const out = original.call(this, data, ...rest)
    if (plain && data.resetRichText && typeof data.text === 'string') {
      // What drawing would have made of an escaped plain text.
      data.text = '<p>' + data.text + '</p>'
      delete data.resetRichText
    }
    return out
  })
}
