// Whether a node's data changed since it was last drawn: the engine parses the
// data it kept, copies the active and folded states over and writes both out
// again, for every node on every render. When the kept text is the data as it
// is now, nothing changed, whatever those two states are; only a difference
// needs the engine's closer look.
//
// Writing the data out is itself a cost per node and per render. Data made
// only of plain values (texts, numbers, true/false, null) that was found equal
// to a kept text is remembered with its keys and values: the next time the
// same data object is held against the same text with the same keys and
// values in the same order, it writes out the same, without writing it.
//
// The engine keeps that text when it draws a node. The fast drawing leaves
// the nodes far from the window undrawn, and a node never drawn has no text
// kept, which the engine reads as "unchanged": a size or a place of its own
// given to it would never be read. Such a node keeps the data it was last
// measured with instead, as drawing would.
import Base from 'simple-mind-map/src/layouts/Base.js'
import MindMapNode from 'simple-mind-map/src/core/render/node/MindMapNode.js'
import { dxWrap } from './dx-wrap.js'
import { fastPathsOn } from './fast-paths.js'

// Data object → { text, keys, values } it was last found equal to.
const known = new WeakMap()

function isPlain(value) {
  return value === null || typeof value === 'string' || typeof value === 'boolean' ||
    (typeof value === 'number' && Number.isFinite(value))
}

function remember(data, text) {
  const keys = Object.keys(data)
  const values = new Array(keys.length)
  for (let i = 0; i < keys.length; i++) {
    const value = data[keys[i]]
    if (!isPlain(value)) {
      known.delete(data)
      return
    }
    values[i] = value
  }
  known.set(data, { text, keys, values })
}

function unchangedSince(data, text) {
  const entry = known.get(data)
  if (!entry || entry.text !== text) return false
  const { keys, values } = entry
  let i = 0
  for (const key in data) {
    if (!Object.prototype.hasOwnProperty.call(data, key)) return false
    if (i >= keys.length || keys[i] !== key || values[i] !== data[key]) return false
    i++
  }
  return i === keys.length
}

export function applyFastDataCheck() {
  dxWrap(MindMapNode.prototype, 'getSize', original => function getSize(...args) {
    const result = original.apply(this, args)
    if (fastPathsOn(this.mindMap) && !this.mindMap.opt.readonly && !(this.group && this.group.node.isConnected)) {
      this.nodeDataSnapshot = JSON.stringify(this.getData())
    }
    return result
  }, 'getSizeSnapshot')
  dxWrap(Base.prototype, 'checkIsNodeDataChange', original => function checkIsNodeDataChange(lastData, curData) {
    if (fastPathsOn(this.mindMap) && typeof lastData === 'string' && curData && typeof curData === 'object') {
      if (unchangedSince(curData, lastData)) return false
      if (lastData === JSON.stringify(curData)) {
        remember(curData, lastData)
        return false
      }
    }
    return original.call(this, lastData, curData)
  })
}
