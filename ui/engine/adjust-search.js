// Search plugin: replacing treats the search and replacement texts literally,
// every change of the current match reaches the page through the one event
// `search_info_change`, and a filter dims the nodes that neither match nor
// lead to a match.
//
// The published plugin builds a regular expression from the search text (so
// `c++` throws and `a.b` also replaces `aXb`) and passes the replacement to
// String.replace (so `$&` inserts the match). Rich text was parsed through a
// live element; here it goes through an inert template.
import Search from 'simple-mind-map/src/plugins/Search.js'
import { dxWrap } from './dx-wrap.js'

// Opacity of a node drawing that the filter pushes into the background.
export const SEARCH_FILTER_DIM = 0.18

// Every occurrence of `search` in `text` replaced by `replacement`, both taken
// as they are.
export function replaceLiteral(text, search, replacement) {
  const source = String(text)
  if (!search) return source
  return source.split(String(search)).join(String(replacement))
}

// The same inside the text nodes of an HTML fragment; markup stays as it is.
// A template's content is inert: nothing in it loads or runs.
function replaceLiteralInHtml(html, search, replacement) {
  const template = document.createElement('template')
  template.innerHTML = String(html)
  const walker = document.createTreeWalker(template.content, NodeFilter.SHOW_TEXT)
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeValue.includes(search)) node.nodeValue = replaceLiteral(node.nodeValue, search, replacement)
  }
  return template.innerHTML
}

function getReplacedTextLiteral(node, searchText, replaceText) {
  const data = this.isNodeInstance(node) ? node.getData() : node.data
  const text = data.text === undefined || data.text === null ? '' : String(data.text)
  return data.richText
    ? replaceLiteralInHtml(text, searchText, replaceText)
    : replaceLiteral(text, searchText, replaceText)
}

// ---- Filter ---------------------------------------------------------------------

function plainTextOf(data) {
  const text = data && data.text !== undefined && data.text !== null ? String(data.text) : ''
  if (!data || !data.richText || !/[<>&]/.test(text)) return text
  const template = document.createElement('template')
  template.innerHTML = text
  return template.content.textContent
}

function generalizationsOf(data) {
  const value = data && data.generalization
  if (!value) return []
  return Array.isArray(value) ? value : [value]
}

// The uids of the nodes that stay bright for a lower-cased query: nodes whose
// plain text contains it (ignoring case), their ancestors, and summaries that
// match. Collapsed branches count, so the node hiding a match stays bright.
function brightUids(tree, needle) {
  const bright = new Set()
  const matches = data => plainTextOf(data).toLowerCase().includes(needle)
  // Post-order without recursion: deep maps must not exhaust the stack.
  const stack = [{ node: tree, done: false }]
  const lit = new Map()
  while (stack.length) {
    const top = stack[stack.length - 1]
    const kids = (top.node && Array.isArray(top.node.children)) ? top.node.children : []
    if (!top.done) {
      top.done = true
      for (const kid of kids) stack.push({ node: kid, done: false })
      continue
    }
    stack.pop()
    const data = (top.node && top.node.data) || {}
    let on = matches(data) || kids.some(kid => lit.get(kid))
    for (const summary of generalizationsOf(data)) {
      if (matches(summary)) {
        on = true
        if (summary.uid) bright.add(summary.uid)
      }
    }
    lit.set(top.node, on)
    if (on && data.uid) bright.add(data.uid)
  }
  return bright
}

function setDim(node, dim) {
  const el = node && node.group && node.group.node
  if (!el) return
  if (dim) el.style.opacity = String(SEARCH_FILTER_DIM)
  else el.style.removeProperty('opacity')
}

// Visits every drawn node and every drawn summary once.
function eachDrawnNode(root, visit) {
  const stack = root ? [root] : []
  while (stack.length) {
    const node = stack.pop()
    visit(node)
    for (const item of node._generalizationList || []) {
      if (item && item.generalizationNode) visit(item.generalizationNode)
    }
    if (node.children) stack.push(...node.children)
  }
}

// Dims the drawings of the nodes that neither contain `query` (ignoring case)
// nor lead to one; an empty query clears all dimming. Only the opacity of the
// drawings changes: no data, no layout, no history.
function filterNodes(query) {
  const needle = String(query === undefined || query === null ? '' : query).toLowerCase()
  const renderer = this.mindMap.renderer
  if (!needle) {
    // Nothing is dimmed unless a filter ran since the last clearing.
    if (!this.filterQuery) return
    this.filterQuery = ''
    eachDrawnNode(renderer.root, node => setDim(node, false))
    return
  }
  this.filterQuery = needle
  const bright = brightUids(renderer.renderTree, needle)
  eachDrawnNode(renderer.root, node => {
    const uid = typeof node.getData === 'function' ? node.getData('uid') : null
    setDim(node, !bright.has(uid))
  })
}

function clearFilter() {
  this.filterNodes('')
}

export function applySearch() {
  dxWrap(Search.prototype, 'getReplacedText', () => getReplacedTextLiteral)
  // Jumping and replacing change the current match or the list without the
  // plugin telling anyone; they report it like a search does.
  dxWrap(Search.prototype, 'jump', orig =>
    function jumpAndReport(...args) {
      const result = orig.apply(this, args)
      this.emitEvent()
      return result
    }
  )
  dxWrap(Search.prototype, 'replace', orig =>
    function replaceAndReport(...args) {
      const result = orig.apply(this, args)
      this.emitEvent()
      return result
    }
  )
  dxWrap(Search.prototype, 'replaceAll', orig =>
    function replaceAllAndReport(...args) {
      const result = orig.apply(this, args)
      this.emitEvent()
      return result
    }
  )
  // Ending the search also ends the filter: every node is shown again.
  dxWrap(Search.prototype, 'endSearch', orig =>
    function endSearchAndFilter(...args) {
      const result = orig.apply(this, args)
      this.clearFilter()
      return result
    }
  )
  Search.prototype.filterNodes = filterNodes
  Search.prototype.clearFilter = clearFilter
  Search.prototype.filterQuery = ''
}
