// The keyboard on the real page: arrow keys walk the map by its structure,
// insertion keys work while a node text is edited, one key press is one undo
// step, preset switches keep every binding, and the program's own keys (F5,
// Escape, Ctrl+N) act instead of the web view or the engine.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost } from './harness.mjs'
import { call, makeWorkDir } from './documents-kit.mjs'

const node = (text, children = [], extra = {}) => ({ data: { text, ...extra }, children })

// Two branches of different depth; B starts collapsed.
const TREE = node('Root', [
  node('A', [node('A1', [node('A1a'), node('A1b')])]),
  node('B', [node('B1')], { expand: false })
])

let host
let page
let work

before(async () => {
  work = await makeWorkDir({
    'right.smm': JSON.stringify({ layout: 'logicalStructure', root: TREE }),
    'both.smm': JSON.stringify({ layout: 'mindMap', root: TREE })
  })
  host = await startHost()
  page = host.page
})

after(async () => {
  await host?.close()
  await work?.remove()
})

async function open(name) {
  assert.equal(await call(page, 'openPath', work.file(name), { force: true }), true)
  await page.evaluate(() => {
    if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur()
  })
}

async function select(text) {
  await page.evaluate(async (text) => {
    const stack = [velmarisTest.mindMap.renderer.root]
    while (stack.length) {
      const item = stack.pop()
      if (velmarisTest.exportNodeText(item.getData()) === text) {
        item.active()
        break
      }
      stack.push(...(item.children || []))
    }
    await velmarisTest.waitRenderIdle()
  }, text)
  await page.waitForFunction((text) => {
    const list = velmarisTest.mindMap.renderer.activeNodeList
    return list.length === 1 && velmarisTest.exportNodeText(list[0].getData()) === text
  }, text)
}

function selected() {
  return page.evaluate(() => velmarisTest.mindMap.renderer.activeNodeList.map((item) => velmarisTest.exportNodeText(item.getData())).join(','))
}

// Presses each key and records the selection after the page settled.
async function walk(keys) {
  const seen = []
  for (const key of keys) {
    await page.keyboard.press(key)
    await page.evaluate(() => velmarisTest.waitRenderIdle())
    seen.push(await selected())
  }
  return seen
}

test('arrow keys walk a right-growing map by its structure', async () => {
  await open('right.smm')
  await select('Root')
  const steps = [
    ['ArrowRight', 'A'], // the nearest child in height
    ['ArrowRight', 'A1'],
    ['ArrowRight', 'A1a'], // equal distances: the earlier child
    ['ArrowDown', 'A1b'],
    ['ArrowUp', 'A1a'],
    ['ArrowLeft', 'A1'],
    ['ArrowLeft', 'A'],
    ['ArrowDown', 'B'],
    ['ArrowRight', 'B'], // collapsed towards the key: only expands
    ['ArrowRight', 'B1'],
    ['ArrowLeft', 'B'],
    ['ArrowUp', 'A'],
    ['ArrowLeft', 'Root']
  ]
  assert.deepEqual(await walk(steps.map(([key]) => key)), steps.map(([, text]) => text))
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.getData().children[1].data.expand), true)
})

test('in a two-sided map Left and Right enter each side and mirror on the left', async () => {
  await open('both.smm')
  await select('Root')
  const steps = [
    ['ArrowRight', 'A'],
    ['ArrowLeft', 'Root'],
    ['ArrowLeft', 'B'],
    ['ArrowLeft', 'B'], // B grows to the left and is collapsed: expands
    ['ArrowLeft', 'B1'],
    ['ArrowRight', 'B'],
    ['ArrowRight', 'Root']
  ]
  assert.deepEqual(await walk(steps.map(([key]) => key)), steps.map(([, text]) => text))
})

function treeTexts() {
  return page.evaluate(() => {
    const texts = (n) => [velmarisTest.exportNodeText(n.data), ...(n.children || []).map(texts)]
    return texts(velmarisTest.mindMap.getData())
  })
}

function editingText() {
  return page.evaluate(() => {
    const n = velmarisTest.nodeEditingInfo()
    return n ? velmarisTest.exportNodeText(n.getData()) : null
  })
}

async function waitEditing(on) {
  await page.waitForFunction((on) => !!velmarisTest.nodeEditingInfo() === on && !!document.querySelector('.ql-editor') === true, on)
}

async function typeReplacing(text) {
  await page.keyboard.press('Control+a')
  await page.keyboard.type(text)
}

