// Questions before a document is left or written.

import { state } from './02-theme.js'

const savePrompts = {}

// A modal question with a row of buttons, built once per `id`: the mask is
// `<id>Mask`, the title `<id>Title`, the text `<id>Text` and each button
// `<id><Choice>`. `choices` lists [answer, label] in the order shown; the last
// one is the primary button.
function savePromptElements(id, choices) {
  if (savePrompts[id]) return savePrompts[id]
  const cap = word => word[0].toUpperCase() + word.slice(1)
  const mask = document.createElement('div')
  mask.className = 'modal-mask'
  mask.id = id + 'Mask'
  mask.hidden = true
  mask.innerHTML =
    '<div class="modal info-modal" role="dialog" aria-labelledby="' + id + 'Title">' +
    '<div class="modal-head"><span id="' + id + 'Title" class="modal-title"></span></div>' +
    '<div class="modal-body"><p id="' + id + 'Text"></p></div>' +
    '<div class="modal-foot"><span class="modal-hint"></span></div></div>'
  const foot = mask.querySelector('.modal-foot')
  const buttons = {}
  choices.forEach(([answer, label], index) => {
    const button = document.createElement('button')
    button.id = id + cap(answer)
    button.type = 'button'
    button.className = index === choices.length - 1 ? 'btn primary' : 'btn'
    button.textContent = label
    foot.appendChild(button)
    buttons[answer] = button
  })
  document.body.appendChild(mask)
  savePrompts[id] = {
    mask,
    title: mask.querySelector('#' + id + 'Title'),
    text: mask.querySelector('#' + id + 'Text'),
    buttons,
    primary: buttons[choices[choices.length - 1][0]]
  }
  return savePrompts[id]
}

// Shows the question and resolves with the chosen answer; Escape answers 'cancel'.
export function askSavePrompt(id, choices, title, text) {
  const ui = savePromptElements(id, choices)
  ui.title.textContent = title
  ui.text.textContent = text
  ui.mask.hidden = false
  return new Promise(resolve => {
    const handlers = {}
    const done = answer => {
      ui.mask.hidden = true
      for (const [name, handler] of Object.entries(handlers)) ui.buttons[name].removeEventListener('click', handler)
      document.removeEventListener('keydown', onKey, true)
      resolve(answer)
    }
    const onKey = event => {
      if (event.key === 'Escape') {
        event.preventDefault()
        event.stopPropagation()
        done('cancel')
      }
    }
    for (const name of Object.keys(ui.buttons)) {
      handlers[name] = () => done(name)
      ui.buttons[name].addEventListener('click', handlers[name])
    }
    document.addEventListener('keydown', onKey, true)
    requestAnimationFrame(() => ui.primary.focus())
  })
}

// Asks what to do with unsaved changes: 'save', 'discard' or 'cancel'.
export function askUnsavedChanges() {
  return askSavePrompt('unsaved', [['cancel', '取消'], ['discard', '不保存'], ['save', '保存']], '保存更改？',
    '“' + (state.file ? state.file.name : '未命名') + '”有未保存的更改，是否先保存？')
}

// The file changed on disk since it was opened or last saved: 'overwrite',
// 'saveAs' or 'cancel'.
export function askDiskChanged() {
  return askSavePrompt('diskChanged', [['cancel', '取消'], ['overwrite', '覆盖'], ['saveAs', '另存为']], '文件已在外部修改',
    '“' + (state.file ? state.file.name : '未命名') + '”在打开或上次保存之后已被其他程序修改。' +
    '覆盖会丢弃那些修改；另存为则保留磁盘上的文件。')
}
