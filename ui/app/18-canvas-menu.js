// Canvas context menus and the toolbar's editing buttons.
//
// Three right-click menus (a node, a multiple selection, the empty canvas) are
// built when they open from the selection and the document; every entry calls
// the feature that owns the action and is left out while that feature is
// absent. The toolbar's structure, theme and connector menus preview what the
// highlight (or the pointer) is on and put back what was there on Escape.
// While any menu is open, ↑ ↓ → ← and Enter belong to the menu.

import {
  $, addItem, addLabel, addSep, addSubmenu, api, atMost, closeMenu, feature, menuCloseFlys, mindMap,
  onCanvasContextMenu, onMapCreated, onNodeContextMenu, onOpenMenuClose, openMenuEl, showMenu,
  showMenuAt, showToast
} from './01-core.js'
import {
  applyThemeChoice, colorWithAlpha, currentAppearance, currentLineShape, getLineOverrides, layouts,
  normColorKey, parseColor, persistPrefs, prefs, restoreThemeSnapshot, setLineOverrides,
  setLineShape, state, themeGroups, themeIsCustom, themeSnapshot, themeSwatchColor
} from './02-theme.js'
import { escapeHtml, mapCommitTextEdit, mapDeepCopy, markDirty, nodePlainText } from './04-map-file.js'
import { dorvexLocateNode } from './05-dorvex.js'
import { doSave, doSaveAs } from './05-open-save.js'
import {
  LINE_ALPHA_OPTIONS, LINE_DASH_OPTIONS, LINE_SHAPE_OPTIONS, LINE_WIDTH_OPTIONS, lineShapeSvg,
  lineSvg, MENU_LINE_COLORS
} from './11-structural.js'
import { addExportItems } from './17-window.js'

const CM_TITLE_MAX = 24
const CM_FAVORITE_WAIT_MS = 500
const CM_RAINBOW = 'conic-gradient(#e5484d, #f7d154, #46a758, #3b82f6, #8b5cf6, #ec4899, #e5484d)'
const CM_ASSOC_HINT = '点击目标节点完成连线 · 自动布浅弧 · 右键线可改样式/端点 · Del 删除'
const CM_WALK_HINT = '键盘 ← → ↑ ↓ 控制 · Esc 退出'

// Raised by every menu this script opens: a canvas menu still waiting for the
// favourite lookup does not open over a later one.
let cmMenuSeq = 0

// ---- Small helpers ---------------------------------------------------------------------

// The key that currently runs a shortcut action, as the item's right-hand label.
function cmShortcut(id) {
  const keys = feature('keys')
  return keys && typeof keys.label === 'function' ? keys.label(id) || '' : ''
}

function cmPresenting() {
  const presentation = feature('presentation')
  return !!(presentation && presentation.running())
}

function cmSelected() {
  return mindMap && mindMap.renderer ? mindMap.renderer.activeNodeList.slice() : []
}

function cmExec(...args) {
  if (mindMap) mindMap.execCommand(...args)
}

// An item whose label is the program's own text, with the action's key beside it.
function cmItem(menu, text, action, opts = {}) {
  return addItem(menu, text, {
    check: false,
    sub: opts.key ? cmShortcut(opts.key) : opts.sub,
    disabled: !!opts.disabled,
    action
  })
}

// An item whose label comes from a document: shown as text, never as markup.
function cmTextItem(menu, text, action, opts = {}) {
  const btn = addItem(menu, '', Object.assign({ check: false }, opts, { action }))
  btn.querySelector('.mi-text').textContent = String(text)
  return btn
}

// The first line of a node's text, cut for a menu label.
function cmNodeTitle(node) {
  const first = (nodePlainText(node) || '').split('\n')[0].trim()
  return first ? first.slice(0, CM_TITLE_MAX) : '（空节点）'
}

// A right button let go far from where it was pressed on the canvas ended a
// box selection rather than asking for a menu.
function cmWasDrag(event, onCanvas) {
  if (!mindMap || mindMap.opt.useLeftKeySelectionRightKeyDrag) return false
  if (mindMap.select && mindMap.select.hasSelectRange()) return true
  const pos = onCanvas && mindMap.event && mindMap.event.mousedownPos
  return !!pos && (Math.abs(event.clientX - pos.x) > 5 || Math.abs(event.clientY - pos.y) > 5)
}

