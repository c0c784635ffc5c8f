// Snapshot requests of unsaved work: their order against a save, the
// guaranteed write during continuous editing, and how a save treats edits
// that arrive while it is on its way.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const SCRIPTS = ['01-core.js', '02-theme.js', '04-map-file.js', '05-export-save.js', '06-snapshot.js']

// A host whose answers the test releases one by one.
function heldHost() {
  const held = []
  const respond = (url, opts) => new Promise((resolve) => held.push({ url, method: opts.method || 'GET', resolve }))
  return { held, respond }
}

function stubMap(page) {
  page.run(`mindMap = { getData: () => ({ layout: 'logicalStructure', root: { data: { text: 'x' }, children: [] } }) }`)
}

const flush = () => new Promise((resolve) => setImmediate(resolve))

test('a deletion after a save waits for the snapshot write on its way', async () => {
  const host = heldHost()
  const page = loadPageScripts(SCRIPTS, { respond: host.respond })
  page.run(`snapshotPost('{"a":1}'); snapshotPost('{"a":2}'); snapshotDelete()`)
  await flush()
  assert.deepEqual(host.held.map((r) => r.method), ['POST'])
  host.held[0].resolve({ status: 200, body: { ok: true } })
  await flush()
  assert.deepEqual(host.held.map((r) => r.method), ['POST', 'POST'])
  // A failed write does not stop the queue.
  host.held[1].resolve({ status: 500, body: { error: 'x' } })
  await flush()
  assert.deepEqual(host.held.map((r) => r.method), ['POST', 'POST', 'DELETE'])
})

test('continuous editing writes a snapshot at least every 15 seconds', async () => {
  const page = loadPageScripts(SCRIPTS)
  stubMap(page)
  page.run('markDirty()')
  // An edit every second for 40 seconds: the 2-second pause never comes.
  for (let second = 0; second < 40; second++) {
    page.run('markDirty(); onSnapDataChange()')
    page.clock.tick(1000)
    await flush()
  }
  const writes = page.fetchCalls.filter((c) => c.url === '/_autosave' && c.opts.method === 'POST').length
  assert.equal(writes, 2)
  // Once clean, the guarantee stops.
  page.run('clearDirty(); onSnapDataChange()')
  page.clock.tick(20000)
  await flush()
  assert.equal(page.fetchCalls.filter((c) => c.url === '/_autosave').length, 2)
})

test('the guaranteed write replaces the background write that was pending', async () => {
  const page = loadPageScripts(SCRIPTS)
  stubMap(page)
  // Edits every second until the 15-second write; then the user stops.
  for (let second = 0; second < 15; second++) {
    page.run('markDirty(); onSnapDataChange()')
    page.clock.tick(1000)
    await flush()
  }
  page.clock.tick(10000)
  await flush()
  assert.equal(page.fetchCalls.filter((c) => c.url === '/_autosave' && c.opts.method === 'POST').length, 1)
})

test('a save keeps the document dirty when an edit arrived meanwhile', async () => {
  const host = heldHost()
  const page = loadPageScripts(SCRIPTS, { respond: host.respond })
  stubMap(page)
  page.run(`setFile('/maps/a.smm'); markDirty()`)
  const cases = [
    ['no edit meanwhile', false, false, ['POST /_save', 'DELETE /_autosave']],
    ['an edit meanwhile', true, true, ['POST /_save']],
  ]
  for (const [label, edit, dirtyAfter, requests] of cases) {
    host.held.length = 0
    page.run('markDirty(); window.__saving = doSave()')
    await flush()
    if (edit) page.run(`onDocCommand('SET_NODE_TEXT')`)
    host.held[0].resolve({ status: 200, body: { ok: true, path: '/maps/a.smm' } })
    assert.equal(await page.run('window.__saving'), true, label)
    await flush()
    assert.equal(page.run('state.dirty'), dirtyAfter, label)
    assert.deepEqual(host.held.map((r) => r.method + ' ' + r.url), requests, label)
    for (const r of host.held) r.resolve({ status: 200, body: { ok: true } })
  }
})
