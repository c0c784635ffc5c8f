// The SVG picture's title is the document's name as text, whatever characters
// the file name holds.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

const NAMES = ['plan', 'a <b> & c', 'x</title><script>alert(1)</script>', '"quoted" \'name\'', '计划 2026']

test('the SVG export keeps any file name as its title text', { timeout: TEST_TIMEOUT_MS }, async () => {
  const pictures = await env.page.evaluate(async (names) => {
    const map = await engineTest.createMap({ data: { data: { text: 'Root' }, children: [] } })
    const out = []
    for (const name of names) {
      const url = await map.export('svg', false, name)
      const text = decodeURIComponent(escape(atob(url.slice(url.indexOf(',') + 1))))
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml')
      out.push({
        parsed: !doc.querySelector('parsererror'),
        title: doc.querySelector('title')?.textContent,
        scripts: doc.querySelectorAll('script').length
      })
    }
    return out
  }, NAMES)
  assert.deepEqual(pictures, NAMES.map((title) => ({ parsed: true, title, scripts: 0 })))
})
