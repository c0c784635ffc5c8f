// The worker that reads a map file's bytes: it decodes them, parses the
// JSON and sends the document back in pieces (pieces.js), so that the page's
// thread never holds still for the parse of a large map.
import { cutDocument } from './pieces.js'

// Nodes per message: a piece is read on the page in a few milliseconds.
const PIECE_NODES = 2000

function onMessage(event) {
  const { chunks } = event.data
  // A byte-order mark stays in the text, as in the host's JSON answer.
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true })
  const parts = chunks.map(chunk => decoder.decode(chunk, { stream: true }))
  parts.push(decoder.decode())
  let text = parts.join('')
  parts.length = 0
  if (!/\S/.test(text)) {
    self.postMessage({ blank: true })
    return
  }
  let doc
  try {
    doc = JSON.parse(text)
  } catch (error) {
    self.postMessage({ invalid: true })
    return
  }
  text = ''
  for (const message of cutDocument(doc, PIECE_NODES)) self.postMessage(message)
  self.postMessage({ done: true })
}

self.addEventListener('message', onMessage)
