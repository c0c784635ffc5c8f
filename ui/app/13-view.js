'use strict'
// Canvas view: image export and printing, the search bar, and the
// step-by-step presentation in its own section below.

// ============================================================================
// Image export and printing
// ============================================================================
//
// Provides feature('imageExport') { open, close, isOpen, render(options) } and
// feature('print') { run, usePrinter(fn) }.

const IMG_SCALE_MIN = 1
const IMG_SCALE_MAX = 8
const IMG_PRINT_SCALE = 2
const IMG_HINT_MAX_CHARS = 40

// The node a branch export draws: the first selected node that is not a summary.
function imgBranchNode() {
  const list = (mindMap && mindMap.renderer && mindMap.renderer.activeNodeList) || []
  return list.find(node => node && !node.isGeneralization) || null
}

function imgBranchHint(node) {
  const line = nodePlainText(node).split('\n')[0]
  const chars = Array.from(line)
  const text = chars.length > IMG_HINT_MAX_CHARS ? chars.slice(0, IMG_HINT_MAX_CHARS).join('') : line
  return '：' + (text || '（空节点）')
}

function imgExportIsOpen() {
  return !!els.imgExportMask && !els.imgExportMask.hidden
}

function openImageExport() {
  if (!mindMap || !els.imgExportMask) return
  const branch = imgBranchNode()
  els.imgExportNode.textContent = branch ? '选中节点可仅导出分支' : '整图'
  els.imgSelectionName.textContent = branch ? imgBranchHint(branch) : '（未选中节点）'
  els.imgSelection.disabled = !branch
  if (!branch) els.imgSelection.checked = false
  els.imgExportMask.hidden = false
  const go = $('imgExportDo')
  if (go) go.focus()
}

function closeImageExport() {
  if (!imgExportIsOpen()) return false
  els.imgExportMask.hidden = true
  return true
}

function imgReadOptions() {
  const scale = Number(els.imgScale.value)
  return {
    transparent: !!els.imgTransparent.checked,
    scale: Number.isFinite(scale) && scale > 0 ? scale : 1,
    selectionOnly: !!els.imgSelection.checked && !els.imgSelection.disabled
  }
}

async function exportImage() {
  if (!mindMap) return false
  const options = imgReadOptions()
  closeImageExport()
  const task = busyStart('正在导出')
  let url = ''
  try {
    await busyStep(task, '生成图片', busyDocChars >= BUSY_LARGE_CHARS)
    url = await renderMapImage(options)
  } catch (error) {
    console.error('[export] 导出图片失败：', error)
    url = ''
  }
  if (typeof url !== 'string' || !url.includes(',')) {
    busyEnd(task)
    showToast('导出图片失败')
    return false
  }
  return exportPost(fileBaseName() + '.png', 'png', dataUrlPayload(url), task)
}

function imgScaleFactor(value) {
  const n = Number(value)
  if (!Number.isFinite(n)) return 1
  return Math.min(IMG_SCALE_MAX, Math.max(IMG_SCALE_MIN, n))
}

function imgHexColor(color) {
  const c = parseColor(color)
  if (!c) return null
  return '#' + [c.r, c.g, c.b].map(v => Math.round(v).toString(16).padStart(2, '0')).join('')
}

const IMG_START_TAG_RE = /<[A-Za-z][^<>]*>/g
const IMG_CLASS_ATTR_RE = /\sclass\s*=\s*("([^"]*)"|'([^']*)')/

// A transparent picture must not carry the fills that only hide lines in the
// editor: node shapes filled with the occluding colour of their section become
// transparent. Other elements and other fills stay as they are.
function stripDerivedFillsForExport(svgText) {
  const hexes = new Set()
  for (const section of DERIVED_FILL_SECTIONS) {
    const hex = imgHexColor(derivedFills[section])
    if (hex) hexes.add(hex)
  }
  if (!hexes.size) return String(svgText)
  return String(svgText).replace(IMG_START_TAG_RE, tag => {
    const cls = IMG_CLASS_ATTR_RE.exec(tag)
    const names = cls ? (cls[2] !== undefined ? cls[2] : cls[3]).split(/\s+/) : []
    if (!names.includes('smm-node-shape')) return tag
    const fill = /(\sfill\s*=\s*)("([^"]*)"|'([^']*)')/.exec(tag)
    if (!fill) return tag
    const value = (fill[3] !== undefined ? fill[3] : fill[4]).trim().toLowerCase()
    if (!hexes.has(value)) return tag
    return tag.slice(0, fill.index) + fill[1] + '"transparent"' + tag.slice(fill.index + fill[0].length)
  })
}

