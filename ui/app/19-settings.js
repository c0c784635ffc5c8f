// Settings panel: appearance, node fill opacity, start-up and the key map in
// one movable dialog, whose navigation also opens the kit's About and Feedback
// dialogs. The About entry carries a dot while a newer version is known.
//
// provideFeature('settings', { open(sec), close(), toggle(), isOpen() }) for
// the shortcut dispatcher (the `settings` action and Escape).
//
// The key map editor renders into the shortcut section when it is built:
// feature('keyMapEditor') { render(), stopRecording() }. Without it the
// section and its navigation entry stay hidden.

import { $, api, closeMenu, feature, onUiStart, provideFeature } from './01-core.js'
import {
  applyAppearance, currentAppearance, globalNodeFillOpacity, NODE_FILL_OPACITY_DEFAULT,
  persistPrefs, prefs, setGlobalNodeFillOpacity
} from './02-theme.js'

const SETTINGS_DEFAULT_SECTION = 'appearance'
const SETTINGS_KEEP_VISIBLE = 48
const SETTINGS_DOT_FIRST_CHECK_MS = 8000

let settingsDragPos = { x: 0, y: 0 }
let settingsDrag = null

export function settingsIsOpen() {
  const mask = $('settingsMask')
  return !!mask && !mask.hidden
}

function settingsKeyMapEditor() {
  const editor = feature('keyMapEditor')
  return editor && typeof editor.render === 'function' ? editor : null
}

// The shortcut section exists only when the key map editor is built.
function settingsSections() {
  return settingsKeyMapEditor() ? ['appearance', 'startup', 'shortcut'] : ['appearance', 'startup']
}

function settingsSyncShortcutSection() {
  const built = !!settingsKeyMapEditor()
  for (const node of document.querySelectorAll('#settingsPanel [data-sec="shortcut"]')) node.hidden = !built
}

function switchSettingsSec(sec) {
  for (const node of document.querySelectorAll('#settingsPanel .set-nav-item[data-sec], #settingsPanel .set-sec[data-sec]')) {
    node.classList.toggle('on', node.dataset.sec === sec)
  }
}

function syncAppearanceRadios() {
  const mode = currentAppearance()
  for (const radio of document.querySelectorAll('#settingsPanel input[name="appearance"]')) radio.checked = radio.value === mode
}

function syncNodeFillOpacityPref() {
  const value = globalNodeFillOpacity()
  const slider = $('prefNodeFillOpacity')
  const label = $('prefNodeFillOpacityValue')
  if (slider) slider.value = String(value)
  if (label) label.textContent = value + '%'
}

function syncStartupPrefs() {
  const box = $('prefReopenLast')
  if (box) box.checked = prefs.reopenLastFile !== false
}

// The dot follows the host's stored check result; a failed request leaves it.
async function refreshAboutDot() {
  const dot = $('navAboutDot')
  if (!dot) return
  try {
    const answer = await api('/_update/cached')
    dot.hidden = answer.has_update !== true
  } catch (error) {
    console.warn('[settings] update state not read:', error && error.message)
  }
}

function settingsApplyDragPos() {
  const panel = $('settingsPanel')
  if (!panel) return
  const { x, y } = settingsDragPos
  panel.style.transform = x || y ? 'translate(' + x + 'px, ' + y + 'px)' : ''
}

// Keeps at least SETTINGS_KEEP_VISIBLE pixels of a panel of size `size`
// inside a window of size `room`, for an offset from the centred position.
export function settingsClampOffset(offset, room, size) {
  const low = (2 * SETTINGS_KEEP_VISIBLE - room - size) / 2
  const high = (room + size - 2 * SETTINGS_KEEP_VISIBLE) / 2
  return Math.min(high, Math.max(low, offset))
}

export function openSettings(sec = SETTINGS_DEFAULT_SECTION) {
  const mask = $('settingsMask')
  const panel = $('settingsPanel')
  if (!mask || !panel) return
  closeMenu()
  settingsSyncShortcutSection()
  switchSettingsSec(settingsSections().includes(sec) ? sec : SETTINGS_DEFAULT_SECTION)
  syncAppearanceRadios()
  syncNodeFillOpacityPref()
  syncStartupPrefs()
  const editor = settingsKeyMapEditor()
  if (editor) editor.render()
  refreshAboutDot()
  settingsDragPos = { x: 0, y: 0 }
  settingsApplyDragPos()
  mask.hidden = false
  panel.focus({ preventScroll: true })
}

export function closeSettings() {
  const mask = $('settingsMask')
  if (!mask) return
  const editor = settingsKeyMapEditor()
  if (editor && typeof editor.stopRecording === 'function') editor.stopRecording()
  settingsEndDrag()
  mask.hidden = true
}

