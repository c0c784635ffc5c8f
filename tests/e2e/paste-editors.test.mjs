// Paste, copy, the node editors and local links in the real program: paste
// events carrying text, engine JSON, files and images; copy and paste back;
// every editor's change undone in one step; links to files opened through the
// desktop's handler, programs refused.
/* global t -- the page-side helpers that fresh() installs on window */
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { startHost, waitFor } from './harness.mjs'

const LIMIT = { timeout: 180_000 }
const PNG_2X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8DwH4QBEfcD/ePF9e8AAAAASUVORK5CYII='

let host
let page
let folder

before(async () => {
  folder = await mkdtemp(path.join(os.tmpdir(), 'velmaris-links-'))
  host = await startHost()
  page = host.page
})

after(async () => {
  await host?.close()
  if (folder) await rm(folder, { recursive: true, force: true })
})

// Page-side helpers, installed once per test: finding nodes by text, the
// shape of the map, waiting for the next history entry.
async function fresh(tree) {
  await page.evaluate(async (tree) => {
    window.t = {
      text: (node) => velmarisTest.exportNodeText(node.getData ? node.getData() : node.data),
      all() {
        const out = []
        const walk = (node) => { out.push(node); (node.children || []).forEach(walk) }
        walk(velmarisTest.mindMap.renderer.root)
        return out
      },
      node: (text) => t.all().find((node) => t.text(node) === text),
      select(text) {
        velmarisTest.mindMap.renderer.clearActiveNodeList()
        t.node(text).active()
      },
      shape(data = velmarisTest.mindMap.getData()) {
        return [t.text(data), ...(data.children || []).map((child) => t.shape(child))]
      },
      nextHistory: () => new Promise((resolve) => {
        const done = () => { velmarisTest.mindMap.off('back_forward', done); resolve() }
        velmarisTest.mindMap.on('back_forward', done)
      }),
      // The drawing done and the edit's undo step taken.
      async settle() {
        await velmarisTest.takePendingEdit(10000)
        await velmarisTest.waitRenderIdle()
      },
      // An image the page made from `src` has failed to load by the time one
      // made now from the same source has.
      imageFailed: (src) => new Promise((resolve) => {
        const probe = new Image()
        probe.onload = probe.onerror = () => resolve()
        probe.src = src
      }),
      paste(items, files = []) {
        const data = new DataTransfer()
        for (const [type, value] of Object.entries(items)) data.setData(type, value)
        for (const file of files) data.items.add(file)
        const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true })
        document.body.dispatchEvent(event)
        return event.defaultPrevented
      },
    }
    velmarisTest.loadDocument({ tree })
    await t.settle()
    velmarisTest.els.toast.textContent = ''
  }, tree)
}

const n = (text, ...children) => ({ data: { text }, children })

test('indented text pastes as a tree under the selected node, in one undo step', LIMIT, async () => {
  await fresh(n('Root', n('A'), n('B')))
  const result = await page.evaluate(async () => {
    t.select('A')
    const edited = t.nextHistory()
    const handled = t.paste({ 'text/plain': '- x\r\n  - y\r\n- z' })
    await edited
    await t.settle()
    const after = t.shape()
    const active = velmarisTest.mindMap.renderer.activeNodeList.map(t.text)
    const toast = velmarisTest.els.toast.textContent
    velmarisTest.mindMap.execCommand('BACK')
    await t.settle()
    return { handled, after, active, toast, undone: t.shape() }
  })
  assert.equal(result.handled, true)
  assert.deepEqual(result.after, ['Root', ['A', ['x', ['y']], ['z']], ['B']])
  assert.deepEqual(result.active, ['A'], 'the selection stays on the paste target')
  assert.equal(result.toast, '已粘贴 3 个节点')
  assert.deepEqual(result.undone, ['Root', ['A'], ['B']])
})

test('a pasted URL becomes a link node; copied files as text become file links', LIMIT, async () => {
  await fresh(n('Root'))
  const nodes = await page.evaluate(async () => {
    t.select('Root')
    t.paste({ 'text/plain': 'www.example.org/docs' })
    await t.settle()
    t.select('Root')
    t.paste({ 'text/uri-list': 'file:///srv/My%20Maps/a.txt\r\nfile:///srv/b.md' })
    await t.settle()
    return velmarisTest.mindMap.getData().children.map((child) => [t.text(child), child.data.hyperlink])
  })
  assert.deepEqual(nodes, [
    ['www.example.org/docs', 'https://www.example.org/docs'],
    ['a.txt', '/srv/My Maps/a.txt'],
    ['b.md', '/srv/b.md'],
  ])
})