// Engine options changed for one rendering and put back afterwards.
function imgSetOptions(values) {
  const saved = {}
  for (const [key, value] of Object.entries(values)) {
    saved[key] = mindMap.opt[key]
    mindMap.opt[key] = value
  }
  return saved
}

function imgReselect(node) {
  const renderer = mindMap.renderer
  if (renderer.activeNodeList.includes(node)) return
  renderer.addNodeToActiveList(node, true)
  renderer.emitNodeActiveEvent()
}

// The map, or the selected branch, as a PNG data URL. `scale` is the factor
// between the picture's pixels and the map's size (1..8); `padding`, when
// given, the margin around the map in map pixels; `transparent` leaves the
// theme's background unpainted.
async function renderMapImage({ transparent = false, scale = 1, selectionOnly = false, padding } = {}) {
  const exporter = mindMap && mindMap.doExport
  if (!exporter) throw new Error('image export is not available')
  await exportCommitEditing()
  const node = selectionOnly ? imgBranchNode() : null
  const factor = imgScaleFactor(scale)
  const changes = {}
  const current = mindMap.opt.minExportImgCanvasScale === undefined ? 1 : mindMap.opt.minExportImgCanvasScale
  if (factor !== current) changes.minExportImgCanvasScale = factor
  const pad = Number(padding)
  if (padding !== undefined && Number.isFinite(pad) && pad >= 0) {
    changes.exportPaddingX = pad
    changes.exportPaddingY = pad
  }
  const saved = imgSetOptions(changes)
  const wasSelected = !!node && mindMap.renderer.activeNodeList.includes(node)
  try {
    // The engine's own preparation of a branch picture (no selection frame);
    // the branch is selected again once its picture is taken.
    exporter.handleNodeExport(node)
    applyGlobalNodeFillOpacity(globalNodeFillOpacity())
    let taken
    try {
      taken = await exporter.getSvgData(node)
    } finally {
      if (wasSelected) imgReselect(node)
    }
    const { str, clipData } = taken
    const svg = transparent ? stripDerivedFillsForExport(str) : str
    const blobUrl = await exporter.fixSvgStrAndToBlob(svg)
    return await exporter.svgToPng(blobUrl, !!transparent, clipData)
  } finally {
    imgSetOptions(saved)
  }
}

// ---- Printing --------------------------------------------------------------------

// One page: 10 mm margins, the picture centred and scaled down to fit both the
// width and the height of the page, never cropped or split.
const IMG_PRINT_STYLE =
  '@page{margin:10mm}' +
  'html,body{height:100%}' +
  'body{margin:0;display:flex;justify-content:center;align-items:flex-start}' +
  'img{display:block;min-width:0;min-height:0;max-width:100%;max-height:100vh;width:auto;height:auto;' +
  'object-fit:contain;break-inside:avoid}'

function imgPrintDocument(dataUrl) {
  return '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Velmaris</title><style>' + IMG_PRINT_STYLE +
    '</style></head><body><img alt="" src="' + escapeHtml(dataUrl) + '"></body></html>'
}

function imgPrintWindow(win) {
  win.focus()
  win.print()
}

// The last step of printing; tests replace it to observe the print job.
let imgPrinter = imgPrintWindow

function imgLoadFrame(frame, html) {
  return new Promise(resolve => {
    frame.addEventListener('load', resolve, { once: true })
    frame.srcdoc = html
  })
}

async function doPrint() {
  if (!mindMap) return false
  let url = ''
  try {
    url = await renderMapImage({ transparent: false, scale: IMG_PRINT_SCALE })
  } catch (error) {
    console.error('[print] 打印失败：', error)
    url = ''
  }
  const frame = $('printFrame')
  if (typeof url !== 'string' || !url.includes(',') || !frame) {
    showToast('打印失败')
    return false
  }
  await imgLoadFrame(frame, imgPrintDocument(url))
  try {
    await imgPrinter(frame.contentWindow, frame)
  } catch (error) {
    console.error('[print] 打印失败：', error)
    showToast('打印失败')
    return false
  }
  return true
}

function onImgExportMaskPress(event) {
  if (event.target === els.imgExportMask) closeImageExport()
}

