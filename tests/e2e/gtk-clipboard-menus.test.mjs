// The clipboard, the menus and the view modes of the GTK window with real X
// input: Ctrl+V on the canvas of text, an image and a file list that another
// X client offers, Ctrl+C read by another X client, the node's context menu,
// a toolbar menu and the style panel with the mouse, search and replace with
// Ctrl+H, and a presentation with F5 and Escape.
import assert from 'node:assert/strict'
import { writeFile } from 'node:fs/promises'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { test } from 'node:test'
import { XInput, gtkTestFolder, startGtkHost, waitFor, waitForBootedPage } from './gtk-harness.mjs'

const DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: 'Root', uid: 'n-root', expand: true },
    children: ['A', 'B', 'C'].map((text) => ({ data: { text, uid: 'n-' + text.toLowerCase(), expand: true }, children: [] })),
  },
  theme: { template: 'default', config: {} },
  view: null,
}

// A 2 × 1 PNG (one red, one blue pixel).
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==', 'base64')

// The node `uid` of the page: its plain text, its children's plain texts and
// data, and which nodes are selected.
const node = (uid) => `JSON.stringify((() => {
  const plain = (n) => String(n.getData('text')).replace(/<[^>]*>/g, '')
  const n = velmarisTest.mindMap.renderer.findNodeByUid(${JSON.stringify(uid)})
  return n ? {
    text: plain(n),
    children: n.children.map(plain),
    images: n.children.map((c) => c.getData('image') || ''),
    links: n.children.map((c) => c.getData('hyperlink') || ''),
    fill: n.getData('fillColor') || '',
    active: velmarisTest.mindMap.renderer.activeNodeList.map((a) => a.getData('uid')),
  } : null
})())`
const nodeElement = (uid) => `velmarisTest.mindMap.renderer.findNodeByUid(${JSON.stringify(uid)}).group.node`
const menuItem = (text, menu = 'body > .menu') => `[...document.querySelectorAll(${JSON.stringify(menu + ' .mi')})]
  .find((item) => item.querySelector('.mi-text').textContent === ${JSON.stringify(text)})`