function cmUndoDisabled(id) {
  const btn = $(id)
  return !!(btn && btn.disabled)
}

// Removes the selected nodes. The root always stays: the engine's removal
// with the root in the selection would empty the map, so the root only leaves
// the selection and the other nodes go.
function cmRemoveSelected() {
  if (!mindMap) return
  const renderer = mindMap.renderer
  const list = renderer.activeNodeList.slice()
  if (!list.length) return
  const root = list.find(node => node.isRoot)
  if (root) {
    if (list.length === 1) return
    renderer.removeNodeFromActiveList(root)
  }
  mapCommitTextEdit()
  mindMap.execCommand('REMOVE_NODE')
}

// ---- Presentation items ------------------------------------------------------------------

// The presentation's own items at the top of both canvas menus, then a separator.
function addWalkBarRestoreItem(menu) {
  const presentation = feature('presentation')
  if (!presentation || !presentation.running() || typeof presentation.menuItems !== 'function') return
  const before = menu.childElementCount
  presentation.menuItems(menu)
  if (menu.childElementCount > before) addSep(menu)
}

// ---- Node menu ---------------------------------------------------------------------------

function cmEditSubmenu(menu, node) {
  const editors = feature('editors')
  const stylePanel = feature('stylePanel')
  if (!editors && !stylePanel) return
  addSubmenu(menu, '编辑', sub => {
    if (editors) {
      cmItem(sub, '编辑长文本', () => editors.longText(node), { key: 'longTextEdit' })
      cmItem(sub, '编辑备注', () => editors.note(node))
      const linked = !!node.getData('hyperlink')
      cmItem(sub, linked ? '编辑超链接 ●' : '编辑超链接', () => editors.link(node), { key: 'hyperlinkEdit' })
    }
    if (stylePanel) {
      cmItem(sub, '节点样式…', () => stylePanel.open(node))
      // A font change re-lays the map, which the presentation must not see.
      if (!cmPresenting()) {
        cmItem(sub, '增大字号', () => stylePanel.adjustActiveFontSize(1), { key: 'fontSizeUp' })
        cmItem(sub, '减小字号', () => stylePanel.adjustActiveFontSize(-1), { key: 'fontSizeDown' })
      }
    }
  })
}

function cmStartAssocLine(node) {
  const lines = mindMap && mindMap.associativeLine
  if (!lines) return
  mapCommitTextEdit()
  lines.createLine(node)
  showToast(CM_ASSOC_HINT, 4000)
}

function cmInsertSubmenu(menu, node) {
  const clipboard = feature('clipboard')
  const editors = feature('editors')
  const canLink = !!(mindMap && mindMap.associativeLine)
  if (!clipboard && !editors && !canLink) return
  addSubmenu(menu, '插入', sub => {
    if (clipboard) cmItem(sub, '插入图片…', () => clipboard.insertImage())
    if (editors) {
      const icons = node.getData('icon')
      const count = Array.isArray(icons) ? icons.length : 0
      cmItem(sub, count ? '标记（' + count + '）…' : '插入标记…', () => editors.markers(node))
    }
    if (canLink) cmItem(sub, '创建关联线…', () => cmStartAssocLine(node))
  })
}

function cmAssocSubmenu(menu, node) {
  const targets = node.getData('associativeLineTargets')
  const lineStyle = feature('lineStyle')
  if (!Array.isArray(targets) || !targets.length || !lineStyle) return
  addSubmenu(menu, '关联线样式（' + targets.length + '）…', sub => {
    const seen = new Set()
    for (const id of targets) {
      if (seen.has(id)) continue
      seen.add(id)
      const target = mindMap.renderer.findNodeByUid(id)
      if (!target) continue
      cmTextItem(sub, '→ ' + cmNodeTitle(target), () => lineStyle.openForLine(node, target))
    }
    if (!sub.childElementCount) addLabel(sub, '（空）')
  })
}