test('pasted engine JSON is cleaned and gets fresh ids', LIMIT, async () => {
  await fresh(n('Root', n('A')))
  const result = await page.evaluate(async () => {
    const taken = t.node('A').getData('uid')
    window.__pwned = 0
    const json = JSON.stringify({
      simpleMindMap: true,
      data: [{
        data: { text: '<p>ok<img src="x" onerror="window.__pwned=1"></p>', uid: taken, note: 'n', fillColor: '#123456' },
        children: [{ data: { text: 'child', uid: taken }, children: [] }],
      }],
    })
    t.select('Root')
    t.paste({ 'text/plain': json })
    await t.settle()
    await t.imageFailed('x')
    const uids = t.all().map((node) => node.getData('uid'))
    const pasted = t.node('ok')
    return {
      shape: t.shape(),
      unique: new Set(uids).size === uids.length,
      keptA: t.node('A').getData('uid') === taken,
      markup: pasted.getData('text'),
      images: document.querySelectorAll('#mindMapContainer img[src="x"]').length,
      pwned: window.__pwned,
      kept: [pasted.getData('note'), pasted.getData('fillColor')],
    }
  })
  assert.deepEqual(result.shape, ['Root', ['A'], ['ok', ['child']]])
  assert.equal(result.unique, true, 'no two nodes share an id')
  assert.equal(result.keptA, true)
  assert.doesNotMatch(result.markup, /<img|onerror/)
  assert.equal(result.images, 0)
  assert.equal(result.pwned, 0)
  assert.deepEqual(result.kept, ['n', '#123456'])
})

test('copy writes indented text; pasting that text back restores the full subtree', LIMIT, async () => {
  await fresh({ data: { text: 'Root' }, children: [
    { data: { text: '<p>A &amp;amp; B</p>', richText: true, note: 'kept note', fillColor: '#abcdef', icon: ['priority_1'] }, children: [n('A1', n('A1a'))] },
  ] })
  const result = await page.evaluate(async () => {
    t.select('A &amp; B')
    const copied = velmarisTest.copyActiveNodesAsIndentedText()
    const text = velmarisTest.copyStash.text
    const toast = velmarisTest.els.toast.textContent
    t.select('Root')
    t.paste({ 'text/plain': text.replace(/\n/g, '\r\n') + '\r\n' })
    await t.settle()
    const copies = velmarisTest.mindMap.getData().children
    const restored = copies[1].data
    t.select('Root')
    t.paste({ 'text/plain': text + '\nchanged elsewhere' })
    await t.settle()
    const parsed = velmarisTest.mindMap.getData().children[2].data
    return { copied, text, toast, shape: t.shape(), restored: [restored.note, restored.fillColor, restored.icon], parsed: [parsed.note, parsed.fillColor] }
  })
  assert.equal(result.copied, true)
  assert.equal(result.text, 'A &amp; B\n\tA1\n\t\tA1a')
  assert.equal(result.toast, '已复制 3 个节点（缩进文本）')
  assert.deepEqual(result.restored, ['kept note', '#abcdef', ['priority_1']])
  assert.deepEqual(result.parsed, [undefined, undefined], 'changed text falls back to the indentation parser')
  assert.deepEqual(result.shape, ['Root',
    ['A &amp; B', ['A1', ['A1a']]],
    ['A &amp; B', ['A1', ['A1a']]],
    ['A &amp; B', ['A1', ['A1a']]], ['changed elsewhere']])
})