test('clipboard, menus, style panel, search and presentation in the GTK window', { timeout: 300_000 }, async (t) => {
  const { root } = await gtkTestFolder(t, 'velmaris-gtk-clip-')
  const file = path.join(root, 'map.smm')
  await writeFile(file, JSON.stringify(DOC))
  const attached = [path.join(root, 'plan one.smm'), path.join(root, 'notes.md')]
  for (const name of attached) await writeFile(name, 'x')

  const { inspector, exited, log, display, pid } = await startGtkHost(t, root, { args: [file] })
  await waitForBootedPage(inspector)
  const x = new XInput(t, display, pid)
  let last = null
  const until = (what, uid, check) => waitFor(what, async () => {
    last = JSON.parse(await inspector.evaluate(node(uid)))
    return last && check(last) && last
  }).catch((error) => { throw new Error(error.message + ': ' + JSON.stringify(last)) })
  const shows = (what, expression) => waitFor(what, () => inspector.evaluate(expression))

  await until('the document', 'n-root', (n) => n.children.join() === 'A,B,C')
  await x.click(inspector, nodeElement('n-a'))
  await until('A selected', 'n-a', (n) => n.active.join() === 'n-a')

  // Ctrl+V of indented text another X client copied: a small tree under A.
  await x.offerClipboard('UTF8_STRING', '计划\n\t第一步')
  await x.key('ctrl+v')
  await until('the pasted text', 'n-a', (n) => n.children.join() === '计划')
  assert.equal(await inspector.evaluate("velmarisTest.mindMap.renderer.findNodeByUid('n-a').children[0].children.map((c) => c.getData('text').replace(/<[^>]*>/g, '')).join()"), '第一步')

  // Ctrl+V of an image.
  await x.click(inspector, nodeElement('n-b'))
  await until('B selected', 'n-b', (n) => n.active.join() === 'n-b')
  await x.offerClipboard('image/png', PNG)
  await x.key('ctrl+v')
  const withImage = await until('the pasted image', 'n-b', (n) => n.images.length === 1)
  assert.match(withImage.images[0], /^data:image\/png;base64,/)

  // Ctrl+V of a file list: one linked node per file.
  await x.click(inspector, nodeElement('n-c'))
  await until('C selected', 'n-c', (n) => n.active.join() === 'n-c')
  await x.offerClipboard('text/uri-list', attached.map((name) => pathToFileURL(name).href).join('\r\n') + '\r\n')
  await x.key('ctrl+v')
  const withFiles = await until('the pasted files', 'n-c', (n) => n.children.length === 2)
  assert.deepEqual({ children: withFiles.children, links: withFiles.links }, { children: ['plan one.smm', 'notes.md'], links: attached })

  // Ctrl+C of a node reaches another X client as text.
  await x.key('ctrl+c')
  await waitFor('the copied text in another client', async () => (await x.readClipboard()).startsWith('C\n'))

  // The node's context menu: 插入下级节点 with the mouse.
  await x.click(inspector, nodeElement('n-b'), 3)
  await x.click(inspector, menuItem('插入下级节点'))
  await until('a child from the menu', 'n-b', (n) => n.children.length === 2)
  // The new node opens its text editor; Escape leaves it.
  await shows('the new node in its editor', '!document.querySelector("body > .menu") && velmarisTest.mindMap.renderer.textEdit.isShowTextEdit()')
  await x.key('Escape')
  await shows('the editor closed', '!velmarisTest.mindMap.renderer.textEdit.isShowTextEdit()')

  // The style panel from the node's menu, and a fill colour from it.
  await x.click(inspector, nodeElement('n-a'), 3)
  await x.click(inspector, menuItem('编辑'))
  await x.click(inspector, menuItem('节点样式…', 'body > .menu .menu-fly'))
  await shows('the style panel', "!document.getElementById('styleMask').hidden")
  await x.click(inspector, 'document.querySelector(\'#styleFillColors .style-swatch[title="#dbeafe"]\')')
  await until('the fill colour', 'n-a', (n) => n.fill.toLowerCase() === '#dbeafe')
  await x.click(inspector, "document.getElementById('styleDone')")
  await shows('the style panel closed', "document.getElementById('styleMask').hidden")

  // A toolbar menu: another structure from the layout menu.
  await x.click(inspector, "document.getElementById('btnLayout')")
  await x.click(inspector, menuItem(await inspector.evaluate("velmarisTest.layouts.find((l) => l.value === 'mindMap').name")))
  await shows('the new structure', "velmarisTest.mindMap.getLayout() === 'mindMap' && !document.querySelector('body > .menu')")

  // Ctrl+H: search and replace, typed text finds the node, Escape closes.
  await x.key('ctrl+h')
  await shows('the search bar with replace', "!document.getElementById('searchBar').hidden && !document.getElementById('replaceRow').hidden && document.activeElement === document.getElementById('searchInput')")
  await x.type('计划')
  await shows('one match', "document.getElementById('searchCount').textContent.trim() !== '' && /1/.test(document.getElementById('searchCount').textContent)")
  await x.key('Escape')
  await shows('the search bar closed', "document.getElementById('searchBar').hidden")

  // F5 presents the map; the first presentation explains its keys (closed
  // with the mouse), then Escape ends it.
  await x.key('F5')
  await shows('the presentation', "document.body.classList.contains('walk-mode')")
  await x.click(inspector, "document.getElementById('walkHelpOk')")
  await shows('the help closed', "document.getElementById('walkHelp').hidden")
  await x.key('Escape')
  await shows('the presentation ended', "!document.body.classList.contains('walk-mode')")

  await x.click(inspector, "document.getElementById('winClose')")
  const [code, signal] = await exited
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, log())
})