function onImgExportKeydown(event) {
  if (event.key !== 'Escape' || event.isComposing) return
  event.preventDefault()
  event.stopPropagation()
  closeImageExport()
}

function setupImageExport() {
  const cancel = $('imgExportCancel')
  const go = $('imgExportDo')
  if (cancel) cancel.addEventListener('click', closeImageExport)
  if (go) go.addEventListener('click', exportImage)
  if (els.imgExportMask) {
    els.imgExportMask.addEventListener('mousedown', onImgExportMaskPress)
    els.imgExportMask.addEventListener('keydown', onImgExportKeydown)
  }
  provideFeature('imageExport', {
    open: openImageExport,
    close: closeImageExport,
    isOpen: imgExportIsOpen,
    render: renderMapImage
  })
  provideFeature('print', {
    run: doPrint,
    // Replaces the final step, (frameWindow, frame) => void; null restores it.
    usePrinter: fn => { imgPrinter = typeof fn === 'function' ? fn : imgPrintWindow }
  })
}

setupImageExport()

// ============================================================================
// Search, replace and filter
// ============================================================================
//
// Provides feature('search') { open(showReplace), close, isOpen, toggle, next, prev }.
// The engine's search plugin matches, jumps and replaces (literally, see the
// engine's search adjustment) and reports every change as `search_info_change`.

let searchIndex = -1
let searchTotal = 0
let searchFilterOn = false

function searchIsOpen() {
  return !!els.searchBar && !els.searchBar.hidden
}

function searchQuery() {
  return els.searchInput ? els.searchInput.value.trim() : ''
}

function searchPlugin() {
  return (mindMap && mindMap.search) || null
}

// `showReplace` true or false shows or hides the replace row; undefined keeps it.
function openSearch(showReplace) {
  if (!els.searchBar) return
  els.searchBar.hidden = false
  if (showReplace === true || showReplace === false) setReplaceRow(showReplace, false)
  els.searchInput.focus()
  els.searchInput.select()
}

function closeSearch() {
  if (!searchIsOpen()) return false
  els.searchBar.hidden = true
  els.searchInput.value = ''
  setReplaceRow(false, false)
  setSearchFilter(false)
  const plugin = searchPlugin()
  try {
    if (plugin) plugin.endSearch()
  } catch (error) {
    console.warn('[search] ending the search failed:', error)
  }
  searchIndex = -1
  searchTotal = 0
  if (els.searchCount) els.searchCount.textContent = ''
  // Keys go back to the map.
  if (els.searchBar.contains(document.activeElement)) document.activeElement.blur()
  return true
}

function toggleSearch() {
  if (searchIsOpen()) closeSearch()
  else openSearch()
}

// Starts the search for the current text unless the plugin already runs it.
function searchEnsure(query) {
  const plugin = searchPlugin()
  if (!plugin) return null
  if (!plugin.isSearching || plugin.searchText !== query) plugin.search(query)
  return plugin
}

function onSearchInput() {
  const query = searchQuery()
  const plugin = searchPlugin()
  if (query) {
    searchEnsure(query)
  } else {
    if (plugin) plugin.endSearch()
    if (els.searchCount) els.searchCount.textContent = ''
  }
  applySearchFilter()
}

function searchNext() {
  const query = searchQuery()
  const plugin = searchPlugin()
  if (!query || !plugin) return
  plugin.search(query)
}

function searchPrev() {
  const query = searchQuery()
  if (!query) return
  const plugin = searchEnsure(query)
  if (!plugin) return
  const total = plugin.matchNodeList.length
  if (!total) return
  const index = plugin.currentIndex <= 0 ? total - 1 : plugin.currentIndex - 1
  plugin.jump(index)
  syncSearchCount()
}

function searchCountText(index, total) {
  return total > 0 && index >= 0 ? index + 1 + '/' + total : '0'
}

function syncSearchCount() {
  const plugin = searchPlugin()
  if (!plugin) return
  searchIndex = plugin.currentIndex
  searchTotal = plugin.matchNodeList.length
  if (els.searchCount && searchIsOpen()) {
    els.searchCount.textContent = searchQuery() ? searchCountText(searchIndex, searchTotal) : ''
  }
}