function cmClipboardItems(menu, withPaste) {
  const clipboard = feature('clipboard')
  if (!clipboard) return
  addSep(menu)
  cmItem(menu, '复制', () => clipboard.copy(), { sub: 'Ctrl+C' })
  if (withPaste) cmItem(menu, '粘贴', () => clipboard.paste(), { sub: 'Ctrl+V' })
}

function cmFillNodeMenu(menu, node) {
  const isRoot = !!node.isRoot
  addWalkBarRestoreItem(menu)
  cmItem(menu, '上移', () => cmExec('UP_NODE', node), { key: 'moveUp', disabled: isRoot })
  cmItem(menu, '下移', () => cmExec('DOWN_NODE', node), { key: 'moveDown', disabled: isRoot })
  addSep(menu)
  cmItem(menu, '插入同级节点', () => cmExec('INSERT_NODE'), { key: 'insertSibling', disabled: isRoot })
  cmItem(menu, '插入下级节点', () => cmExec('INSERT_CHILD_NODE'), { key: 'insertChild' })
  const children = node.nodeData && node.nodeData.children
  if (Array.isArray(children) && children.length) {
    cmItem(menu, '收起当前子节点', () => {
      if (node.getData('expand') !== false) cmExec('SET_NODE_EXPAND', node, false)
    }, { key: 'collapseChildren' })
    if (mindMap.command.commands && mindMap.command.commands.SB_SUBTREE_EXPAND) {
      cmItem(menu, '收起全部子节点', () => cmExec('SB_SUBTREE_EXPAND', node, false), { key: 'collapseAllChildren' })
    }
  }
  addSep(menu)
  cmItem(menu, '删除当前节点', cmRemoveSelected, { key: 'removeNode', disabled: isRoot })
  addSep(menu)
  cmEditSubmenu(menu, node)
  cmInsertSubmenu(menu, node)
  const structural = feature('structural')
  if (structural) addSubmenu(menu, '概要 / 外框', sub => structural.addMenuItems(sub))
  cmAssocSubmenu(menu, node)
  if (state.file && state.mdDoc) {
    addSep(menu)
    cmItem(menu, '在 dorvex 中查看', () => dorvexLocateNode(node), { key: 'dorvexLocate' })
  }
  cmClipboardItems(menu, true)
}

function showNodeContextMenu(event, node) {
  if (!mindMap || !node) return null
  cmMenuSeq++
  return showMenuAt(event.clientX, event.clientY, menu => cmFillNodeMenu(menu, node))
}

// ---- Multiple-selection menu -------------------------------------------------------------

function showMultiNodeContextMenu(event, nodes, node) {
  cmMenuSeq++
  return showMenuAt(event.clientX, event.clientY, menu => {
    addLabel(menu, `已选 ${nodes.length} 个节点 · 批量编辑`)
    const stylePanel = feature('stylePanel')
    if (stylePanel) {
      cmItem(menu, '节点样式…', () => stylePanel.open(node))
      cmItem(menu, '增大字号', () => stylePanel.adjustActiveFontSize(1), { key: 'fontSizeUp' })
      cmItem(menu, '减小字号', () => stylePanel.adjustActiveFontSize(-1), { key: 'fontSizeDown' })
    }
    const structural = feature('structural')
    if (structural) addSubmenu(menu, '概要 / 外框', sub => structural.addMenuItems(sub))
    addSep(menu)
    cmItem(menu, '删除所选节点', cmRemoveSelected, { key: 'removeNode', disabled: nodes.every(item => item.isRoot) })
    cmClipboardItems(menu, false)
  })
}

function cmNodeOfTarget(nodes, target) {
  return nodes.find(node => node.group && node.group.node && node.group.node.contains(target)) || null
}

// Capture phase: a right click on a node of a multiple selection keeps the
// selection (the engine would reduce it to the clicked node).
function onCmMultiContextMenu(event) {
  if (!mindMap || cmPresenting() || event.ctrlKey || cmWasDrag(event, false)) return
  const nodes = cmSelected()
  if (nodes.length < 2) return
  const node = cmNodeOfTarget(nodes, event.target)
  if (!node) return
  event.preventDefault()
  event.stopPropagation()
  showMultiNodeContextMenu(event, nodes, node)
}

