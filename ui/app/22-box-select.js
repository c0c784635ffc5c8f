// Ctrl+drag box selection.
// The engine starts a box only on the empty canvas and tests it every 300 ms
// with stale coordinates; a Ctrl+press on a node became a node drag instead.

import { $, feature, mindMap, onMapCreated } from './01-core.js'
import { mapTextEditing } from './04-map-file.js'

const BOX_SELECT_THRESHOLD = 10

let ctrlBoxPress = false
let boxSelectFrame = 0

function boxSelectRunning() {
  const presentation = feature('presentation')
  return !!(presentation && presentation.running())
}

function onBoxMousedown(event) {
  ctrlBoxPress = false
  if (!(event.ctrlKey || event.metaKey) || event.button !== 0) return
  if (boxSelectRunning() || mapTextEditing()) return
  if (!event.target.closest || !event.target.closest('.smm-node')) return
  ctrlBoxPress = true
  mindMap.select.onMousedown(event)
}

function boxNodeRect(node, t) {
  return {
    left: node.left * t.scaleX + t.translateX,
    top: node.top * t.scaleY + t.translateY,
    right: (node.left + node.width) * t.scaleX + t.translateX,
    bottom: (node.top + node.height) * t.scaleY + t.translateY
  }
}

// The box test: the final event, when given, fixes the moving corner.
function boxCheckNow(select, event) {
  if (event) {
    const pos = mindMap.toPos(event.clientX, event.clientY)
    select.mouseMoveX = pos.x
    select.mouseMoveY = pos.y
    if (Math.abs(pos.x - select.mouseDownX) > BOX_SELECT_THRESHOLD ||
      Math.abs(pos.y - select.mouseDownY) > BOX_SELECT_THRESHOLD) select.isSelecting = true
  }
  if (!select.isSelecting) return
  const minX = Math.min(select.mouseDownX, select.mouseMoveX)
  const maxX = Math.max(select.mouseDownX, select.mouseMoveX)
  const minY = Math.min(select.mouseDownY, select.mouseMoveY)
  const maxY = Math.max(select.mouseDownY, select.mouseMoveY)
  const t = mindMap.draw.transform()
  const renderer = mindMap.renderer
  let changed = false
  const check = node => {
    if (!node) return
    const r = boxNodeRect(node, t)
    const inside = r.left < maxX && r.right > minX && r.top < maxY && r.bottom > minY
    const active = !!node.getData('isActive')
    if (inside && !active) {
      renderer.addNodeToActiveList(node)
      changed = true
    } else if (!inside && active) {
      renderer.removeNodeFromActiveList(node)
      changed = true
    }
  }
  const stack = renderer.root ? [renderer.root] : []
  while (stack.length) {
    const node = stack.pop()
    check(node)
    for (const item of node._generalizationList || []) check(item.generalizationNode)
    if (node.children) stack.push(...node.children)
  }
  if (changed) renderer.emitNodeActiveEvent()
}

function boxScheduledCheck() {
  const select = mindMap.select
  if (boxSelectFrame || !select.isMousedown) return
  boxSelectFrame = requestAnimationFrame(() => {
    boxSelectFrame = 0
    if (select.isMousedown) boxCheckNow(select)
  })
}

function boxResetMultipleChoice() {
  const stack = mindMap.renderer.root ? [mindMap.renderer.root] : []
  while (stack.length) {
    const node = stack.pop()
    node.isMultipleChoice = false
    if (node.children) stack.push(...node.children)
  }
}

function onBoxMouseup(event) {
  const select = mindMap.select
  cancelAnimationFrame(boxSelectFrame)
  boxSelectFrame = 0
  if (select.isMousedown && !mindMap.opt.readonly) boxCheckNow(select, event)
  if (ctrlBoxPress) {
    ctrlBoxPress = false
    setTimeout(boxResetMultipleChoice, 0)
  }
}

function onBoxClick(event) {
  if (mindMap.select && mindMap.select.isSelecting) {
    event.stopPropagation()
    event.preventDefault()
  }
}

function setupCtrlBoxSelect(map) {
  if (!map.select) return
  map.opt.beforeDragStart = () => ctrlBoxPress
  map.select.checkInNodes = boxScheduledCheck
  const container = $('mindMapContainer')
  if (container) container.addEventListener('mousedown', onBoxMousedown, true)
  document.addEventListener('mouseup', onBoxMouseup, true)
  document.addEventListener('click', onBoxClick, true)
}

export function installBoxSelect() {
  onMapCreated(setupCtrlBoxSelect, 'menus')
}