function onMapSearchInfo(info) {
  searchIndex = info && Number.isInteger(info.currentIndex) ? info.currentIndex : -1
  searchTotal = info && Number.isInteger(info.total) ? info.total : 0
  if (!els.searchCount || !searchIsOpen()) return
  els.searchCount.textContent = searchQuery() ? searchCountText(searchIndex, searchTotal) : ''
}

function setReplaceRow(show, focus = true) {
  if (!els.replaceRow) return
  els.replaceRow.hidden = !show
  if (els.searchReplaceToggle) els.searchReplaceToggle.classList.toggle('on', !!show)
  if (show && focus && els.replaceInput) {
    els.replaceInput.focus()
    els.replaceInput.select()
  }
}

// The plugin, searching for the current text and with a current match, when
// there is anything to replace; otherwise null after telling the user.
function searchReplaceTarget() {
  const query = searchQuery()
  const plugin = query ? searchEnsure(query) : null
  if (!plugin || !plugin.matchNodeList.length) {
    showToast('没有匹配项')
    return null
  }
  if (plugin.currentIndex < 0) plugin.jump(0)
  return plugin
}

function replaceCurrent() {
  const plugin = searchReplaceTarget()
  if (!plugin) return
  plugin.replace(els.replaceInput.value)
  syncSearchCount()
  applySearchFilter()
}

// All matches in one edit: one undo restores every text.
function replaceAllMatches() {
  const plugin = searchReplaceTarget()
  if (!plugin) return
  const count = plugin.matchNodeList.length
  plugin.replaceAll(els.replaceInput.value)
  syncSearchCount()
  showToast('已替换 ' + count + ' 处')
  applySearchFilter()
}

function setSearchFilter(on) {
  searchFilterOn = !!on
  if (els.searchFilterToggle) els.searchFilterToggle.classList.toggle('on', searchFilterOn)
  applySearchFilter()
}

// Dims the nodes that neither contain the text (ignoring case) nor lead to a
// node that does; off, or without text, or with the bar closed, every node is
// shown as it is.
function applySearchFilter() {
  const plugin = searchPlugin()
  if (!plugin || typeof plugin.filterNodes !== 'function') return
  const query = searchQuery()
  plugin.filterNodes(searchFilterOn && query && searchIsOpen() ? query : '')
}

// Re-rendered nodes are drawn without the dimming.
function onSearchRenderEnd() {
  if (searchFilterOn && searchIsOpen()) applySearchFilter()
}

function onSearchKeydown(event) {
  event.stopPropagation()
  if (event.isComposing) return
  if (event.key === 'Enter') {
    event.preventDefault()
    if (event.shiftKey) searchPrev()
    else searchNext()
  } else if (event.key === 'Escape') {
    event.preventDefault()
    closeSearch()
  }
}

function onReplaceKeydown(event) {
  event.stopPropagation()
  if (event.isComposing) return
  if (event.key === 'Enter') {
    event.preventDefault()
    if (event.shiftKey) replaceAllMatches()
    else replaceCurrent()
  } else if (event.key === 'Escape') {
    event.preventDefault()
    closeSearch()
  }
}

function searchBind(id, fn) {
  const el = $(id)
  if (el) el.addEventListener('click', fn)
}

function setupSearchBar() {
  if (!els.searchBar || !els.searchInput) return
  els.searchInput.addEventListener('input', onSearchInput)
  els.searchInput.addEventListener('keydown', onSearchKeydown)
  if (els.replaceInput) els.replaceInput.addEventListener('keydown', onReplaceKeydown)
  searchBind('searchNext', searchNext)
  searchBind('searchPrev', searchPrev)
  searchBind('searchClose', closeSearch)
  searchBind('replaceOne', replaceCurrent)
  searchBind('replaceAll', replaceAllMatches)
  searchBind('searchReplaceToggle', () => setReplaceRow(els.replaceRow.hidden))
  searchBind('searchFilterToggle', () => setSearchFilter(!searchFilterOn))
  // The toolbar's search button opens and closes the bar.
  searchBind('btnSearch', toggleSearch)
  onMapCreated(map => map.on('search_info_change', onMapSearchInfo))
  onRenderEnd(onSearchRenderEnd)
  onDocumentLoaded(closeSearch)
  provideFeature('search', {
    open: openSearch,
    close: closeSearch,
    isOpen: searchIsOpen,
    toggle: toggleSearch,
    next: searchNext,
    prev: searchPrev
  })
}

setupSearchBar()