function setupMultiNodeContextMenu() {
  const container = $('mindMapContainer')
  if (container) container.addEventListener('contextmenu', onCmMultiContextMenu, true)
}

// ---- Canvas menu -------------------------------------------------------------------------

function cmSamePath(a, b) {
  return String(a).toLowerCase() === String(b).toLowerCase()
}

// Whether the open file is a favourite; an answer later than the wait, or a
// failed one, counts as not.
async function cmFileIsFavorite() {
  if (!state.file) return false
  const path = state.file.path
  let answer = null
  try {
    answer = await atMost(api('/_library'), CM_FAVORITE_WAIT_MS)
  } catch (error) {
    answer = null
  }
  const list = answer && Array.isArray(answer.favorites) ? answer.favorites : []
  return list.some(entry => entry && typeof entry.path === 'string' && cmSamePath(entry.path, path))
}

function cmFillCanvasMenu(menu, favorite) {
  addWalkBarRestoreItem(menu)
  cmItem(menu, '撤销', () => cmExec('BACK'), { key: 'undo', disabled: cmUndoDisabled('btnUndo') })
  cmItem(menu, '重做', () => cmExec('FORWARD'), { key: 'redo', disabled: cmUndoDisabled('btnRedo') })
  addSep(menu)
  cmItem(menu, '保存', () => doSave(), { key: 'save' })
  cmItem(menu, '另存为…', () => doSaveAs(), { key: 'saveAs' })
  const clipboard = feature('clipboard')
  if (clipboard) cmItem(menu, '插入图片…', () => clipboard.insertImage())
  addSep(menu)
  const print = feature('print')
  if (print) cmItem(menu, '打印…', () => print.run(), { sub: 'Ctrl+P' })
  const presentation = feature('presentation')
  if (presentation) {
    cmItem(menu, '演示', () => presentation.toggle(), { key: 'walkPresent' })
    addLabel(menu, CM_WALK_HINT, 'mlabel-right')
  }
  addSubmenu(menu, '导出', sub => addExportItems(sub))
  const sidebar = feature('sidebar')
  if (sidebar && typeof sidebar.toggleFavorite === 'function') {
    addSep(menu)
    const file = state.file
    cmItem(menu, favorite ? '取消收藏' : '收藏此文件', () => sidebar.toggleFavorite(file.path, 'file'), { disabled: !file })
  }
}

async function showCanvasContextMenu(event) {
  if (!mindMap || cmWasDrag(event, true)) return null
  const seq = ++cmMenuSeq
  const x = event.clientX
  const y = event.clientY
  const favorite = await cmFileIsFavorite()
  if (seq !== cmMenuSeq) return null
  return showMenuAt(x, y, menu => cmFillCanvasMenu(menu, favorite))
}

// ---- Keyboard use of the menus -------------------------------------------------------------

// The preview menu that is open: { menu, entries: [{ el, apply }], index, step(dir) }.
let cmPreview = null

function cmMenuItems(menu) {
  return Array.from(menu.children).filter(el => el.classList.contains('mi') && !el.classList.contains('disabled'))
}

// The innermost open level: an open submenu that holds the highlight, else the menu.
function cmKeyLevel() {
  let level = openMenuEl
  for (;;) {
    const fly = Array.from(level.children).find(el => el.classList.contains('menu-fly') && el.__cmKeys)
    if (!fly) return level
    level = fly
  }
}

function cmHighlight(level, el) {
  for (const item of level.querySelectorAll(':scope > .mi.kb-on')) item.classList.remove('kb-on')
  if (!el) return
  el.classList.add('kb-on')
  el.scrollIntoView({ block: 'nearest' })
}

function cmMoveHighlight(level, dir) {
  const items = cmMenuItems(level)
  if (!items.length) return
  const at = items.findIndex(el => el.classList.contains('kb-on'))
  const next = at < 0 ? (dir > 0 ? 0 : items.length - 1) : (at + dir + items.length) % items.length
  cmHighlight(level, items[next])
}

