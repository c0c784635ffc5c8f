// Node editors: long text, note, hyperlink and markers, each a small modal
// dialog that changes one node through one engine command (one undo step),
// and the card that shows a node's note when the pointer rests on the node.
//
// Provides feature('editors'): { longText, note, link, markers } open the
// editor for a node (default: the active node), with openLongText and
// openHyperlink as the key map's names for the first and third; escape()
// closes the open editor without saving and says whether one was open;
// hideNoteCard().

import { $, els, mindMap, onMapCreated, openMenuEl, provideFeature, showToast } from './01-core.js'
import {
  currentActiveNode, decodeEntities, escapeHtml, exportNodeText, linesToRichText, mapCommitTextEdit,
  mapTextEditing, markupSafeTitle, nodeIconGroups
} from './04-map-file.js'

const NODE_NOTE_HOVER_MS = 1000
const ED_NOTE_HIDE_MS = 180
const ED_CARD_MARGIN = 12
const ED_TITLE_MAX = 80

// The node each editor works on; null while it is closed.
let longTextNode = null
let noteNode = null
let linkNode = null
let iconNode = null
// The note as the editor showed it, to tell a change from a plain save.
let edNoteShown = ''

// The hover card and its timers.
let edNoteCard = null
let edNoteHoverNode = null
let edNoteShowTimer = 0
let edNoteHideTimer = 0

// ---- Text of a node ------------------------------------------------------------