// ============================================================================
// Step-by-step presentation
// ============================================================================
//
// The walk itself (pruned relayout, the enlarged and decorated focus, camera,
// navigation, control bar buttons, full screen) is the engine plugin
// `mindMap.walk`, which the exported presentation page uses as well. This
// section adds the editor's share: the effect settings as a preference, the
// keys, the draggable bar with its menu, the effects menu and the hint card.
//
// Provides feature('presentation') {
//   toggle()            enters or leaves the presentation
//   running()           whether it runs
//   exportPage(payload) the presentation page's { payload, styles, body } for the HTML export
//   menuItems(menu)     the canvas menu's presentation items ("焦点效果…", "显示工具栏")
//   openFxMenuAt(x, y)  the focus effects menu at a screen point
// }.

const WALK_BAR_MARGIN = 6
const WALK_DRAG_START_PX = 3
const WALK_CUSTOM_COLOR = '#7c5cff'

// The effect settings, as the engine's presentation normalises them.
let walkFx = null
let walkBarPos = null
let walkBarDrag = null
let walkBarDragged = false

// The presentation's constants and settings reader, published by the engine.
function walkTools() {
  return window.MindMap.walkTools
}

function walkPlugin() {
  return (mindMap && mindMap.walk) || null
}

function walkRunning() {
  const walk = walkPlugin()
  return !!(walk && walk.running)
}

// ---- Settings ----------------------------------------------------------------

function walkFxLoadPrefs() {
  walkFx = walkTools().walkFxLoad(prefs && prefs.walkFx)
}

function walkFxSave() {
  prefs.walkFx = { ...walkFx }
  persistPrefs()
}

function walkFxPatch(patch) {
  walkFx = walkTools().walkFxLoad({ ...walkFx, ...patch })
  walkFxSave()
  const walk = walkPlugin()
  if (walk) walk.setFx(walkFx)
}

function walkFxReset() {
  walkFx = walkTools().walkFxLoad(null)
  walkFxSave()
  const walk = walkPlugin()
  if (walk) walk.setFx(walkFx)
}

// ---- Entering and leaving ----------------------------------------------------

function toggleWalkMode() {
  const walk = walkPlugin()
  if (!walk) {
    showToast('画布未就绪')
    return
  }
  if (walk.running) {
    walk.exit()
    return
  }
  closeMenu()
  if (walk.enter()) walkHelpMaybeShow()
}

function walkOnEnter() {
  walkBarPos = null
  walkBarDragged = false
  walkBarPlace(null)
}

function walkOnExit() {
  walkHelpHide()
  closeMenu()
}

function walkAfterRender() {
  const walk = walkPlugin()
  if (walk) walk.afterRender()
}

// ---- Keys --------------------------------------------------------------------

function walkModalOpen() {
  if (document.body.classList.contains('menu-open')) return true
  for (const mask of document.querySelectorAll('.modal-mask, [role="dialog"]')) {
    if (mask !== els.walkHelp && !mask.hidden && mask.offsetParent !== null) return true
  }
  return false
}


// The keys of the shortcut that starts the presentation end it again.
function walkIsPresentKey(event) {
  const keys = feature('keys')
  if (keys && typeof keys.eventKeyName === 'function' && typeof keys.display === 'function') {
    const name = keys.eventKeyName(event)
    if (!name) return false
    return keys.label('walkPresent').split(' / ').includes(keys.display(name))
  }
  return event.key === 'F5' && !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey
}

function walkConsume(event) {
  event.preventDefault()
  event.stopImmediatePropagation()
}

function walkOnKeydown(event) {
  const walk = walkPlugin()
  if (!walk || !walk.running || event.isComposing) return
  if (walkModalOpen() || mapTextEditing()) return
  if (walkHelpShowing()) {
    walkHelpHide()
    if (event.key === 'Escape') {
      walkConsume(event)
      return
    }
  }
  if (event.key === 'Escape') {
    walkConsume(event)
    walk.exit()
    return
  }
  if ((event.key === 'h' || event.key === 'H') && !event.ctrlKey && !event.metaKey && !event.altKey) {
    walkConsume(event)
    walk.toggleBar()
    return
  }
  if (walkIsPresentKey(event)) {
    if (!feature('keys')) {
      // Without the shortcut dispatcher the key is answered here.
      walkConsume(event)
      walk.exit()
    }
    return
  }
  walkConsume(event)
  walk.arrowKey(event)
}

// ---- Control bar -------------------------------------------------------------

