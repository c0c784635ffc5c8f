// The canvas's right-click menus and the toolbar's preview menus in the real
// program: which entries each menu shows, what a representative entry does to
// the document, deleting a selection with the root in it, the structure
// preview undone by Escape, and node text shown as text in a submenu.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './harness.mjs'
import * as kit from './canvas-kit.mjs'

const SCRIPTED = '<img src=x onerror=f()>'

const DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: 'Root', uid: 'n-root' },
    children: [
      { data: { text: 'A', uid: 'n-a' }, children: [{ data: { text: 'A1', uid: 'n-a1' }, children: [] }] },
      { data: { text: 'B', uid: 'n-b', hyperlink: 'https://example.com/b', associativeLineTargets: ['n-x', 'n-x'] }, children: [] },
      { data: { text: 'C', uid: 'n-c' }, children: [] },
      // Typed by a user: the editor stores the characters escaped in rich text.
      { data: { text: '<p>&lt;img src=x onerror=f()&gt;</p>', richText: true, uid: 'n-x' }, children: [] }
    ]
  },
  theme: { template: 'velmarisDark', config: {} },
  view: null
}

let host
let page

before(async () => {
  host = await startHost()
  page = host.page
  await page.waitForFunction(() => window.velmarisTest && velmarisTest.launchSnapshotChecked && !velmarisTest.initialFileLoading)
})

after(async () => {
  await host?.close()
})

async function loadDoc() {
  await page.evaluate(async doc => {
    velmarisTest.closeMenu()
    velmarisTest.loadDocument({ full: doc })
    await velmarisTest.waitRenderIdle()
  }, DOC)
  await page.waitForFunction(() => velmarisTest.mindMap.renderer.root && velmarisTest.mindMap.renderer.root.children.length === 4)
  await page.waitForFunction(() => !velmarisTest.state.dirty)
  // The engine reports the load as a change a moment later; wait for that echo.
  await page.waitForFunction(() => !velmarisTest.state.pendingEcho)
}

function rightClickNode(uid) {
  return kit.rightClickNode(page, uid)
}

// An empty spot of the canvas: below and right of every node.
async function rightClickCanvas() {
  const p = await page.evaluate(() => {
    const r = velmarisTest.$('mindMapContainer').getBoundingClientRect()
    return { x: r.right - 40, y: r.bottom - 40 }
  })
  await page.mouse.click(p.x, p.y, { button: 'right' })
  await page.waitForSelector('body > .menu')
}

// The open menu (or its open submenu) as lines: "text", "text [off]", "text ‹key›", "# caption".
function menuLines(selector = 'body > .menu') {
  return page.$eval(selector, menu => Array.from(menu.children).flatMap(el => {
    if (el.classList.contains('mlabel')) return ['# ' + el.textContent]
    if (!el.classList.contains('mi')) return []
    const sub = el.querySelector('.mi-sub')
    let line = el.querySelector('.mi-text').textContent
    if (sub && sub.textContent) line += ' ‹' + sub.textContent + '›'
    if (el.classList.contains('disabled')) line += ' [off]'
    return [line]
  }))
}

function clickItem(text, selector) {
  return kit.clickItem(page, text, selector)
}

function hoverItem(text, selector) {
  return kit.hoverItem(page, text, selector)
}

function selectUids(uids) {
  return page.evaluate(uids => {
    const renderer = velmarisTest.mindMap.renderer
    renderer.clearActiveNodeList()
    for (const uid of uids) renderer.addNodeToActiveList(renderer.findNodeByUid(uid))
    renderer.emitNodeActiveEvent()
  }, uids)
}

function childUids() {
  return page.evaluate(() => velmarisTest.mindMap.getData().children.map(child => child.data.uid))
}

