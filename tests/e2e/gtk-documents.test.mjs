// A document's life in the GTK window, with real keys and clicks on the X
// display: started with a document, another opened through the open dialog,
// edited with the keyboard (Chinese text through the clipboard), saved with
// Ctrl+S, and the window closed with unsaved changes.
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
  await x.key('Escape')
  await until('the Chinese text', (s) => !s.editing && s.children[0] === '你好，世界')
  await waitFor('the edit in the history', () => inspector.evaluate(
    "velmarisTest.mindMap.command.history[velmarisTest.mindMap.command.activeHistoryIndex].includes('你好，世界')"))

  // Ctrl+S, once the edit is in the undo history (its entry waits for the
  // drawing; an entry taken after Save was pressed counts as a later edit),
  // writes the file in place and clears the dot.
  await x.key('ctrl+s')
  await until('the saved state', (s) => !s.dirty)
  const saved = JSON.parse(await readFile(second, 'utf8'))
  assert.deepEqual(saved.root.children.map((child) => child.data.text.replace(/<[^>]*>/g, '')), ['你好，世界', '二级节点'])
  assert.equal(saved.root.data.text.replace(/<[^>]*>/g, ''), 'Second')

  // An unsaved change, then the window's close button: the work is kept as
  // a snapshot for the next start and the process ends with 0.
  await x.key('Tab')
  await until('another child', (s) => s.dirty)
  await x.click(inspector, "document.getElementById('winClose')")
  const [code, signal] = await exited
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, log())
  await access(path.join(dataFolder, 'autosave.json'))
})
