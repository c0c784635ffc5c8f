// Paste and copy between the map, the clipboard and other applications.
//
// Paste reads the browser's paste event (text, rich text, images and files
// alike); indented text becomes a tree, a URL a link, an image an image node,
// a copied file a node linking to its path. Copy and cut write the selection
// as tab-indented text and keep the full node data beside it, so that pasting
// that very text back restores the subtrees with their styles.
//
// Provides feature('clipboard'): { copy, cut, paste, insertImage } — copy and
// cut the selection, the menu's paste, and "插入图片…".

import {
  $, api, copyByCommand, mindMap, onMapCreated, onRenderEnd, provideFeature, showToast
} from './01-core.js'
import {
  countNodes, currentActiveNode, escapeHtml, exportNodeText, HOST_IS_WINDOWS, htmlToPlainText,
  mapDeepCopy, markupSafeTitle, sanitizeNodeData
} from './04-map-file.js'

const PASTE_MAX_IMG = 320
const COPY_INDENT = '\t'
const COPY_LINE_BREAK = /\s*\n\s*/g
// How long an asynchronous clipboard read may take before it counts as empty.
const PASTE_CLIPBOARD_WAIT_MS = 800
const PASTE_URL_RE = /https?:\/\/[^\s<>"']+/i
const PASTE_LIST_MARKER_RE = /^(?:[-*+•·]|\d+[.)、])\s+/
// Dialogs during which a paste belongs to the dialog, not to the map.
const PASTE_DIALOG_IDS = ['settingsMask', 'longTextMask', 'noteMask', 'linkMask', 'iconMask', 'styleMask',
  'imgExportMask', 'dorvexDlMask']
const PASTE_SUMMARY_TOAST = '概要节点不能粘贴子节点'

// The last copy or cut: { text, data } (data: node-data trees or null).
export let copyStash = null
// The node the selection returns to once the pasted nodes are drawn.
let pasteRestoreTarget = null

// ---- Text to node records -----------------------------------------------------

