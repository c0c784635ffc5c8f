// Unsaved work and files on disk when more than one window runs, when a file
// changes behind the program's back, and when the disk is full.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { mkdir, mkdtemp, readdir, readFile, rm, stat, utimes, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { startHost, waitFor } from './harness.mjs'
import { call, editRoot, makeWorkDir, pageDoc, launchSettled } from './documents-kit.mjs'

const mapText = (text) => JSON.stringify({ layout: 'logicalStructure', root: { data: { text }, children: [] } }, null, 2)
const rootOf = async (file) => JSON.parse(await readFile(file, 'utf8')).root.data.text

const work = await makeWorkDir({ 'a.smm': mapText('A file'), 'b.smm': mapText('B file') })

// Polls a condition on files (the host writes them; no event tells the test).
const temporaryFiles = async (folder) => (await readdir(folder)).filter((name) => name.includes('.tmp-'))

test('two windows killed with unsaved work: the next start offers both, one after the other', async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-two-'))
  const appFolder = path.join(dataDir, 'velmaris')
  const hosts = []
  try {
    hosts.push(await startHost({ dataDir, args: [work.file('a.smm')] }))
    hosts.push(await startHost({ dataDir, args: [work.file('b.smm')] }))
    const [a, b] = hosts
    await Promise.all(hosts.map((host) => launchSettled(host.page)))
    await editRoot(a.page, 'A unsaved')
    await editRoot(b.page, 'B unsaved')
    await Promise.all(hosts.map((host) => host.page.evaluate(() => velmarisTest.mapAutosaveNow())))
    // Each window keeps its own snapshot; the first one keeps the usual name.
    const stored = async () => {
      const names = (await readdir(appFolder)).filter((name) => /^autosave(-\d+)?\.json$/.test(name)).sort()
      return Promise.all(names.map(async (name) => [name, JSON.parse(await readFile(path.join(appFolder, name), 'utf8')).data.root.data.text]))
    }
    await waitFor('both snapshots', async () => JSON.stringify(await stored()) === JSON.stringify([['autosave-1.json', 'B unsaved'], ['autosave.json', 'A unsaved']]))
    // A running window's snapshot is never offered to another window.
    for (const host of hosts) {
      const offered = await host.page.evaluate(() => velmarisTest.api('/_autosave?next=1').then(() => 'offered', (error) => error.status))
      assert.equal(offered, 404)
    }
    // Both end at once, as in a crash or a power cut: SIGKILL to the host and its browser.
    for (const host of hosts) process.kill(-host.process.pid, 'SIGKILL')
    assert.deepEqual(await Promise.all(hosts.map((host) => host.waitForExit())), [{ code: null, signal: 'SIGKILL' }, { code: null, signal: 'SIGKILL' }])
    await Promise.all(hosts.map((host) => host.close()))
    hosts.length = 0

    const host = await startHost({ dataDir })
    hosts.push(host)
    const { page } = host
    await launchSettled(page)
    // The start reopens the last file (b.smm): the first window's work waits in the recovery bar.
    await page.waitForFunction(() => !velmarisTest.$('recoveryBar').hidden)
    let doc = await pageDoc(page)
    assert.deepEqual([doc.root, doc.file, doc.dirty], ['B file', work.file('b.smm'), false])
    assert.equal(await page.textContent('#recName'), 'a.smm')
    await page.click('#recRestore')
    await page.waitForFunction(() => velmarisTest.state.file && velmarisTest.state.file.name === 'a.smm' && velmarisTest.state.dirty)
    assert.equal((await pageDoc(page)).root, 'A unsaved')
    // Then the second window's work; restoring it asks about the first's
    // unsaved changes first, and saving them writes a.smm.
    await page.waitForFunction(() => !velmarisTest.$('recoveryBar').hidden)
    assert.equal(await page.textContent('#recName'), 'b.smm')
    await page.click('#recRestore')
    await page.waitForSelector('#unsavedMask:not([hidden])')
    await page.click('#unsavedSave')
    await page.waitForFunction(() => velmarisTest.state.file && velmarisTest.state.file.name === 'b.smm' && velmarisTest.state.dirty)
    doc = await pageDoc(page)
    assert.deepEqual([doc.root, doc.file, doc.dirty], ['B unsaved', work.file('b.smm'), true])
    assert.equal(await rootOf(work.file('a.smm')), 'A unsaved')
    assert.equal(await rootOf(work.file('b.smm')), 'B file')
    // The second is now this window's own snapshot; nothing else waits.
    await waitFor('the adopted snapshot', async () => JSON.stringify(await stored()) === JSON.stringify([['autosave.json', 'B unsaved']]))
    assert.equal(await page.evaluate(() => velmarisTest.recoveryBarSnap === null && velmarisTest.$('recoveryBar').hidden), true)
  } finally {
    await Promise.all(hosts.map((host) => host.close()))
    await rm(dataDir, { recursive: true, force: true })
  }
})

// Starts a save that may stop at the question about the changed file.
function startSave(page) {
  return page.evaluate(() => {
    velmarisTest.els.toast.textContent = ''
    window.__saveResult = undefined
    velmarisTest.doSave().then((result) => { window.__saveResult = result })
  })
}

async function saveAnswer(page) {
  await page.waitForFunction(() => window.__saveResult !== undefined)
  return page.evaluate(() => window.__saveResult)
}