const NODE_MENU_CASES = [
  {
    name: 'the root',
    uid: 'n-root',
    lines: ['上移 ‹Ctrl+↑› [off]', '下移 ‹Ctrl+↓› [off]', '插入同级节点 ‹Enter› [off]', '插入下级节点 ‹Tab›',
      '收起当前子节点 ‹Alt+←›', '收起全部子节点 ‹Ctrl+←›', '删除当前节点 ‹Delete / Backspace› [off]',
      '编辑', '插入', '概要 / 外框', '复制 ‹Ctrl+C›', '粘贴 ‹Ctrl+V›']
  },
  {
    name: 'a node with two lines to one target',
    uid: 'n-b',
    lines: ['上移 ‹Ctrl+↑›', '下移 ‹Ctrl+↓›', '插入同级节点 ‹Enter›', '插入下级节点 ‹Tab›',
      '删除当前节点 ‹Delete / Backspace›', '编辑', '插入', '概要 / 外框', '关联线样式（2）…', '复制 ‹Ctrl+C›', '粘贴 ‹Ctrl+V›']
  },
  {
    name: 'a branch',
    uid: 'n-a',
    lines: ['上移 ‹Ctrl+↑›', '下移 ‹Ctrl+↓›', '插入同级节点 ‹Enter›', '插入下级节点 ‹Tab›',
      '收起当前子节点 ‹Alt+←›', '收起全部子节点 ‹Ctrl+←›', '删除当前节点 ‹Delete / Backspace›',
      '编辑', '插入', '概要 / 外框', '复制 ‹Ctrl+C›', '粘贴 ‹Ctrl+V›']
  }
]

test('right-click menus show their entries', async () => {
  await loadDoc()
  const keyLabel = id => page.evaluate(id => velmarisTest.feature('keys').label(id), id)
  // Key labels follow the keymap: read the ones the table assumes.
  assert.equal(await keyLabel('removeNode'), 'Delete / Backspace')
  for (const c of NODE_MENU_CASES) {
    await rightClickNode(c.uid)
    assert.deepEqual(await menuLines(), c.lines, c.name)
    assert.deepEqual(await page.evaluate(() => velmarisTest.mindMap.renderer.activeNodeList.map(n => n.getData('uid'))), [c.uid], c.name)
    await page.keyboard.press('Escape')
    await page.waitForSelector('body > .menu', { state: 'detached' })
  }

  // The edit submenu of a linked node.
  await rightClickNode('n-b')
  await hoverItem('编辑')
  await page.waitForSelector('body > .menu > .menu-fly')
  assert.deepEqual(await menuLines('body > .menu > .menu-fly'), ['编辑长文本 ‹Ctrl+Shift+E›', '编辑备注',
    '编辑超链接 ● ‹Ctrl+K›', '节点样式…', '增大字号 ‹Shift+=›', '减小字号 ‹Shift+-›'])
  await page.keyboard.press('Escape')

  await page.evaluate(() => velmarisTest.mindMap.execCommand('CLEAR_ACTIVE_NODE'))
  await rightClickCanvas()
  assert.deepEqual(await menuLines(), ['撤销 ‹Ctrl+Z› [off]', '重做 ‹Ctrl+Y› [off]', '保存 ‹Ctrl+S›', '另存为… ‹Ctrl+Shift+S›',
    '插入图片…', '打印… ‹Ctrl+P›', '演示 ‹F5›', '# 键盘 ← → ↑ ↓ 控制 · Esc 退出', '导出', '收藏此文件 [off]'])
  await page.keyboard.press('Escape')

  // A multiple selection keeps all its nodes and shows the batch menu.
  await selectUids(['n-a', 'n-c', 'n-x'])
  await rightClickNode('n-c')
  assert.deepEqual(await menuLines(), ['# 已选 3 个节点 · 批量编辑', '节点样式…', '增大字号 ‹Shift+=›', '减小字号 ‹Shift+-›',
    '概要 / 外框', '删除所选节点 ‹Delete / Backspace›', '复制 ‹Ctrl+C›'])
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.renderer.activeNodeList.length), 3)
  await page.keyboard.press('Escape')
  // A node outside the selection gets the single-node menu.
  await rightClickNode('n-b')
  assert.equal((await menuLines())[0], '上移 ‹Ctrl+↑›')
  assert.deepEqual(await page.evaluate(() => velmarisTest.mindMap.renderer.activeNodeList.map(n => n.getData('uid'))), ['n-b'])
  await page.keyboard.press('Escape')
})

