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
  let url = ''
  try {
    url = await renderMapImage(options)
  } catch (error) {
    console.error('[export] 导出图片失败：', error)
    url = ''
  }
  if (typeof url !== 'string' || !url.includes(',')) {
    showToast('导出图片失败')
    return false
  }
  return exportPost(fileBaseName() + '.png', 'png', dataUrlPayload(url))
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
