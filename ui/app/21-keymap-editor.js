// The shortcut editor of the settings panel.
//
// Provides feature('keyMapEditor'): render(container), stopRecording().

import { $, onUiStart, provideFeature } from './01-core.js'
import { persistPrefs, prefs } from './02-theme.js'
import { kmShown } from './21-key-nav.js'
import {
  applyKeymap, KM_ACTIONS, KM_LONE_MODIFIER_CODES, KM_PRESETS, kmCustom, kmDisplay, kmDuplicateIn,
  kmEffective, kmEventKeyName, kmFindConflict, kmHasCustom, kmPresetEffective, kmPresetName
} from './21-keymap.js'

const KM_ERROR_MS = 2000
// null, or { action, button } while a key is being recorded.
export let kmRecording = null
let kmErrorTimer = 0

function kmShowError(text) {
  const el = $('kmError')
  if (!el) return
  el.textContent = text
  el.hidden = false
  clearTimeout(kmErrorTimer)
  kmErrorTimer = setTimeout(() => { el.hidden = true }, KM_ERROR_MS)
}

function kmKeyButton(action) {
  const button = document.createElement('button')
  button.type = 'button'
  button.className = 'km-key'
  if (kmHasCustom(action.id)) {
    const dot = document.createElement('span')
    dot.className = 'dot'
    dot.textContent = '•'
    button.append(dot, ' ')
  }
  const key = kmEffective(action.id)
  if (key) {
    button.append(kmDisplay(key))
  } else {
    const none = document.createElement('span')
    none.className = 'none'
    none.textContent = '未绑定'
    button.appendChild(none)
  }
  button.addEventListener('click', event => {
    event.stopPropagation()
    kmStartRecording(action.id, button)
  })
  return button
}

let kmListEl = null

function renderKeymapUI(container) {
  if (container && container.nodeType === 1) kmListEl = container
  const list = kmListEl || $('kmList')
  const presets = $('kmPresets')
  if (presets) {
    for (const button of presets.querySelectorAll('[data-preset]')) {
      button.classList.toggle('on', button.getAttribute('data-preset') === kmPresetName())
    }
  }
  if (!list) return
  list.textContent = ''
  for (const action of KM_ACTIONS) {
    const row = document.createElement('div')
    row.className = 'km-row'
    row.dataset.action = action.id
    const label = document.createElement('span')
    label.className = 'km-row-label'
    label.textContent = action.label
    row.append(label, kmKeyButton(action))
    list.appendChild(row)
  }
}

export function kmStartRecording(id, button) {
  kmStopRecording(false)
  kmRecording = { action: id, button }
  button.classList.add('recording')
  button.textContent = '按下快捷键…'
  document.addEventListener('keydown', kmOnRecordKey, true)
}

export function kmStopRecording(redraw = true) {
  document.removeEventListener('keydown', kmOnRecordKey, true)
  const was = kmRecording
  kmRecording = null
  if (was && redraw) renderKeymapUI()
}

// Stores a new custom table, puts it into force and saves it.
function kmCommitCustom(custom) {
  prefs.keymapCustom = custom
  applyKeymap()
  persistPrefs()
}

export function kmOnRecordKey(event) {
  if (!kmRecording) return
  event.preventDefault()
  event.stopPropagation()
  if (typeof event.stopImmediatePropagation === 'function') event.stopImmediatePropagation()
  const id = kmRecording.action
  if (event.key === 'Escape') {
    kmStopRecording()
    return
  }
  if (KM_LONE_MODIFIER_CODES.includes(event.keyCode)) return
  const custom = Object.assign({}, kmCustom())
  if (event.key === 'Backspace' || event.key === 'Delete') {
    delete custom[id]
  } else {
    const name = kmEventKeyName(event)
    if (!name) return
    const conflict = kmFindConflict(id, name)
    if (conflict) {
      kmStopRecording()
      kmShowError('与「' + conflict.label + '」冲突')
      return
    }
    if (name === kmPresetEffective(id)) delete custom[id]
    else custom[id] = name
  }
  kmCommitCustom(custom)
  kmStopRecording()
}

// Switching presets keeps the user's own keys; a switch that would give two
// actions one key is refused and named instead.
export function kmChoosePreset(preset) {
  if (!KM_PRESETS.includes(preset) || preset === kmPresetName()) return
  kmStopRecording(false)
  const pair = kmDuplicateIn(preset, kmCustom())
  if (pair) {
    kmShowError('「' + pair[0].label + '」与「' + pair[1].label + '」冲突')
    renderKeymapUI()
    return
  }
  prefs.keymapPreset = preset
  applyKeymap()
  persistPrefs()
  renderKeymapUI()
}

export function kmResetAll() {
  kmStopRecording(false)
  prefs.keymapPreset = 'default'
  prefs.keymapCustom = {}
  applyKeymap()
  persistPrefs()
  renderKeymapUI()
}

function kmOnPresetClick(event) {
  const button = event.target.closest && event.target.closest('[data-preset]')
  if (button) kmChoosePreset(button.getAttribute('data-preset'))
}

// The editor redraws whenever the settings panel opens and ends a recording
// when it closes, whoever opened or closed it.
function kmWatchSettingsPanel() {
  const mask = $('settingsMask')
  if (!mask || typeof MutationObserver === 'undefined') return
  let shown = kmShown(mask)
  new MutationObserver(() => {
    const now = !mask.hidden
    if (now === shown) return
    shown = now
    if (now) renderKeymapUI()
    else kmStopRecording(false)
  }).observe(mask, { attributes: true, attributeFilter: ['hidden', 'class', 'style'] })
}

function kmSetupEditor() {
  const presets = $('kmPresets')
  if (presets) presets.addEventListener('click', kmOnPresetClick)
  const reset = $('kmReset')
  if (reset) reset.addEventListener('click', kmResetAll)
  kmWatchSettingsPanel()
  renderKeymapUI()
}

export function installKeymapEditor() {
  onUiStart(kmSetupEditor)
  provideFeature('keyMapEditor', {
    render: renderKeymapUI,
    stopRecording: () => kmStopRecording()
  })
}
