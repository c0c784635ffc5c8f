// Snapshot requests of unsaved work: their order against a save, the
// guaranteed write during continuous editing, and how a save treats edits
// that arrive while it is on its way.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const SCRIPTS = ['01-core.js', '02-theme.js', '04-map-file.js', '05-formats.js', '05-lossy-save.js', '05-dorvex.js', '05-save-prompts.js', '05-file-progress.js', '05-open-save.js', '05-export.js', '06-snapshot.js']

// A host whose answers the test releases one by one.
function heldHost() {
  const held = []
  const respond = (url, opts) => new Promise((resolve) => held.push({ url, method: opts.method || 'GET', resolve }))
  return { held, respond }
}

// The map, and the engine's writer of its text (in slices in the real engine).
function stubMap(page) {
  page.run(`setMindMap({
    getData: () => ({ layout: 'logicalStructure', root: { data: { text: 'x' }, children: [] } }),
    command: { takePendingEntry() {} }
  })`)
  page.run(`MindMap = { dataInSlices: (map) => Promise.resolve(new Blob([JSON.stringify(map.getData(true))])) }`)
}

// Starts a save and lets it through its wait for an idle drawing to the host.
async function startSave(page) {
  page.run('markDirty(); window.__saving = doSave()')
  await flush()
  page.clock.tick(0)
  await flush()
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

test('the autosave stores the map and where it comes from as one JSON document', async () => {
  const page = loadPageScripts(SCRIPTS)
  stubMap(page)
  const cases = [
    ['untitled', '', { path: null, name: '未命名', mdDoc: null, disk: null }],
    ['a file', `setFile('/maps/a.smm', { mtime: 5, size: 7 })`, { path: '/maps/a.smm', name: 'a.smm', mdDoc: null, disk: { mtime: 5, size: 7 } }],
  ]
  for (const [label, setup, expected] of cases) {
    if (setup) page.run(setup)
    page.run('markDirty()')
    await page.run('mapAutosaveNow()')
    await flush()
    const posts = page.fetchCalls.filter((c) => c.url === '/_autosave' && c.opts.method === 'POST')
    const snapshot = JSON.parse(await posts[posts.length - 1].opts.body.text())
    assert.equal(typeof snapshot.time, 'string', label)
    delete snapshot.time
    assert.deepEqual(snapshot, { data: { layout: 'logicalStructure', root: { data: { text: 'x' }, children: [] } }, ...expected }, label)
  }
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

test('after a save the 15 seconds start again with the next edit', async () => {
  const page = loadPageScripts(SCRIPTS)
  stubMap(page)
  const writes = () => page.fetchCalls.filter((c) => c.url === '/_autosave' && c.opts.method === 'POST').length
  page.run('markDirty(); onSnapDataChange()')
  page.clock.tick(1000)
  page.run('clearDirty()')
  page.clock.tick(9000)
  // Edits every second from the tenth second on, never pausing for 2 s.
  for (let second = 10; second < 26; second++) {
    page.run('markDirty(); onSnapDataChange()')
    page.clock.tick(1000)
    await flush()
    if (second === 23) assert.equal(writes(), 0, 'nothing owed for the edit before the save')
  }
  assert.equal(writes(), 1, 'written 15 s after the first edit since the save')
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
    await startSave(page)
    if (edit) page.run(`onDocCommand('SET_NODE_TEXT')`)
    host.held[0].resolve({ status: 200, body: { ok: true, path: '/maps/a.smm' } })
    assert.equal(await page.run('window.__saving'), true, label)
    await flush()
    assert.equal(page.run('state.dirty'), dirtyAfter, label)
    assert.deepEqual(host.held.map((r) => r.method + ' ' + r.url), requests, label)
    for (const r of host.held) r.resolve({ status: 200, body: { ok: true } })
  }
})

test('a save expects the version of the file the host last reported, and follows each answer', async () => {
  const host = heldHost()
  const page = loadPageScripts(SCRIPTS, { respond: host.respond })
  stubMap(page)
  const cases = [
    ['a file without a known version', null, null, { ok: true, path: '/maps/a.smm', mtime: 1700, size: 12 }],
    ['the version of the last save', null, { mtime: 1700, size: 12 }, { ok: true, path: '/maps/a.smm', mtime: 1900, size: 40 }],
    ['the version an open gave', { mtime: 5, size: 9 }, { mtime: 5, size: 9 }, { ok: true, path: '/maps/a.smm' }],
    ['an answer without a version', null, null, { ok: true, path: '/maps/a.smm' }],
  ]
  page.run(`setFile('/maps/a.smm')`)
  for (const [label, opened, expect, answer] of cases) {
    if (opened) page.run(`setFile('/maps/a.smm', ${JSON.stringify(opened)})`)
    host.held.length = 0
    await startSave(page)
    assert.equal(host.held[0].url, '/_save', label)
    const sent = JSON.parse(page.fetchCalls.findLast((c) => c.url === '/_save').opts.body)
    assert.deepEqual(sent.expect ?? null, expect, label)
    host.held[0].resolve({ status: 200, body: answer })
    assert.equal(await page.run('window.__saving'), true, label)
    for (const r of host.held.slice(1)) r.resolve({ status: 200, body: { ok: true } })
  }
})

test('snapshots of windows that ended are offered one after the other; stale and empty ones are passed over', async () => {
  const taken = '2026-01-01T00:00:00.000Z'
  const snap = (slot, extra) => ({ slot, path: `/maps/${slot}.smm`, name: `${slot}.smm`, time: taken, data: { root: { data: { text: String(slot) } } }, ...extra })
  const orphans = new Map([
    [1, snap(1, { fileMtime: Date.parse(taken) + 60_000 })], // saved by someone else afterwards
    [2, snap(2, { data: {} })], // no map in it
    [3, snap(3)],
    [5, snap(5)],
  ])
  const page = loadPageScripts(SCRIPTS, {
    respond: (url, opts) => {
      const next = /^\/_autosave\?next=1&after=(-?\d+)$/.exec(url)
      if (next) {
        const slot = [...orphans.keys()].find((s) => s > Number(next[1]))
        return slot === undefined ? { status: 404, body: { error: '无快照' } } : { status: 200, body: orphans.get(slot) }
      }
      const forget = /^\/_autosave\?slot=(\d+)$/.exec(url)
      if (forget && opts.method === 'DELETE') orphans.delete(Number(forget[1]))
      return { status: 200, body: { ok: true } }
    },
  })
  stubMap(page)
  const requests = () => page.fetchCalls.map((c) => `${c.opts.method || 'GET'} ${c.url}`)
  await page.run('snapOfferNext()')
  assert.equal(page.run('recoveryBarSnap.slot'), 3)
  assert.deepEqual(requests(), [
    'GET /_autosave?next=1&after=-1', 'DELETE /_autosave?slot=1',
    'GET /_autosave?next=1&after=1', 'GET /_autosave?next=1&after=2',
  ])
  // The bar is busy: nothing more is asked until it is answered.
  await page.run('snapOfferNext()')
  assert.equal(page.fetchCalls.length, 4)
  await page.run('onRecoveryDiscard()')
  assert.equal(page.run('recoveryBarSnap.slot'), 5)
  await page.run('onRecoveryDiscard()')
  assert.equal(page.run('recoveryBarSnap'), null)
  assert.deepEqual(requests().slice(4), [
    'DELETE /_autosave?slot=3', 'GET /_autosave?next=1&after=3',
    'DELETE /_autosave?slot=5', 'GET /_autosave?next=1&after=5',
  ])
  assert.deepEqual([...orphans.keys()], [2])
})
