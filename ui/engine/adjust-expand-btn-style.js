// Expand/collapse button: class names the page style sheet colours the button
// through, the child count centred in the disc, and a collapsed node's button
// moved 1 px away from the node so that the disc's stroke clears the border.
import nodeExpandBtnMethods from 'simple-mind-map/src/core/render/node/nodeExpandBtn.js'
import { dxWrap } from './dx-wrap.js'

// The engine puts the count at y = 2, which sits visibly low in the disc.
const COUNT_TEXT_Y = 1.5
const COLLAPSED_BUTTON_GAP = 1

function styleButtonParts(node) {
  const { isShowExpandNum, expandBtnSize } = node.mindMap.opt
  if (node._fillExpandNode) node._fillExpandNode.addClass('smm-expand-btn-circle')
  if (node._closeExpandNode) node._closeExpandNode.addClass('smm-expand-btn-icon')
  if (isShowExpandNum && node._openExpandNode) {
    node._openExpandNode.attr({
      'text-anchor': 'middle',
      'dominant-baseline': 'middle',
      x: expandBtnSize / 2,
      y: COUNT_TEXT_Y
    })
  }
}

function showsChildCount(node) {
  return Boolean(node.mindMap.opt.isShowExpandNum) && node.getData('expand') === false
}

// Moves the button along the direction from the node's centre to the button's
// centre, computed from the translation the layout just gave it.
function moveButtonOutward(node) {
  const btn = node._expandBtn
  const size = node.expandBtnSize
  const { translateX, translateY } = btn.transform()
  const dx = translateX + size / 2 - node.width / 2
  const dy = translateY + size / 2 - node.height / 2
  const length = Math.hypot(dx, dy)
  if (!(length > 0)) return
  btn.translate((dx / length) * COLLAPSED_BUTTON_GAP, (dy / length) * COLLAPSED_BUTTON_GAP)
}

export function applyExpandBtnStyle() {
  dxWrap(nodeExpandBtnMethods, 'createExpandNodeContent', orig =>
    function createStyledExpandNodeContent() {
      const result = orig.call(this)
      styleButtonParts(this)
      return result
    }
  )
  dxWrap(nodeExpandBtnMethods, 'updateExpandBtnPos', orig =>
    function updateExpandBtnPosClearOfBorder() {
      const result = orig.call(this)
      if (this._expandBtn && showsChildCount(this)) moveButtonOutward(this)
      return result
    }
  )
}
