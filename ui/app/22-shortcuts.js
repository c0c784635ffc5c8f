// Edit-state insertion and shortcut dispatch: two page-wide key listeners,
// installed before the map exists, so that the bubble listener runs before
// the engine's own window listener.

import { $, closeMenu, els, feature, mindMap, openMenuEl } from './01-core.js'
import { closeDorvexGuide } from './05-dorvex.js'
import {
  kmEditorElement, kmInEditable, kmModalShown, kmShown, nodeEditingInfo, nodeSubtreeDir
} from './21-key-nav.js'
import { appKeyMap, kmEffective, kmEventKeyName, kmSplit } from './21-keymap.js'
import { kmSettingsShown, runAppAction } from './21-key-actions.js'
import { kmStopRecording } from './21-keymap-editor.js'

// Keys the web view would otherwise act on itself (reload, find, history,
// print, save page, open file, new window): never left to it.
const SC_VIEW_KEYS = ['F5', 'Control+F5', 'Shift+F5', 'Control+r', 'Control+Shift+r', 'Control+f', 'Control+h',
  'Control+p', 'Control+s', 'Control+o', 'Control+n']

const SC_SWAP = Object.freeze({
  collapseChildren: 'expandChildren',
  expandChildren: 'collapseChildren',
  collapseAllChildren: 'expandAllChildren',
  expandAllChildren: 'collapseAllChildren'
})

// Whether the sibling key inserts a sibling while a node text is edited too
// (the text is committed first), as the child key inserts a child.
const SC_SIBLING_WHILE_EDITING = true

function insertChildEditKeys() {
  const keys = kmSplit(kmEffective('insertChild'))
  if (!keys.includes('Insert')) keys.push('Insert')
  return keys
}

function scInsertSiblingEditKeys() {
  return SC_SIBLING_WHILE_EDITING ? kmSplit(kmEffective('insertSibling')) : []
}

// Dialogs and panels during which the insertion listener keeps out.
const SC_EDIT_BLOCKERS = ['polinePanel', 'settingsMask', 'longTextMask', 'noteMask', 'linkMask', 'iconMask',
  'styleMask', 'imgExportMask', 'dorvexDlMask', 'fsNewMask']

function scEditBlocked() {
  return !!openMenuEl || SC_EDIT_BLOCKERS.some(id => kmShown($(id))) || kmModalShown()
}

function scInFieldOtherThanEditor(event) {
  const el = event.target
  if (!el || el === document.body || !el.closest) return false
  const editor = kmEditorElement()
  if (editor && editor.contains(el)) return false
  return kmInEditable(el)
}

// Insertion while editing (capture phase): the engine's temporary table would
// only end the edit; the text is committed and the new node opens for editing.
function scOnEditInsert(event) {
  if (event.isComposing || !mindMap) return
  if (scEditBlocked() || scInFieldOtherThanEditor(event)) return
  const node = nodeEditingInfo()
  if (!node) return
  const name = kmEventKeyName(event)
  if (!name) return
  let command = null
  if (insertChildEditKeys().includes(name)) command = 'INSERT_CHILD_NODE'
  else if (!node.isRoot && scInsertSiblingEditKeys().includes(name)) command = 'INSERT_NODE'
  if (!command) return
  event.preventDefault()
  event.stopPropagation()
  mindMap.execCommand(command, true, [node])
}

// ---- Escape chain --------------------------------------------------------------

// Closes a dialog through its own close control; a dialog whose control does
// nothing is hidden all the same.
function scCloseMask(maskId, buttonId) {
  const mask = $(maskId)
  if (!kmShown(mask)) return false
  const button = buttonId && $(buttonId)
  if (button) button.click()
  if (kmShown(mask)) mask.hidden = true
  return true
}

function scCloseSettings() {
  if (!kmSettingsShown()) return false
  kmStopRecording(false)
  const settings = feature('settings')
  if (settings && typeof settings.close === 'function') settings.close()
  else scCloseMask('settingsMask', 'settingsClose')
  return true
}

function scCloseNodeEditor() {
  if (!nodeEditingInfo()) return false
  mindMap.renderer.textEdit.hideEditTextBox()
  return true
}

const SC_ESC_CHAIN = [
  () => !!(window.Corvel && typeof window.Corvel.handleEsc === 'function' && window.Corvel.handleEsc()),
  () => closeMenu('esc'),
  () => scCloseMask('longTextMask', 'ltCancel'),
  () => scCloseMask('noteMask', 'noteCancel'),
  () => scCloseMask('linkMask', 'linkCancel'),
  () => scCloseMask('iconMask', 'iconDone'),
  () => scCloseMask('styleMask', 'styleDone'),
  () => scCloseMask('imgExportMask', 'imgExportCancel'),
  () => {
    if (!kmShown(els.dorvexDlMask)) return false
    closeDorvexGuide()
    return true
  },
  scCloseSettings,
  () => scCloseMask('polinePanel', 'polineClose'),
  // Leaves the node text editor, keeping what was typed.
  scCloseNodeEditor
]

function scRunEscChain() {
  for (const step of SC_ESC_CHAIN) {
    try {
      if (step()) return true
    } catch (error) {
      console.error('[keys] closing a layer failed:', error)
      return true
    }
  }
  return false
}

// ---- Dispatch (bubble phase) ------------------------------------------------------

function scStop(event) {
  event.preventDefault()
  event.stopPropagation()
  event.stopImmediatePropagation()
}

function scOnKeydown(event) {
  if (event.isComposing) return
  if (event.key === 'Escape') {
    if (scRunEscChain()) {
      scStop(event)
      return
    }
  }
  const name = kmEventKeyName(event)
  if (name && SC_VIEW_KEYS.includes(name)) event.preventDefault()
  // No program shortcut acts inside a field, the node editor included.
  if (event.target && event.target !== document.body && kmInEditable(event.target)) return
  if (kmShown($('fsNewMask'))) return
  if (event.key === 'Escape') {
    const search = feature('search')
    if (search && search.isOpen && search.isOpen()) {
      event.preventDefault()
      search.close()
    }
    return
  }
  if (!name) return
  let action = appKeyMap[name]
  if (!action) return
  // While a dialog shows, only the settings key acts (it closes its own panel).
  if (kmModalShown() && !(action === 'settings' && kmSettingsShown())) return
  if (SC_SWAP[action] && /(Control|Shift|Alt)\+(Left|Right)$/.test(name) && mindMap) {
    const list = mindMap.renderer.activeNodeList
    if (list.length === 1 && nodeSubtreeDir(list[0]) === -1) action = SC_SWAP[action]
  }
  scStop(event)
  runAppAction(action)
}

export function installShortcuts() {
  window.addEventListener('keydown', scOnEditInsert, true)
  window.addEventListener('keydown', scOnKeydown)
}
