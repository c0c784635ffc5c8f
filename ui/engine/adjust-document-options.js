// Two engine options for the documents the page loads and writes:
// `themeConfigFilter(config)` cleans every theme configuration before the
// engine applies it (documents, imports and palettes alike), and
// `documentVersion` names the adjusted engine in the root of every copy of
// the data the engine takes (saves, snapshots, history).
//
// An options update also keeps the document's theme name. The engine checks
// the name against its registered themes on every `updateConfig` and falls
// back to `default`, so a document whose saved palette does not exist on this
// machine lost its template as soon as any option changed (the association
// lines' colour, for one), although its own configuration still draws it.
import MindMap from 'simple-mind-map/index.js'
import Command from 'simple-mind-map/src/core/command/Command.js'
import { dxWrap } from './dx-wrap.js'

export function applyDocumentOptions() {
  dxWrap(MindMap.prototype, 'setThemeConfig', original => function (config, ...rest) {
    const filter = this.opt && this.opt.themeConfigFilter
    return original.call(this, typeof filter === 'function' ? filter(config) : config, ...rest)
  })
  dxWrap(MindMap.prototype, 'handleOpt', original => function (opt, ...rest) {
    // No `this.opt` yet while the engine is being constructed: the start-up
    // theme is checked as before.
    const current = this.opt && this.opt.theme
    const asked = opt && opt.theme
    const out = original.call(this, opt, ...rest)
    if (out && current && asked === current && out.theme !== current) out.theme = current
    return out
  })
  dxWrap(Command.prototype, 'getCopyData', original => function (...args) {
    const copy = original.apply(this, args)
    const version = this.mindMap.opt.documentVersion
    if (copy && version) copy.smmVersion = version
    return copy
  }, 'getCopyDataVersion')
}
