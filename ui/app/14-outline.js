// The sidebar's outline tab: the tree of the map's nodes that follows and
// edits the map, drawn as a virtual list.

import {
  $, feature, mindMap, onAfterCommand, onDataChange, onDocumentLoaded, onNodeActive, onRenderEnd,
  provideFeature
} from './01-core.js'
import { currentActiveNode, escapeHtml, htmlToPlainText } from './04-map-file.js'
import { onSbPanelShown, onSbTabShown, sbSidebarReady, sbState } from './14-sidebar.js'

const SB_OUTLINE_DELAY = 300
const SB_OUTLINE_MAX_DEPTH = 8
const SB_ROW_H = 26 // the outline rows' fixed height (.sb-orow in app.css)
const SB_OUTLINE_PAD = 6 // the scroll area's padding above the first row (.sb-scroll)
const SB_OUTLINE_OVERSCAN = 12 // rows drawn above and below the visible ones
const SB_ANIM_MS = 260
const SB_SCROLL_MARGIN = 20

let sbOutlineRows = new Map()
let sbOutlineCurrent = null
let sbOutlineTimer = 0
let sbOutlineFast = false
let sbOutlineFold = null // the fold of one node waiting for its drawing: { uid, node, expand }
// The shown nodes in outline order with their uids and depths, the list element,
// the scroll area's position and height as its events told them, a uid to
// scroll to once the list holds it, and the rows of an animation that left.
export const sbOutlineList = {
  nodes: [], uids: [], depths: [], el: null, height: -1, scrollTop: 0, viewH: 0, reveal: null, leaving: [], animTimer: 0
}
let sbOutlineStale = true
let sbDragNode = null

// ---- Commands ---------------------------------------------------------

// Sets `expand` on a data node and every descendant that has children; a
// missing value counts as expanded. Returns the number of nodes changed.
export function sbSetSubtreeExpand(dataNode, expand) {
  let changed = 0
  const stack = dataNode ? [dataNode] : []
  while (stack.length) {
    const item = stack.pop()
    const kids = Array.isArray(item.children) ? item.children : []
    if (kids.length && item.data) {
      if ((item.data.expand !== false) !== expand) {
        item.data.expand = expand
        changed++
      }
    }
    stack.push(...kids)
  }
  return changed
}

// Where a uid sits in a data tree: { item, parent, index }, or null.
function sbFindData(root, uid) {
  const stack = root ? [{ item: root, parent: null, index: -1 }] : []
  while (stack.length) {
    const found = stack.pop()
    if (found.item.data && found.item.data.uid === uid) return found
    const kids = Array.isArray(found.item.children) ? found.item.children : []
    kids.forEach((child, index) => stack.push({ item: child, parent: found.item, index }))
  }
  return null
}

function sbDataContains(item, uid) {
  const stack = [item]
  while (stack.length) {
    const cur = stack.pop()
    if (cur.data && cur.data.uid === uid) return true
    if (Array.isArray(cur.children)) stack.push(...cur.children)
  }
  return false
}

// Moves the node `srcUid` before, after or into `targetUid` in a data tree.
// The root never moves and nothing becomes the root's sibling. Returns
// whether the tree changed.
export function sbMoveInTree(root, srcUid, targetUid, pos) {
  if (!['before', 'after', 'child'].includes(pos) || srcUid === targetUid) return false
  const src = sbFindData(root, srcUid)
  const target = sbFindData(root, targetUid)
  if (!src || !target || !src.parent) return false
  if (sbDataContains(src.item, targetUid)) return false
  if (pos === 'child') {
    src.parent.children.splice(src.index, 1)
    if (!Array.isArray(target.item.children)) target.item.children = []
    target.item.children.push(src.item)
    target.item.data.expand = true
    return true
  }
  if (!target.parent) return false
  let index = target.index
  if (src.parent === target.parent && src.index < target.index) index--
  src.parent.children.splice(src.index, 1)
  target.parent.children.splice(index + (pos === 'after' ? 1 : 0), 0, src.item)
  return true
}