const ACTION_CASES = [
  { item: '下移', uid: 'n-a', check: () => velmarisTest.mindMap.getData().children.map(c => c.data.uid).join() === 'n-b,n-a,n-c,n-x' },
  { item: '插入下级节点', uid: 'n-c', check: () => velmarisTest.mindMap.getData().children[2].children.length === 1 },
  { item: '收起当前子节点', uid: 'n-a', check: () => velmarisTest.mindMap.getData().children[0].data.expand === false },
  { item: '删除当前节点', uid: 'n-c', check: () => velmarisTest.mindMap.getData().children.map(c => c.data.uid).join() === 'n-a,n-b,n-x' }
]

test('menu entries change the document as their features do', async () => {
  for (const c of ACTION_CASES) {
    await loadDoc()
    await rightClickNode(c.uid)
    await clickItem(c.item)
    await page.waitForFunction(c.check)
    await page.waitForFunction(() => velmarisTest.state.dirty)
    await page.evaluate(() => { if (velmarisTest.mindMap.renderer.textEdit.isShowTextEdit()) velmarisTest.mindMap.renderer.textEdit.hideEditTextBox() })
  }
  // The batch menu's font size reaches every selected node.
  await loadDoc()
  await selectUids(['n-a', 'n-c'])
  await rightClickNode('n-a')
  await clickItem('增大字号')
  await page.waitForFunction(() => {
    const kids = velmarisTest.mindMap.getData().children
    return kids[0].data.fontSize > 0 && kids[0].data.fontSize === kids[2].data.fontSize && kids[1].data.fontSize === undefined
  })
  // The canvas menu's undo takes it back.
  await page.evaluate(() => velmarisTest.mindMap.execCommand('CLEAR_ACTIVE_NODE'))
  await page.waitForFunction(() => !velmarisTest.$('btnUndo').disabled)
  await rightClickCanvas()
  await clickItem('撤销')
  await page.waitForFunction(() => velmarisTest.mindMap.getData().children[0].data.fontSize === undefined)
})

test('deleting a selection with the root removes the others, keeps the root and undoes in one step', async () => {
  await loadDoc()
  await selectUids(['n-root', 'n-a', 'n-c'])
  await rightClickNode('n-c')
  assert.equal((await menuLines())[0], '# 已选 3 个节点 · 批量编辑')
  await clickItem('删除所选节点')
  await page.waitForFunction(() => velmarisTest.mindMap.getData().children.length === 2)
  assert.deepEqual(await childUids(), ['n-b', 'n-x'])
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.getData().data.uid), 'n-root')
  await page.waitForFunction(() => !velmarisTest.$('btnUndo').disabled)
  await page.click('#btnUndo')
  await page.waitForFunction(() => velmarisTest.mindMap.getData().children.length === 4)
  assert.deepEqual(await childUids(), ['n-a', 'n-b', 'n-c', 'n-x'])
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.getData().children[0].children.length), 1)

  // The toolbar's delete button follows the same rule; the root alone stays as it is.
  await selectUids(['n-root', 'n-b'])
  await page.click('#btnDelete')
  await page.waitForFunction(() => velmarisTest.mindMap.getData().children.length === 3)
  assert.deepEqual(await childUids(), ['n-a', 'n-c', 'n-x'])
  await selectUids(['n-root'])
  await page.click('#btnDelete')
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  assert.deepEqual(await childUids(), ['n-a', 'n-c', 'n-x'])
})

test('structure preview: hover and arrows preview, Escape puts the document back byte for byte', async () => {
  await loadDoc()
  const before = await page.evaluate(() => JSON.stringify(velmarisTest.mindMap.getData(true)))
  const prefLayout = await page.evaluate(() => velmarisTest.prefs.layout)
  await page.click('#btnLayout')
  await page.waitForSelector('body > .menu.menu-preview')
  assert.equal((await menuLines())[0], '# 结构 · ↑↓ 实时预览')
  await hoverItem('思维导图')
  await page.waitForFunction(() => velmarisTest.mindMap.getLayout() === 'mindMap')
  // The keys move on from the structure of the opening moment.
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown')
  await page.waitForFunction(() => velmarisTest.mindMap.getLayout() === 'organizationStructure')
  await page.keyboard.press('Escape')
  await page.waitForSelector('body > .menu', { state: 'detached' })
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  assert.equal(await page.evaluate(() => JSON.stringify(velmarisTest.mindMap.getData(true))), before)
  assert.equal(await page.evaluate(() => velmarisTest.state.dirty), false, 'a preview changes nothing')
  assert.equal(await page.evaluate(() => velmarisTest.prefs.layout), prefLayout)

  // Down then Enter keeps the next structure, stores it as the preference and marks the document.
  await page.click('#btnLayout')
  await page.waitForSelector('body > .menu.menu-preview')
  await page.keyboard.press('ArrowDown')
  await page.keyboard.press('Enter')
  await page.waitForSelector('body > .menu', { state: 'detached' })
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.getLayout()), 'logicalStructureLeft')
  assert.equal(await page.evaluate(() => velmarisTest.prefs.layout), 'logicalStructureLeft')
  assert.equal(await page.evaluate(() => velmarisTest.state.dirty), true)
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.getData().children.length), 4, 'Enter inserted no node')
})

