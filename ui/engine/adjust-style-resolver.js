// Two rules in the node style resolver, which every node style lookup goes
// through (`Style.prototype.merge(prop, root)`; `root` asks for a top-level
// key and is left alone):
// - a theme with `overrideSecondNodeColors` gives every ordinary level-1 node
//   the theme's level-1 fill, border and text colour, whatever the node's own
//   data says, so a palette recolours them all at once;
// - summary nodes are always small and borderless.
// Nothing is written to node data.
import Style from 'simple-mind-map/src/core/render/node/Style.js'
import { dxWrap } from './dx-wrap.js'

const SECOND_LEVEL_FORCED_PROPS = new Set(['fillColor', 'borderColor', 'color'])
const SUMMARY_MAX_FONT_SIZE = 12

function forcesSecondLevelColor(style, prop) {
  const node = style.ctx
  return (
    node.layerIndex === 1 &&
    !node.isGeneralization &&
    SECOND_LEVEL_FORCED_PROPS.has(prop) &&
    node.mindMap.themeConfig.overrideSecondNodeColors === true
  )
}

function themeSecondLevelValue(themeConfig, prop) {
  const second = themeConfig.second || {}
  return second[prop] !== undefined ? second[prop] : themeConfig[prop]
}

function asNumber(value) {
  if (typeof value === 'number') return value
  if (typeof value === 'string' && value.trim() !== '') return Number(value)
  return NaN
}

// The value a summary node draws with, or `value` itself for other props.
function summaryStyleValue(prop, value) {
  switch (prop) {
    case 'fontSize': {
      const size = asNumber(value)
      return Number.isFinite(size) ? Math.min(size, SUMMARY_MAX_FONT_SIZE) : SUMMARY_MAX_FONT_SIZE
    }
    case 'borderWidth':
      return 0
    case 'borderColor':
      return 'transparent'
    case 'borderDasharray':
      return 'none'
    default:
      return value
  }
}

function resolveStyle(orig, style, prop, root) {
  if (root) return orig.call(style, prop, root)
  if (forcesSecondLevelColor(style, prop)) {
    const value = themeSecondLevelValue(style.ctx.mindMap.themeConfig, prop)
    style.addToEffectiveStyles({ [prop]: value })
    return value
  }
  const value = orig.call(style, prop, root)
  if (!style.ctx.isGeneralization) return value
  const forced = summaryStyleValue(prop, value)
  if (forced !== value) style.addToEffectiveStyles({ [prop]: forced })
  return forced
}

export function applyStyleResolver() {
  dxWrap(Style.prototype, 'merge', orig =>
    function mergeWithProgramRules(prop, root) {
      return resolveStyle(orig, this, prop, root)
    }
  )
}