function walkArea() {
  return $('main')
}

// Places the bar at (x, y) inside the canvas area, or at its default place.
function walkBarPlace(pos) {
  const bar = els.walkBar
  const area = walkArea()
  if (!bar || !area) return
  if (!pos) {
    walkBarPos = null
    bar.style.left = ''
    bar.style.top = ''
    bar.style.bottom = ''
    bar.style.transform = ''
    return
  }
  const maxX = Math.max(WALK_BAR_MARGIN, area.clientWidth - bar.offsetWidth - WALK_BAR_MARGIN)
  const maxY = Math.max(WALK_BAR_MARGIN, area.clientHeight - bar.offsetHeight - WALK_BAR_MARGIN)
  walkBarPos = {
    x: Math.round(Math.min(maxX, Math.max(WALK_BAR_MARGIN, pos.x))),
    y: Math.round(Math.min(maxY, Math.max(WALK_BAR_MARGIN, pos.y)))
  }
  bar.style.left = walkBarPos.x + 'px'
  bar.style.top = walkBarPos.y + 'px'
  bar.style.bottom = 'auto'
  bar.style.transform = 'none'
}

function walkOnAreaResize() {
  if (walkBarPos) walkBarPlace(walkBarPos)
}

function onWalkBarPointerDown(event) {
  if (event.button !== 0 || !walkRunning() || event.target.closest('button')) return
  const bar = els.walkBar
  const areaBox = walkArea().getBoundingClientRect()
  const box = bar.getBoundingClientRect()
  walkBarDrag = {
    startX: event.clientX,
    startY: event.clientY,
    dx: event.clientX - box.left + areaBox.left,
    dy: event.clientY - box.top + areaBox.top,
    moving: false,
    pointer: event.pointerId
  }
  bar.setPointerCapture(event.pointerId)
}

function onWalkBarPointerMove(event) {
  const drag = walkBarDrag
  if (!drag) return
  if (!drag.moving) {
    if (Math.abs(event.clientX - drag.startX) + Math.abs(event.clientY - drag.startY) < WALK_DRAG_START_PX) return
    drag.moving = true
    document.body.classList.add('walkbar-dragging')
  }
  walkBarDragged = true
  walkBarPlace({ x: event.clientX - drag.dx, y: event.clientY - drag.dy })
}

function onWalkBarPointerUp() {
  if (!walkBarDrag) return
  walkBarDrag = null
  document.body.classList.remove('walkbar-dragging')
}

function walkMenuAt(x, y, build) {
  const point = { left: x, right: x, top: y, bottom: y }
  return showMenu({ getBoundingClientRect: () => point }, build)
}

function onWalkBarContextMenu(event) {
  event.preventDefault()
  event.stopPropagation()
  if (!walkRunning()) return
  const x = event.clientX
  const y = event.clientY
  walkMenuAt(x, y, menu => {
    addItem(menu, '操作提示…', { check: false, action: () => setTimeout(walkHelpShow, 0) })
    addItem(menu, '焦点效果…', { check: false, action: () => setTimeout(() => openWalkFxMenuAt(x, y), 0) })
    if (walkBarDragged) {
      addItem(menu, '重置位置', {
        check: false,
        action: () => {
          walkBarDragged = false
          walkBarPlace(null)
        }
      })
    }
    addItem(menu, '隐藏工具栏', { check: false, action: () => walkPlugin().setBar(false) })
  })
}

// The canvas menu's items during the presentation.
function walkMenuItems(menu) {
  const walk = walkPlugin()
  if (!walk || !walk.running) return
  addItem(menu, '焦点效果…', {
    check: false,
    action: () => {
      const box = menu.getBoundingClientRect()
      setTimeout(() => openWalkFxMenuAt(box.left, box.top), 0)
    }
  })
  if (walk.state.barHidden) addItem(menu, '显示工具栏', { check: false, action: () => walk.setBar(true) })
}

// ---- Focus effects menu ------------------------------------------------------

function walkFxButton(row, text, title, active, onPick) {
  const btn = document.createElement('button')
  btn.type = 'button'
  btn.className = 'fx-btn' + (active ? ' on' : '')
  btn.textContent = text
  if (title) btn.title = title
  btn.addEventListener('click', event => {
    event.stopPropagation()
    onPick()
  })
  row.appendChild(btn)
  return btn
}