function sbNodeUid(node) {
  return node && typeof node.getData === 'function' ? node.getData('uid') : null
}

function sbSubtreeExpandCommand(node, expand) {
  if (!node || !node.nodeData) return
  if (sbSetSubtreeExpand(node.nodeData, !!expand)) mindMap.render()
}

function sbMoveNodeCommand(src, target, pos) {
  const tree = mindMap.renderer.renderTree
  if (!sbMoveInTree(tree, sbNodeUid(src), sbNodeUid(target), pos)) return
  mindMap.render()
}

function registerSbSubtreeCommand() {
  try {
    mindMap.command.add('SB_SUBTREE_EXPAND', sbSubtreeExpandCommand)
    mindMap.command.add('SB_MOVE_NODE', sbMoveNodeCommand)
  } catch (error) {
    console.error('[sidebar] 注册子树命令失败', error)
  }
}

// ---- Rows ---------------------------------------------------------------
// The outline is a list as tall as all its rows that holds only the rows in or
// near the visible part of its scroll area, each placed at its index, so that
// its cost does not grow with the map. `sbOutlineList.nodes` holds the shown
// nodes in order; `sbOutlineRows` the drawn rows by uid. Rows that leave the
// drawn part are filled again for the nodes that enter it.

export function sbNodeLabel(node) {
  if (!node || typeof node.getData !== 'function') return '（空）'
  const raw = node.getData('text')
  const text = node.getData('richText') ? htmlToPlainText(raw) : String(raw === undefined || raw === null ? '' : raw)
  const label = text.replace(/\s+/g, ' ').trim()
  if (label) return label
  if (node.getData('image')) {
    const title = String(node.getData('imageTitle') || '').replace(/\.[^.]*$/, '').trim()
    return title || '（图片）'
  }
  return '（空）'
}

function scheduleOutlineRebuild() {
  sbOutlineStale = true
  if (!sbOutlineShown()) return
  clearTimeout(sbOutlineTimer)
  sbOutlineTimer = 0
  // A fold animates the outline with the canvas (a fold of one node waits for
  // the drawing that shows its children, see onSbRenderEnd).
  if (sbOutlineFast && !sbOutlineFold) {
    sbOutlineFast = false
    rebuildOutline(true)
    return
  }
  sbOutlineTimer = setTimeout(() => {
    sbOutlineTimer = 0
    rebuildOutline(false)
  }, SB_OUTLINE_DELAY)
}

function sbOutlineShown() {
  return sbSidebarReady && sbState.tab === 'outline'
}

// The list element inside the scroll area, made on first use.
function sbOutlineListEl(scroll) {
  let list = sbOutlineList.el
  if (!list || list.parentNode !== scroll) {
    list = document.createElement('div')
    list.className = 'sb-olist'
    scroll.textContent = ''
    scroll.appendChild(list)
    sbOutlineList.el = list
    sbOutlineList.height = -1
    sbOutlineRows = new Map()
  }
  return list
}

function sbOutlineRowEl() {
  const row = document.createElement('div')
  row.className = 'sb-orow'
  const arrow = document.createElement('span')
  arrow.className = 'sb-oarrow'
  const label = document.createElement('span')
  label.className = 'sb-olabel'
  row.append(arrow, label)
  row.__sbKey = null
  row.__sbIndex = -1
  return row
}

// Everything a row shows, as one line.
function sbOutlineItemKey({ node, depth, uid }) {
  const kids = node.nodeData && Array.isArray(node.nodeData.children) ? node.nodeData.children.length : 0
  return [uid, depth, kids, node.getData('expand') === false, !!node.isRoot, sbNodeLabel(node)].join('\u0001')
}