function cmEnterSubmenu(level) {
  const item = level.querySelector(':scope > .mi.kb-on.mi-parent')
  if (!item) return
  item.click()
  const fly = Array.from(level.children).find(el => el.classList.contains('menu-fly') && el.__menuParent === item)
  if (!fly) return
  fly.__cmKeys = true
  cmMoveHighlight(fly, 1)
}

function cmLeaveSubmenu(level) {
  if (level === openMenuEl) return
  const parent = level.parentNode
  menuCloseFlys(parent)
}

function cmOnMenuKeydown(event) {
  if (!openMenuEl || event.isComposing) return
  const key = event.key
  if (!['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter'].includes(key)) return
  const target = event.target
  // A field inside a menu keeps its own keys.
  if (target && target.closest && target.closest('.menu') && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)) return
  event.preventDefault()
  event.stopPropagation()
  event.stopImmediatePropagation()
  if (cmPreview && cmPreview.menu === openMenuEl) {
    if (key === 'ArrowDown') cmPreview.step(1)
    else if (key === 'ArrowUp') cmPreview.step(-1)
    else if (key === 'Enter') closeMenu('enter')
    return
  }
  const level = cmKeyLevel()
  if (key === 'ArrowDown') cmMoveHighlight(level, 1)
  else if (key === 'ArrowUp') cmMoveHighlight(level, -1)
  else if (key === 'ArrowRight') cmEnterSubmenu(level)
  else if (key === 'ArrowLeft') cmLeaveSubmenu(level)
  else {
    const item = level.querySelector(':scope > .mi.kb-on')
    if (!item) return
    if (item.classList.contains('mi-parent')) cmEnterSubmenu(level)
    else item.click()
  }
}

// ---- Live-preview menus ----------------------------------------------------------------------

// Opens a preview menu under `anchor`. `build(menu, session)` adds the
// entries through session.add; `restore()` puts back the state of the opening
// moment, `commit()` records what stays. The pointer previews an entry while it
// is over it; a click or Enter keeps it, ↑ ↓ apply the next entry, Escape
// restores, and closing otherwise keeps only what the keys applied.
function cmOpenPreview(anchor, build, opts) {
  const session = {
    menu: null,
    entries: [],
    index: -1,
    kept: -1, // the entry the keys applied, -1: the opening state
    changed: false,
    hovering: -1,
    add(el, apply, current) {
      const entry = { el, apply }
      session.entries.push(entry)
      if (current) {
        session.index = session.entries.length - 1
        el.classList.add('active')
      }
      return entry
    },
    mark(i) {
      for (const entry of session.entries) entry.el.classList.remove('active', 'kb-on')
      const entry = session.entries[i]
      if (!entry) return
      entry.el.classList.add('active')
      entry.el.scrollIntoView({ block: 'nearest' })
    },
    applyAt(i) {
      const entry = session.entries[i]
      if (!entry) return
      entry.apply()
      session.changed = true
    },
    step(dir) {
      const n = session.entries.length
      if (!n) return
      session.pick(session.index < 0 ? (dir > 0 ? 0 : n - 1) : (session.index + dir + n) % n)
    },
    hover(i) {
      if (!opts.hover || session.hovering === i) return
      session.hovering = i
      session.applyAt(i)
    },
    unhover() {
      if (!opts.hover || session.hovering < 0) return
      session.hovering = -1
      if (session.kept >= 0) session.applyAt(session.kept)
      else opts.restore()
    },
    pick(i) {
      session.index = i
      session.kept = i
      session.hovering = -1
      session.applyAt(i)
      session.mark(i)
      if (opts.afterApply) opts.afterApply(session)
    }
  }
  cmMenuSeq++
  const menu = showMenu(anchor, m => build(m, session))
  menu.classList.add('menu-preview')
  session.menu = menu
  // Entries act in the capture phase, before the item's own handler closes the menu.
  menu.addEventListener('click', event => {
    const el = event.target.closest ? event.target.closest('.mi, .cm-line-btn') : null
    if (!el || typeof el.__cmPick !== 'function' || !menu.contains(el)) return
    event.stopPropagation()
    el.__cmPick()
  }, true)
  if (opts.hover) menu.addEventListener('mouseleave', () => session.unhover())
  cmPreview = session
  onOpenMenuClose(reason => {
    if (cmPreview === session) cmPreview = null
    if (!session.changed) return
    if (reason === 'esc') {
      opts.restore()
      return
    }
    if (reason !== 'enter' && reason !== 'pick' && session.hovering >= 0) {
      // Closed while the pointer only previewed: back to what the keys left.
      if (session.kept >= 0) session.applyAt(session.kept)
      else {
        opts.restore()
        return
      }
    }
    opts.commit()
  })
  return session
}

