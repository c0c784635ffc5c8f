// Saving back a file that lost content.
// A FreeMind, XMind, Markdown or OPML file whose content the reader could not all
// bring into the map loses that content when the map is written back over it.
// The first save in place says so and offers an .smm instead; the answer holds
// for that file until the program closes.

import * as formats from '../formats/index.js'
import { fileExt } from './01-core.js'
import { mapFileName } from './04-map-file.js'
import { askSavePrompt } from './05-save-prompts.js'

const FMT_LOSSY_FORMATS = { '.mm': 'FreeMind', '.xmind': 'XMind', '.md': 'Markdown', '.opml': 'OPML' }

// What the open document's file could not bring: { path, lost }, or null.
let fmtOpenLoss = null
// The answers given per file: path → 'save' | 'smm'.
const fmtLossyAnswers = new Map()

// Reported on opening but written back untouched: the XMind sheets that were
// not shown stay in the file when the shown one is saved.
const FMT_KEPT_ON_SAVE = new Set(['个画布未显示'])

export function fmtNoteOpenLoss(path, lost) {
  const dropped = Array.isArray(lost) ? lost.filter(item => !FMT_KEPT_ON_SAVE.has(item.label)) : []
  const known = path && FMT_LOSSY_FORMATS[fileExt(path)] && dropped.length
  fmtOpenLoss = known ? { path: String(path), lost: dropped } : null
}

// Asks how to save over a file that would lose content: 'save', 'smm' or 'cancel'.
async function fmtAskLossySave(path, lost) {
  const format = FMT_LOSSY_FORMATS[fileExt(path)]
  const answer = await askSavePrompt('lossySave', [['cancel', '取消'], ['anyway', '仍然保存'], ['smm', '另存为 .smm']],
    '保存会丢失内容',
    '“' + mapFileName(path) + '”打开时有内容无法转换（' + formats.lossText(lost) +
    '）。按 ' + format + ' 格式保存会让文件失去这些内容；另存为 .smm 可保留全部内容，原文件保持不变。')
  return answer === 'anyway' ? 'save' : answer
}

// How a save in place of `path` goes on: 'save', 'smm' or 'cancel', or a
// promise of it when the user is asked (only the first time for a file that
// lost content; the answer is kept for it). A plain answer comes at once, so
// a save that asks nothing serialises the map as it was when it started.
export function fmtLossySaveChoice(path) {
  const loss = fmtOpenLoss && fmtOpenLoss.path === String(path) ? fmtOpenLoss : null
  if (!loss) return 'save'
  const key = String(path)
  if (fmtLossyAnswers.has(key)) return fmtLossyAnswers.get(key)
  return fmtAskLossySave(path, loss.lost).then(answer => {
    if (answer !== 'cancel') fmtLossyAnswers.set(key, answer)
    return answer
  })
}
