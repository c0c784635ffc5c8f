// Image export: the dialog that draws the map, or a selected branch, as a PNG
// picture at a chosen scale, optionally on a transparent background.
//
// Provides feature('imageExport') { open, close, isOpen, render(options) }.

import { $, els, mindMap, provideFeature, showToast } from './01-core.js'
import {
  applyGlobalNodeFillOpacity, DERIVED_FILL_SECTIONS, derivedFills, globalNodeFillOpacity,
  parseColor
} from './02-theme.js'
import { nodePlainText } from './04-map-file.js'
import { BUSY_LARGE_CHARS, busyDocChars, busyEnd, busyStart, busyStep } from './05-file-progress.js'
import { fileBaseName } from './05-open-save.js'
import { dataUrlPayload, exportCommitEditing, exportPost } from './05-export.js'

const IMG_SCALE_MIN = 1
const IMG_SCALE_MAX = 8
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

export function imgScaleFactor(value) {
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
export function stripDerivedFillsForExport(svgText) {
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
export async function renderMapImage({ transparent = false, scale = 1, selectionOnly = false, padding } = {}) {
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

function onImgExportMaskPress(event) {
  if (event.target === els.imgExportMask) closeImageExport()
}

function onImgExportKeydown(event) {
  if (event.key !== 'Escape' || event.isComposing) return
  event.preventDefault()
  event.stopPropagation()
  closeImageExport()
}

export function installImageExport() {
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
}