// Fills a row (new or taken from a node that left the drawn part) for an item.
function sbFillOutlineRow(row, item, key) {
  const { node, depth, uid } = item
  row.__sbKey = key
  row.dataset.uid = uid
  row.style.paddingLeft = (6 + Math.min(depth, SB_OUTLINE_MAX_DEPTH) * 12) + 'px'
  row.classList.remove('cur', 'a-out', 'drop-before', 'drop-after', 'drop-child')
  const [arrow, label] = row.children
  const kids = node.nodeData && Array.isArray(node.nodeData.children) ? node.nodeData.children : []
  arrow.textContent = kids.length ? (node.getData('expand') === false ? '▸' : '▾') : ''
  const text = sbNodeLabel(node)
  label.textContent = text
  label.title = text
  const buttons = row.querySelector('.sb-oroot-btns')
  if (buttons) buttons.remove()
  row.classList.toggle('root', !!node.isRoot)
  if (node.isRoot && kids.length) row.appendChild(sbRootButtons(row))
  row.draggable = !node.isRoot
}

// The root row's buttons act on the node the row shows when clicked: a row
// kept for the same uid across a document replaced by another must neither
// act on the replaced map nor keep it alive.
function sbRootButtons(row) {
  const box = document.createElement('span')
  box.className = 'sb-oroot-btns'
  for (const [text, expand] of [['展开全部', true], ['收起全部', false]]) {
    const btn = document.createElement('button')
    btn.type = 'button'
    btn.className = 'sb-obtn'
    btn.textContent = text
    btn.addEventListener('mousedown', event => event.preventDefault())
    btn.addEventListener('click', event => {
      event.stopPropagation()
      if (row.__sbNode) mindMap.execCommand('SB_SUBTREE_EXPAND', row.__sbNode, expand)
    })
    box.appendChild(btn)
  }
  return box
}

// Brings the outline in line with the map: the list of shown nodes is made
// anew (a walk without labels), then only the drawn rows are checked; a row
// whose node shows the same as before is kept (a double-click in progress
// keeps its target).
export function rebuildOutline(animate) {
  const scroll = $('sbOutlineScroll')
  clearTimeout(sbOutlineTimer)
  sbOutlineTimer = 0
  if (!scroll || !mindMap || !mindMap.renderer) return
  const renderer = mindMap.renderer
  if (scroll.querySelector('.sb-edit') || renderer.isRendering || renderer.hasWaitRendering) {
    // A rename in progress keeps its row; the edit's end rebuilds. A drawing
    // under way holds a tree in the making; its end rebuilds.
    sbOutlineStale = true
    return
  }
  const { nodes, uids, depths } = sbOutlineItems(renderer.root)
  Object.assign(sbOutlineList, { nodes, uids, depths })
  sbOutlineStale = false
  let anim = null
  if (animate) {
    const shown = new Set(uids)
    anim = { gone: uid => !shown.has(uid) }
  }
  sbDrawOutline(anim)
  const current = currentActiveNode()
  sbOutlineHighlight(sbOutlineList.reveal !== null && sbOutlineList.reveal === sbNodeUid(current))
}

// The shown nodes from `root` on in pre-order with their uids and depths;
// children of a folded node are left out. (A uid met twice gets one row, see
// sbDrawOutline.)
function sbOutlineItems(root, depth = 0) {
  const nodes = []
  const uids = []
  const depths = []
  const stack = root ? [root, depth] : []
  while (stack.length) {
    const level = stack.pop()
    const node = stack.pop()
    nodes.push(node)
    uids.push(node.getData('uid'))
    depths.push(level)
    if (node.getData('expand') === false) continue
    const kids = node.children
    if (kids) for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i], level + 1)
  }
  return { nodes, uids, depths }
}

// Where a uid stands in the list: a drawn row knows it; others are looked for.
function sbOutlineIndexOf(uid) {
  const { uids } = sbOutlineList
  const row = sbOutlineRows.get(uid)
  const at = row ? row.__sbIndex : -1
  return at >= 0 && uids[at] === uid ? at : uids.indexOf(uid)
}

