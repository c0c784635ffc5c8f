// The page's names for the format converters (ui/formats, imported as
// `formats`): readers and writers, the XMind file a document came
// from, the sheet picker and the report of what an opened file could not bring.

import * as formats from '../formats/index.js'
import { mindMap, showToast } from './01-core.js'
import { state } from './02-theme.js'

export function parseFreemind(xmlText) {
  return formats.parseFreemind(xmlText)
}

export function buildFreemind(root) {
  return formats.buildFreemind(root)
}

export function parseMarkdown(content, name) {
  return formats.parseMarkdown(content, name)
}

export function buildMarkdownSource(root, mdDoc) {
  return formats.buildMarkdownSource(root, mdDoc)
}

export function buildMarkdown(root) {
  return formats.buildMarkdown(root)
}

export function buildOpml(root) {
  return formats.buildOpml(root)
}

export function buildTxtOutline(root) {
  return formats.buildTxtOutline(root)
}

export function base64ToBytes(base64) {
  const binary = atob(String(base64 || ''))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

function bytesToBase64(bytes) {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

// The XMind file the open document came from: { path, bytes, sheet }. Saving
// in place rewrites only the shown sheet and keeps the rest of that archive.
let fmtXmindOrigin = null

// Notes the XMind file an opened document came from (`xmind`: its bytes and
// sheet), or that it came from none.
export function fmtNoteXmindOrigin(path, xmind) {
  fmtXmindOrigin = xmind && path ? { path: String(path), ...xmind } : null
}

function fmtXmindOriginFor(path) {
  return fmtXmindOrigin && state.file && fmtXmindOrigin.path === path ? fmtXmindOrigin : null
}

// The map as an XMind file in Base64. `inPlace` keeps the other sheets of the
// file the document was opened from.
export async function xmindBase64(title, inPlace = false) {
  const origin = inPlace && state.file ? fmtXmindOriginFor(state.file.path) : null
  const bytes = await formats.writeXmind(mindMap.getData(), title, origin)
  return bytesToBase64(bytes)
}

// ---- Sheet picker ---------------------------------------------------------------------

let fmtSheetPrompt = null

function fmtSheetPromptElements() {
  if (fmtSheetPrompt) return fmtSheetPrompt
  const mask = document.createElement('div')
  mask.className = 'modal-mask'
  mask.id = 'sheetPickMask'
  mask.hidden = true
  mask.innerHTML =
    '<div class="modal info-modal" role="dialog" aria-labelledby="sheetPickTitle">' +
    '<div class="modal-head"><span id="sheetPickTitle" class="modal-title">选择画布</span></div>' +
    '<div class="modal-body"><p id="sheetPickText"></p><div id="sheetPickList" class="sheet-pick-list"></div></div>' +
    '<div class="modal-foot"><span class="modal-hint"></span>' +
    '<button id="sheetPickCancel" class="btn" type="button">取消</button></div></div>'
  document.body.appendChild(mask)
  fmtSheetPrompt = {
    mask,
    text: mask.querySelector('#sheetPickText'),
    list: mask.querySelector('#sheetPickList'),
    cancel: mask.querySelector('#sheetPickCancel')
  }
  return fmtSheetPrompt
}

// Asks which sheet of an XMind file to show; resolves its index, or null.
export function fmtPickSheet(titles) {
  const ui = fmtSheetPromptElements()
  ui.text.textContent = '该文件有 ' + titles.length + ' 个画布，请选择要打开的一个（其余画布在保存时原样保留）：'
  ui.list.textContent = ''
  const buttons = titles.map((title, index) => {
    const button = document.createElement('button')
    button.type = 'button'
    button.className = 'btn sheet-pick-item'
    button.dataset.index = String(index)
    button.textContent = title
    ui.list.appendChild(button)
    return button
  })
  ui.mask.hidden = false
  return new Promise(resolve => {
    const done = answer => {
      ui.mask.hidden = true
      ui.list.removeEventListener('click', onPick)
      ui.cancel.removeEventListener('click', onCancel)
      document.removeEventListener('keydown', onKey, true)
      resolve(answer)
    }
    const onPick = event => {
      const button = event.target.closest('.sheet-pick-item')
      if (button) done(Number(button.dataset.index))
    }
    const onCancel = () => done(null)
    const onKey = event => {
      if (event.key === 'Escape') {
        event.preventDefault()
        event.stopPropagation()
        done(null)
      }
    }
    ui.list.addEventListener('click', onPick)
    ui.cancel.addEventListener('click', onCancel)
    document.addEventListener('keydown', onKey, true)
    requestAnimationFrame(() => buttons[0] && buttons[0].focus())
  })
}

// ---- What an opened file could not bring ---------------------------------------------

export function fmtReportLoss(lost) {
  const text = formats.lossText(lost)
  if (text) showToast('打开时未转换：' + text, 5000)
}
