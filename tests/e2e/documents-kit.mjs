// Helpers shared by the document end-to-end tests.
import assert from 'node:assert/strict'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'

export async function makeWorkDir(files = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-docs-'))
  for (const [name, content] of Object.entries(files)) await writeFile(path.join(dir, name), content)
  return { dir, file: (name) => path.join(dir, name), remove: () => rm(dir, { recursive: true, force: true }) }
}

// The launch is over: the hot-exit snapshot has been checked and a document
// given on the command line has been opened.
export function launchSettled(page) {
  return page.waitForFunction(() => velmarisTest.launchSnapshotChecked && !velmarisTest.initialFileLoading)
}

// What the page shows about its document, and the last message bubble.
export function pageDoc(page) {
  return page.evaluate(() => ({
    file: velmarisTest.state.file && velmarisTest.state.file.path,
    dirty: velmarisTest.state.dirty,
    md: !!velmarisTest.state.mdDoc,
    root: velmarisTest.exportNodeText(velmarisTest.mindMap.getData().data),
    count: (function count(n) { return 1 + (n.children || []).reduce((s, c) => s + count(c), 0) })(velmarisTest.mindMap.getData()),
    layout: velmarisTest.mindMap.getData(true).layout,
    toast: velmarisTest.els.toast.textContent,
  }))
}

// Opens the next file the open dialog answers with, by the shortcut, and
// waits until it is the document, drawn, and the open is over.
export async function openByKeys(page, file) {
  await page.evaluate(() => { velmarisTest.els.toast.textContent = '' })
  await page.keyboard.press('Control+o')
  // A message bubble before the file is the document tells why it is not.
  await page.waitForFunction((file) => (velmarisTest.state.file && velmarisTest.state.file.path === file) || velmarisTest.els.toast.textContent, file)
  const shown = await page.evaluate(() => ({ file: velmarisTest.state.file && velmarisTest.state.file.path, toast: velmarisTest.els.toast.textContent }))
  assert.equal(shown.file, file, `not opened; the page said: ${shown.toast}`)
  await page.waitForFunction(() => !velmarisTest.state.dirty)
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  // The open is over only when the page takes the next one: until then a
  // second open is refused.
  await page.waitForFunction(() => !velmarisTest.busyOpening)
}

// Clears the bubble, runs one of the page's document functions by name with
// the given arguments, and waits for the engine to settle.
export async function call(page, fn, ...args) {
  const result = await page.evaluate(async ({ fn, args }) => {
    velmarisTest.els.toast.textContent = ''
    const value = await velmarisTest[fn](...args)
    await velmarisTest.waitRenderIdle()
    return value
  }, { fn, args })
  return result
}

// Changes the root's text as an edit the user makes. The engine reports a
// load as a change a moment later; the edit waits for that echo and the
// load's history step first, so that it is a step of its own.
export async function editRoot(page, text) {
  await page.waitForFunction(() => !velmarisTest.state.pendingEcho && velmarisTest.mindMap.command.history.length > 0)
  await page.evaluate(async (text) => {
    velmarisTest.mindMap.execCommand('SET_NODE_TEXT', velmarisTest.mindMap.renderer.root, text)
    await velmarisTest.waitRenderIdle()
  }, text)
  // The edit's step marks the document changed.
  await page.waitForFunction(() => velmarisTest.state.dirty)
}

// Saves the document in its own format, answering "仍然保存" when the page
// asks whether content that could not be converted may be lost; resolves
// what doSave resolved once the engine has settled.
export function saveInOwnFormat(page) {
  return page.evaluate(async () => {
    let settled = false
    const saving = velmarisTest.doSave().finally(() => { settled = true })
    const answer = () => {
      const mask = document.getElementById('lossySaveMask')
      if (mask && !mask.hidden) mask.querySelector('#lossySaveAnyway').click()
      else if (!settled) setTimeout(answer, 20)
    }
    answer()
    const saved = await saving
    await velmarisTest.waitRenderIdle()
    return saved
  })
}