// A fold or unfold of one node changes the list in place: its shown
// descendants leave or enter after it. Returns false when the list does not
// match the fold (it then follows by a rebuild).
function sbOutlineApplyFold(fold) {
  const { uid } = fold
  // A list waiting for a rebuild takes the fold too; the rebuild follows.
  const scroll = $('sbOutlineScroll')
  if (!scroll || (sbOutlineStale && !sbOutlineTimer) || scroll.querySelector('.sb-edit')) return false
  const { nodes, uids, depths } = sbOutlineList
  const at = sbOutlineIndexOf(uid)
  if (at < 0) return true // a node inside a folded branch (or not listed yet: the rebuild follows)
  const cache = mindMap.renderer.nodeCache
  const node = (cache && cache[uid]) || fold.node
  if (!node || typeof node.getData !== 'function') return false
  const expand = node.getData('expand') !== false
  nodes[at] = node
  const depth = depths[at]
  let end = at + 1
  while (end < depths.length && depths[end] > depth) end++
  if (expand) {
    if (end !== at + 1) return true // already shown
    // Joined rather than spliced in: a branch may hold more nodes than a call takes arguments.
    const below = sbOutlineItems(node, depth)
    const join = (list, add) => list.slice(0, at + 1).concat(add.slice(1), list.slice(at + 1))
    sbOutlineList.nodes = join(nodes, below.nodes)
    sbOutlineList.uids = join(uids, below.uids)
    sbOutlineList.depths = join(depths, below.depths)
    sbDrawOutline({ gone: () => false })
  } else {
    depths.splice(at + 1, end - at - 1)
    nodes.splice(at + 1, end - at - 1)
    const gone = new Set(uids.splice(at + 1, end - at - 1))
    sbDrawOutline({ gone: key => gone.has(key), into: at })
  }
  sbOutlineHighlight(false)
  return true
}

// The visible part of the scroll area, read from the layout only when the
// size observer has not told it yet.
function sbOutlineView(scroll) {
  if (!sbOutlineList.viewH) {
    sbOutlineList.viewH = scroll.clientHeight
    sbOutlineList.scrollTop = scroll.scrollTop
  }
  return { top: sbOutlineList.scrollTop - SB_OUTLINE_PAD, height: sbOutlineList.viewH }
}

// The uids whose rows stay drawn wherever they are: the row being renamed and
// the row being dragged.
function sbOutlineKeptUids(list) {
  const kept = []
  const edit = list.querySelector('.sb-edit')
  const editRow = edit && edit.closest('.sb-orow')
  if (editRow) kept.push(editRow.dataset.uid)
  if (sbDragNode) kept.push(sbNodeUid(sbDragNode))
  return kept
}