function walkFxSwatch(row, colour, title, active, onPick) {
  const btn = walkFxButton(row, '', title || colour, active, onPick)
  btn.classList.add('fx-swatch')
  btn.style.setProperty('--fx-swatch', colour)
  return btn
}

function walkFxRow(menu, label) {
  const title = document.createElement('div')
  title.className = 'mlabel'
  title.textContent = label
  menu.appendChild(title)
  const row = document.createElement('div')
  row.className = 'fx-row'
  menu.appendChild(row)
  return row
}

function walkFxColourRow(menu, label, key, palette, defaultTitle, refill) {
  const row = walkFxRow(menu, label)
  const value = walkFx[key]
  walkFxButton(row, '默认', defaultTitle, !value, () => { walkFxPatch({ [key]: '' }); refill() })
  for (const colour of palette) {
    walkFxSwatch(row, colour, colour, value === colour, () => { walkFxPatch({ [key]: colour }); refill() })
  }
  const custom = document.createElement('label')
  custom.className = 'fx-btn fx-custom'
  custom.title = '自定义颜色…'
  const input = document.createElement('input')
  input.type = 'color'
  input.value = /^#[0-9a-f]{6}$/i.test(value) ? value : WALK_CUSTOM_COLOR
  if (value && value === input.value && !palette.includes(value)) custom.classList.add('on')
  input.addEventListener('click', event => event.stopPropagation())
  input.addEventListener('input', () => walkFxPatch({ [key]: input.value }))
  custom.appendChild(input)
  row.appendChild(custom)
}

function walkFxMenuFill(menu) {
  menu.textContent = ''
  const refill = () => walkFxMenuFill(menu)
  addLabel(menu, '焦点效果 · 点按立即生效')
  let row = walkFxRow(menu, '放大')
  for (const s of walkTools().WALK_FX_SCALES) {
    walkFxButton(row, s + '×', '放大 ' + s + ' 倍', walkFx.scale === s, () => { walkFxPatch({ scale: s }); refill() })
  }
  row = walkFxRow(menu, '边框粗细')
  for (const [w, n] of walkTools().WALK_FX_BORDERS) {
    walkFxButton(row, n, w ? n + ' ' + w + 'px' : '无边框', walkFx.borderW === w, () => { walkFxPatch({ borderW: w }); refill() })
  }
  row = walkFxRow(menu, '兄弟间距（放大节点与上下兄弟额外撑开）')
  for (const [g, n] of walkTools().WALK_FX_GAPS) {
    walkFxButton(row, n, g ? n + ' ' + g + 'px' : '保持主题原间距', walkFx.gap === g, () => { walkFxPatch({ gap: g }); refill() })
  }
  walkFxColourRow(menu, '边框颜色', 'borderC', walkTools().WALK_FX_COLORS, '强调色', refill)
  walkFxColourRow(menu, '节点背景', 'bg', walkTools().WALK_FX_BG_COLORS, '跟随主题', refill)
  row = walkFxRow(menu, '文字颜色')
  walkFxButton(row, '跟随主题', '', !walkFx.fg, () => { walkFxPatch({ fg: '' }); refill() })
  walkFxButton(row, '自动', '按背景明暗自动取深/浅色', walkFx.fg === 'auto', () => { walkFxPatch({ fg: 'auto' }); refill() })
  walkFxSwatch(row, '#1d1d22', '深色', walkFx.fg === '#1d1d22', () => { walkFxPatch({ fg: '#1d1d22' }); refill() })
  walkFxSwatch(row, '#f5f5f7', '浅色', walkFx.fg === '#f5f5f7', () => { walkFxPatch({ fg: '#f5f5f7' }); refill() })
  row = walkFxRow(menu, '特效（可叠加）')
  walkFxButton(row, '流光', '一条细线沿边框游走', walkFx.flow, () => { walkFxPatch({ flow: !walkFx.flow }); refill() })
  walkFxButton(row, '光晕', '节点外圈常亮柔光', walkFx.glow === 'steady',
    () => { walkFxPatch({ glow: walkFx.glow === 'steady' ? 'none' : 'steady' }); refill() })
  walkFxButton(row, '呼吸', '柔光周期性明暗', walkFx.glow === 'breath',
    () => { walkFxPatch({ glow: walkFx.glow === 'breath' ? 'none' : 'breath' }); refill() })
  walkFxButton(row, '聚光', '其余节点与连线淡出，只突出当前节点', walkFx.spot, () => { walkFxPatch({ spot: !walkFx.spot }); refill() })
  walkFxColourRow(menu, '特效颜色', 'fxC', walkTools().WALK_FX_COLORS, '自动（流光白色 / 光晕强调色）', refill)
  row = walkFxRow(menu, '速度（流光 / 呼吸）')
  for (const [v, n] of walkTools().WALK_FX_SPEEDS) {
    walkFxButton(row, n, '', walkFx.speed === v, () => { walkFxPatch({ speed: v }); refill() })
  }
  addSep(menu)
  addItem(menu, '恢复默认', { check: false, action: walkFxReset })
}

