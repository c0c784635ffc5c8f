// Structural arrow-key navigation, and the page state every key handler
// respects (an open dialog, a text being edited, a field with the focus).

import { $, mindMap, openMenuEl } from './01-core.js'

const KM_VISIBLE_MARGIN = 30

// ---- Page state the key handlers respect ---------------------------------------------

export function kmShown(el) {
  return !!(el && !el.hidden && el.isConnected !== false &&
    (typeof el.getClientRects !== 'function' || el.getClientRects().length > 0))
}

const KM_KIT_DIALOGS = ['corvel-about-modal', 'corvel-feedback-modal', 'corvel-tools-modal']

function kmKitDialogShown() {
  if (typeof document.querySelector !== 'function') return false
  return KM_KIT_DIALOGS.some(name => kmShown(document.getElementById(name)) || kmShown(document.querySelector('.' + name)))
}

// A modal layer shows: a program dialog mask (settings, editors, the
// unsaved-changes prompt, …) or one of the services kit's dialogs.
export function kmModalShown() {
  if (typeof document.querySelector !== 'function') return false
  for (const mask of document.querySelectorAll('.modal-mask:not([hidden])')) if (kmShown(mask)) return true
  return kmKitDialogShown()
}

// Arrow navigation stays away from the map while any of these shows.
function kmNavBlocked() {
  return !!openMenuEl || kmModalShown() || kmShown($('polinePanel'))
}

export function nodeEditingInfo() {
  const map = mindMap
  if (!map || !map.renderer) return null
  const rich = map.richText
  if (rich && rich.showTextEdit) return rich.node || null
  const edit = map.renderer.textEdit
  if (edit && !rich && edit.showTextEdit && typeof edit.isShowTextEdit === 'function' && edit.isShowTextEdit()) {
    return edit.currentNode || null
  }
  return null
}

export function kmEditorElement() {
  const map = mindMap
  if (!map) return null
  if (map.richText && map.richText.textEditNode) return map.richText.textEditNode
  const edit = map.renderer && map.renderer.textEdit
  return (edit && edit.textEditNode) || null
}

export function kmInEditable(el) {
  return !!(el && el.closest && el.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])'))
}

// The key is meant for something other than the map: a field (other than the
// node editor), the sidebar or a layer of the services kit.
function kmAimedElsewhere(event) {
  const el = event.target
  if (!el || el === document.body || !el.closest) return false
  if (el.closest('#sidebar') || el.closest('[id^="corvel-"], [class*="corvel-"]')) return true
  const editor = kmEditorElement()
  if (editor && editor.contains(el)) return false
  return kmInEditable(el)
}

function kmConsume(event) {
  event.preventDefault()
  event.stopPropagation()
}

// ---- Geometry ---------------------------------------------------------------------

function kmCentre(node) {
  return { x: node.left + node.width / 2, y: node.top + node.height / 2 }
}

export function nodeSubtreeDir(node) {
  const map = mindMap
  const root = map && map.renderer && map.renderer.root
  if (!root || !node) return 1
  const c = kmCentre(node)
  const kids = node.children || []
  if (kids.length) return kmCentre(kids[0]).x >= c.x ? 1 : -1
  if (node === root || node.isRoot) return /Left/.test(String(map.opt.layout || '')) ? -1 : 1
  return c.x < kmCentre(root).x ? -1 : 1
}

export function ensureNodeVisible(node, margin = KM_VISIBLE_MARGIN) {
  const map = mindMap
  if (!map || !node) return
  const t = map.draw.transform()
  const left = node.left * t.scaleX + t.translateX
  const right = (node.left + node.width) * t.scaleX + t.translateX
  const top = node.top * t.scaleY + t.translateY
  const bottom = (node.top + node.height) * t.scaleY + t.translateY
  const width = map.width || (map.elRect && map.elRect.width) || 0
  const height = map.height || (map.elRect && map.elRect.height) || 0
  let dx = 0
  let dy = 0
  if (left < margin) dx = margin - left
  else if (right > width - margin) dx = width - margin - right
  if (top < margin) dy = margin - top
  else if (bottom > height - margin) dy = height - margin - bottom
  if (dx !== 0 || dy !== 0) map.view.translateXY(dx, dy)
}

// ---- Arrow keys ------------------------------------------------------------------

function kmArrowAllowed(event) {
  if (event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return false
  return !!(mindMap && mindMap.renderer) && !kmNavBlocked()
}

function kmSelectEditorText() {
  const map = mindMap
  const rich = map.richText
  if (rich && rich.showTextEdit && rich.quill) {
    rich.quill.setSelection(0, Math.max(0, rich.quill.getLength() - 1))
    return
  }
  const el = kmEditorElement()
  if (el && window.getSelection) window.getSelection().selectAllChildren(el)
}

// Up / Down: the previous or next sibling, carrying the editor along.
function kmOnUpDown(event) {
  if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return
  if (!kmArrowAllowed(event) || kmAimedElsewhere(event)) return
  const renderer = mindMap.renderer
  const edited = nodeEditingInfo()
  const node = edited || (renderer.activeNodeList.length === 1 ? renderer.activeNodeList[0] : null)
  if (!node || !node.parent) return
  const siblings = node.parent.children || []
  const index = siblings.findIndex(item => item === node || item.uid === node.uid)
  const target = index < 0 ? null : siblings[index + (event.key === 'ArrowUp' ? -1 : 1)]
  if (!target) return
  kmConsume(event)
  target.active()
  ensureNodeVisible(target)
  if (!edited) return
  Promise.resolve(renderer.textEdit.show({ node: target }))
    .then(() => { if (nodeEditingInfo() === target) kmSelectEditorText() })
    .catch(error => console.warn('[keys] editor not opened:', error))
}

// Left / Right: into a child or back to the parent, mirrored for left-growing subtrees.
function kmOnLeftRight(event) {
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return
  if (!kmArrowAllowed(event) || nodeEditingInfo()) return
  const el = event.target
  if (el && el !== document.body && el.closest && (el.closest('#sidebar') || kmInEditable(el))) return
  if (kmAimedElsewhere(event)) return
  const renderer = mindMap.renderer
  if (renderer.activeNodeList.length !== 1) return
  const node = renderer.activeNodeList[0]
  const dir = event.key === 'ArrowRight' ? 1 : -1
  const c = kmCentre(node)
  const dataKids = (node.nodeData && node.nodeData.children) || []
  if (dataKids.length && node.getData('expand') === false && dir === nodeSubtreeDir(node)) {
    kmConsume(event)
    mindMap.execCommand('SET_NODE_EXPAND', node, true)
    ensureNodeVisible(node)
    return
  }
  let target = null
  let best = Infinity
  for (const child of node.children || []) {
    const cc = kmCentre(child)
    if (dir * (cc.x - c.x) <= 0) continue
    const distance = Math.abs(cc.y - c.y)
    if (distance < best) {
      best = distance
      target = child
    }
  }
  if (!target && node.parent && dir * (kmCentre(node.parent).x - c.x) > 0) target = node.parent
  if (!target) return
  kmConsume(event)
  target.active()
  ensureNodeVisible(target)
}

export function installKeyNav() {
  window.addEventListener('keydown', kmOnUpDown, true)
  window.addEventListener('keydown', kmOnLeftRight, true)
}