test('Tab, Insert and Enter while editing insert and keep the typed text', async () => {
  await open('right.smm')
  await select('A1b')
  await page.keyboard.press('F2')
  await waitEditing(true)
  await typeReplacing('Alpha')
  await page.keyboard.press('Tab')
  await page.waitForFunction(() => velmarisTest.nodeEditingInfo() && velmarisTest.exportNodeText(velmarisTest.nodeEditingInfo().parent.getData()) === 'Alpha')
  await typeReplacing('Beta')
  await page.keyboard.press('Insert')
  await page.waitForFunction(() => velmarisTest.nodeEditingInfo() && velmarisTest.exportNodeText(velmarisTest.nodeEditingInfo().parent.getData()) === 'Beta')
  await typeReplacing('Gamma')
  await page.keyboard.press('Enter')
  await page.waitForFunction(() => {
    const n = velmarisTest.nodeEditingInfo()
    return n && n.parent && velmarisTest.exportNodeText(n.parent.getData()) === 'Beta' && velmarisTest.exportNodeText(n.getData()) !== 'Gamma'
  })
  await typeReplacing('Delta')
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !velmarisTest.nodeEditingInfo())
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  const tree = await treeTexts()
  assert.deepEqual(tree[1][1][2], ['Alpha', ['Beta', ['Gamma'], ['Delta']]])
})

function history(target = page) {
  return target.evaluate(() => ({ index: velmarisTest.mindMap.command.activeHistoryIndex, length: velmarisTest.mindMap.command.history.length }))
}

async function settledHistory(target = page) {
  // An edit's step waits for the drawing and an idle moment, which a loaded
  // machine can put off: take the waiting one. Any later call of the
  // engine's history timer finds the map equal to that step and adds none.
  await target.evaluate(() => velmarisTest.takePendingEdit(10000))
  return history(target)
}

test('one key press is one change and one undo step', async () => {
  await open('right.smm')
  await select('A')
  const count = () => page.evaluate(() => velmarisTest.mindMap.getData().children[0].children.length)
  const start = await settledHistory()
  await page.keyboard.press('Tab')
  await waitEditing(true)
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !velmarisTest.nodeEditingInfo())
  const afterInsert = await settledHistory()
  assert.equal(await count(), 2, 'one child, not two')
  assert.equal(afterInsert.index, start.index + 1)
  await page.keyboard.press('Control+z')
  const afterUndo = await settledHistory()
  assert.equal(afterUndo.index, afterInsert.index - 1, 'one undo step, not two')
  assert.equal(await count(), 1)
  await select('A')
  await page.keyboard.press('Alt+ArrowLeft')
  const afterCollapse = await settledHistory()
  assert.equal(afterCollapse.index, afterUndo.index + 1)
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.getData().children[0].data.expand), false)
  await page.keyboard.press('Alt+ArrowLeft')
  assert.equal((await settledHistory()).index, afterCollapse.index, 'collapsing a collapsed node leaves no step')
})

test('switching presets back and forth leaves every action bound', async () => {
  await open('right.smm')
  const unbound = await page.evaluate(() => {
    for (const preset of ['freemind', 'xmind', 'default', 'freemind', 'default', 'xmind', 'xmind', 'default']) velmarisTest.kmChoosePreset(preset)
    const table = velmarisTest.mindMap.keyCommand.shortcutMap
    const missing = []
    for (const action of velmarisTest.KM_ACTIONS) {
      for (const key of velmarisTest.kmSplit(velmarisTest.kmEffective(action.id))) {
        if (action.type === 'app' ? velmarisTest.appKeyMap[key] !== action.id : !(table[key] && table[key].length)) missing.push(action.id + ' ' + key)
      }
    }
    if (!(table.Insert && table.Insert.length)) missing.push('Insert')
    return missing
  })
  assert.deepEqual(unbound, [])
  await select('A1b')
  await page.keyboard.press('Insert')
  await waitEditing(true)
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !velmarisTest.nodeEditingInfo())
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.getData().children[0].children[0].children[1].children.length), 1)
})

test('F5 never reloads the page', async () => {
  await open('right.smm')
  await page.evaluate(() => {
    window.__keysMarker = 'kept'
    window.__sawF5 = false
    window.addEventListener('keyup', (event) => { if (event.key === 'F5') window.__sawF5 = true })
  })
  await page.keyboard.press('F5')
  await page.waitForFunction(() => window.__sawF5 === true)
  assert.equal(await page.evaluate(() => window.__keysMarker), 'kept')
})