function toggleSettings() {
  if (settingsIsOpen()) closeSettings()
  else openSettings()
}

// ---- Moving the panel ------------------------------------------------------------

function onSettingsHeadMousedown(event) {
  if (event.button !== 0 || event.target.closest('button')) return
  const panel = $('settingsPanel')
  const box = panel.getBoundingClientRect()
  settingsDrag = {
    startX: event.clientX,
    startY: event.clientY,
    fromX: settingsDragPos.x,
    fromY: settingsDragPos.y,
    width: box.width,
    height: box.height
  }
  event.preventDefault()
  document.addEventListener('mousemove', onSettingsDragMove, true)
  document.addEventListener('mouseup', onSettingsDragEnd, true)
}

function onSettingsDragMove(event) {
  const drag = settingsDrag
  if (!drag) return
  settingsDragPos = {
    x: settingsClampOffset(drag.fromX + event.clientX - drag.startX, window.innerWidth, drag.width),
    y: settingsClampOffset(drag.fromY + event.clientY - drag.startY, window.innerHeight, drag.height)
  }
  settingsApplyDragPos()
}

function onSettingsDragEnd() {
  settingsEndDrag()
}

function settingsEndDrag() {
  settingsDrag = null
  document.removeEventListener('mousemove', onSettingsDragMove, true)
  document.removeEventListener('mouseup', onSettingsDragEnd, true)
}

function onSettingsHeadDblclick(event) {
  if (event.target.closest('button')) return
  settingsDragPos = { x: 0, y: 0 }
  settingsApplyDragPos()
}

// ---- Controls ----------------------------------------------------------------------

// A press on the mask closes the panel; the click that ends that press must
// not reopen it through the toolbar button lying under the mask.
let settingsClosedByPress = false

function onSettingsAnyMousedown() {
  settingsClosedByPress = false
}

function onSettingsMaskMousedown(event) {
  if (event.target !== event.currentTarget) return
  closeSettings()
  settingsClosedByPress = true
}

function onSettingsButtonClick() {
  if (settingsClosedByPress) {
    settingsClosedByPress = false
    return
  }
  toggleSettings()
}

function onSettingsNavClick(event) {
  const item = event.target.closest('.set-nav-item[data-sec]')
  if (item) switchSettingsSec(item.dataset.sec)
}

function onSettingsAbout() {
  if (window.Corvel) window.Corvel.openAbout()
}

function onSettingsFeedback() {
  if (window.Corvel) window.Corvel.openFeedback()
}

function onSettingsAppearanceChange(event) {
  if (event.target.name !== 'appearance' || !event.target.checked) return
  applyAppearance(event.target.value)
  syncAppearanceRadios()
}

function onSettingsOpacityInput(event) {
  setGlobalNodeFillOpacity(event.target.value)
  syncNodeFillOpacityPref()
}

function onSettingsOpacityReset() {
  setGlobalNodeFillOpacity(NODE_FILL_OPACITY_DEFAULT)
  syncNodeFillOpacityPref()
}

function onSettingsReopenLastChange(event) {
  prefs.reopenLastFile = !!event.target.checked
  persistPrefs()
}

function settingsListen(id, type, handler) {
  const node = $(id)
  if (node) node.addEventListener(type, handler)
}

function setupSettings() {
  settingsListen('btnSettings', 'click', onSettingsButtonClick)
  document.addEventListener('mousedown', onSettingsAnyMousedown, true)
  settingsListen('settingsClose', 'click', closeSettings)
  settingsListen('settingsMask', 'mousedown', onSettingsMaskMousedown)
  settingsListen('settingsHead', 'mousedown', onSettingsHeadMousedown)
  settingsListen('settingsHead', 'dblclick', onSettingsHeadDblclick)
  settingsListen('settingsPanel', 'click', onSettingsNavClick)
  settingsListen('settingsPanel', 'change', onSettingsAppearanceChange)
  settingsListen('navAbout', 'click', onSettingsAbout)
  settingsListen('navFeedback', 'click', onSettingsFeedback)
  // Both events: not every input method sends both.
  settingsListen('prefNodeFillOpacity', 'input', onSettingsOpacityInput)
  settingsListen('prefNodeFillOpacity', 'change', onSettingsOpacityInput)
  settingsListen('prefNodeFillOpacityReset', 'click', onSettingsOpacityReset)
  settingsListen('prefReopenLast', 'change', onSettingsReopenLastChange)
  settingsSyncShortcutSection()
}

export function installSettings() {
  provideFeature('settings', { open: openSettings, close: closeSettings, toggle: toggleSettings, isOpen: settingsIsOpen })
  onUiStart(setupSettings)
  // By now the host's background update check has usually finished.
  setTimeout(refreshAboutDot, SETTINGS_DOT_FIRST_CHECK_MS)
}
