// The root folds like every other node: it gets the expand/collapse button and
// its invisible hover placeholder whenever it has children, in every layout.
// The published engine skips the root in the node methods and in the layouts
// that position buttons below a node, so those are replaced for the root only.
import { G, Rect } from '@svgdotjs/svg.js'
import nodeExpandBtnMethods from 'simple-mind-map/src/core/render/node/nodeExpandBtn.js'
import placeholderRectMethods from 'simple-mind-map/src/core/render/node/nodeExpandBtnPlaceholderRect.js'
import LogicalStructure from 'simple-mind-map/src/layouts/LogicalStructure.js'
import CatalogOrganization from 'simple-mind-map/src/layouts/CatalogOrganization.js'
import Timeline from 'simple-mind-map/src/layouts/Timeline.js'
import VerticalTimeline from 'simple-mind-map/src/layouts/VerticalTimeline.js'
import Fishbone from 'simple-mind-map/src/layouts/Fishbone.js'
import { dxWrap } from './dx-wrap.js'

// Layouts whose button code ignores the root: its button goes centred below it.
const LAYOUTS_WITHOUT_ROOT_BUTTON = [CatalogOrganization, Timeline, VerticalTimeline, Fishbone]

function onExpandBtnMouseover(e) {
  e.stopPropagation()
  this._expandBtn.css({ cursor: 'pointer' })
}

function onExpandBtnMouseout(e) {
  e.stopPropagation()
  this._expandBtn.css({ cursor: 'auto' })
}

function onExpandBtnClick(e) {
  e.stopPropagation()
  this.mindMap.execCommand('SET_NODE_EXPAND', this, !this.getData('expand'))
  this.mindMap.emit('expand_btn_click', this)
}

function onExpandBtnDblclick(e) {
  e.stopPropagation()
}

// Same as the engine's button creation, without the exclusion of the root.
function renderExpandBtnForAnyNode() {
  if (this.getChildrenLength() <= 0) return
  if (this._expandBtn) {
    this.group.add(this._expandBtn)
  } else {
    this._expandBtn = new G()
    this._expandBtn.on('mouseover', onExpandBtnMouseover.bind(this))
    this._expandBtn.on('mouseout', onExpandBtnMouseout.bind(this))
    this._expandBtn.on('click', onExpandBtnClick.bind(this))
    this._expandBtn.on('dblclick', onExpandBtnDblclick)
    this._expandBtn.addClass('smm-expand-btn')
    this.group.add(this._expandBtn)
  }
  this._showExpandBtn = true
  this.updateExpandBtnNode()
  this.updateExpandBtnPos()
}

// Same as the engine's hover placeholder, without the exclusion of the root.
function renderPlaceholderRectForAnyNode() {
  if (this.getChildrenLength() <= 0) return
  const { alwaysShowExpandBtn, notShowExpandBtn, expandBtnSize } = this.mindMap.opt
  if (alwaysShowExpandBtn || notShowExpandBtn) return
  if (!this._unVisibleRectRegionNode) {
    this._unVisibleRectRegionNode = new Rect()
    this._unVisibleRectRegionNode.fill({ color: 'transparent' })
  }
  this.group.add(this._unVisibleRectRegionNode)
  this.renderer.layout.renderExpandBtnRect(
    this._unVisibleRectRegionNode,
    expandBtnSize,
    this.width,
    this.height,
    this
  )
}

function placeButton(btn, x, y) {
  const { translateX, translateY } = btn.transform()
  if (x === translateX && y === translateY) return
  btn.translate(x - translateX, y - translateY)
}

// The button group's origin is the left end of the disc's horizontal diameter.
function placeRootButtonBelow(node, btn) {
  const { width, height, expandBtnSize } = node
  placeButton(btn, width / 2 - expandBtnSize / 2, height + expandBtnSize / 2)
}

function wrapRootBelowLayout(Layout) {
  dxWrap(Layout.prototype, 'renderExpandBtn', orig =>
    function renderExpandBtnWithRoot(node, btn) {
      if (!node.isRoot) return orig.call(this, node, btn)
      placeRootButtonBelow(node, btn)
    }
  )
  dxWrap(Layout.prototype, 'renderExpandBtnRect', orig =>
    function renderExpandBtnRectWithRoot(rect, expandBtnSize, width, height, node) {
      if (!node || !node.isRoot) return orig.call(this, rect, expandBtnSize, width, height, node)
      rect.size(width, expandBtnSize).x(0).y(height)
    }
  )
}

// The logical structure places the root's button as if it had no size, which
// puts it inside the root when the map grows to the left.
function wrapLogicalStructureRoot() {
  dxWrap(LogicalStructure.prototype, 'renderExpandBtn', orig =>
    function renderExpandBtnWithRoot(node, btn) {
      if (!node.isRoot) return orig.call(this, node, btn)
      const x = this.isUseLeft ? -node.expandBtnSize : node.width
      placeButton(btn, x, node.height / 2)
    }
  )
}

export function applyRootExpandBtn() {
  // Node objects copy these mixins onto their prototype when the first node
  // is constructed, so replacing them here reaches every node.
  dxWrap(nodeExpandBtnMethods, 'renderExpandBtn', () => renderExpandBtnForAnyNode)
  dxWrap(placeholderRectMethods, 'renderExpandBtnPlaceholderRect', () => renderPlaceholderRectForAnyNode)
  LAYOUTS_WITHOUT_ROOT_BUTTON.forEach(wrapRootBelowLayout)
  wrapLogicalStructureRoot()
}
