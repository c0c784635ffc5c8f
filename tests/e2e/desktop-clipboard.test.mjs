// The Chromium view on a display: the host reaches the desktop through its
// GTK module, so a file list one instance copies is on the X clipboard, where
// another instance (another process) reads it.
import assert from 'node:assert/strict'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { startXvfb, waitFor } from './gtk-harness.mjs'
import { postMessage, startHost } from './harness.mjs'

const clipboardFiles = (host) => host.page.evaluate(() => fetch('/_clipboard-files').then((response) => response.json()))

test('a file list copied in one instance is read from the desktop clipboard by another', { timeout: 180_000 }, async (t) => {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'velmaris-clipboard-'))
  t.after(() => rm(folder, { recursive: true, force: true }))
  const files = [path.join(folder, 'plan.smm'), path.join(folder, 'my notes.md')]
  for (const file of files) await writeFile(file, 'x')
  const xvfb = await startXvfb()
  t.after(() => xvfb.stop())

  const copying = await startHost({ env: { DISPLAY: xvfb.display } })
  t.after(() => copying.close())
  const reading = await startHost({ env: { DISPLAY: xvfb.display } })
  t.after(() => reading.close())

  await postMessage(copying.page, 'copyfile:' + JSON.stringify(files))
  const seen = await waitFor('the copied list in the other instance', async () => {
    const answer = await clipboardFiles(reading)
    return answer.paths.length > 0 && answer
  })
  assert.deepEqual(seen.paths, files)
  for (const host of [copying, reading]) assert.deepEqual(host.stderr().filter((line) => line.startsWith('[window]')), [])
})
