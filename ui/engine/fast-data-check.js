// Whether a node's data changed since it was last drawn: the engine parses the
// data it kept, copies the active and folded states over and writes both out
// again, for every node on every render. When the kept text is the data as it
// is now, nothing changed, whatever those two states are; only a difference
// needs the engine's closer look.
import Base from 'simple-mind-map/src/layouts/Base.js'
import { dxWrap } from './dx-wrap.js'
import { fastPathsOn } from './fast-paths.js'

export function applyFastDataCheck() {
  dxWrap(Base.prototype, 'checkIsNodeDataChange', original => function checkIsNodeDataChange(lastData, curData) {
    if (fastPathsOn(this.mindMap) && typeof lastData === 'string' && lastData === JSON.stringify(curData)) return false
    return original.call(this, lastData, curData)
  })
}
