// Reads a map file's bytes off the page's thread: the bundled worker
// /lib/map-reader-worker.js decodes and parses them, and the document comes
// back in pieces that are put together here, each in a short task of its
// own. Bundled as /lib/map-reader.js (global `VelmarisMapReader`).
import { pieceJoiner } from './pieces.js'

const WORKER_URL = '/lib/map-reader-worker.js'

// The buffers under `chunks`, each once, to be handed over without a copy.
function buffersOf(chunks) {
  return [...new Set(chunks.map(chunk => chunk.buffer))]
}

// Resolves { doc } with the parsed document, { blank: true } for a file of
// white space only, or { invalid: true } for text that is not JSON. The
// chunks (Uint8Array) are handed to the worker and are empty afterwards.
export function readMapBytes(chunks) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(WORKER_URL)
    const joiner = pieceJoiner()
    const end = result => {
      worker.terminate()
      resolve(result)
    }
    worker.addEventListener('message', event => {
      const message = event.data
      if (message.blank) end({ blank: true })
      else if (message.invalid) end({ invalid: true })
      else if (message.done) end({ doc: joiner.doc() })
      else joiner.take(message)
    })
    worker.addEventListener('error', event => {
      event.preventDefault()
      worker.terminate()
      reject(new Error('读取线程出错：' + (event.message || '无法启动')))
    })
    worker.postMessage({ chunks }, buffersOf(chunks))
  })
}
