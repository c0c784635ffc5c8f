// Program actions run by keys, and the keys' entry points for other scripts.
//
// Provides feature('keys'):
//   label(action)        display text of an action's current key, '' when unbound
//   display(name)        a key name as shown on screen
//   eventKeyName(event)  a key event's key name, or null for a lone modifier
//   subtreeDir(node)     +1 when the node's subtree grows to the right, -1 to the left
//   ensureVisible(node, margin)  minimal pan that brings a node into view
//   collapse(all), expand(all)   collapse / expand the selected nodes
//   snapshot(), animate(snap, skipUid)  the expand / collapse animation
//   fontSizeHint()       the hint beside the font-size row
//   run(action)          runs a program action

import { $, feature, mindMap, provideFeature, showToast } from './01-core.js'
import { currentActiveNode } from './04-map-file.js'
import { dorvexLocateNode } from './05-dorvex.js'
import { doOpen, doSave, doSaveAs, newDocChecked } from './05-open-save.js'
import { ensureNodeVisible, kmShown, nodeSubtreeDir } from './21-key-nav.js'
import { fontSizeKeyHint, kmActionKeysText, kmDisplay, kmEventKeyName } from './21-keymap.js'
import {
  animateCanvasNodes, collapseActiveChildren, expandActiveChildren, snapshotCanvasNodes
} from './21-fold.js'

const KM_FONT_MIN = 8
const KM_FONT_MAX = 72
const KM_FONT_FALLBACK = 14

function kmSingleSelected() {
  const list = mindMap ? mindMap.renderer.activeNodeList : []
  return list.length === 1 ? list[0] : null
}

// The font-size step when the style panel does not offer its own.
function kmAdjustFontSize(delta) {
  const style = feature('stylePanel')
  if (style && typeof style.adjustActiveFontSize === 'function') {
    style.adjustActiveFontSize(delta)
    return
  }
  const nodes = mindMap ? mindMap.renderer.activeNodeList.slice() : []
  if (!nodes.length) {
    showToast('请先选中一个节点')
    return
  }
  for (const node of nodes) {
    let current = Number(node.style && typeof node.style.merge === 'function' ? node.style.merge('fontSize') : node.getData('fontSize'))
    if (!(current > 0)) current = KM_FONT_FALLBACK
    current = Math.round(current)
    const next = Math.min(KM_FONT_MAX, Math.max(KM_FONT_MIN, current + delta))
    if (next !== current) mindMap.execCommand('SET_NODE_STYLES', node, { fontSize: next })
  }
}

export function kmSettingsShown() {
  const settings = feature('settings')
  if (settings) return !!settings.isOpen()
  return kmShown($('settingsMask'))
}

function kmToggleSettings() {
  const settings = feature('settings')
  const open = kmSettingsShown()
  if (settings) {
    if (open && settings.close) settings.close()
    else if (!open && settings.open) settings.open()
    return
  }
  const button = open ? $('settingsClose') : $('btnSettings')
  if (button) button.click()
}

// The editors decide what happens without a selected node, as they do for
// the toolbar: the long-text editor takes the root, the others say that a
// node must be selected first.
function kmEditorsCall(method) {
  const editors = feature('editors')
  if (editors) editors[method](currentActiveNode())
}

const KM_APP_ACTIONS = {
  new: () => newDocChecked(),
  open: () => doOpen(),
  save: () => doSave(),
  saveAs: () => doSaveAs(),
  search: () => { const s = feature('search'); if (s) s.open() },
  replace: () => { const s = feature('search'); if (s) s.open(true) },
  print: () => { const p = feature('print'); if (p) p.run() },
  dorvexLocate: () => dorvexLocateNode(kmSingleSelected()),
  walkPresent: () => { const p = feature('presentation'); if (p) p.toggle() },
  fit: () => { if (mindMap) mindMap.view.fit(undefined, true) },
  longTextEdit: () => kmEditorsCall('openLongText'),
  hyperlinkEdit: () => kmEditorsCall('openHyperlink'),
  sidebar: () => { const s = feature('sidebar'); if (s) s.toggle() },
  collapseChildren: () => collapseActiveChildren(false),
  collapseAllChildren: () => collapseActiveChildren(true),
  expandChildren: () => expandActiveChildren(false),
  expandAllChildren: () => expandActiveChildren(true),
  fontSizeUp: () => kmAdjustFontSize(1),
  fontSizeDown: () => kmAdjustFontSize(-1),
  settings: kmToggleSettings
}

export function runAppAction(id) {
  const run = KM_APP_ACTIONS[id]
  if (!run) return
  Promise.resolve()
    .then(run)
    .catch(error => console.error('[keys] action ' + id + ' failed:', error))
}

export function installKeyActions() {
  provideFeature('keys', {
    label: action => kmActionKeysText(action) || '',
    display: kmDisplay,
    eventKeyName: kmEventKeyName,
    subtreeDir: nodeSubtreeDir,
    ensureVisible: ensureNodeVisible,
    collapse: collapseActiveChildren,
    expand: expandActiveChildren,
    snapshot: snapshotCanvasNodes,
    animate: animateCanvasNodes,
    fontSizeHint: fontSizeKeyHint,
    run: runAppAction
  })
}
