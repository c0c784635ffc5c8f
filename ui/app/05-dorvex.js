// The companion Markdown viewer: Alt+click shows a node's source line in it,
// and a guide offers its download when it is not installed.

import { els, showToast } from './01-core.js'
import { state } from './02-theme.js'
import { openTarget } from './04-map-file.js'

const DORVEX_DOWNLOAD_URL = 'https://dorvex.app/download'

export function dorvexLocateNode(node) {
  if (!state.mdDoc || !state.file) return false
  const entries = state.mdDoc.entries || {}
  const mdId = node && (typeof node.getData === 'function' ? node.getData('mdId') : node.data && node.data.mdId)
  const entry = mdId !== undefined && mdId !== null && Object.prototype.hasOwnProperty.call(entries, String(mdId))
    ? entries[String(mdId)] : null
  let url = '/_dorvex-locate?path=' + encodeURIComponent(state.file.path)
  if (entry && Number.isFinite(entry.lineNo)) url += '&line=' + entry.lineNo
  fetch(url)
    .then(res => res.json())
    .then(answer => {
      if (!answer || answer.ok) return
      if (answer.notFound) openDorvexGuide()
      else showToast(answer.error || '无法调用 dorvex', 3600)
    })
    .catch(error => console.warn('[dorvex] request failed:', error && error.message))
  return true
}

function openDorvexGuide() {
  const mask = els.dorvexDlMask
  if (!mask) return
  mask.hidden = false
  requestAnimationFrame(() => { if (els.dorvexDlGo) els.dorvexDlGo.focus() })
}

export function closeDorvexGuide() {
  if (els.dorvexDlMask) els.dorvexDlMask.hidden = true
}

function onDorvexGuideGo() {
  closeDorvexGuide()
  openTarget(DORVEX_DOWNLOAD_URL)
}

function onDorvexMaskPress(event) {
  if (event.target === els.dorvexDlMask) closeDorvexGuide()
}

export function installDorvex() {
  if (els.dorvexDlCancel) els.dorvexDlCancel.addEventListener('click', closeDorvexGuide)
  if (els.dorvexDlGo) els.dorvexDlGo.addEventListener('click', onDorvexGuideGo)
  if (els.dorvexDlMask) els.dorvexDlMask.addEventListener('mousedown', onDorvexMaskPress)
}