// Draws the rows in and near the visible part. With `anim`, rows whose node
// left the list (`anim.gone(uid)`) fade out (sliding into row `anim.into` when
// given), rows that came fade in and the others slide to their places.
function sbDrawOutline(anim) {
  const scroll = $('sbOutlineScroll')
  if (!scroll) return
  const list = sbOutlineListEl(scroll)
  const { nodes, depths } = sbOutlineList
  const total = nodes.length * SB_ROW_H
  if (total !== sbOutlineList.height) {
    sbOutlineList.height = total
    list.style.height = total + 'px'
  }
  const view = sbOutlineView(scroll)
  const first = Math.max(0, Math.floor(view.top / SB_ROW_H) - SB_OUTLINE_OVERSCAN)
  const last = Math.min(nodes.length - 1, Math.ceil((view.top + view.height) / SB_ROW_H) + SB_OUTLINE_OVERSCAN)
  const wanted = []
  for (let i = first; i <= last; i++) wanted.push(i)
  for (const uid of sbOutlineKeptUids(list)) {
    const at = sbOutlineRows.has(uid) ? sbOutlineIndexOf(uid) : -1
    if (at >= 0 && (at < first || at > last) && !wanted.includes(at)) wanted.push(at)
  }
  wanted.sort((a, b) => a - b)
  const before = sbOutlineRows
  const keep = new Set()
  const uids = wanted.map(i => sbOutlineList.uids[i])
  for (const uid of uids) if (before.has(uid)) keep.add(uid)
  const free = []
  for (const [uid, row] of before) {
    if (keep.has(uid)) continue
    if (anim && anim.gone(uid)) sbOutlineLeave(row, anim.into)
    else free.push(row)
  }
  const rows = new Map()
  const placed = new Set()
  const order = []
  wanted.forEach((i, k) => {
    const item = { node: nodes[i], depth: depths[i], uid: uids[k] }
    if (rows.has(item.uid)) return // a uid met twice
    let row = keep.has(item.uid) ? before.get(item.uid) : null
    const fresh = !row
    if (fresh) {
      row = free.pop() || sbOutlineRowEl()
      placed.add(row)
      // A row filled anew shows at its place at once, fading in with an animation.
      row.classList.toggle('a-anim', !!anim)
      row.classList.toggle('a-in', !!anim)
    } else if (anim) {
      row.classList.add('a-anim')
    }
    rows.set(item.uid, row)
    row.__sbNode = item.node
    row.__sbmenu = { type: 'outline', node: item.node }
    const key = sbOutlineItemKey(item)
    if (fresh || row.__sbKey !== key) {
      sbFillOutlineRow(row, item, key)
      if (item.uid === sbOutlineCurrent) row.classList.add('cur')
    }
    if (row.__sbIndex !== i) {
      row.__sbIndex = i
      row.style.transform = 'translateY(' + i * SB_ROW_H + 'px)'
    }
    order.push(row)
  })
  for (const row of free) row.remove()
  sbOutlineRows = rows
  sbPlaceOutlineRows(list, order, placed)
  if (anim) sbOutlineAnimate(order)
}

// Puts the drawn rows in list order on the page, moving only rows that were
// filled anew or stand out of order.
function sbPlaceOutlineRows(list, order, placed) {
  const drawn = new Set(order)
  let lastIndex = -1
  for (let el = list.firstElementChild; el; el = el.nextElementSibling) {
    if (!drawn.has(el) || placed.has(el)) continue
    if (el.__sbIndex < lastIndex) placed.add(el)
    else lastIndex = el.__sbIndex
  }
  let next = null
  for (let i = order.length - 1; i >= 0; i--) {
    const row = order[i]
    if (placed.has(row) || !row.parentNode) list.insertBefore(row, next)
    next = row
  }
}

// A document replaced the map: the outline lets go of the replaced map's
// nodes at once, as a large map takes a while to draw and both would be held
// meanwhile. The rows stay as they are, inert, until the new map's drawing
// ends and the outline is rebuilt.
function sbOutlineForgetMap() {
  Object.assign(sbOutlineList, { nodes: [], uids: [], depths: [] })
  for (const row of sbOutlineRows.values()) {
    row.__sbNode = null
    row.__sbmenu = null
    row.__sbKey = null
  }
  sbOutlineFold = null
  sbOutlineStale = true
}

function sbOutlineLeave(row, into) {
  row.classList.remove('cur', 'drop-before', 'drop-after', 'drop-child', 'a-in')
  row.classList.add('a-anim', 'a-out')
  if (into !== undefined) row.style.transform = 'translateY(' + into * SB_ROW_H + 'px)'
  row.__sbNode = null
  row.__sbmenu = null
  sbOutlineList.leaving.push(row)
}

