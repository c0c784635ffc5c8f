// Alt+click on a heading of an open Markdown document shows that line in the
// companion viewer; without a viewer the download guide appears. Real host,
// real Chromium, a recording stand-in for the viewer.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { chmod, readFile, writeFile } from 'node:fs/promises'
import { startHost, waitFor } from './harness.mjs'
import { call, makeWorkDir } from './documents-kit.mjs'

const NOTES = '# Top\n\nintro\n\n## Second\n\ntext\n\n### Third\n'
const MAP = JSON.stringify({ layout: 'logicalStructure', root: { data: { text: 'Plain map' }, children: [] } })

const work = await makeWorkDir({ 'notes.md': NOTES, 'plain.smm': MAP })
const viewerLog = work.file('viewer.log')
const viewer = work.file('viewer.sh')
await writeFile(viewer, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${viewerLog}'\n`)
await chmod(viewer, 0o755)

const hosts = []
after(async () => {
  for (const host of hosts) await host.close()
  await work.remove()
})

const viewerCalls = () => readFile(viewerLog, 'utf8').then((text) => text.split('\n').filter(Boolean), () => [])

// Clicks the node showing `text`, with the given modifier keys, and lets the
// page's request go out.
async function clickNode(page, text, modifiers) {
  const box = await page.evaluate((text) => {
    const stack = [velmarisTest.mindMap.renderer.root]
    while (stack.length) {
      const node = stack.pop()
      if (velmarisTest.exportNodeText(node.getData()) === text) {
        const r = node.group.node.getBoundingClientRect()
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
      }
      stack.push(...(node.children || []))
    }
    return null
  }, text)
  assert.ok(box, 'node ' + text + ' is on the canvas')
  const answered = page.waitForResponse((res) => res.url().includes('/_dorvex-locate'), { timeout: 5000 }).catch(() => null)
  for (const key of modifiers) await page.keyboard.down(key)
  await page.mouse.click(box.x, box.y)
  for (const key of modifiers) await page.keyboard.up(key)
  return answered
}

function waitForCalls(count) {
  return waitFor(`${count} calls of the viewer`, viewerCalls, { accept: (calls) => calls.length >= count })
}

test('Alt+click on a heading opens the viewer at its source line; other clicks do not', async () => {
  const host = await startHost({ appFiles: { 'prefs.json': { dorvexPath: viewer } } })
  hosts.push(host)
  const { page } = host
  assert.equal(await call(page, 'openPath', work.file('notes.md'), { force: true }), true)

  const cases = [
    // node text, modifiers, whether the viewer is asked, its arguments
    ['Second', ['Alt'], true, `${work.file('notes.md')} --locate 5`],
    ['Third', ['Alt'], true, `${work.file('notes.md')} --locate 9`],
    ['Top', [], false],
    ['Top', ['Alt', 'Shift'], false],
  ]
  let calls = 0
  for (const [text, modifiers, asked, args] of cases) {
    const response = await clickNode(page, text, modifiers)
    assert.equal(Boolean(response), asked, `${text} ${modifiers}`)
    if (!asked) continue
    assert.deepEqual(await response.json(), { ok: true })
    calls++
    assert.equal((await waitForCalls(calls))[calls - 1], args)
  }

  // A map that is not a Markdown document asks nothing.
  assert.equal(await call(page, 'openPath', work.file('plain.smm'), { force: true }), true)
  assert.equal(await clickNode(page, 'Plain map', ['Alt']), null)
  assert.equal((await viewerCalls()).length, calls)
})

test('without a viewer the download guide appears and leads to the download page', async () => {
  const host = await startHost({ unassociatedTypes: ['text/markdown', 'text/plain'] })
  hosts.push(host)
  const { page } = host
  assert.equal(await call(page, 'openPath', work.file('notes.md'), { force: true }), true)
  const response = await clickNode(page, 'Second', ['Alt'])
  assert.equal((await response.json()).notFound, true)
  await page.locator('#dorvexDlMask').waitFor({ state: 'visible' })
  await page.click('#dorvexDlGo')
  assert.equal(await page.locator('#dorvexDlMask').isHidden(), true)
  assert.deepEqual(await waitFor('the download page', () => host.opened(), { accept: (opened) => opened.length > 0 }),
    ['https://dorvex.app/download'])
})