// Elements that end a line when rich text becomes plain text.
const PASTE_BLOCK_TAGS = ['P', 'DIV', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE', 'TR']
const TEXT_BLANK_RE = /^[ \t\n\f\r]*$/

// Parses untrusted HTML into an inert document: nothing in it loads or runs.
function parseInertHtml(html) {
  return new DOMParser().parseFromString(String(html), 'text/html').body
}

// Node text as the editor shows it: one line per paragraph, an empty paragraph
// kept as an empty line, character references decoded exactly once.
export function edLongTextPlain(html) {
  const text = String(html === undefined || html === null ? '' : html)
  if (!/[<>]/.test(text)) return decodeEntities(text)
  const root = parseInertHtml(text)
  for (const br of Array.from(root.querySelectorAll('br'))) {
    const parent = br.parentNode
    const hasContent = Array.from(parent.childNodes).some(n =>
      n !== br && !(n.nodeType === Node.TEXT_NODE && TEXT_BLANK_RE.test(n.nodeValue)))
    if (hasContent) br.replaceWith('\n')
    else br.remove()
  }
  for (const el of Array.from(root.querySelectorAll(PASTE_BLOCK_TAGS.join(',')))) {
    const nested = Array.from(el.children).some(child => PASTE_BLOCK_TAGS.includes(child.tagName))
    if (!nested) el.append('\n')
  }
  return root.textContent.replace(/\n$/, '')
}

function edNodeText(node) {
  return node ? exportNodeText({ text: node.getData('text') }) : ''
}

function edNodeTitle(node) {
  const line = edNodeText(node).split('\n')[0].trim().slice(0, ED_TITLE_MAX)
  return line || '（空节点）'
}

// A note as it is shown: notes other programs wrote as rich text read as text.
function edNoteText(node) {
  return node ? exportNodeText({ text: node.getData('note') || '' }) : ''
}

// ---- Opening and closing ----------------------------------------------------------

function edSettingsOpen() {
  const mask = $('settingsMask')
  return !!mask && !mask.hidden
}

// The node an editor opens for, or null (with the reason shown).
function edOpenTarget(node, rootAsFallback) {
  if (edSettingsOpen() || !mindMap) return null
  const target = node || currentActiveNode() || (rootAsFallback ? mindMap.renderer.root : null)
  if (!target) {
    showToast('请先选中一个节点')
    return null
  }
  mapCommitTextEdit()
  hideNodeNoteTooltip()
  return target
}

function edShow(mask, titleEl, node, field) {
  if (titleEl) titleEl.textContent = edNodeTitle(node)
  mask.hidden = false
  requestAnimationFrame(() => {
    if (!field) return
    field.focus()
    if (field.tagName === 'TEXTAREA') field.setSelectionRange(field.value.length, field.value.length)
    else if (field.tagName === 'INPUT') field.select()
  })
}

// Hides the dialog and takes the focus out of it, so that the page's
// shortcuts work again.
function edHide(mask) {
  if (!mask) return
  mask.hidden = true
  const focused = document.activeElement
  if (focused && focused !== document.body && mask.contains(focused)) focused.blur()
}

function edCommit(name, ...args) {
  mindMap.execCommand(name, ...args)
}

// ---- Long text -------------------------------------------------------------------

export function openLongTextEditor(node) {
  const target = edOpenTarget(node, true)
  if (!target || !els.longTextMask || !els.longTextArea) return
  longTextNode = target
  els.longTextArea.value = edLongTextPlain(target.getData('text'))
  edShow(els.longTextMask, els.ltNodeTitle, target, els.longTextArea)
}

export function closeLongTextEditor(save) {
  const node = longTextNode
  if (!node) return
  longTextNode = null
  const value = els.longTextArea.value.replace(/\r\n?/g, '\n')
  edHide(els.longTextMask)
  if (!save || value === edLongTextPlain(node.getData('text'))) return
  edCommit('SET_NODE_TEXT', node, linesToRichText(value), true)
  mindMap.render()
  showToast('节点文本已更新')
}

// ---- Note ------------------------------------------------------------------------

export function openNoteEditor(node) {
  const target = edOpenTarget(node, false)
  if (!target || !els.noteMask || !els.noteArea) return
  noteNode = target
  edNoteShown = edNoteText(target)
  els.noteArea.value = edNoteShown
  edShow(els.noteMask, els.noteNodeTitle, target, els.noteArea)
}

export function closeNoteEditor(save) {
  const node = noteNode
  if (!node) return
  noteNode = null
  const value = els.noteArea.value.replace(/\r\n?/g, '\n')
  edHide(els.noteMask)
  if (!save || value === edNoteShown) return
  edCommit('SET_NODE_NOTE', node, value ? escapeHtml(value) : '')
  showToast(value ? '备注已保存' : '备注已清除')
}

// ---- Hyperlink --------------------------------------------------------------------

export function normalizeLinkInput(raw) {
  const value = String(raw === undefined || raw === null ? '' : raw).trim()
  if (!value) return ''
  if (/^(?:https?|file|mailto|ftp):/i.test(value)) return value
  if (/^[A-Za-z]:[\\/]/.test(value) || value.startsWith('\\\\')) return value
  if (!/\s/.test(value) && /^[\w.-]+\.[A-Za-z]{2,}(?:[/?#]|$)/.test(value)) return 'https://' + value
  return value
}

export function openLinkEditor(node) {
  const target = edOpenTarget(node, false)
  if (!target || !els.linkMask || !els.linkInput) return
  linkNode = target
  const link = target.getData('hyperlink') || ''
  els.linkInput.value = link
  if (els.linkRemove) els.linkRemove.hidden = !link
  edShow(els.linkMask, els.linkNodeTitle, target, els.linkInput)
}

export function closeLinkEditor(save) {
  const node = linkNode
  if (!node) return
  linkNode = null
  const link = normalizeLinkInput(els.linkInput.value)
  edHide(els.linkMask)
  if (!save || link === (node.getData('hyperlink') || '')) return
  // The engine writes the title into the node's markup.
  edCommit('SET_NODE_HYPERLINK', node, link, markupSafeTitle(link))
  showToast(link ? '超链接已保存' : '超链接已移除')
}

function onLinkRemoveClick() {
  if (!linkNode) return
  els.linkInput.value = ''
  closeLinkEditor(true)
}

// ---- Markers -----------------------------------------------------------------------

function edNodeIcons(node) {
  const list = node.getData('icon')
  return Array.isArray(list) ? list.slice() : []
}

// An icon of a group is SVG markup of the program or the engine, or the
// address of a picture; both are shown as a picture.
function edIconSource(icon) {
  const text = String(icon || '')
  return /^\s*<svg/i.test(text) ? 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text) : text
}

function edIconButton(name, item, on) {
  const btn = document.createElement('button')
  btn.type = 'button'
  btn.className = on ? 'marker-btn on' : 'marker-btn'
  btn.dataset.marker = name
  const label = String(item.label || item.name)
  btn.title = label
  btn.setAttribute('aria-label', label)
  btn.setAttribute('aria-pressed', on ? 'true' : 'false')
  const img = document.createElement('img')
  img.alt = ''
  img.width = 22
  img.height = 22
  img.src = edIconSource(item.icon)
  btn.appendChild(img)
  return btn
}

function drawIconPicker() {
  const body = els.iconBody
  if (!body || !iconNode) return
  const current = edNodeIcons(iconNode)
  // The button that had the focus keeps it in the new grid.
  const focused = body.contains(document.activeElement) ? document.activeElement.dataset.marker : null
  body.textContent = ''
  for (const group of nodeIconGroups()) {
    if (!group || !Array.isArray(group.list)) continue
    const heading = document.createElement('div')
    heading.className = 'marker-group'
    heading.textContent = String(group.name || group.type)
    const grid = document.createElement('div')
    grid.className = 'marker-grid'
    for (const item of group.list) {
      const name = group.type + '_' + item.name
      grid.appendChild(edIconButton(name, item, current.includes(name)))
    }
    body.append(heading, grid)
  }
  const again = focused && Array.from(body.querySelectorAll('.marker-btn')).find(btn => btn.dataset.marker === focused)
  if (again) again.focus()
}

function onIconBodyClick(event) {
  const btn = event.target.closest ? event.target.closest('.marker-btn') : null
  if (!btn || !iconNode) return
  const name = btn.dataset.marker
  const list = edNodeIcons(iconNode)
  const at = list.indexOf(name)
  if (at >= 0) list.splice(at, 1)
  else list.push(name)
  edCommit('SET_NODE_ICON', iconNode, list)
  drawIconPicker()
}

function onIconClearClick() {
  if (!iconNode) return
  if (!edNodeIcons(iconNode).length) {
    showToast('当前节点没有标记')
    return
  }
  edCommit('SET_NODE_ICON', iconNode, [])
  drawIconPicker()
}

function openIconPicker(node) {
  const target = edOpenTarget(node, false)
  if (!target || !els.iconMask) return
  iconNode = target
  drawIconPicker()
  // The focus inside the dialog lets Escape reach it.
  edShow(els.iconMask, els.iconNodeTitle, target, $('iconDone'))
}

function closeIconPicker() {
  if (!iconNode) return
  iconNode = null
  edHide(els.iconMask)
  if (els.iconBody) els.iconBody.textContent = ''
}

// Closes the open editor without saving; false when none was open.
function edEscape() {
  if (longTextNode) closeLongTextEditor(false)
  else if (noteNode) closeNoteEditor(false)
  else if (linkNode) closeLinkEditor(false)
  else if (iconNode) closeIconPicker()
  else return false
  return true
}

// ---- Keys and pointer in the dialogs ---------------------------------------------

// In the text areas Enter is a line break, Ctrl+Enter saves and Escape cancels;
// no key reaches the page's shortcuts.
function edTextAreaKeys(close) {
  return function onEditorKeydown(event) {
    event.stopPropagation()
    if (event.isComposing) return
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault()
      close(true)
    } else if (event.key === 'Escape') {
      event.preventDefault()
      close(false)
    }
  }
}

function onLinkInputKeydown(event) {
  event.stopPropagation()
  if (event.isComposing) return
  if (event.key === 'Enter') {
    event.preventDefault()
    closeLinkEditor(true)
  } else if (event.key === 'Escape') {
    event.preventDefault()
    closeLinkEditor(false)
  }
}

function onIconMaskKeydown(event) {
  if (event.key !== 'Escape' || !iconNode) return
  event.preventDefault()
  event.stopPropagation()
  closeIconPicker()
}

function edOnMaskPress(mask, cancel) {
  if (!mask) return
  mask.addEventListener('mousedown', event => {
    if (event.target === mask) cancel()
  })
}

function edOnClick(id, handler) {
  const el = $(id)
  if (el) el.addEventListener('click', handler)
}

function setupNodeEditors() {
  if (els.longTextArea) els.longTextArea.addEventListener('keydown', edTextAreaKeys(closeLongTextEditor))
  if (els.noteArea) els.noteArea.addEventListener('keydown', edTextAreaKeys(closeNoteEditor))
  if (els.linkInput) els.linkInput.addEventListener('keydown', onLinkInputKeydown)
  if (els.iconMask) els.iconMask.addEventListener('keydown', onIconMaskKeydown)
  if (els.iconBody) els.iconBody.addEventListener('click', onIconBodyClick)
  edOnMaskPress(els.longTextMask, () => closeLongTextEditor(false))
  edOnMaskPress(els.noteMask, () => closeNoteEditor(false))
  edOnMaskPress(els.linkMask, () => closeLinkEditor(false))
  edOnMaskPress(els.iconMask, closeIconPicker)
  edOnClick('ltCancel', () => closeLongTextEditor(false))
  edOnClick('ltSave', () => closeLongTextEditor(true))
  edOnClick('noteCancel', () => closeNoteEditor(false))
  edOnClick('noteSave', () => closeNoteEditor(true))
  edOnClick('linkCancel', () => closeLinkEditor(false))
  edOnClick('linkSave', () => closeLinkEditor(true))
  edOnClick('linkRemove', onLinkRemoveClick)
  edOnClick('iconClear', onIconClearClick)
  edOnClick('iconDone', closeIconPicker)
  edOnClick('btnLongText', () => openLongTextEditor())
}

// ---- Note hover card --------------------------------------------------------------

function edAnyModalOpen() {
  return Array.from(document.querySelectorAll('.modal-mask')).some(mask => !mask.hidden)
}

function edNoteCardAllowed(node) {
  return !openMenuEl && !edAnyModalOpen() && !mapTextEditing() && !!edNoteText(node).trim()
}

function edNoteCardElement() {
  if (edNoteCard) return edNoteCard
  const card = document.createElement('div')
  card.className = 'note-card'
  card.hidden = true
  const title = document.createElement('div')
  title.className = 'note-card-title'
  const body = document.createElement('div')
  body.className = 'note-card-body'
  card.append(title, body)
  card.addEventListener('mouseenter', onNoteCardEnter)
  card.addEventListener('mouseleave', hideNodeNoteTooltip)
  document.body.appendChild(card)
  edNoteCard = card
  return card
}

// Beside the node's box (right, else left), inside the window by the margin.
export function edNoteCardPlace(box, width, height, vw, vh) {
  const m = ED_CARD_MARGIN
  let left = box.right + m
  if (left + width > vw - m) left = box.left - m - width
  left = Math.max(m, Math.min(left, vw - m - width))
  let top = box.top
  if (top + height > vh - m) top = box.bottom - height
  top = Math.max(m, Math.min(top, vh - m - height))
  return { left, top }
}

function edNodeScreenBox(node) {
  const el = node.group && node.group.node
  if (el && typeof el.getBoundingClientRect === 'function') return el.getBoundingClientRect()
  const t = mindMap.draw.transform()
  const svgBox = mindMap.svg.node.getBoundingClientRect()
  const left = svgBox.left + node.left * t.scaleX + t.translateX
  const top = svgBox.top + node.top * t.scaleY + t.translateY
  return { left, top, right: left + node.width * t.scaleX, bottom: top + node.height * t.scaleY }
}

function showNodeNoteCard(node) {
  const card = edNoteCardElement()
  const title = edNodeTitle(node)
  card.firstChild.textContent = (title === '（空节点）' ? '节点' : title) + ' · 备注'
  card.lastChild.textContent = edNoteText(node)
  card.hidden = false
  card.classList.remove('show')
  card.style.left = '0px'
  card.style.top = '0px'
  const pos = edNoteCardPlace(edNodeScreenBox(node), card.offsetWidth, card.offsetHeight, innerWidth, innerHeight)
  card.style.left = pos.left + 'px'
  card.style.top = pos.top + 'px'
  requestAnimationFrame(() => card.classList.add('show'))
}

function hideNodeNoteTooltip() {
  clearTimeout(edNoteShowTimer)
  clearTimeout(edNoteHideTimer)
  edNoteShowTimer = 0
  edNoteHideTimer = 0
  if (edNoteCard && !edNoteCard.hidden) {
    edNoteCard.classList.remove('show')
    edNoteCard.hidden = true
  }
}

function onNoteHoverTimer() {
  edNoteShowTimer = 0
  const node = edNoteHoverNode
  if (node && edNoteCardAllowed(node)) showNodeNoteCard(node)
}

function onNoteNodeEnter(node) {
  hideNodeNoteTooltip()
  edNoteHoverNode = null
  if (!node || !edNoteCardAllowed(node)) return
  edNoteHoverNode = node
  edNoteShowTimer = setTimeout(onNoteHoverTimer, NODE_NOTE_HOVER_MS)
}

function onNoteNodeLeave(node) {
  if (node !== edNoteHoverNode) return
  clearTimeout(edNoteShowTimer)
  edNoteShowTimer = 0
  edNoteHoverNode = null
  if (edNoteCard && !edNoteCard.hidden) {
    clearTimeout(edNoteHideTimer)
    edNoteHideTimer = setTimeout(hideNodeNoteTooltip, ED_NOTE_HIDE_MS)
  }
}

function onNoteCardEnter() {
  clearTimeout(edNoteHideTimer)
  edNoteHideTimer = 0
}

function onNoteCardDismiss() {
  edNoteHoverNode = null
  hideNodeNoteTooltip()
}

const ED_NOTE_DISMISS_EVENTS = ['node_mousedown', 'node_click', 'draw_click', 'node_dragging', 'view_data_change',
  'node_tree_render_end', 'data_change']

function setupNodeNoteHover(map) {
  map.on('node_mouseenter', onNoteNodeEnter)
  map.on('node_mouseleave', onNoteNodeLeave)
  for (const name of ED_NOTE_DISMISS_EVENTS) map.on(name, onNoteCardDismiss)
  window.addEventListener('blur', onNoteCardDismiss)
}

export function installEditors() {
  setupNodeEditors()
  onMapCreated(setupNodeNoteHover, 'features')
  provideFeature('editors', {
    longText: openLongTextEditor,
    note: openNoteEditor,
    link: openLinkEditor,
    markers: openIconPicker,
    openLongText: openLongTextEditor,
    openHyperlink: openLinkEditor,
    escape: edEscape,
    hideNoteCard: hideNodeNoteTooltip
  })
}