// Rows that came lose `a-in` two frames later, so that they fade in; the
// animation's classes and the rows that left go when it is over.
function sbOutlineAnimate(order) {
  const entering = order.filter(row => row.classList.contains('a-in'))
  requestAnimationFrame(() => requestAnimationFrame(() => {
    for (const row of entering) row.classList.remove('a-in')
  }))
  clearTimeout(sbOutlineList.animTimer)
  sbOutlineList.animTimer = setTimeout(() => {
    sbOutlineList.animTimer = 0
    for (const row of sbOutlineList.leaving) row.remove()
    sbOutlineList.leaving = []
    for (const row of sbOutlineRows.values()) row.classList.remove('a-anim', 'a-in')
  }, SB_ANIM_MS)
}

function onSbOutlineScroll(event) {
  const scroll = event.currentTarget
  sbOutlineList.scrollTop = scroll.scrollTop
  sbOutlineRedraw()
}

function onSbOutlineResize() {
  const scroll = $('sbOutlineScroll')
  if (!scroll) return
  sbOutlineList.viewH = scroll.clientHeight
  sbOutlineList.scrollTop = scroll.scrollTop
  sbOutlineRedraw()
}

// Scrolling and resizing change only which rows are drawn.
function sbOutlineRedraw() {
  if (sbOutlineList.el && sbOutlineList.el.isConnected) sbDrawOutline(null)
}

function sbOutlineHighlight(scroll) {
  const node = currentActiveNode()
  const uid = node ? sbNodeUid(node) : null
  if (uid === sbOutlineCurrent && !scroll) return
  sbOutlineCurrent = uid
  for (const [key, row] of sbOutlineRows) row.classList.toggle('cur', key === uid)
  sbOutlineList.reveal = null
  if (!scroll || !uid || !sbState.visible || sbState.tab !== 'outline') return
  const index = sbOutlineIndexOf(uid)
  // A node the list does not hold yet (just inserted) shows once it does.
  if (index < 0) sbOutlineList.reveal = sbOutlineStale ? uid : null
  else sbOutlineReveal(index)
}

// Scrolls the outline so that row `index` shows with a margin above and below.
// The scroll position and height come from the scroll and size events, so
// that a selection made while the map draws does not force a page layout.
function sbOutlineReveal(index) {
  const scroll = $('sbOutlineScroll')
  if (!scroll) return
  const { height } = sbOutlineView(scroll)
  const top = SB_OUTLINE_PAD + index * SB_ROW_H
  const from = sbOutlineList.scrollTop
  let to = from
  if (top < to + SB_SCROLL_MARGIN) to = top - SB_SCROLL_MARGIN
  else if (top + SB_ROW_H > to + height - SB_SCROLL_MARGIN) to = top + SB_ROW_H - (height - SB_SCROLL_MARGIN)
  const max = Math.max(0, sbOutlineList.nodes.length * SB_ROW_H + 2 * SB_OUTLINE_PAD - height)
  to = Math.round(Math.min(max, Math.max(0, to)))
  if (to === from) return
  scroll.scrollTop = to
  sbOutlineList.scrollTop = to
  sbOutlineRedraw()
}

// Scrolls a list so that the row shows with a margin above and below.
export function sbScrollRowIntoView(box, row) {
  const b = box.getBoundingClientRect()
  const r = row.getBoundingClientRect()
  if (r.top < b.top + SB_SCROLL_MARGIN) box.scrollTop -= b.top + SB_SCROLL_MARGIN - r.top
  else if (r.bottom > b.bottom - SB_SCROLL_MARGIN) box.scrollTop += r.bottom - (b.bottom - SB_SCROLL_MARGIN)
}

// ---- Pointer ------------------------------------------------------------

function sbRowOf(event) {
  const row = event.target.closest && event.target.closest('.sb-orow')
  return row && row.__sbNode ? row : null
}

export function sbLocateNode(node) {
  mindMap.execCommand('GO_TARGET_NODE', node)
}