function openWalkFxMenuAt(x, y) {
  const menu = walkMenuAt(x, y, walkFxMenuFill)
  menu.classList.add('menu-fx')
  return menu
}

// ---- Hint card ---------------------------------------------------------------

function walkHelpShowing() {
  return !!els.walkHelp && !els.walkHelp.hidden
}

function onWalkHelpOutside() {
  walkHelpHide()
}

function walkHelpShow() {
  if (!walkRunning() || !els.walkHelp) return
  els.walkHelp.hidden = false
  // Listens from the next task, so that the click that opened it does not close it.
  setTimeout(() => {
    if (walkHelpShowing()) document.addEventListener('click', onWalkHelpOutside, true)
  }, 0)
}

function walkHelpHide() {
  document.removeEventListener('click', onWalkHelpOutside, true)
  if (els.walkHelp) els.walkHelp.hidden = true
}

function walkHelpMaybeShow() {
  if (prefs.walkHelpSeen) return
  prefs.walkHelpSeen = true
  persistPrefs()
  walkHelpShow()
}

// ---- Export ------------------------------------------------------------------

// The presentation page: the editor's style sheet, the bar as it is drawn
// here (centred, without its grip), the effect settings and the appearance.
async function walkExportPage(payload) {
  const [css] = await htmlExportFetch(['/app.css'])
  const bar = els.walkBar.cloneNode(true)
  bar.removeAttribute('hidden')
  bar.removeAttribute('style')
  for (const grip of bar.querySelectorAll('.wgrip')) grip.remove()
  return {
    payload: { ...payload, walkFx: { ...walkFx }, light: document.body.classList.contains('light') },
    styles: [css, '#main{position:relative;width:100vw;height:100vh;overflow:hidden}#toast{bottom:86px}'],
    body: '<div id="main"><div id="mindMapContainer"></div>' + bar.outerHTML +
      '<div id="toast" class="toast" role="status" aria-live="polite"></div></div>'
  }
}

// ---- Wiring ------------------------------------------------------------------

function setupWalkOnMap(map) {
  const walk = map.walk
  if (!walk) return
  walk.setFx(walkFx)
  walk.installAssocHook()
  walk.bindBar({
    bar: els.walkBar,
    area: walkArea(),
    back: els.walkBack,
    prev: els.walkPrev,
    next: els.walkNext,
    into: els.walkInto,
    fs: els.walkFs,
    exit: $('walkExit')
  })
  walk.setHost({ toast: showToast, onEnter: walkOnEnter, onExit: walkOnExit })
}

function setupWalk() {
  window.addEventListener('keydown', walkOnKeydown, true)
  onPrefsLoaded(walkFxLoadPrefs)
  onMapCreated(setupWalkOnMap, 'features')
  onRenderEnd(walkAfterRender)
  const bar = els.walkBar
  if (bar) {
    bar.addEventListener('pointerdown', onWalkBarPointerDown)
    bar.addEventListener('pointermove', onWalkBarPointerMove)
    bar.addEventListener('pointerup', onWalkBarPointerUp)
    bar.addEventListener('pointercancel', onWalkBarPointerUp)
    bar.addEventListener('contextmenu', onWalkBarContextMenu)
  }
  if (els.walkHelpOk) els.walkHelpOk.addEventListener('click', walkHelpHide)
  const area = walkArea()
  if (area && typeof ResizeObserver !== 'undefined') new ResizeObserver(walkOnAreaResize).observe(area)
  window.addEventListener('resize', walkOnAreaResize)
  provideFeature('presentation', {
    toggle: toggleWalkMode,
    running: walkRunning,
    exportPage: walkExportPage,
    menuItems: walkMenuItems,
    openFxMenuAt: openWalkFxMenuAt
  })
}

setupWalk()