// An entry of a preview menu that is an ordinary item: hover previews, click keeps.
function cmPreviewItem(menu, session, text, apply, current, extra = {}) {
  const btn = addItem(menu, '', { check: false, swatch: extra.swatch })
  btn.querySelector('.mi-text').textContent = String(text)
  const index = session.entries.length
  session.add(btn, apply, current)
  btn.__cmPick = () => {
    session.pick(index)
    closeMenu('pick')
  }
  btn.addEventListener('mouseenter', () => session.hover(index))
  return btn
}

// ---- Structure menu ----------------------------------------------------------------------

// Some structures write each branch's side (`dir`) into the node data; the
// sides of the opening moment go back with the structure.
function cmSideSnapshot() {
  const sides = []
  const stack = mindMap.renderer.renderTree ? [mindMap.renderer.renderTree] : []
  while (stack.length) {
    const item = stack.pop()
    if (!item || !item.data) continue
    const had = Object.prototype.hasOwnProperty.call(item.data, 'dir')
    sides.push([item.data, had, item.data.dir])
    if (Array.isArray(item.children)) stack.push(...item.children)
  }
  return sides
}

function cmRestoreSides(sides) {
  for (const [data, had, dir] of sides) {
    if (had) data.dir = dir
    else delete data.dir
  }
}

function cmOpenLayoutMenu(anchor) {
  if (!mindMap) return
  const opening = mindMap.getLayout()
  const openingView = mapDeepCopy(mindMap.view.getTransformData())
  const openingPref = prefs.layout
  const openingSides = cmSideSnapshot()
  let shown = opening
  const show = value => {
    if (mindMap.getLayout() !== value) mindMap.setLayout(value)
    shown = value
  }
  cmOpenPreview(anchor, (menu, session) => {
    addLabel(menu, '结构 · ↑↓ 实时预览')
    for (const item of layouts) {
      cmPreviewItem(menu, session, item.name, () => show(item.value), item.value === opening)
    }
  }, {
    hover: true,
    restore() {
      if (mindMap.getLayout() !== opening) {
        cmRestoreSides(openingSides)
        mindMap.setLayout(opening)
        cmRestoreSides(openingSides)
        mindMap.view.setTransformData(openingView)
      }
      if (prefs.layout !== openingPref) {
        prefs.layout = openingPref
        persistPrefs()
      }
    },
    commit() {
      if (shown === opening) return
      prefs.layout = shown
      persistPrefs()
      markDirty()
    }
  })
}

// ---- Theme menu --------------------------------------------------------------------------

function cmOpenThemeMenu(anchor) {
  if (!mindMap) return
  const snapshot = themeSnapshot()
  const mode = currentAppearance()
  let shown = snapshot.theme
  cmOpenPreview(anchor, (menu, session) => {
    const palettePanel = feature('palettePanel')
    if (palettePanel) {
      addItem(menu, '自定义配色…', { check: false, swatch: { bg: CM_RAINBOW }, action: () => palettePanel.open() })
      addSep(menu)
    }
    addLabel(menu, (mode === 'light' ? '亮色' : '暗色') + '配色 · ↑↓ 实时预览')
    let customSeen = false
    for (const entry of themeGroups()[mode]) {
      if (!customSeen && themeIsCustom(entry.value)) {
        customSeen = true
        addSep(menu)
        addLabel(menu, 'Poline 自定义方案')
      }
      const value = entry.value
      cmPreviewItem(menu, session, entry.name, () => {
        applyThemeChoice(value, false)
        shown = value
      }, value === snapshot.theme, { swatch: { bg: themeSwatchColor(value) } })
    }
  }, {
    hover: true,
    restore() {
      restoreThemeSnapshot(snapshot)
    },
    commit() {
      prefs.theme = shown
      persistPrefs()
      // A theme stored in the document is an undo step and marks it changed.
      if (mindMap.command) mindMap.command.addHistory()
    }
  })
}