function onSbOutlineClick(event) {
  const row = sbRowOf(event)
  if (!row || event.target.closest('.sb-edit')) return
  const node = row.__sbNode
  if (event.target.closest('.sb-oarrow')) {
    if (node.nodeData && node.nodeData.children && node.nodeData.children.length) {
      mindMap.execCommand('SET_NODE_EXPAND', node, node.getData('expand') === false)
    }
    return
  }
  sbLocateNode(node)
}

function onSbOutlineDblclick(event) {
  const row = sbRowOf(event)
  if (!row || !event.target.closest('.sb-olabel')) return
  startOutlineEdit(row.__sbNode, event.target.closest('.sb-olabel'))
}

// The label of a node's row, drawn and scrolled into view; null when the
// outline does not show the node.
function sbOutlineLabelOf(node) {
  const uid = sbNodeUid(node)
  const index = sbOutlineIndexOf(uid)
  if (index < 0) return null
  sbOutlineReveal(index)
  const row = sbOutlineRows.get(uid)
  return row ? row.querySelector('.sb-olabel') : null
}

export function startOutlineEdit(node, label) {
  // A row filled again for another node since the label was found (the list
  // scrolled) is not the node's.
  const row = label && label.closest('.sb-orow')
  if (node && (!row || row.dataset.uid !== sbNodeUid(node))) label = sbOutlineLabelOf(node)
  if (!node || !label || label.querySelector('.sb-edit')) return
  const before = sbNodeLabel(node)
  const input = document.createElement('input')
  input.type = 'text'
  input.className = 'sb-edit'
  input.value = before === '（空）' ? '' : before
  label.textContent = ''
  label.appendChild(input)
  let done = false
  const finish = save => {
    if (done) return
    done = true
    const value = input.value.trim()
    const old = before === '（空）' ? '' : before
    if (save && value !== old) sbRenameNode(node, value)
    const text = sbNodeLabel(node)
    label.textContent = text
    label.title = text
    if (sbOutlineStale) scheduleOutlineRebuild()
  }
  input.addEventListener('keydown', event => {
    event.stopPropagation()
    if (event.isComposing) return
    if (event.key === 'Enter') { event.preventDefault(); finish(true) }
    else if (event.key === 'Escape') { event.preventDefault(); finish(false) }
  })
  input.addEventListener('keyup', event => event.stopPropagation())
  input.addEventListener('keypress', event => event.stopPropagation())
  for (const type of ['click', 'dblclick', 'mousedown']) input.addEventListener(type, event => event.stopPropagation())
  input.addEventListener('blur', () => finish(true))
  input.focus()
  input.select()
}

// Stores what the user typed as text: escaped once, in the rich-text form the
// engine keeps every node in.
function sbRenameNode(node, value) {
  mindMap.execCommand('SET_NODE_TEXT', node, '<p>' + escapeHtml(value) + '</p>', true)
}

// ---- Drag to reorder ------------------------------------------------

function sbDropPos(row, clientY) {
  const r = row.getBoundingClientRect()
  const f = (clientY - r.top) / (r.height || 1)
  if (f < 0.3) return 'before'
  if (f > 0.7) return 'after'
  return 'child'
}

function sbCanDrop(target) {
  if (!sbDragNode || !target || target.isRoot) return false
  const uid = sbNodeUid(target)
  return uid !== sbNodeUid(sbDragNode) && !sbDataContains(sbDragNode.nodeData, uid)
}

function sbClearDropMarks(except) {
  for (const row of document.querySelectorAll('#sbOutlineScroll .drop-before, #sbOutlineScroll .drop-after, #sbOutlineScroll .drop-child')) {
    if (row !== except) row.classList.remove('drop-before', 'drop-after', 'drop-child')
  }
}

function onSbDragStart(event) {
  const row = sbRowOf(event)
  if (!row || row.__sbNode.isRoot) return
  sbDragNode = row.__sbNode
  event.dataTransfer.setData('text/plain', sbNodeUid(sbDragNode))
  event.dataTransfer.effectAllowed = 'move'
}