test('a paste onto a summary does nothing and says why; an image pastes scaled', LIMIT, async () => {
  await fresh(n('Root', n('A'), n('B')))
  const result = await page.evaluate(async (png) => {
    t.select('A')
    velmarisTest.mindMap.execCommand('ADD_GENERALIZATION', { text: 'Sum' })
    await t.settle()
    const summary = t.node('A')._generalizationList[0].generalizationNode
    velmarisTest.mindMap.renderer.clearActiveNodeList()
    summary.active()
    const before = JSON.stringify(velmarisTest.mindMap.getData())
    t.paste({ 'text/plain': 'x\ny' })
    await t.settle()
    const unchanged = JSON.stringify(velmarisTest.mindMap.getData()) === before
    const summaryToast = velmarisTest.els.toast.textContent
    t.select('B')
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0))
    const file = new File([bytes], 'dot.png', { type: 'image/png' })
    const edited = t.nextHistory()
    t.paste({ 'text/plain': 'dot.png' }, [file])
    await edited
    await t.settle()
    // The engine keeps embedded pictures in the document's image table.
    const full = velmarisTest.mindMap.getData(true)
    const image = full.root.children[1].children[0].data
    const url = (full.root.data.imgMap || {})[image.image] || image.image
    return { unchanged, summaryToast, image: [image.imageTitle, image.imageSize, url.slice(0, 22)], toast: velmarisTest.els.toast.textContent }
  }, PNG_2X1)
  assert.equal(result.unchanged, true)
  assert.equal(result.summaryToast, '概要节点不能粘贴子节点')
  assert.deepEqual(result.image, ['dot.png', { width: 2, height: 1, custom: true }, 'data:image/png;base64,'])
  assert.equal(result.toast, '已粘贴 1 张图片')
})

// What each test reads of node A.
const READERS = {
  text: (data) => [data.text, data.plain],
  note: (data) => data.note,
  link: (data) => [data.hyperlink, data.hyperlinkTitle],
  icon: (data) => data.icon,
}

// Opens an editor, changes the value through the dialog as the user does,
// and reports the node's data after the change and after one undo.
async function editAndUndo(open, act, read) {
  await page.evaluate(async (open) => {
    t.select('A')
    window.__edited = t.nextHistory()
    velmarisTest.feature('editors')[open]()
    // The dialog takes the focus in the next frame, before this callback.
    await new Promise((resolve) => requestAnimationFrame(resolve))
  }, open)
  await act()
  const result = await page.evaluate(async () => {
    await window.__edited
    await t.settle()
    const fields = () => {
      const data = { ...t.all()[1].getData() }
      return { ...data, plain: velmarisTest.edLongTextPlain(data.text) }
    }
    const changed = fields()
    const toast = velmarisTest.els.toast.textContent
    velmarisTest.mindMap.execCommand('BACK')
    await t.settle()
    return { changed, toast, undone: fields() }
  })
  return { changed: READERS[read](result.changed), toast: result.toast, undone: READERS[read](result.undone) }
}

test('each editor changes its node and one undo restores it', LIMIT, async () => {
  await fresh({ data: { text: 'Root' }, children: [{ data: { text: 'A', note: 'old', hyperlink: 'https://old.example', hyperlinkTitle: 'https://old.example', icon: ['face_smile'] }, children: [] }] })

  const longText = await editAndUndo('longText', async () => {
    await page.locator('#longTextArea').fill('A\n\nsecond <p>')
    await page.locator('#longTextArea').press('Control+Enter')
  }, 'text')
  assert.deepEqual(longText.changed, ['<p>A</p><p><br></p><p>second &lt;p&gt;</p>', 'A\n\nsecond <p>'])
  assert.equal(longText.toast, '节点文本已更新')
  assert.equal(longText.undone[1], 'A')

  const note = await editAndUndo('note', async () => {
    await page.locator('#noteArea').fill('<b>bold?</b>')
    await page.locator('#noteSave').click()
  }, 'note')
  assert.deepEqual([note.changed, note.toast, note.undone], ['&lt;b&gt;bold?&lt;/b&gt;', '备注已保存', 'old'])

  const link = await editAndUndo('link', async () => {
    await page.locator('#linkInput').fill('example.com/docs')
    await page.locator('#linkInput').press('Enter')
  }, 'link')
  assert.deepEqual(link.changed, ['https://example.com/docs', 'https://example.com/docs'])
  assert.equal(link.toast, '超链接已保存')
  assert.deepEqual(link.undone, ['https://old.example', 'https://old.example'])

  const markers = await editAndUndo('markers', async () => {
    await page.locator('#iconBody .marker-btn[data-marker="priority_2"]').click()
    await page.keyboard.press('Escape')
    await page.locator('#iconMask').waitFor({ state: 'hidden' })
  }, 'icon')
  assert.deepEqual([markers.changed, markers.undone], [['face_smile', 'priority_2'], ['face_smile']])

  // Saving an unchanged value, or cancelling, leaves no undo step.
  const untouched = await page.evaluate(async () => {
    t.select('A')
    const before = velmarisTest.mindMap.command.history.length
    velmarisTest.openNoteEditor()
    velmarisTest.closeNoteEditor(true)
    velmarisTest.openLinkEditor()
    velmarisTest.els.linkInput.value = 'changed'
    velmarisTest.closeLinkEditor(false)
    velmarisTest.openLongTextEditor()
    velmarisTest.closeLongTextEditor(true)
    await t.settle()
    return [velmarisTest.mindMap.command.history.length - before, [velmarisTest.els.noteMask, velmarisTest.els.linkMask, velmarisTest.els.longTextMask].every((m) => m.hidden)]
  })
  assert.deepEqual(untouched, [0, true])
})