export function normalizePasteUrl(text) {
  const value = String(text === undefined || text === null ? '' : text).trim()
  if (!value || /\s/.test(value)) return null
  if (/^https?:\/\/[^\s<>"']+$/i.test(value)) return value
  if (/^www\.[^\s<>"']+\.[^\s<>"']+$/i.test(value)) return 'https://' + value
  if (/^file:\/\/[^\s<>"']+$/i.test(value)) return value
  return null
}

export function pasteLineNode(line) {
  const text = String(line === undefined || line === null ? '' : line)
  const data = { text: escapeHtml(text) }
  const found = PASTE_URL_RE.exec(text)
  const link = normalizePasteUrl(text) || (found ? found[0] : null)
  if (link) {
    data.hyperlink = link
    data.hyperlinkTitle = link
  }
  return { data, children: [] }
}

// Width of an indentation prefix: a space adds one, a tab moves to the next
// multiple of four.
function pasteIndentWidth(prefix) {
  let width = 0
  for (const ch of prefix) width = ch === '\t' ? (Math.floor(width / 4) + 1) * 4 : width + 1
  return width
}

function pasteTextLines(text) {
  return String(text === undefined || text === null ? '' : text)
    .replace(/^\ufeff/, '')
    .replace(/\r\n?/g, '\n')
    .replace(/[\u2028\u2029]/g, '\n')
    .split('\n')
}

// Indented text to a forest: a line is the child of the nearest earlier line
// that is indented strictly less; no fixed indentation unit is assumed.
export function pasteTextToNodes(text) {
  const lines = pasteTextLines(text)
  let start = 0
  let end = lines.length
  while (start < end && !lines[start].trim()) start++
  while (end > start && !lines[end - 1].trim()) end--
  if (start === end) return []
  if (end - start === 1) return [pasteLineNode(lines[start].trim())]
  const rows = []
  for (const line of lines.slice(start, end)) {
    if (!line.trim()) continue
    rows.push({ width: pasteIndentWidth(/^[ \t]*/.exec(line)[0]), text: line.trim() })
  }
  // List markers go only when every line has one: hyphens in prose stay.
  if (rows.every(row => PASTE_LIST_MARKER_RE.test(row.text))) {
    for (const row of rows) row.text = row.text.replace(PASTE_LIST_MARKER_RE, '')
  }
  const top = { children: [] }
  const stack = [{ width: -1, node: top }]
  for (const row of rows) {
    while (stack.length > 1 && row.width <= stack[stack.length - 1].width) stack.pop()
    const node = pasteLineNode(row.text)
    stack[stack.length - 1].node.children.push(node)
    stack.push({ width: row.width, node })
  }
  return top.children
}

// ---- Copied files as text (Linux file managers) --------------------------------

// A local path from one line of a file list: a file:// URL or an absolute
// POSIX path; null for anything else.
function pasteLocalPath(line) {
  const value = String(line).trim()
  if (/^file:\/\//i.test(value)) {
    let rest = value.slice('file://'.length).replace(/^localhost(?=\/)/i, '')
    if (!rest.startsWith('/')) return null
    try {
      rest = decodeURIComponent(rest)
    } catch (error) {
      return null
    }
    return rest.length > 1 ? rest : null
  }
  return /^\/[^/\s]/.test(value) ? value : null
}

// The paths of text that lists copied files (text/uri-list, or the plain
// text of paths a Linux file manager puts beside its file list); null when
// the text is anything else. Windows copies files only as a file list.
export function pasteFileListPaths(text) {
  if (HOST_IS_WINDOWS) return null
  const lines = pasteTextLines(text).map(line => line.trim()).filter(line => line && !line.startsWith('#'))
  if (lines.length > 1 && /^(?:copy|cut)$/.test(lines[0])) lines.shift()
  if (!lines.length) return null
  const paths = lines.map(pasteLocalPath)
  return paths.every(Boolean) ? paths : null
}

export function pasteFileNode(path) {
  const full = String(path)
  const name = full.split(/[\\/]/).filter(Boolean).pop() || full
  return { data: { text: escapeHtml(name), hyperlink: full, hyperlinkTitle: markupSafeTitle(full) }, children: [] }
}

// ---- Node data that enters from outside -----------------------------------------

// Pasted node data is cleaned like a loaded document, and loses its ids so that
// pasted nodes never share one with a node already in the map.
function pasteCleanTrees(trees) {
  const list = mapDeepCopy(Array.isArray(trees) ? trees : [trees]).filter(tree => tree && typeof tree === 'object')
  const stack = [...list]
  while (stack.length) {
    const node = stack.pop()
    if (!node.data || typeof node.data !== 'object') node.data = {}
    if (!Array.isArray(node.children)) node.children = []
    sanitizeNodeData(node.data)
    delete node.data.uid
    delete node.data.isActive
    const summaries = Array.isArray(node.data.generalization) ? node.data.generalization
      : node.data.generalization && typeof node.data.generalization === 'object' ? [node.data.generalization] : []
    for (const summary of summaries) {
      if (summary && typeof summary === 'object') {
        delete summary.uid
        delete summary.isActive
      }
    }
    node.children = node.children.filter(child => child && typeof child === 'object')
    stack.push(...node.children)
  }
  return list
}

// The engine's own copy format: { simpleMindMap: true, data }.
export function pasteEngineData(text) {
  const value = String(text).trim()
  if (!value.startsWith('{')) return null
  try {
    const parsed = JSON.parse(value)
    if (!parsed || typeof parsed !== 'object' || !parsed.simpleMindMap || !parsed.data) return null
    return Array.isArray(parsed.data) ? parsed.data : [parsed.data]
  } catch (error) {
    return null
  }
}

export function matchCopyStash(text) {
  if (!copyStash || !copyStash.data) return null
  const normalise = value => String(value).replace(/^\ufeff/, '').replace(/\r\n?/g, '\n').trim()
  return normalise(text) === normalise(copyStash.text) ? copyStash.data : null
}

// ---- Copy and cut ----------------------------------------------------------------

function pasteTreeOrder() {
  const order = new Map()
  const stack = mindMap.renderer.root ? [mindMap.renderer.root] : []
  while (stack.length) {
    const node = stack.pop()
    order.set(node, order.size)
    if (node.children) stack.push(...[...node.children].reverse())
  }
  return order
}

// The selected nodes none of whose ancestors is selected, in tree order; for a
// cut also without the root.
export function copyTopNodes(forCut) {
  const list = mindMap.renderer.activeNodeList || []
  let tops = list.filter(node => !list.some(other => other !== node && other.isAncestor(node)))
  if (forCut) tops = tops.filter(node => !node.isRoot)
  const order = pasteTreeOrder()
  const rank = node => (order.has(node) ? order.get(node) : Infinity)
  return tops.sort((a, b) => rank(a) - rank(b))
}

function copyNodeLine(data) {
  return exportNodeText(data).replace(COPY_LINE_BREAK, ' ').trim()
}

// Node-data trees as tab-indented text, children of collapsed nodes included.
export function copyTextOfTrees(trees) {
  const lines = []
  const stack = [...trees].reverse().map(tree => ({ tree, depth: 0 }))
  while (stack.length) {
    const { tree, depth } = stack.pop()
    if (!tree) continue
    const line = copyNodeLine(tree.data)
    if (line) lines.push(COPY_INDENT.repeat(depth) + line)
    const children = Array.isArray(tree.children) ? tree.children : []
    for (let i = children.length - 1; i >= 0; i--) stack.push({ tree: children[i], depth: depth + 1 })
  }
  return lines.join('\n')
}

function writeClipboardText(text) {
  let copied = false
  try {
    copied = copyByCommand(text)
  } catch (error) {
    copied = false
  }
  if (!copied && navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    navigator.clipboard.writeText(text).catch(error => console.warn('[paste] clipboard write failed:', error))
  }
  return copied
}

// The engine's copy that the clipboard's next `text` stands for.
export function rememberCopy(text, data) {
  copyStash = { text, data }
}

function copyStashAndWrite(text, data, verb) {
  rememberCopy(text, data)
  mindMap.renderer.beingCopyData = data
  writeClipboardText(text)
  const count = data ? data.reduce((sum, tree) => sum + countNodes(tree), 0) : text ? text.split('\n').length : 0
  showToast(count > 1 ? `已${verb} ${count} 个节点（缩进文本）` : `已${verb}节点（缩进文本）`)
}

export function copyActiveNodesAsIndentedText() {
  if (!mindMap || !mindMap.renderer.activeNodeList.length) return false
  const text = copyTextOfTrees(copyTopNodes(false).map(node => node.nodeData))
  let data = null
  try {
    data = mindMap.renderer.copyNode()
  } catch (error) {
    console.warn('[paste] node data not copied:', error)
  }
  copyStashAndWrite(text, data, '复制')
  return true
}

function cutActiveNodesAsIndentedText() {
  if (!mindMap || !mindMap.renderer.activeNodeList.length) return false
  const tops = copyTopNodes(true)
  if (!tops.length) return true
  const text = copyTextOfTrees(tops.map(node => node.nodeData))
  mindMap.execCommand('CUT_NODE', data => copyStashAndWrite(text, data || null, '剪切'))
  return true
}

// ---- Insertion ------------------------------------------------------------------

function pasteDialogOpen() {
  return PASTE_DIALOG_IDS.some(id => {
    const el = $(id)
    return !!el && !el.hidden
  })
}

function pasteTarget() {
  return currentActiveNode() || (mindMap && mindMap.renderer.root) || null
}

// Whether content may go under `target`; says why not when it may not.
function pasteTargetAccepts(target) {
  if (!target) {
    showToast('请先选中一个节点再粘贴')
    return false
  }
  if (target.isGeneralization) {
    showToast(PASTE_SUMMARY_TOAST)
    return false
  }
  return true
}

function insertPastedNodes(nodes, target) {
  const list = (nodes || []).filter(Boolean)
  if (!list.length) return 0
  if (target) pasteRestoreTarget = target
  try {
    mindMap.execCommand('INSERT_MULTI_CHILD_NODE', target ? [target] : [], pasteCleanTrees(list))
  } catch (error) {
    console.error('[paste] 插入节点失败', error)
    pasteRestoreTarget = null
    return 0
  }
  return list.reduce((sum, tree) => sum + countNodes(tree), 0)
}

// Keeps the selection on the node that received the paste.
function restorePasteActive(target) {
  const renderer = mindMap.renderer
  const uid = target.getData('uid')
  const node = (uid && renderer.findNodeByUid && renderer.findNodeByUid(uid)) || target
  for (const other of [...renderer.activeNodeList]) {
    if (other !== node) renderer.removeNodeFromActiveList(other)
  }
  if (!node.getData('isActive')) node.active()
  else renderer.emitNodeActiveEvent(node)
}

function onPasteRenderEnd() {
  const target = pasteRestoreTarget
  if (!target) return
  pasteRestoreTarget = null
  restorePasteActive(target)
}

function pasteEmptyBuffer() {
  const data = mindMap.renderer.beingCopyData
  if (!data) return false
  mindMap.execCommand('PASTE_NODE', pasteCleanTrees(data))
  return true
}

// Longer edge at most PASTE_MAX_IMG, aspect kept, each edge at least 1.
export function pasteScaleSize(width, height) {
  let w = Number(width) || PASTE_MAX_IMG
  let h = Number(height) || PASTE_MAX_IMG
  if (w > PASTE_MAX_IMG || h > PASTE_MAX_IMG) {
    const factor = PASTE_MAX_IMG / Math.max(w, h)
    w = Math.max(1, Math.round(w * factor))
    h = Math.max(1, Math.round(h * factor))
  }
  return { width: w, height: h }
}

function pasteMeasureImage(url) {
  return new Promise(resolve => {
    const img = new Image()
    img.onload = () => resolve(pasteScaleSize(img.naturalWidth, img.naturalHeight))
    img.onerror = () => resolve(pasteScaleSize(PASTE_MAX_IMG, PASTE_MAX_IMG))
    img.src = url
  })
}

function pasteReadFile(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error || new Error('读取图片失败'))
    reader.readAsDataURL(file)
  })
}

async function pasteImageNode(url, title) {
  const size = await pasteMeasureImage(url)
  return {
    data: { text: '', image: url, imageSize: { width: size.width, height: size.height, custom: true }, imageTitle: title || '' },
    children: []
  }
}

async function pasteClipboardPaths() {
  try {
    const answer = await api('/_clipboard-files')
    return Array.isArray(answer.paths) ? answer.paths.filter(path => typeof path === 'string' && path) : []
  } catch (error) {
    console.warn('[paste] clipboard file list not read:', error.message)
    return []
  }
}

function pasteTextIsRedundant(files, text) {
  const value = text.trim()
  if (!files.length) return false
  return !value || value === files[0].name || (files.length === 1 && !!normalizePasteUrl(value)) ||
    !!pasteFileListPaths(value)
}

function pasteSummaryToast(inserted, images, files, mediaNodes) {
  const pieces = []
  if (inserted - mediaNodes > 0) pieces.push(inserted - mediaNodes + ' 个节点')
  if (images) pieces.push(images + ' 张图片')
  if (files) pieces.push(files + ' 个文件')
  if (pieces.length && (inserted > 1 || images || files)) showToast('已粘贴 ' + pieces.join(' / '))
}

async function pasteInsertContent(files, text, target) {
  const fileList = Array.from(files || [])
  const value = String(text || '')
  let inserted = 0
  let images = 0
  let fileCount = 0
  let mediaNodes = 0
  if (value.trim() && !pasteTextIsRedundant(fileList, value)) {
    const copiedPaths = fileList.length ? null : pasteFileListPaths(value)
    if (copiedPaths) {
      fileCount += copiedPaths.length
      const added = insertPastedNodes(copiedPaths.map(pasteFileNode), target)
      inserted += added
      mediaNodes += added
    } else {
      const nodes = matchCopyStash(value) || pasteEngineData(value) || pasteTextToNodes(value)
      inserted += insertPastedNodes(nodes, target)
    }
  }
  const imageFiles = fileList.filter(file => String(file.type).startsWith('image/'))
  const otherFiles = fileList.filter(file => !String(file.type).startsWith('image/'))
  images = imageFiles.length
  fileCount += otherFiles.length
  const media = []
  for (const file of imageFiles) {
    try {
      media.push(await pasteImageNode(await pasteReadFile(file), file.name))
    } catch (error) {
      console.warn('[paste] image not read:', error)
    }
  }
  if (otherFiles.length) {
    const paths = await pasteClipboardPaths()
    otherFiles.forEach((file, k) => {
      const path = paths.length === otherFiles.length ? paths[k] : paths[fileList.indexOf(file)]
      if (path) media.push(pasteFileNode(path))
      else if (file.name) media.push(pasteLineNode(file.name))
    })
  }
  const added = insertPastedNodes(media, target)
  inserted += added
  mediaNodes += added
  if (inserted) pasteSummaryToast(inserted, images, fileCount, mediaNodes)
  return { inserted, images, files: fileCount }
}

// ---- The paste event --------------------------------------------------------------

function pasteEventInField(event) {
  const el = event.target
  return !!(el && el.closest && el.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])'))
}

function onPasteEvent(event) {
  handlePasteEvent(event).catch(error => console.error('[paste]', error))
}

async function handlePasteEvent(event) {
  if (pasteEventInField(event)) return
  if (!mindMap || pasteDialogOpen()) return
  const data = event.clipboardData
  if (!data) return
  const files = Array.from(data.files || [])
  let text = data.getData('text/plain') || ''
  if (!files.length && !text.trim()) text = data.getData('text/uri-list') || ''
  if (!files.length && !text) text = htmlToPlainText(data.getData('text/html') || '')
  if (!files.length && !text.trim()) {
    // WebKitGTK hands a paste an empty transfer when the clipboard holds an
    // image or a file list: the clipboard is read as the menu's paste reads
    // it (the internal buffer when it is empty), the read started here while
    // the key press still counts as the user's.
    event.preventDefault()
    event.stopPropagation()
    await pasteFromClipboard(pasteTarget())
    return
  }
  const target = pasteTarget()
  event.preventDefault()
  event.stopPropagation()
  if (!pasteTargetAccepts(target)) return
  const result = await pasteInsertContent(files, text, target)
  if (!result.inserted) showToast('没有可粘贴的内容')
}

// ---- The menu's paste and "插入图片…" ------------------------------------------------

function pasteWithin(promise, ms) {
  let timer = 0
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('clipboard timeout')), ms)
  })
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

