// The exported presentation page: the map opens straight into the
// step-by-step presentation of the engine's `walk` plugin, with the focus
// effects fixed as they were when the page was exported and the editor's own
// control bar. After leaving, the whole map is shown; F5 starts again.
import {
  applyFoldButtonColours,
  applyNodeFillOpacity,
  baseOptions,
  isDarkBackground,
  registerViewerMode,
  setupAssocLines
} from './entry.js'

const RESIZE_SETTLE_MS = 200
const HINT = '← → ↑ ↓ 逐级演示 · Esc 退出看全图 · F5 重新开始'
const FIRST_HINT = HINT + ' · 右键工具栏可隐藏'
const LEFT_HINT = '已退出演示 · 悬停节点可展开/收起 · F5 重新开始'

let toastTimer = 0

function showToast(msg, ms = 2200) {
  const el = document.getElementById('toast')
  if (!el) return
  el.textContent = String(msg)
  el.hidden = false
  requestAnimationFrame(() => el.classList.add('show'))
  clearTimeout(toastTimer)
  toastTimer = setTimeout(() => el.classList.remove('show'), ms)
}

function barElements() {
  const $ = id => document.getElementById(id)
  return {
    bar: $('walkBar'),
    area: $('main'),
    back: $('walkBack'),
    prev: $('walkPrev'),
    next: $('walkNext'),
    into: $('walkInto'),
    fs: $('walkFs'),
    exit: $('walkExit')
  }
}

function startPresentation(map) {
  const walk = map.walk
  if (walk.running) walk.exit()
  map.view.setScale(1)
  walk.enter()
}

function onKeydown(map, event) {
  const walk = map.walk
  if (event.isComposing) return
  if (event.key === 'F5') {
    event.preventDefault()
    event.stopPropagation()
    startPresentation(map)
    showToast(HINT, 3000)
    return
  }
  if (!walk.running) return
  event.preventDefault()
  event.stopPropagation()
  if (event.key === 'Escape') walk.exit()
  else if (event.key === 'h' || event.key === 'H') walk.toggleBar()
  else walk.arrowKey(event)
}

function startWalkPage(payload) {
  if (payload.light) document.body.classList.add('light')
  applyFoldButtonColours(isDarkBackground(payload.themeConfig))
  const map = new window.MindMap(baseOptions(payload, document.getElementById('mindMapContainer')))
  window.mindMap = map
  const walk = map.walk
  setupAssocLines(map)
  walk.installAssocHook()
  const fillOpacity = () => applyNodeFillOpacity(map, payload.nodeFillOpacity)
  fillOpacity()
  map.on('node_tree_render_end', fillOpacity)
  walk.setFx(payload.walkFx)
  const els = barElements()
  walk.bindBar(els)
  walk.setHost({
    toast: showToast,
    // The whole map after leaving, small maps enlarged.
    onLeft: () => {
      map.view.fit(() => {}, true)
      showToast(LEFT_HINT, 3200)
    }
  })
  map.on('node_tree_render_end', walk.afterRender)
  window.__walk = { map, walk, state: walk.state }
  if (els.bar) {
    els.bar.hidden = true
    els.bar.addEventListener('contextmenu', event => {
      event.preventDefault()
      event.stopPropagation()
      if (walk.running && !walk.state.barHidden) walk.setBar(false)
    })
  }
  if (els.area) {
    els.area.addEventListener('contextmenu', event => {
      if (!walk.running || !walk.state.barHidden) return
      event.preventDefault()
      walk.setBar(true)
    }, true)
  }
  window.addEventListener('keydown', event => onKeydown(map, event), true)
  let started = false
  map.on('node_tree_render_end', () => {
    if (started) return
    started = true
    startPresentation(map)
    showToast(FIRST_HINT, 5000)
  })
  let resizeTimer = 0
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer)
    resizeTimer = setTimeout(() => map.resize(), RESIZE_SETTLE_MS)
  })
  return map
}

registerViewerMode('walk', startWalkPage)
