// Printing: the map drawn as a picture into a hidden frame, one page, scaled to fit.
//
// Provides feature('print') { run, usePrinter(fn) }.

import { $, mindMap, provideFeature, showToast } from './01-core.js'
import { escapeHtml } from './04-map-file.js'
import { renderMapImage } from './13-image-export.js'

const IMG_PRINT_SCALE = 2

// One page: 10 mm margins, the picture centred and scaled down to fit both the
// width and the height of the page, never cropped or split.
const IMG_PRINT_STYLE =
  '@page{margin:10mm}' +
  'html,body{height:100%}' +
  'body{margin:0;display:flex;justify-content:center;align-items:flex-start}' +
  'img{display:block;min-width:0;min-height:0;max-width:100%;max-height:100vh;width:auto;height:auto;' +
  'object-fit:contain;break-inside:avoid}'

export function imgPrintDocument(dataUrl) {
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

export function installPrint() {
  provideFeature('print', {
    run: doPrint,
    // Replaces the final step, (frameWindow, frame) => void; null restores it.
    usePrinter: fn => { imgPrinter = typeof fn === 'function' ? fn : imgPrintWindow }
  })
}