async function pasteReadClipboard() {
  const out = { files: [], text: '' }
  try {
    const items = await pasteWithin(navigator.clipboard.read(), PASTE_CLIPBOARD_WAIT_MS)
    for (const item of items) {
      const types = item.types || []
      if (types.includes('text/plain')) {
        out.text = await (await item.getType('text/plain')).text()
      } else if (types.includes('text/html')) {
        if (!out.text) out.text = htmlToPlainText(await (await item.getType('text/html')).text())
      } else {
        const type = types.find(name => name.startsWith('image/'))
        if (type && !out.files.length) {
          const blob = await item.getType(type)
          out.files.push(new File([blob], 'clipboard.' + (type.split('/')[1] || 'png'), { type }))
        }
      }
    }
  } catch (error) {
    try {
      out.text = await pasteWithin(navigator.clipboard.readText(), PASTE_CLIPBOARD_WAIT_MS)
    } catch (textError) {
      out.text = ''
    }
  }
  return out
}

async function pasteFromMenu() {
  if (!mindMap || pasteDialogOpen()) return
  await pasteFromClipboard(pasteTarget())
}

// Reads the clipboard (text, an image, then the desktop's file list) and
// pastes it at `target`; the internal buffer when the clipboard is empty.
async function pasteFromClipboard(target) {
  if (!pasteTargetAccepts(target)) return
  const clip = await pasteReadClipboard()
  const result = await pasteInsertContent(clip.files, clip.text, target)
  if (result.inserted) return
  const paths = await pasteClipboardPaths()
  if (paths.length) {
    const added = insertPastedNodes(paths.map(pasteFileNode), target)
    if (added) showToast('已粘贴 ' + added + ' 个文件')
    return
  }
  if (!pasteEmptyBuffer()) showToast('剪贴板没有可粘贴的内容')
}

