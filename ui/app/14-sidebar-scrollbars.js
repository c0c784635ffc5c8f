// The sidebar's self-hiding scroll bars.
// The thumb rule lives in a style element of its own. WebKit keeps the style
// of a scroll bar it has drawn, so after each change every overflowing list
// is made to rebuild its bar.

import { $ } from './01-core.js'

const SB_THUMB_SHOW_MS = 2000
const SB_THUMB_FADE_STEPS = 8
const SB_THUMB_FADE_STEP_MS = 75
const SB_THUMB_GRIP_PX = 8

const sbThumb = { timer: 0, fadeTimer: 0, held: false }

function sbThumbStyle() {
  let el = $('sbSbDyn')
  if (!el) {
    el = document.createElement('style')
    el.id = 'sbSbDyn'
    document.head.appendChild(el)
  }
  return el
}

function sbThumbRule(percent) {
  if (percent <= 0) return ''
  const bg = percent >= 100 ? 'var(--panel-3)' : 'color-mix(in srgb, var(--panel-3) ' + percent + '%, transparent)'
  return '::-webkit-scrollbar-thumb { background: ' + bg + '; }'
}

function sbSetThumb(percent) {
  const el = sbThumbStyle()
  const rule = sbThumbRule(percent)
  if (el.textContent === rule) return
  el.textContent = rule
  for (const list of document.querySelectorAll('#sidebar .sb-scroll')) {
    if (list.scrollHeight <= list.clientHeight && list.scrollWidth <= list.clientWidth) continue
    const top = list.scrollTop
    list.style.overflowY = 'hidden'
    void list.offsetHeight
    list.style.overflowY = ''
    list.scrollTop = top
  }
}

function sbThumbShow() {
  clearTimeout(sbThumb.fadeTimer)
  sbThumb.fadeTimer = 0
  sbSetThumb(100)
  clearTimeout(sbThumb.timer)
  sbThumb.timer = setTimeout(sbThumbTimeout, SB_THUMB_SHOW_MS)
}

function sbThumbTimeout() {
  sbThumb.timer = 0
  if (sbThumb.held) {
    sbThumb.timer = setTimeout(sbThumbTimeout, SB_THUMB_SHOW_MS)
    return
  }
  sbThumbFade(SB_THUMB_FADE_STEPS)
}

function sbThumbFade(remaining) {
  sbThumb.fadeTimer = setTimeout(() => {
    const left = remaining - 1
    sbSetThumb(Math.round(100 * left / SB_THUMB_FADE_STEPS))
    if (left > 0) sbThumbFade(left)
    else sbThumb.fadeTimer = 0
  }, SB_THUMB_FADE_STEP_MS)
}

function onSbListScroll(event) {
  const target = event.target
  if (target && target.classList && target.classList.contains('sb-scroll')) sbThumbShow()
}

// A press within 8 px of a list's inner right edge holds its scroll bar.
function onSbListPress(event) {
  const list = event.target.closest && event.target.closest('.sb-scroll')
  if (!list) return
  const r = list.getBoundingClientRect()
  const css = getComputedStyle(list)
  const inner = r.right - parseFloat(css.borderRightWidth || 0) - parseFloat(css.paddingRight || 0)
  if (event.clientX >= inner - SB_THUMB_GRIP_PX && event.clientX <= r.right) sbThumb.held = true
}

export function sbScrollHoldEnd() {
  sbThumb.held = false
}

export function setupSbScrollBars() {
  const side = $('sidebar')
  if (!side) return
  side.addEventListener('scroll', onSbListScroll, true)
  side.addEventListener('pointerdown', onSbListPress, true)
  document.addEventListener('pointerup', sbScrollHoldEnd, true)
  document.addEventListener('pointercancel', sbScrollHoldEnd, true)
}