test('Escape closes an open menu first, then leaves edit mode with the text kept', async () => {
  await open('right.smm')
  await select('B')
  await page.keyboard.press('F2')
  await waitEditing(true)
  await typeReplacing('Edited')
  await page.evaluate(() => velmarisTest.$('btnExport').click())
  await page.waitForFunction(() => !!velmarisTest.openMenuEl)
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !velmarisTest.openMenuEl)
  assert.equal(await editingText(), 'B', 'still editing after the menu closed')
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !velmarisTest.nodeEditingInfo())
  await page.evaluate(() => velmarisTest.waitRenderIdle())
  assert.equal(await page.evaluate(() => velmarisTest.exportNodeText(velmarisTest.mindMap.getData().children[1].data)), 'Edited')
})

test('Ctrl+N with unsaved changes asks first', async () => {
  await open('right.smm')
  await page.evaluate(async () => {
    // The map as opened is its first step; the change comes after it.
    await velmarisTest.takePendingEdit(10000)
    velmarisTest.mindMap.execCommand('SET_NODE_TEXT', velmarisTest.mindMap.renderer.root, 'Changed')
    await velmarisTest.waitRenderIdle()
  })
  await page.waitForFunction(() => velmarisTest.state.dirty === true)
  await page.keyboard.press('Control+n')
  await page.waitForFunction(() => {
    const mask = document.getElementById('unsavedMask')
    return mask && !mask.hidden
  })
  await page.click('#unsavedCancel')
  await page.waitForFunction(() => document.getElementById('unsavedMask').hidden)
  assert.equal(await page.evaluate(() => velmarisTest.exportNodeText(velmarisTest.mindMap.getData().data)), 'Changed')
  assert.equal(await page.evaluate(() => velmarisTest.mindMap.getData().children.length), 2)
})

// The box of a node by its text, and the canvas, on the screen.
function boxes(text) {
  return page.evaluate((text) => {
    const stack = [velmarisTest.mindMap.renderer.root]
    while (stack.length) {
      const item = stack.pop()
      if (velmarisTest.exportNodeText(item.getData()) === text) {
        return { node: item.shapeNode.node.getBoundingClientRect().toJSON(), canvas: velmarisTest.mindMap.el.getBoundingClientRect().toJSON() }
      }
      stack.push(...(item.children || []))
    }
    return null
  }, text)
}

// Drags the empty canvas by (dx, dy), starting on the side the map moves away from.
async function dragCanvas(canvas, dx, dy) {
  const x = dx < 0 ? canvas.right - 12 : dx > 0 ? canvas.left + 12 : canvas.left + canvas.width / 2
  const y = dy < 0 ? canvas.bottom - 12 : canvas.top + 12
  await page.mouse.move(x, y)
  await page.mouse.down()
  await page.mouse.move(x + dx, y + dy, { steps: 8 })
  await page.mouse.up()
  await page.evaluate(() => velmarisTest.waitRenderIdle())
}

test('a node inserted at the edge of the window opens for editing wholly inside it', async () => {
  const ROOM = 29 // the arrow keys keep 30 px; a pixel for rounding
  // edge the selected node is dragged to, key
  const CASES = [['right', 'Enter'], ['right', 'Tab'], ['bottom', 'Enter'], ['left', 'Enter']]
  for (const [edge, key] of CASES) {
    await open('right.smm')
    const { node, canvas } = await boxes('A1')
    const dx = edge === 'right' ? canvas.right - 4 - node.right : edge === 'left' ? canvas.left + 4 - node.left : 0
    const dy = edge === 'bottom' ? canvas.bottom - 4 - node.bottom : 0
    await dragCanvas(canvas, dx, dy)
    await select('A1')
    await page.keyboard.press(key)
    await page.waitForFunction(() => {
      const editor = document.querySelector('.smm-richtext-node-edit-wrap')
      return !!velmarisTest.nodeEditingInfo() && editor && editor.style.display !== 'none'
    })
    const shown = await page.evaluate(() => {
      const item = velmarisTest.nodeEditingInfo()
      return {
        node: item.shapeNode.node.getBoundingClientRect().toJSON(),
        editor: document.querySelector('.smm-richtext-node-edit-wrap').getBoundingClientRect().toJSON(),
        canvas: velmarisTest.mindMap.el.getBoundingClientRect().toJSON()
      }
    })
    for (const part of ['node', 'editor']) {
      const box = shown[part]
      const inside = box.left >= shown.canvas.left + ROOM && box.right <= shown.canvas.right - ROOM &&
        box.top >= shown.canvas.top + ROOM && box.bottom <= shown.canvas.bottom - ROOM
      assert.ok(inside, `${edge} ${key}: the new ${part} ${JSON.stringify(box)} inside ${JSON.stringify(shown.canvas)}`)
    }
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => !velmarisTest.nodeEditingInfo())
  }
})