// ---- Connector menu ----------------------------------------------------------------------

function cmNoDash(value) {
  return value === undefined || value === null || value === '' || value === 'none'
}

function cmEffectiveLine() {
  const color = mindMap.getThemeConfig('lineColor')
  const parsed = parseColor(color)
  return {
    color,
    alpha: parsed ? parsed.a : 1,
    width: Number(mindMap.getThemeConfig('lineWidth')),
    dash: cmNoDash(mindMap.getThemeConfig('lineDasharray')) ? undefined : String(mindMap.getThemeConfig('lineDasharray'))
  }
}

function cmSetDash(value) {
  if (value !== undefined) {
    setLineOverrides({ lineDasharray: value })
    return
  }
  setLineOverrides({ lineDasharray: undefined })
  // A theme with dashed connectors needs an explicit solid line.
  if (!cmNoDash(mindMap.getThemeConfig('lineDasharray'))) setLineOverrides({ lineDasharray: 'none' })
}

function cmSetColor(color) {
  if (color === null) {
    setLineOverrides({ lineColor: undefined })
    return
  }
  setLineOverrides({ lineColor: colorWithAlpha(color, cmEffectiveLine().alpha) })
}

function cmSetAlpha(alpha) {
  const base = cmEffectiveLine().color
  if (parseColor(base)) setLineOverrides({ lineColor: colorWithAlpha(base, alpha) })
}

function cmAlphaMatches(a, b) {
  return Math.abs(a - b) < 0.005
}

function cmLineButton(row, session, html, title, apply, matches) {
  const btn = document.createElement('button')
  btn.type = 'button'
  btn.className = 'cm-line-btn'
  btn.innerHTML = html
  btn.title = title
  const index = session.entries.length
  session.add(btn, apply, false)
  btn.__cmMatches = matches
  btn.__cmPick = () => session.pick(index)
  row.appendChild(btn)
  return btn
}

function cmLineRow(menu) {
  const row = document.createElement('div')
  row.className = 'cm-line-row'
  menu.appendChild(row)
  return row
}

function cmLineRefresh(session) {
  for (const entry of session.entries) {
    let on = false
    try {
      on = !!entry.el.__cmMatches()
    } catch (error) {
      on = false
    }
    entry.el.classList.toggle('on', on)
  }
}

function cmEscapeText(text) {
  return escapeHtml(String(text))
}