function onSbDragOver(event) {
  const row = sbRowOf(event)
  if (!row || !sbCanDrop(row.__sbNode)) {
    sbClearDropMarks(null)
    return
  }
  event.preventDefault()
  event.dataTransfer.dropEffect = 'move'
  const pos = sbDropPos(row, event.clientY)
  sbClearDropMarks(row)
  row.classList.toggle('drop-before', pos === 'before')
  row.classList.toggle('drop-after', pos === 'after')
  row.classList.toggle('drop-child', pos === 'child')
}

function onSbDragLeave(event) {
  const row = sbRowOf(event)
  if (row && !(event.relatedTarget && row.contains(event.relatedTarget))) {
    row.classList.remove('drop-before', 'drop-after', 'drop-child')
  }
}

function onSbDrop(event) {
  const row = sbRowOf(event)
  const src = sbDragNode
  sbClearDropMarks(null)
  if (!row || !sbCanDrop(row.__sbNode)) return
  event.preventDefault()
  sbDragNode = null
  mindMap.execCommand('SB_MOVE_NODE', src, row.__sbNode, sbDropPos(row, event.clientY))
}

function onSbDragEnd() {
  sbDragNode = null
  sbClearDropMarks(null)
}

function setupSbOutline() {
  const box = $('sbOutlineScroll')
  if (!box) return
  box.addEventListener('click', onSbOutlineClick)
  box.addEventListener('dblclick', onSbOutlineDblclick)
  box.addEventListener('dragstart', onSbDragStart)
  box.addEventListener('dragover', onSbDragOver)
  box.addEventListener('dragleave', onSbDragLeave)
  box.addEventListener('drop', onSbDrop)
  box.addEventListener('dragend', onSbDragEnd)
  box.addEventListener('scroll', onSbOutlineScroll, { passive: true })
  if (typeof ResizeObserver !== 'undefined') new ResizeObserver(onSbOutlineResize).observe(box)
}

// ---- Hooks ---------------------------------------------------------------------

function onSbAfterCommand(name, node) {
  // Two commands before one drawing: the outline is rebuilt, not changed in place.
  const single = name === 'SET_NODE_EXPAND' && !sbOutlineFold && sbNodeUid(node) !== null
  sbOutlineFold = single ? { uid: sbNodeUid(node), node } : null
  if (name === 'SET_NODE_EXPAND' || name === 'SB_SUBTREE_EXPAND') sbOutlineFast = true
}

// The drawing of a fold of one node changes the outline in place; any other
// drawing rebuilds it.
function onSbRenderEnd() {
  const fold = sbOutlineFold
  sbOutlineFold = null
  if (fold && sbOutlineShown() && sbOutlineApplyFold(fold)) {
    sbOutlineFast = false
    return
  }
  scheduleOutlineRebuild()
}

function onSbNodeActive() {
  if (sbSidebarReady) sbOutlineHighlight(true)
}

function onSbOutlineTabShown(tab) {
  if (tab !== 'outline') return
  rebuildOutline(false)
  sbOutlineHighlight(true)
}

function onSbOutlinePanelShown(tab) {
  if (tab === 'outline' && sbOutlineStale) rebuildOutline(false)
}

// The outline's part of the sidebar's start-up.
export function sbSetupOutline() {
  setupSbOutline()
  registerSbSubtreeCommand()
}

export function installOutline() {
  onSbTabShown(onSbOutlineTabShown)
  onSbPanelShown(onSbOutlinePanelShown)
  onDataChange(scheduleOutlineRebuild)
  onRenderEnd(onSbRenderEnd)
  onDocumentLoaded(sbOutlineForgetMap)
  onAfterCommand(onSbAfterCommand)
  onNodeActive(onSbNodeActive)
  provideFeature('sidebar', Object.assign({}, feature('sidebar'), {
    rebuildOutline: () => rebuildOutline(false)
  }))
}