test('saving over a file changed on disk asks first: cancel, save as, overwrite', async () => {
  const file = work.file('shared.smm')
  const copy = work.file('shared-copy.smm')
  await writeFile(file, mapText('Theirs 0'))
  const host = await startHost({ args: [file], dialogs: [{ path: copy }] })
  const { page } = host
  const prompt = () => page.waitForSelector('#diskChangedMask:not([hidden])')
  try {
    await launchSettled(page)
    await editRoot(page, 'Mine 1')

    // Another program rewrites the file: the save stops at the question; cancel keeps theirs.
    await writeFile(file, mapText('Theirs, longer 1'))
    await startSave(page)
    await prompt()
    assert.equal(await page.textContent('#diskChangedTitle'), '文件已在外部修改')
    assert.deepEqual(await page.$$eval('#diskChangedMask button', (list) => list.map((el) => el.textContent)), ['取消', '覆盖', '另存为'])
    await page.click('#diskChangedCancel')
    assert.equal(await saveAnswer(page), false)
    assert.equal(await rootOf(file), 'Theirs, longer 1')
    assert.equal((await pageDoc(page)).dirty, true)

    // Save as keeps theirs and moves the document to the new file.
    await startSave(page)
    await prompt()
    await page.click('#diskChangedSaveAs')
    assert.equal(await saveAnswer(page), true)
    assert.equal(await rootOf(file), 'Theirs, longer 1')
    assert.equal(await rootOf(copy), 'Mine 1')
    let doc = await pageDoc(page)
    assert.deepEqual([doc.file, doc.dirty], [copy, false])

    // A change of the same size with the file's time put back is still seen.
    await editRoot(page, 'Mine 2')
    const before = await stat(copy)
    await writeFile(copy, mapText('Mine X'))
    await utimes(copy, before.atime, before.mtime)
    await startSave(page)
    await prompt()
    await page.click('#diskChangedOverwrite')
    assert.equal(await saveAnswer(page), true)
    assert.equal(await rootOf(copy), 'Mine 2')
    doc = await pageDoc(page)
    assert.deepEqual([doc.dirty, doc.toast], [false, '已保存'])

    // A file only touched, and a save after the program's own save, ask nothing.
    await editRoot(page, 'Mine 3')
    const later = new Date(Date.now() + 60_000)
    await utimes(copy, later, later)
    await startSave(page)
    assert.equal(await saveAnswer(page), true)
    await editRoot(page, 'Mine 4')
    await startSave(page)
    assert.equal(await saveAnswer(page), true)
    assert.equal(await rootOf(copy), 'Mine 4')
    assert.equal(await page.evaluate(() => velmarisTest.$('diskChangedMask').hidden), true)
  } finally {
    await host.close()
  }
})

// A folder on a file system of its own, 256 KiB in size, when this process may mount one.
async function smallFileSystem(root) {
  const folder = path.join(root, 'small-fs')
  await mkdir(folder, { recursive: true })
  if (process.getuid?.() !== 0) return { skip: 'mounting a small file system needs root' }
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', folder], { encoding: 'utf8' })
  if (mounted.status !== 0) return { skip: `no small file system could be mounted: ${mounted.stderr.trim()}` }
  return { folder, cleanup: () => spawnSync('umount', [folder]) }
}

// Fills the file system that holds `folder` to the last byte.
async function fillUp(folder) {
  const filler = path.join(folder, 'filler.bin')
  try {
    await writeFile(filler, Buffer.alloc(1024 * 1024, 1))
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error
  }
}

const full = await smallFileSystem(work.dir)

after(async () => {
  full.cleanup?.()
  await work.remove()
})

const faultCases = [
  {
    name: 'a full file system',
    skip: full.skip,
    folder: () => full.folder,
    // Filled once the document is open: the save has no room for its temporary file.
    fault: async () => fillUp(full.folder),
    message: /^保存失败：写入失败：.*No space left on device/,
  },
  {
    name: 'a file size limit of the program',
    folder: () => work.dir,
    fault: async (host) => execFileSync('prlimit', ['--pid', String(host.process.pid), '--fsize=65536']),
    message: /^保存失败：写入失败：.*File too large/,
  },
]

for (const row of faultCases) {
  test(`a save that cannot be written (${row.name}) is reported and keeps the file and the changes`, { skip: row.skip }, async () => {
    const file = path.join(row.folder(), 'kept.smm')
    const original = mapText('Kept file')
    await writeFile(file, original)
    const host = await startHost({ args: [file] })
    const { page } = host
    try {
      await launchSettled(page)
      // More than the limit and the room left: a long note on the root.
      await editRoot(page, 'Changed')
      await page.evaluate(() => velmarisTest.mindMap.execCommand('SET_NODE_NOTE', velmarisTest.mindMap.renderer.root, 'x'.repeat(200_000)))
      await row.fault(host)
      const saved = await call(page, 'doSave')
      const doc = await pageDoc(page)
      assert.equal(saved, false)
      assert.match(doc.toast, row.message)
      assert.equal(doc.dirty, true)
      assert.equal(await readFile(file, 'utf8'), original)
      assert.deepEqual(await temporaryFiles(path.dirname(file)), [])
    } finally {
      await host.close()
    }
  })
}