async function insertImageFromFile() {
  if (!mindMap) return
  const target = pasteTarget()
  if (!pasteTargetAccepts(target)) return
  let answer
  try {
    answer = await api('/_pick-image')
  } catch (error) {
    showToast('插入图片失败')
    return
  }
  if (!answer || answer.cancelled) return
  if (!answer.base64) {
    showToast('读取图片失败')
    return
  }
  const url = 'data:' + (answer.mime || 'image/png') + ';base64,' + answer.base64
  const name = typeof answer.name === 'string' ? answer.name : ''
  if (insertPastedNodes([await pasteImageNode(url, name)], target)) showToast('已插入图片' + (name ? '：' + name : ''))
}

// ---- Set-up -------------------------------------------------------------------------

// Replaces the engine's own Ctrl+V (an asynchronous clipboard read), Ctrl+C and
// Ctrl+X (its JSON format). The handlers present now are the engine's.
function pasteReplaceShortcut(keys, key, handler) {
  try {
    for (const fn of [...keys.getShortcutFn(key)]) keys.removeShortcut(key, fn)
    if (handler) keys.addShortcut(key, handler)
  } catch (error) {
    console.error('[paste] shortcut ' + key + ' not replaced:', error)
  }
}

function onCopyShortcut() {
  copyActiveNodesAsIndentedText()
}

function onCutShortcut() {
  cutActiveNodesAsIndentedText()
}

function initPaste(map) {
  const keys = map.keyCommand
  if (keys) {
    pasteReplaceShortcut(keys, 'Control+v', null)
    pasteReplaceShortcut(keys, 'Control+c', onCopyShortcut)
    pasteReplaceShortcut(keys, 'Control+x', onCutShortcut)
  }
  window.addEventListener('paste', onPasteEvent, true)
}

export function installPaste() {
  onMapCreated(initPaste, 'input')
  onRenderEnd(onPasteRenderEnd)
  provideFeature('clipboard', {
    copy: copyActiveNodesAsIndentedText,
    cut: cutActiveNodesAsIndentedText,
    paste: pasteFromMenu,
    insertImage: insertImageFromFile
  })
}