function cmOpenLineMenu(anchor) {
  if (!mindMap) return
  const openingOverrides = getLineOverrides()
  const openingShape = currentLineShape()
  cmOpenPreview(anchor, (menu, session) => {
    menu.classList.add('menu-line')
    addLabel(menu, '连线 · ↑↓ 实时预览')
    let row = cmLineRow(menu)
    for (const opt of LINE_DASH_OPTIONS) {
      cmLineButton(row, session, lineSvg(opt.value), opt.name, () => cmSetDash(opt.value),
        () => cmEffectiveLine().dash === (opt.value === undefined ? undefined : String(opt.value)))
    }
    addLabel(menu, '粗细')
    row = cmLineRow(menu)
    for (const opt of LINE_WIDTH_OPTIONS) {
      cmLineButton(row, session, lineSvg(undefined, opt.value) + '<span>' + cmEscapeText(opt.name) + '</span>',
        opt.name + ' ' + opt.value + 'px', () => setLineOverrides({ lineWidth: opt.value }),
        () => cmEffectiveLine().width === opt.value)
    }
    addLabel(menu, '颜色 / 深浅')
    row = cmLineRow(menu)
    for (const color of MENU_LINE_COLORS) {
      if (color === null) {
        cmLineButton(row, session, '<span>默认</span>', '默认', () => cmSetColor(null),
          () => getLineOverrides().lineColor === undefined)
        continue
      }
      const btn = cmLineButton(row, session, '', color, () => cmSetColor(color), () => {
        const own = getLineOverrides().lineColor
        return own !== undefined && normColorKey(own) === normColorKey(color)
      })
      btn.classList.add('cm-line-swatch')
      btn.style.setProperty('--cm-swatch', color)
    }
    row = cmLineRow(menu)
    for (const opt of LINE_ALPHA_OPTIONS) {
      const sample = '<span class="cm-line-alpha" style="opacity:' + Number(opt.value) + '">' + lineSvg(undefined, 2) + '</span>'
      cmLineButton(row, session, sample + '<span>' + cmEscapeText(opt.name) + '</span>',
        opt.name + ' ' + Math.round(opt.value * 100) + '%', () => cmSetAlpha(opt.value),
        () => cmAlphaMatches(cmEffectiveLine().alpha, opt.value))
    }
    addLabel(menu, '形状（全局）')
    row = cmLineRow(menu)
    for (const opt of LINE_SHAPE_OPTIONS) {
      const icon = opt.value === 'theme' ? '' : lineShapeSvg(opt.value)
      cmLineButton(row, session, icon + '<span>' + cmEscapeText(opt.name) + '</span>', opt.title,
        () => setLineShape(opt.value), () => currentLineShape() === opt.value)
    }
    addSep(menu)
    const reset = addItem(menu, '恢复默认连线', { check: false })
    reset.__cmPick = () => {
      setLineOverrides({ lineColor: undefined, lineWidth: undefined, lineDasharray: undefined })
      setLineShape('theme')
      session.changed = true
      cmLineRefresh(session)
    }
    cmLineRefresh(session)
  }, {
    afterApply: cmLineRefresh,
    restore() {
      setLineOverrides(openingOverrides)
      setLineShape(openingShape)
    },
    commit() {
      if (mindMap.command) mindMap.command.addHistory()
    }
  })
}

// ---- Toolbar -----------------------------------------------------------------------------

function cmBind(id, fn) {
  const el = $(id)
  if (el) el.addEventListener('click', event => fn(event, el))
}

function setupCanvasToolbar() {
  cmBind('btnUndo', () => cmExec('BACK'))
  cmBind('btnRedo', () => cmExec('FORWARD'))
  cmBind('btnChild', () => cmExec('INSERT_CHILD_NODE'))
  cmBind('btnSibling', () => cmExec('INSERT_NODE'))
  cmBind('btnParent', () => cmExec('INSERT_PARENT_NODE'))
  cmBind('btnDelete', cmRemoveSelected)
  cmBind('btnZoomIn', () => { if (mindMap) mindMap.view.enlarge() })
  cmBind('btnZoomOut', () => { if (mindMap) mindMap.view.narrow() })
  cmBind('zoomLabel', () => { if (mindMap) mindMap.view.setScale(1) })
  cmBind('btnFit', () => { if (mindMap) mindMap.view.fit(undefined, true) })
  cmBind('btnCenter', () => { if (mindMap) mindMap.renderer.setRootNodeCenter() })
  cmBind('btnLayout', (event, el) => cmOpenLayoutMenu(el))
  cmBind('btnTheme', (event, el) => cmOpenThemeMenu(el))
  cmBind('btnLine', (event, el) => cmOpenLineMenu(el))
}

// ---- Wiring ------------------------------------------------------------------------------

function setupCanvasMenus() {
  setupMultiNodeContextMenu()
}

export function installCanvasMenu() {
  // Registered before the shortcut scripts load, so the menu hears its keys first.
  window.addEventListener('keydown', cmOnMenuKeydown, true)
  onCanvasContextMenu(event => {
    showCanvasContextMenu(event).catch(error => console.error('[menu] canvas menu failed:', error))
  })
  onNodeContextMenu((event, node) => showNodeContextMenu(event, node))
  onMapCreated(setupCanvasMenus, 'menus')
  setupCanvasToolbar()
}
