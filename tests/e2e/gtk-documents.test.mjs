// A document's life in the GTK window, with real keys and clicks on the X
// display: started with a document, another opened through the open dialog,
// edited with the keyboard (Chinese text through the clipboard), saved with
// Ctrl+S at once after the edit, and the window closed with unsaved changes,
// which the next start brings back. Documents of every shape open without
// the dirty dot.
import assert from 'node:assert/strict'
import { access, readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { test } from 'node:test'
import { XInput, gtkTestFolder, startGtkHost, waitFor, waitForBootedPage } from './gtk-harness.mjs'

const doc = (text, children) => JSON.stringify({
  layout: 'logicalStructure',
  root: { data: { text }, children: children.map((child) => ({ data: { text: child }, children: [] })) },
  theme: { template: 'default', config: {} },
  view: null,
})

// What the window shows of the document: its name, the dirty dot, the root's
// children and the selected nodes (plain text).
const SHOWN = `JSON.stringify((() => {
  const plain = (node) => String(node.getData('text')).replace(/<[^>]*>/g, '')
  const root = velmarisTest.mindMap.renderer.root
  return {
    name: document.getElementById('fileName').textContent,
    dirty: !document.getElementById('dirtyDot').hidden,
    root: root ? plain(root) : null,
    children: root ? root.children.map(plain) : [],
    active: velmarisTest.mindMap.renderer.activeNodeList.map(plain),
    editing: velmarisTest.mindMap.renderer.textEdit.isShowTextEdit(),
    history: velmarisTest.mindMap.command.activeHistoryIndex + '/' + velmarisTest.mindMap.command.history.length,
  }
})())`

// A tree of `count` nodes, `fan` children each, breadth first; the nodes
// carry only their text, as documents written by other programs do.
function tree(count, fan = 8) {
  const root = { data: { text: 'Root' }, children: [] }
  const queue = [root]
  for (let made = 1; made < count;) {
    const parent = queue.shift()
    for (let i = 0; i < fan && made < count; i++, made++) {
      const child = { data: { text: 'Node ' + made }, children: [] }
      parent.children.push(child)
      queue.push(child)
    }
  }
  return root
}

const full = (root, extra = {}) => JSON.stringify({ layout: 'logicalStructure', root, theme: { template: 'default', config: {} }, view: null, ...extra })

// Documents whose drawing fills in what their nodes leave out (the fold
// state, the paragraph form of a text, the styles taken off a rich text):
// [file name, content]. The first is opened at start-up, while the start-up
// map's own history entry may still be waiting, the others through the open
// dialog.
const SHAPES = [
  ['wide.smm', full(tree(3000, 40))],
  ['plain.smm', doc('Plain', ['A', 'B', 'C'])],
  ['rich.smm', full({
    data: { text: '<p><span style="color: red;">Rich</span> root</p>', richText: true },
    children: [{ data: { text: '<p><strong>bold</strong> child</p>', richText: true }, children: [] }],
  }, { smmVersion: '0.14.0' })],
  ['old.smm', full({
    data: { text: 'Old', generalization: [{ text: 'summary' }] },
    children: [
      { data: { text: 'folded', expand: false }, children: [{ data: { text: 'hidden' }, children: [] }] },
      { data: { text: 'noted', note: 'a note', hyperlink: 'https://example.com/' } },
    ],
  })],
  ['outline.md', '# Outline\n\n## One\n\n- a\n- b\n\n## Two\n\ntext\n'],
  ['large.smm', full(tree(6000))],
]

// The document is loaded, drawn and its history entry taken; nothing of the
// start-up is still running.
const SETTLED = `(() => {
  const r = velmarisTest.mindMap.renderer
  return velmarisTest.launchSnapshotChecked && !velmarisTest.initialFileLoading && !!r.root && !r.isRendering && !r.hasWaitRendering &&
    velmarisTest.mindMap.command.history.length > 0 && !velmarisTest.mindMap.command.__dxHistoryPending
})()`

test('documents of every shape open clean in the GTK window, and stay clean after an undo with nothing to undo', { timeout: 300_000 }, async (t) => {
  const { root } = await gtkTestFolder(t, 'velmaris-gtk-clean-')
  const files = []
  for (const [name, content] of SHAPES) {
    files.push(path.join(root, name))
    await writeFile(files.at(-1), content)
  }
  const { inspector, display, pid } = await startGtkHost(t, root, { args: [files[0]], dialogs: files.slice(1).map((file) => ({ path: file })) })
  await waitForBootedPage(inspector)
  const x = new XInput(t, display, pid)
  await inspector.evaluate("window.__keysUp = []; window.addEventListener('keyup', (e) => __keysUp.push(e.key), true)")
  const shown = async () => JSON.parse(await inspector.evaluate(SHOWN))
  const settled = () => waitFor('the document drawn and settled', () => inspector.evaluate(SETTLED))

  for (const [index, [name]] of SHAPES.entries()) {
    if (index > 0) await x.key('ctrl+o')
    await waitFor('the document ' + name, async () => (await shown()).name === name)
    await settled()
    assert.equal((await shown()).dirty, false, name + ' opened changed')
    // Undo on a fresh document takes the document's entry first: the map as
    // drawn is the map as loaded.
    const ups = await inspector.evaluate('__keysUp.length')
    await x.key('ctrl+z')
    await waitFor('the key handled', () => inspector.evaluate(`__keysUp.length > ${ups}`))
    await settled()
    const state = await shown()
    assert.deepEqual({ dirty: state.dirty, history: state.history }, { dirty: false, history: '0/1' }, name + ' changed by an undo')
  }
})

test('a document opened, edited with keys, saved and closed in the GTK window', { timeout: 300_000 }, async (t) => {
  const { root, dataFolder } = await gtkTestFolder(t, 'velmaris-gtk-doc-')
  const first = path.join(root, 'first.smm')
  const second = path.join(root, 'second.smm')
  await writeFile(first, doc('First', ['A', 'B']))
  await writeFile(second, doc('Second', ['甲']))

  const { inspector, exited, log, display, pid, dialogRequests } = await startGtkHost(t, root, { args: [first], dialogs: [{ path: second }] })
  await waitForBootedPage(inspector)
  const x = new XInput(t, display, pid)
  const shown = async () => JSON.parse(await inspector.evaluate(SHOWN))
  let last = null
  const until = (what, check) => waitFor(what, async () => { last = await shown(); return check(last) && last })
    .catch((error) => { throw new Error(error.message + ': ' + JSON.stringify(last)) })

  // The document of the command line, its name in the title.
  await until('the first document', (s) => s.name === 'first.smm' && s.root === 'First')
  // The start-up's own work (the file's load, the check for kept work) is over.
  await waitFor('the start-up done', () => inspector.evaluate('velmarisTest.launchSnapshotChecked && !velmarisTest.initialFileLoading'))

  // A change lights the dot; Ctrl+O then asks first, and "不保存" lets the
  // open dialog answer with the second document.
  await x.click(inspector, 'velmarisTest.mindMap.renderer.root.group.node')
  await until('the root selected', (s) => s.active.join() === 'First')
  await x.key('Delete', 'Tab')
  // A new node opens its text editor; Escape leaves it.
  await until('a new child in its editor', (s) => s.children.length === 3 && s.dirty && s.editing)
  await x.key('Escape')
  await until('the editor closed', (s) => !s.editing)
  await x.key('ctrl+o')
  await x.click(inspector, "[...document.querySelectorAll('.modal-mask:not([hidden]) button')].find((b) => b.textContent === '不保存')")
  await until('the second document', (s) => s.name === 'second.smm' && s.root === 'Second' && s.children.join() === '甲')
  assert.equal((await dialogRequests()).length, 1)
  assert.equal(JSON.parse(await readFile(first, 'utf8')).root.children.length, 2, 'the first file is left as it was')

  // The root selected with the mouse; Tab adds a child and the dot shows.
  await x.click(inspector, 'velmarisTest.mindMap.renderer.root.group.node')
  await until('the root selected', (s) => s.active.join() === 'Second')
  await x.key('Tab')
  await until('a new child in its editor', (s) => s.children.length === 2 && s.dirty && s.editing)
  await x.key('Escape')
  await until('the editor closed', (s) => !s.editing)
  // Enter adds a sibling of the selected new node; Up moves the selection.
  await x.key('Return')
  await until('a sibling in its editor', (s) => s.children.length === 3 && s.editing)
  await x.key('Escape')
  await until('the editor closed', (s) => !s.editing)
  await x.key('Up')
  let state = await until('the selection moved up', (s) => s.active.length === 1 && s.active[0] === s.children[1])
  // Delete, then Ctrl+Z and Ctrl+Y.
  await x.key('Delete')
  await until('the node deleted', (s) => s.children.length === 2)
  await x.key('ctrl+z')
  await until('the delete undone', (s) => s.children.length === 3)
  await x.key('ctrl+y')
  await until('the delete redone', (s) => s.children.length === 2)

  // F2 on the first child, typed text, Escape keeps it (Enter would also
  // insert a sibling).
  await x.key('Left')
  await until('the root selected again', (s) => s.active.join() === 'Second')
  await x.key('Right')
  await until('the first child selected', (s) => s.active.join() === '甲')
  await x.key('F2')
  await until('the editor', (s) => s.editing)
  await x.key('ctrl+a')
  await x.type('Plan B')
  await x.key('Escape')
  state = await until('the typed text', (s) => !s.editing && s.children[0] === 'Plan B')
  assert.deepEqual({ children: state.children.length, active: state.active }, { children: 2, active: ['Plan B'] })

  // Chinese text pasted from another X client into the editor.
  await x.offerClipboard('UTF8_STRING', '你好，世界')
  await x.key('F2')
  await until('the editor', (s) => s.editing)
  await x.key('ctrl+a', 'ctrl+v')
  await waitFor('the pasted text in the editor', () => inspector.evaluate(
    "(document.querySelector('.smm-richtext-node-edit-wrap, .smm-node-edit-wrap') || {}).textContent === '你好，世界'"))

  // Escape and Ctrl+S at once, before the edit's undo entry is taken (it
  // waits for the drawing and an idle moment): the file holds the edit and
  // the dot is cleared, both.
  const before = await readFile(second, 'utf8')
  await x.key('Escape', 'ctrl+s')
  const written = await waitFor('the file written', async () => {
    const text = await readFile(second, 'utf8')
    return text !== before && text
  })
  await waitFor('the save and the edit settled', () => inspector.evaluate(
    'velmarisTest.saveRunning === null && !velmarisTest.mindMap.command.__dxHistoryPending && !velmarisTest.mindMap.renderer.isRendering'))
  state = await shown()
  const saved = JSON.parse(written)
  assert.deepEqual({
    dirty: state.dirty,
    root: saved.root.data.text.replace(/<[^>]*>/g, ''),
    children: saved.root.children.map((child) => child.data.text.replace(/<[^>]*>/g, '')),
  }, { dirty: false, root: 'Second', children: ['你好，世界', '二级节点'] })

  // An unsaved change, then the window's close button: the window closes
  // without asking, the work is kept as a snapshot (hot exit) and the
  // process ends with 0.
  await x.key('Tab')
  await until('another child', (s) => s.dirty)
  await x.click(inspector, "document.getElementById('winClose')")
  const [code, signal] = await exited
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, log())
  await access(path.join(dataFolder, 'autosave.json'))

  // The next start without a file brings the work back, still unsaved, and
  // the status bar says so.
  const again = await startGtkHost(t, root)
  await waitForBootedPage(again.inspector)
  // The child added last went under the selected first child.
  const restored = await waitFor('the work restored', async () => {
    const s = JSON.parse(await again.inspector.evaluate(SHOWN))
    const added = await again.inspector.evaluate('velmarisTest.mindMap.renderer.root?.children[0]?.children.length ?? -1')
    // Both reads see the restored map only once it is wholly drawn.
    return s.name === 'second.smm' && s.dirty && added === 1 && s.children.length === 2 && s
  })
  assert.deepEqual(restored.children, ['你好，世界', '二级节点'])
  assert.equal(await again.inspector.evaluate("!document.getElementById('stRecovered').hidden"), true)
})
