// The settings panel's logic without a DOM: how far the panel may be moved,
// and the About dot that follows the host's stored update check.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

test('a moved panel keeps 48 px inside the window on every side', () => {
  const page = loadPageScripts(['01-core.js', '02-theme.js', '19-settings.js'])
  const clamp = (offset, room, size) => page.run(`settingsClampOffset(${offset}, ${room}, ${size})`)
  const cases = [
    // offset, window, panel, result
    [0, 1280, 660, 0],
    [100, 1280, 660, 100],
    [-5000, 1280, 660, (96 - 1280 - 660) / 2], // right edge at 48 px
    [5000, 1280, 660, (1280 + 660 - 96) / 2], // left edge 48 px before the right border
    [-5000, 720, 460, (96 - 720 - 460) / 2],
    [5000, 720, 460, (720 + 460 - 96) / 2],
    [300, 400, 660, 300], // a panel wider than the window may still move
  ]
  for (const [offset, room, size, expected] of cases) {
    assert.equal(clamp(offset, room, size), expected, `${offset} in ${room} for ${size}`)
    const left = (room - size) / 2 + clamp(offset, room, size)
    assert.ok(left + size >= 48 - 1e-9 && left <= room - 48 + 1e-9, `${offset} in ${room}: ${left}`)
  }
})

test('the About dot follows /_update/cached, 8 seconds after loading; a failed request leaves it', async () => {
  const rows = [
    { answer: { status: 200, body: { has_update: true, version: '1.0.10' } }, from: true, dot: false },
    { answer: { status: 200, body: { has_update: false, version: '' } }, from: false, dot: true },
    { answer: { status: 500, body: { error: 'x' } }, from: false, dot: false },
    { answer: { status: 200, body: 'not json' }, from: true, dot: true },
  ]
  for (const row of rows) {
    const dot = { hidden: row.from }
    const page = loadPageScripts(['01-core.js', '02-theme.js', '19-settings.js'], {
      globals: {
        document: {
          getElementById: (id) => (id === 'navAboutDot' ? dot : null),
          addEventListener() {},
          removeEventListener() {},
          querySelectorAll: () => [],
          body: { classList: { add() {}, remove() {}, toggle() {} } },
        },
      },
      respond: (url) => (url === '/_update/cached' ? row.answer : { status: 404, body: {} }),
    })
    page.clock.tick(7999)
    assert.equal(page.fetchCalls.filter((call) => call.url === '/_update/cached').length, 0)
    page.clock.tick(1)
    assert.equal(page.fetchCalls.filter((call) => call.url === '/_update/cached').length, 1)
    for (let i = 0; i < 5; i++) await Promise.resolve()
    await new Promise((resolve) => setImmediate(resolve))
    assert.equal(dot.hidden, row.dot, JSON.stringify(row))
  }
})
