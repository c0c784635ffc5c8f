// The search bar: search, replace and filter.
//
// Provides feature('search') { open(showReplace), close, isOpen, toggle, next, prev }.
// The engine's search plugin matches, jumps and replaces (literally, see the
// engine's search adjustment) and reports every change as `search_info_change`.

import {
  $, els, mindMap, onDocumentLoaded, onMapCreated, onRenderEnd, provideFeature, showToast
} from './01-core.js'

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

export function searchCountText(index, total) {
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

export function installSearch() {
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