test('the note card shows a node\'s note as text after resting on the node', LIMIT, async () => {
  await fresh({ data: { text: 'Root' }, children: [{ data: { text: 'Noted', note: '&lt;img src=x onerror=alert(1)&gt;\nline 2' }, children: [] }] })
  const box = await page.evaluate(() => {
    const r = t.node('Noted').group.node.getBoundingClientRect()
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
  })
  await page.mouse.move(box.x, box.y - 200)
  await page.mouse.move(box.x, box.y, { steps: 4 })
  const card = page.locator('.note-card')
  await card.waitFor({ state: 'visible' })
  assert.equal(await card.locator('.note-card-title').textContent(), 'Noted · 备注')
  assert.equal(await card.locator('.note-card-body').textContent(), '<img src=x onerror=alert(1)>\nline 2')
  assert.equal(await card.locator('img').count(), 0)
  await page.evaluate(() => velmarisTest.mindMap.emit('draw_click'))
  await card.waitFor({ state: 'hidden' })
})

// Clicks the link icon of the node with `text` as the user does.
async function clickLink(text) {
  const box = await page.evaluate((text) => {
    const anchor = t.node(text).group.node.querySelector('a')
    const r = anchor.getBoundingClientRect()
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
  }, text)
  await page.mouse.click(box.x, box.y)
}

test('links to local files open with the desktop\'s handler; programs are refused', LIMIT, async () => {
  const spaced = path.join(folder, 'My Maps')
  await mkdir(spaced)
  const doc = path.join(spaced, 'a.txt')
  const plain = path.join(folder, 'plain.txt')
  const tool = path.join(spaced, 'tool')
  await writeFile(doc, 'hello')
  await writeFile(plain, 'plain')
  await writeFile(tool, '#!/bin/sh\necho run\n')
  await chmod(tool, 0o755)
  const link = (target) => ({ data: { text: path.basename(target), hyperlink: target, hyperlinkTitle: target }, children: [] })
  await fresh({ data: { text: 'Root' }, children: [
    link(pathToFileURL(doc).href), link(plain), link(pathToFileURL(tool).href), link(path.join(folder, 'missing.txt')),
  ] })

  await clickLink('a.txt')
  await clickLink('plain.txt')
  const opened = await waitFor('both files to open', () => host.opened(), { accept: (list) => list.length >= 2 })
  // The desktop's launcher may hand the program a file URL or the plain path.
  const openedPaths = opened.map((entry) => (entry.startsWith('file:') ? fileURLToPath(entry) : entry))
  assert.deepEqual(openedPaths.sort(), [doc, plain].sort())

  await clickLink('tool')
  await waitFor('the refusal', () => page.evaluate(() => velmarisTest.els.toast.textContent), { accept: (text) => text === '为安全起见，不打开可执行文件：tool' })
  await clickLink('missing.txt')
  await waitFor('the missing file', () => page.evaluate(() => velmarisTest.els.toast.textContent), { accept: (text) => text === '文件不存在：missing.txt' })
  assert.equal((await host.opened()).length, 2, 'nothing else was opened')
  assert.ok(host.stderr().some((line) => line.includes('[IPC] 无法打开本地路径: ' + pathToFileURL(tool).href)))
})