test('theme preview: Escape restores the theme and its own configuration', async () => {
  await loadDoc()
  await page.evaluate(() => { velmarisTest.setLineOverrides({ lineColor: '#e5484d' }) })
  await page.waitForFunction(() => !velmarisTest.state.pendingEcho)
  const before = await page.evaluate(() => JSON.stringify(velmarisTest.themeSnapshot()))
  const dirty = await page.evaluate(() => velmarisTest.state.dirty)
  await page.click('#btnTheme')
  await page.waitForSelector('body > .menu.menu-preview')
  await page.keyboard.press('ArrowDown')
  await page.waitForFunction(before => JSON.stringify(velmarisTest.themeSnapshot()) !== before, before)
  await page.keyboard.press('Escape')
  await page.waitForSelector('body > .menu', { state: 'detached' })
  assert.equal(await page.evaluate(() => JSON.stringify(velmarisTest.themeSnapshot())), before)
  assert.equal(await page.evaluate(() => velmarisTest.state.dirty), dirty)
})

test('node text in the association submenu is shown as text', async () => {
  await loadDoc()
  await rightClickNode('n-b')
  await hoverItem('关联线样式（2）…')
  await page.waitForSelector('body > .menu > .menu-fly')
  assert.deepEqual(await menuLines('body > .menu > .menu-fly'), ['→ ' + SCRIPTED])
  assert.equal(await page.$$eval('.menu img', list => list.length), 0)
  await clickItem('→ ' + SCRIPTED, 'body > .menu > .menu-fly')
  await page.waitForSelector('#styleMask:not([hidden])')
  assert.equal(await page.textContent('#styleTitle'), '关联线样式')
  await page.click('#styleDone')
})

test('connector menu: a colour keeps the shade, Escape restores, closing keeps and marks the document', async () => {
  await loadDoc()
  const openLineMenu = async () => {
    await page.click('#btnLine')
    await page.waitForSelector('body > .menu.menu-line')
  }
  const before = await page.evaluate(() => JSON.stringify(velmarisTest.themeSnapshot()))
  await openLineMenu()
  await page.click('.menu-line .cm-line-btn[title="淡 40%"]')
  await page.click('.menu-line .cm-line-btn[title="#e5484d"]')
  await page.waitForFunction(() => velmarisTest.getLineOverrides().lineColor === 'rgba(229, 72, 77, 0.4)')
  assert.ok(await page.evaluate(() => document.querySelector('.menu-line .cm-line-btn[title="淡 40%"]').classList.contains('on')))
  await page.keyboard.press('Escape')
  await page.waitForSelector('body > .menu', { state: 'detached' })
  assert.equal(await page.evaluate(() => JSON.stringify(velmarisTest.themeSnapshot())), before)
  assert.equal(await page.evaluate(() => velmarisTest.state.dirty), false)

  await openLineMenu()
  await page.click('.menu-line .cm-line-btn[title="粗 2.5px"]')
  await page.mouse.click(5, 500)
  await page.waitForSelector('body > .menu', { state: 'detached' })
  assert.equal(await page.evaluate(() => velmarisTest.getLineOverrides().lineWidth), 2.5)
  await page.waitForFunction(() => velmarisTest.state.dirty && !velmarisTest.$('btnUndo').disabled)
  await page.click('#btnUndo')
  await page.waitForFunction(() => velmarisTest.getLineOverrides().lineWidth === undefined)
})
