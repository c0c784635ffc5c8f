// Two engine options for the documents the page loads and writes:
// `themeConfigFilter(config)` cleans every theme configuration before the
// engine applies it (documents, imports and palettes alike), and
// `documentVersion` names the adjusted engine in the root of every copy of
// the data the engine takes (saves, snapshots, history).
import MindMap from 'simple-mind-map/index.js'
import Command from 'simple-mind-map/src/core/command/Command.js'
import { dxWrap } from './dx-wrap.js'

export function applyDocumentOptions() {
  dxWrap(MindMap.prototype, 'setThemeConfig', original => function (config, ...rest) {
    const filter = this.opt && this.opt.themeConfigFilter
    return original.call(this, typeof filter === 'function' ? filter(config) : config, ...rest)
  })
  dxWrap(Command.prototype, 'getCopyData', original => function (...args) {
    const copy = original.apply(this, args)
    const version = this.mindMap.opt.documentVersion
    if (copy && version) copy.smmVersion = version
    return copy
  })
}