test('with nothing selected Ctrl+Shift+E edits the root and Ctrl+K asks for a node, as the toolbar does', async () => {
  await open('right.smm')
  assert.equal(await selected(), '')
  await page.keyboard.press('Control+Shift+E')
  await page.waitForFunction(() => !document.getElementById('longTextMask').hidden)
  assert.equal(await page.textContent('#ltNodeTitle'), 'Root')
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => document.getElementById('longTextMask').hidden)
  await page.evaluate(() => { document.getElementById('toast').textContent = '' })
  await page.keyboard.press('Control+k')
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '')
  assert.equal(await page.textContent('#toast'), '请先选中一个节点')
  assert.equal(await page.isHidden('#linkMask'), true)
})

test('the shortcut list records a key, refuses a taken one and binds the new key at once', async () => {
  await open('right.smm')
  // The settings panel open at its shortcut section.
  await page.evaluate(() => {
    for (const el of document.querySelectorAll('[data-sec]')) el.classList.toggle('on', el.getAttribute('data-sec') === 'shortcut')
    velmarisTest.$('settingsMask').hidden = false
  })
  const keyButton = '#kmList .km-row[data-action="undo"] .km-key'
  await page.waitForSelector(keyButton)
  await page.click(keyButton)
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === '按下快捷键…', keyButton)
  await page.keyboard.press('Control+k')
  await page.waitForFunction(() => !velmarisTest.$('kmError').hidden)
  assert.equal(await page.textContent('#kmError'), '与「编辑超链接」冲突')
  await page.click(keyButton)
  await page.keyboard.press('Control+u')
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === '• Ctrl+U', keyButton)
  await page.evaluate(() => { velmarisTest.$('settingsMask').hidden = true })
  // The engine now undoes on the new key and no longer on the old one.
  const bound = await page.evaluate(() => {
    const table = velmarisTest.mindMap.keyCommand.shortcutMap
    const undo = velmarisTest.kmDefaultHandlers.undo
    return { added: undo.every((fn) => (table['Control+u'] || []).includes(fn)), old: !!(table['Control+z'] || []).length }
  })
  assert.deepEqual(bound, { added: true, old: false })
  await page.evaluate(() => velmarisTest.kmResetAll())
})

// A person who edits as soon as an opened map shows. The page's clock stands
// still from the open until the edit, so neither the engine's gathering of
// the load's history entry nor an idle moment of the page comes before it;
// the large map is laid out in slices.
test('an edit made the moment an opened map is drawn is undone by Ctrl+Z', async () => {
  const wide = node('Wide', Array.from({ length: 2000 }, (_, i) => node('W' + i, [node('x' + i), node('y' + i)])))
  const files = await makeWorkDir({
    'small.smm': JSON.stringify({ layout: 'logicalStructure', root: TREE }),
    'large.smm': JSON.stringify({ layout: 'logicalStructure', root: wide })
  })
  // name, root text, first-level nodes
  const CASES = [['small.smm', 'Root', 2], ['large.smm', 'Wide', 2000]]
  const fast = await startHost({ dialogs: CASES.map(([name]) => ({ path: files.file(name) })) })
  const p = fast.page
  try {
    await p.clock.install()
    for (const [name, rootText, children] of CASES) {
      // The page's clock never runs ahead of this one: it stood still before.
      await p.clock.pauseAt(Date.now() + 1000)
      await p.keyboard.press('Control+o')
      let box = null
      while (!box) {
        box = await p.evaluate((text) => {
          const renderer = velmarisTest.mindMap.renderer
          const root = renderer.root
          if (renderer.isRendering || renderer.hasWaitRendering || !root || velmarisTest.exportNodeText(root.getData()) !== text) return null
          return root.group.node.getBoundingClientRect().toJSON()
        }, rootText)
        // The previous case's edit is dropped when the page asks.
        if (!box && await p.isVisible('#unsavedMask')) await p.click('#unsavedDiscard')
        if (!box) await p.clock.runFor(1)
      }
      await p.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
      await p.keyboard.press('Tab')
      await p.clock.resume()
      await p.waitForFunction(() => !!velmarisTest.nodeEditingInfo())
      await p.keyboard.press('Escape')
      await p.waitForFunction((n) => !velmarisTest.nodeEditingInfo() && velmarisTest.mindMap.getData().children.length === n + 1, children)
      // The engine gathers an edit for a moment before it records it.
      await settledHistory(p)
      await p.keyboard.press('Control+z')
      await p.evaluate(() => velmarisTest.waitRenderIdle())
      assert.equal(await p.evaluate(() => velmarisTest.mindMap.getData().children.length), children, name + ': the new child is undone')
    }
  } finally {
    await fast.close()
    await files.remove()
  }
})
