// The sidebar in the real program: the outline follows and edits the map, the
// width and favourites survive a restart, the files tab browses, opens and
// creates in a real folder, renames and moves to the trash there, the history
// groups today's documents, the row menus, and the self-hiding scroll bars.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { startHost, waitFor } from './harness.mjs'
import { countOffColour, decodePng } from './png-pixels.mjs'

const WIDE = { width: 1600, height: 1000 }

function smm(text, children = []) {
  return JSON.stringify({
    layout: 'logicalStructure',
    root: { data: { text: `<p>${text}</p>`, richText: true }, children },
    theme: { template: 'default', config: {} },
    view: null,
  })
}

function leaf(text, children = []) {
  return { data: { text: `<p>${text}</p>`, richText: true }, children }
}

async function withHost(options, fn) {
  const host = await startHost(options)
  try {
    await host.page.setViewportSize(WIDE)
    return await fn(host.page, host)
  } catch (error) {
    const seen = await host.page.evaluate(() => JSON.stringify({
      file: velmarisTest.state.file && velmarisTest.state.file.name, dirty: velmarisTest.state.dirty, busy: velmarisTest.busyOpening,
      toast: document.getElementById('toast').textContent,
      dialogs: [...document.querySelectorAll('[id$=Mask]')].filter((mask) => !mask.hidden).map((mask) => mask.id),
    })).catch((reason) => 'page not readable: ' + reason.message)
    error.message += '\npage: ' + seen + '\nhost stderr:\n' + host.stderr().join('\n')
    throw error
  } finally {
    await host.close()
  }
}

async function openDoc(page, file) {
  assert.equal(await page.evaluate((p) => velmarisTest.openPath(p, { force: true }), file), true)
}

// The outline caught up with the map: its list is as tall as the map's shown
// nodes (folded children left out) in rows, every drawn row stands, in page
// order, at the place of its node in that order, and every place in the
// visible part of the scroll area has its row.
async function waitOutlineMatchesMap(page) {
  await page.waitForFunction(() => {
    const order = []
    const stack = [velmarisTest.mindMap.renderer.renderTree]
    while (stack.length) {
      const item = stack.pop()
      order.push(item.data.uid)
      if (item.data.expand !== false) stack.push(...[...(item.children || [])].reverse())
    }
    const list = document.querySelector('#sbOutlineScroll .sb-olist')
    const rows = list ? [...list.querySelectorAll('.sb-orow:not(.a-out)')] : []
    if (!rows.length) return false
    const top = list.getBoundingClientRect().top
    const height = rows[0].getBoundingClientRect().height
    if (Math.round(list.getBoundingClientRect().height) !== Math.round(order.length * height)) return false
    const places = new Set()
    let last = -1
    for (const row of rows) {
      const at = (row.getBoundingClientRect().top - top) / height
      const index = Math.round(at)
      if (Math.abs(at - index) > 0.01 || index <= last || order[index] !== row.dataset.uid) return false
      places.add(index)
      last = index
    }
    const box = document.getElementById('sbOutlineScroll').getBoundingClientRect()
    const from = Math.max(0, Math.floor((box.top - top) / height))
    const to = Math.min(order.length - 1, Math.floor((box.bottom - 1 - top) / height))
    for (let i = from; i <= to; i++) if (!places.has(i)) return false
    return true
  }, null, { timeout: 60_000 })
}

function outlineLabels(page) {
  return page.$$eval('#sbOutlineScroll .sb-orow:not(.a-out) .sb-olabel', (els) => els.map((el) => el.textContent))
}

function nodeByText(page, text) {
  return page.evaluateHandle((wanted) => {
    let found = null
    const walk = (node) => {
      if (!found && velmarisTest.nodePlainText(node) === wanted) found = node
      for (const child of node.children || []) walk(child)
    }
    walk(velmarisTest.mindMap.renderer.root)
    return found
  }, text)
}

// Runs an edit and waits until the map has drawn it and its history step is
// written (the engine writes history on a timer, so two quick edits would
// otherwise become one undo step).
async function renderedAfter(page, action) {
  await page.evaluate(() => {
    const next = (name) => new Promise((resolve) => {
      const done = () => { velmarisTest.mindMap.off(name, done); resolve() }
      velmarisTest.mindMap.on(name, done)
    })
    window.__sbSettled = Promise.all([next('node_tree_render_end'), next('data_change')])
  })
  await action()
  await page.evaluate(() => window.__sbSettled)
}

test('the outline mirrors the map through insert, delete, fold and undo; rename and drag edit it', { timeout: 180_000 }, async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-outline-'))
  try {
    const file = path.join(dir, 'tree.smm')
    await writeFile(file, smm('根', [leaf('甲', [leaf('甲一'), leaf('甲二')]), leaf('乙'), leaf('丙')]))
    await withHost({}, async (page) => {
      await openDoc(page, file)
      await waitOutlineMatchesMap(page)
      assert.deepEqual(await outlineLabels(page), ['根', '甲', '甲一', '甲二', '乙', '丙'])

      const steps = [
        ['insert', () => page.evaluate(() => {
          const node = velmarisTest.mindMap.renderer.root.children[1]
          velmarisTest.mindMap.execCommand('INSERT_CHILD_NODE', false, [node], { text: '乙下' })
        })],
        ['delete', async () => {
          const node = await nodeByText(page, '丙')
          await page.evaluate((n) => velmarisTest.mindMap.execCommand('REMOVE_NODE', [n]), node)
        }],
        ['fold', async () => {
          const node = await nodeByText(page, '甲')
          await page.evaluate((n) => velmarisTest.mindMap.execCommand('SET_NODE_EXPAND', n, false), node)
        }],
        ['undo', () => page.evaluate(() => velmarisTest.mindMap.execCommand('BACK'))],
      ]
      const expected = [
        ['根', '甲', '甲一', '甲二', '乙', '乙下', '丙'],
        ['根', '甲', '甲一', '甲二', '乙', '乙下'],
        ['根', '甲', '乙', '乙下'],
        ['根', '甲', '甲一', '甲二', '乙', '乙下'],
      ]
      for (const [i, [name, step]] of steps.entries()) {
        await renderedAfter(page, step)
        await waitOutlineMatchesMap(page)
        assert.deepEqual(await outlineLabels(page), expected[i], name)
      }

      // Rename: the typed text is stored as text and shows literally.
      const row = page.locator('#sbOutlineScroll .sb-orow', { hasText: '乙下' })
      await row.locator('.sb-olabel').dblclick()
      const input = page.locator('#sbOutlineScroll .sb-edit')
      await input.fill('<b>x</b> & y')
      await renderedAfter(page, () => input.press('Enter'))
      const stored = await page.evaluate(() => {
        const node = velmarisTest.mindMap.renderer.root.children[1].children[0]
        const group = node.group.node
        return { text: node.getData('text'), shown: group.textContent, bold: group.querySelectorAll('b').length }
      })
      assert.equal(stored.text, '<p>&lt;b&gt;x&lt;/b&gt; &amp; y</p>')
      assert.match(stored.shown, /<b>x<\/b> & y/)
      assert.equal(stored.bold, 0)
      await waitOutlineMatchesMap(page)
      assert.ok((await outlineLabels(page)).includes('<b>x</b> & y'))

      // Drag "乙" into the lower part of "甲二": after it, one undo step.
      const source = page.locator('#sbOutlineScroll .sb-orow').filter({ has: page.locator('.sb-olabel', { hasText: /^乙$/ }) })
      const target = page.locator('#sbOutlineScroll .sb-orow', { hasText: '甲二' })
      // Measured through the locator, which waits for the row when a rebuild just replaced it.
      const height = await target.evaluate((row) => row.getBoundingClientRect().height)
      await renderedAfter(page, () => source.dragTo(target, { targetPosition: { x: 40, y: height - 3 } }))
      await waitOutlineMatchesMap(page)
      assert.deepEqual(await outlineLabels(page), ['根', '甲', '甲一', '甲二', '乙', '<b>x</b> & y'])
      assert.deepEqual(await page.evaluate(() => velmarisTest.mindMap.renderer.root.children.map((n) => velmarisTest.nodePlainText(n))), ['甲'])
      await renderedAfter(page, () => page.evaluate(() => velmarisTest.mindMap.execCommand('BACK')))
      await waitOutlineMatchesMap(page)
      assert.deepEqual(await page.evaluate(() => velmarisTest.mindMap.renderer.root.children.map((n) => velmarisTest.nodePlainText(n))), ['甲', '乙'])

      // Nothing becomes the root's sibling and the root does not move.
      const before = await page.evaluate(() => JSON.stringify(velmarisTest.mindMap.getData()))
      await page.evaluate(() => {
        const root = velmarisTest.mindMap.renderer.root
        velmarisTest.mindMap.execCommand('SB_MOVE_NODE', root.children[1], root, 'before')
        velmarisTest.mindMap.execCommand('SB_MOVE_NODE', root.children[1], root, 'after')
        velmarisTest.mindMap.execCommand('SB_MOVE_NODE', root, root.children[1], 'child')
      })
      assert.equal(await page.evaluate(() => JSON.stringify(velmarisTest.mindMap.getData())), before)
      // The root row takes no drop.
      await page.evaluate(() => {
        const rows = document.querySelectorAll('#sbOutlineScroll .sb-orow')
        const data = new DataTransfer()
        rows[rows.length - 1].dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }))
        rows[0].dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data, clientY: rows[0].getBoundingClientRect().top + 2 }))
      })
      assert.equal(await page.locator('#sbOutlineScroll .drop-before, #sbOutlineScroll .drop-after, #sbOutlineScroll .drop-child').count(), 0)
    })
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
})

// A map of 10,101 nodes: 100 branches of 10 twigs of 9 leaves each.
function largeMap() {
  const branches = Array.from({ length: 100 }, (_, i) => leaf(`枝 ${i}`,
    Array.from({ length: 10 }, (_, j) => leaf(`杈 ${i}-${j}`,
      Array.from({ length: 9 }, (_, k) => leaf(`叶 ${i}-${j}-${k}`))))))
  return smm('大图', branches)
}

// The drawn row of the node with this label, measured against the scroll area.
function rowState(page, label) {
  return page.evaluate((wanted) => {
    const box = document.getElementById('sbOutlineScroll').getBoundingClientRect()
    const row = [...document.querySelectorAll('#sbOutlineScroll .sb-orow:not(.a-out)')]
      .find((el) => el.querySelector('.sb-olabel').textContent === wanted)
    if (!row) return { drawn: false }
    const r = row.getBoundingClientRect()
    return { drawn: true, current: row.classList.contains('cur'), inView: r.top >= box.top && r.bottom <= box.bottom }
  }, label)
}

function outlineRow(page, label) {
  return page.locator('#sbOutlineScroll .sb-orow:not(.a-out)').filter({ has: page.locator('.sb-olabel', { hasText: new RegExp(`^${label}$`) }) })
}

function childTexts(page, text) {
  return page.evaluate((wanted) => {
    let found = null
    const stack = [velmarisTest.mindMap.renderer.root]
    while (stack.length && !found) {
      const node = stack.pop()
      if (velmarisTest.nodePlainText(node) === wanted) found = node
      stack.push(...(node.children || []))
    }
    return found.children.map((child) => velmarisTest.nodePlainText(child))
  }, text)
}

test('the outline of a 10,000-node map draws only the rows near its visible part and still follows and edits the map', { timeout: 600_000 }, async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-outline-large-'))
  try {
    const file = path.join(dir, 'large.smm')
    await writeFile(file, largeMap())
    await withHost({}, async (page) => {
      await openDoc(page, file)
      await waitOutlineMatchesMap(page)
      const leaves = (i, j) => Array.from({ length: 9 }, (_, k) => `叶 ${i}-${j}-${k}`)
      const steps = [
        ['a node deep in the map selected on the canvas: its row shows, highlighted', async () => {
          const node = await nodeByText(page, '叶 61-4-7')
          await page.evaluate((n) => velmarisTest.mindMap.execCommand('GO_TARGET_NODE', n), node)
          await page.waitForFunction(() => velmarisTest.currentActiveNode() && velmarisTest.nodePlainText(velmarisTest.currentActiveNode()) === '叶 61-4-7')
          await waitFor('the selected row in view', async () => {
            const state = await rowState(page, '叶 61-4-7')
            return state.drawn && state.current && state.inView
          })
        }],
        ['scrolled to the end: the last rows show', async () => {
          await page.evaluate(() => {
            const box = document.getElementById('sbOutlineScroll')
            box.scrollTop = box.scrollHeight
          })
          await waitFor('the last row', async () => (await rowState(page, '叶 99-9-8')).inView)
          const labels = await outlineLabels(page)
          assert.deepEqual(labels.slice(-10), ['杈 99-9', ...leaves(99, 9)])
          assert.ok(labels.length < 150, `${labels.length} rows drawn`)
        }],
        ['a click on a row drawn after scrolling selects its node', async () => {
          await outlineRow(page, '叶 99-8-3').click()
          await page.waitForFunction(() => velmarisTest.currentActiveNode() && velmarisTest.nodePlainText(velmarisTest.currentActiveNode()) === '叶 99-8-3')
          assert.equal((await rowState(page, '叶 99-8-3')).current, true)
        }],
        ['renaming a row drawn after scrolling', async () => {
          await outlineRow(page, '叶 99-8-5').locator('.sb-olabel').dblclick()
          await page.locator('#sbOutlineScroll .sb-edit').fill('改 <i>名</i>')
          await renderedAfter(page, () => page.locator('#sbOutlineScroll .sb-edit').press('Enter'))
          assert.deepEqual(await childTexts(page, '杈 99-8'), ['叶 99-8-0', '叶 99-8-1', '叶 99-8-2', '叶 99-8-3', '叶 99-8-4', '改 <i>名</i>', '叶 99-8-6', '叶 99-8-7', '叶 99-8-8'])
        }],
        ['dragging a row drawn after scrolling before another', async () => {
          const target = outlineRow(page, '叶 99-9-2')
          await renderedAfter(page, () => outlineRow(page, '叶 99-9-7').dragTo(target, { targetPosition: { x: 40, y: 3 } }))
          assert.deepEqual(await childTexts(page, '杈 99-9'), ['叶 99-9-0', '叶 99-9-1', '叶 99-9-7', '叶 99-9-2', '叶 99-9-3', '叶 99-9-4', '叶 99-9-5', '叶 99-9-6', '叶 99-9-8'])
        }],
        ['a fold on the canvas takes the rows away', async () => {
          const node = await nodeByText(page, '杈 99-8')
          await renderedAfter(page, () => page.evaluate((n) => velmarisTest.mindMap.execCommand('SET_NODE_EXPAND', n, false), node))
          await waitFor('the folded rows to go', async () => !(await rowState(page, '叶 99-8-0')).drawn)
        }],
        ['an unfold on the canvas brings them back', async () => {
          const node = await nodeByText(page, '杈 99-8')
          await renderedAfter(page, () => page.evaluate((n) => velmarisTest.mindMap.execCommand('SET_NODE_EXPAND', n, true), node))
          await waitFor('the unfolded rows', async () => (await rowState(page, '叶 99-8-0')).drawn)
        }],
        ['the outline arrow folds a branch far up after scrolling there', async () => {
          await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 26 * 5000 })
          // The rows follow the scroll a frame later.
          const twig = await (await page.waitForFunction(() => {
            const box = document.getElementById('sbOutlineScroll').getBoundingClientRect()
            const rows = [...document.querySelectorAll('#sbOutlineScroll .sb-orow:not(.a-out)')]
            const shown = rows.filter((row) => row.getBoundingClientRect().top >= box.top && row.getBoundingClientRect().bottom <= box.bottom)
            return shown.map((row) => row.querySelector('.sb-olabel').textContent).find((label) => label.startsWith('杈 '))
          })).jsonValue()
          await renderedAfter(page, () => outlineRow(page, twig).locator('.sb-oarrow').click())
          const node = await nodeByText(page, twig)
          assert.equal(await page.evaluate((n) => n.getData('expand'), node), false)
        }],
        ['"收起全部" on the root row folds every branch and one undo unfolds them', async () => {
          await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 0 })
          const root = outlineRow(page, '大图')
          await root.hover()
          await renderedAfter(page, () => root.locator('.sb-obtn', { hasText: '收起全部' }).click())
          await waitOutlineMatchesMap(page)
          assert.ok(await page.evaluate(() => velmarisTest.sbOutlineList.nodes.length <= 101))
          await renderedAfter(page, () => page.evaluate(() => velmarisTest.mindMap.execCommand('BACK')))
          await waitOutlineMatchesMap(page)
          assert.equal(await page.evaluate(() => velmarisTest.sbOutlineList.nodes.length), 10101 - 9)
        }],
      ]
      for (const [name, step] of steps) {
        await step()
        await waitOutlineMatchesMap(page).catch((error) => { error.message = name + ': ' + error.message; throw error })
      }
    })
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
})

test('the width persists across a restart and a garbage preference is clamped', { timeout: 180_000 }, async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-sbwidth-'))
  const prefsFile = path.join(dataDir, 'velmaris', 'prefs.json')
  try {
    await withHost({ dataDir, appFiles: { 'prefs.json': { sidebar: { visible: true, width: 1e9, tab: 'nowhere' } } } }, async (page) => {
      await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().width > 590)
      assert.equal(await page.evaluate(() => document.getElementById('sidebar').style.width), '600px')
      assert.equal(await page.locator('#sbTabs .sb-tab.on').getAttribute('data-tab'), 'outline')
      const handle = await page.locator('#sidebar .sb-resize').boundingBox()
      await page.mouse.move(handle.x + 3, handle.y + 40)
      await page.mouse.down()
      await page.mouse.move(handle.x - 150, handle.y + 40, { steps: 4 })
      await page.mouse.up()
      // The width animates towards the dragged value.
      await page.waitForFunction(() => Math.abs(document.getElementById('sidebar').getBoundingClientRect().width - 447) <= 2)
      const width = Math.round(await page.evaluate(() => document.getElementById('sidebar').getBoundingClientRect().width))
      await waitForFile(prefsFile, (text) => JSON.parse(text).sidebar?.width === width)
    })
    const saved = JSON.parse(await readFile(prefsFile, 'utf8')).sidebar.width
    await withHost({ dataDir }, async (page) => {
      await page.waitForFunction((w) => document.getElementById('sidebar').style.width === w + 'px', saved)
    })
    for (const width of ['"wide"', -50]) {
      await writeFile(prefsFile, `{ "sidebar": { "visible": true, "width": ${width}, "tab": "outline" } }`)
      await withHost({ dataDir }, async (page) => {
        const expected = width === -50 ? '120px' : '260px'
        await page.waitForFunction((w) => document.getElementById('sidebar').style.width === w, expected)
      })
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true })
  }
})

// The file once it holds what `accept` looks for (read again while it is
// missing or half written).
function waitForFile(file, accept) {
  const read = () => readFile(file, 'utf8').catch(() => '')
  const holds = (text) => {
    try {
      return Boolean(text) && accept(text)
    } catch {
      return false // a half-written file: read again
    }
  }
  return waitFor(file, read, { accept: holds })
}

function fileRows(page) {
  return page.$$eval('#sbFilesBody .sb-frow .sb-row-label', (els) => els.map((el) => el.textContent))
}

test('files tab, history, favourites and row menus on a real folder', { timeout: 240_000 }, async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-sbfiles-'))
  const folder = path.join(dataDir, '导图 Ünïcode')
  try {
    await mkdir(path.join(folder, '子目录'), { recursive: true })
    await writeFile(path.join(folder, 'alpha.smm'), smm('阿尔法'))
    await writeFile(path.join(folder, 'beta.smm'), smm('贝塔'))
    await writeFile(path.join(folder, 'ignored.txt'), 'x')

    await withHost({ dataDir }, async (page) => {
      await openDoc(page, path.join(folder, 'alpha.smm'))
      await page.click('#sbTabs .sb-tab[data-tab="files"]')
      await page.waitForFunction(() => document.querySelectorAll('#sbFilesBody .sb-frow').length === 4)
      assert.equal(await page.textContent('#sbFilesCrumb'), '导图 Ünïcode')
      assert.deepEqual(await fileRows(page), ['..', '子目录', 'alpha.smm', 'beta.smm'])
      assert.equal(await page.locator('#sbFilesBody .sb-frow.fsel .sb-row-label').textContent(), 'alpha.smm')

      // A click opens a map file and the listing follows it.
      await page.locator('#sbFilesBody .sb-frow', { hasText: 'beta.smm' }).click()
      await page.waitForFunction(() => velmarisTest.state.file && velmarisTest.state.file.name === 'beta.smm')
      await page.waitForFunction(() => document.querySelector('#sbFilesBody .sb-frow.fsel .sb-row-label')?.textContent === 'beta.smm')

      // New map file from the template; it opens and the listing stays here.
      await page.click('.sb-fhead button[data-tip="新建导图文件"]')
      await page.locator('#fsNewInput').fill('plan')
      await page.locator('#fsNewInput').press('Enter')
      await page.waitForFunction(() => velmarisTest.state.file && velmarisTest.state.file.name === 'plan.smm')
      const created = JSON.parse(await readFile(path.join(folder, 'plan.smm'), 'utf8'))
      assert.deepEqual(created, { data: { text: 'plan' }, children: [] })
      await page.waitForFunction(() => document.querySelector('#sbFilesBody .sb-frow.fsel .sb-row-label')?.textContent === 'plan.smm')
      assert.equal(await page.textContent('#sbFilesCrumb'), '导图 Ünïcode')

      // New folder, then a name that exists keeps the dialog open with the error.
      await page.click('.sb-fhead button[data-tip="新建文件夹"]')
      assert.equal(await page.textContent('#fsNewTitle'), '新建文件夹')
      await page.locator('#fsNewInput').fill('笔记')
      await page.click('#fsNewCreate')
      await page.waitForFunction(() => document.getElementById('fsNewMask').hidden)
      assert.ok((await stat(path.join(folder, '笔记'))).isDirectory())
      await page.waitForFunction(() => document.querySelector('#sbFilesBody .sb-frow.sel .sb-row-label')?.textContent === '笔记')
      await page.click('.sb-fhead button[data-tip="新建导图文件"]')
      await page.locator('#fsNewInput').fill('alpha')
      await page.locator('#fsNewInput').press('Enter')
      await page.waitForFunction(() => document.getElementById('fsNewErr').textContent === '同名条目已存在')
      assert.equal(await page.locator('#fsNewMask').isHidden(), false)
      await page.locator('#fsNewInput').press('Escape')
      await page.waitForFunction(() => document.getElementById('fsNewMask').hidden)

      // Keyboard: Left goes up selecting the folder left, Right enters it again.
      await page.focus('#sbFilesBody')
      await page.keyboard.press('ArrowLeft')
      await page.waitForFunction(() => document.querySelector('#sbFilesBody .sb-frow.sel .sb-row-label')?.textContent === '导图 Ünïcode')
      await page.keyboard.press('ArrowRight')
      await page.waitForFunction(() => document.getElementById('sbFilesCrumb').textContent === '导图 Ünïcode')

      // Row menus: none on "..", the file menu opens at the pointer and Escape closes it.
      await page.locator('#sbFilesBody .sb-frow').first().click({ button: 'right' })
      assert.equal(await page.locator('.menu').count(), 0)
      await page.locator('#sbFilesBody .sb-frow', { hasText: 'alpha.smm' }).click({ button: 'right' })
      const items = await page.locator('.menu .mi-text').allTextContents()
      assert.deepEqual(items, ['打开', '复制完整路径', '复制文件名', '复制文件', '在资源管理器中打开', '收藏此文件', '重命名', '删除'])
      await page.keyboard.press('Escape')
      assert.equal(await page.locator('.menu').count(), 0)
      await page.locator('#sbFilesBody .sb-frow', { hasText: 'alpha.smm' }).click({ button: 'right' })
      await page.locator('.menu .mi', { hasText: '收藏此文件' }).click()
      await page.waitForFunction(() => document.getElementById('toast').textContent === '已收藏')

      // History: today's group holds the documents opened in this run.
      await page.click('#sbTabs .sb-tab[data-tab="history"]')
      await page.waitForFunction(() => document.querySelectorAll('#sbHistoryScroll .sb-row').length === 3)
      assert.deepEqual(await page.$$eval('#sbHistoryScroll .sb-ghead span', (els) => els.map((el) => el.textContent)), ['今天'])
      assert.deepEqual(await page.$$eval('#sbHistoryScroll .sb-row-label', (els) => els.map((el) => el.textContent)), ['plan.smm', 'beta.smm', 'alpha.smm'])
      await page.locator('#sbHistoryScroll .sb-row', { hasText: 'beta.smm' }).click({ button: 'right' })
      assert.deepEqual(await page.locator('.menu .mi-text').allTextContents(),
        ['移除该记录', '打开', '复制完整路径', '复制文件名', '复制文件', '在资源管理器中打开'])
      await page.keyboard.press('Escape')
      assert.equal(await page.locator('.menu').count(), 0)
    })

    // Favourites survive a restart.
    await withHost({ dataDir }, async (page) => {
      await page.click('#sbTabs .sb-tab[data-tab="fav"]')
      await page.waitForFunction(() => document.querySelectorAll('#sbFavScroll .sb-row').length === 1)
      assert.equal(await page.textContent('#sbFavScroll .sb-row-label'), 'alpha.smm')
      assert.equal(await page.getAttribute('#sbFavScroll .sb-row-label', 'title'), path.join(folder, 'alpha.smm'))
      await page.locator('#sbFavScroll .sb-row').click({ button: 'right' })
      assert.deepEqual((await page.locator('.menu .mi-text').allTextContents()).slice(0, 2), ['打开', '取消收藏'])
      await page.keyboard.press('Escape')
      assert.equal(await page.locator('.menu').count(), 0)
    })
  } finally {
    await rm(dataDir, { recursive: true, force: true })
  }
})

function fileRow(page, name) {
  return page.locator('#sbFilesBody .sb-frow').filter({ has: page.locator('.sb-row-label', { hasText: new RegExp(`^${name}$`) }) })
}

async function rowMenuItem(page, name, item) {
  await fileRow(page, name).click({ button: 'right' })
  await page.locator('.menu .mi', { hasText: item }).click()
}

async function exists(file) {
  return stat(file).then(() => true, () => false)
}

async function renameTo(page, name) {
  await page.locator('#fsNewInput').fill(name)
  await page.locator('#fsNewInput').press('Enter')
}

test('files tab: rename and move to the trash, the open document follows', { timeout: 240_000 }, async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-sbedit-'))
  const folder = path.join(dataDir, '改名 Ünïcode')
  try {
    await mkdir(path.join(folder, '子目录'), { recursive: true })
    await writeFile(path.join(folder, '子目录', 'inner.smm'), smm('里面'))
    await writeFile(path.join(folder, 'alpha.smm'), smm('阿尔法'))
    await writeFile(path.join(folder, 'beta.smm'), smm('贝塔'))

    await withHost({ dataDir }, async (page, host) => {
      const trash = path.join(host.root, 'xdg-data', 'Trash', 'files')
      await openDoc(page, path.join(folder, 'alpha.smm'))
      await page.click('#sbTabs .sb-tab[data-tab="files"]')
      await page.waitForFunction(() => document.querySelectorAll('#sbFilesBody .sb-frow').length === 4)

      // Renaming the open document: the stem is offered selected, a taken name
      // and a bad name keep the dialog open, the extension stays when left out.
      await rowMenuItem(page, 'alpha.smm', '重命名')
      assert.equal(await page.textContent('#fsNewTitle'), '重命名')
      assert.equal(await page.textContent('#fsNewCreate'), '重命名')
      await page.waitForFunction(() => document.activeElement === document.getElementById('fsNewInput'))
      assert.deepEqual(await page.evaluate(() => {
        const input = document.getElementById('fsNewInput')
        return [input.value, input.value.slice(input.selectionStart, input.selectionEnd)]
      }), ['alpha.smm', 'alpha'])
      const refusals = [['beta', '同名条目已存在'], ['a/b', '名字不合法'], ['..', '名字不合法']]
      for (const [name, error] of refusals) {
        await renameTo(page, name)
        await page.waitForFunction((text) => document.getElementById('fsNewErr').textContent === text, error)
        assert.equal(await page.locator('#fsNewMask').isHidden(), false, name)
        await page.evaluate(() => { document.getElementById('fsNewErr').textContent = '' })
      }
      await renameTo(page, '伽马')
      await page.waitForFunction(() => document.getElementById('fsNewMask').hidden)
      const renamed = path.join(folder, '伽马.smm')
      assert.equal(await exists(renamed), true)
      assert.equal(await exists(path.join(folder, 'alpha.smm')), false)
      await page.waitForFunction(() => velmarisTest.state.file && velmarisTest.state.file.name === '伽马.smm' && !velmarisTest.state.dirty)
      assert.equal(await page.textContent('#fileName'), '伽马.smm')
      await page.waitForFunction(() => document.querySelector('#sbFilesBody .sb-frow.fsel .sb-row-label')?.textContent === '伽马.smm')
      await page.waitForFunction(async (want) => (await (await fetch('/_files')).json()).current_path === want, renamed)

      // F2 renames a folder; the listing selects it under its new name.
      await fileRow(page, '子目录').click({ button: 'right' })
      assert.deepEqual(await page.locator('.menu .mi-text').allTextContents(),
        ['进入', '复制完整路径', '在资源管理器中打开', '收藏此文件夹', '重命名', '删除'])
      await page.keyboard.press('Escape')
      await page.evaluate(() => velmarisTest.sbSetSel(velmarisTest.sbFiles.rows.findIndex((row) => row.name === '子目录')))
      await page.focus('#sbFilesBody')
      await page.keyboard.press('F2')
      await page.waitForFunction(() => !document.getElementById('fsNewMask').hidden)
      await renameTo(page, '资料')
      await page.waitForFunction(() => document.querySelector('#sbFilesBody .sb-frow.sel .sb-row-label')?.textContent === '资料')
      assert.equal(await exists(path.join(folder, '资料', 'inner.smm')), true)

      // Deleting asks first: cancel leaves the file, confirming moves it to the trash.
      await rowMenuItem(page, 'beta.smm', '删除')
      await page.waitForFunction(() => !document.getElementById('fsDelMask').hidden)
      assert.equal(await page.textContent('#fsDelTitle'), '删除文件')
      assert.equal(await page.textContent('#fsDelText'), '确定要将“beta.smm”移到回收站吗？')
      await page.click('#fsDelCancel')
      await page.waitForFunction(() => document.getElementById('fsDelMask').hidden)
      assert.equal(await exists(path.join(folder, 'beta.smm')), true)
      await rowMenuItem(page, 'beta.smm', '删除')
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => document.getElementById('fsDelMask').hidden)
      assert.equal(await exists(path.join(folder, 'beta.smm')), true)
      await rowMenuItem(page, 'beta.smm', '删除')
      await page.click('#fsDelOk')
      await page.waitForFunction(() => document.getElementById('toast').textContent === '已移到回收站')
      assert.equal(await exists(path.join(folder, 'beta.smm')), false)
      assert.equal(await readFile(path.join(trash, 'beta.smm'), 'utf8'), smm('贝塔'))
      await page.waitForFunction(() => !velmarisTest.sbFiles.rows.some((row) => row.name === 'beta.smm'))

      // The open document's file goes too (Delete key, Enter confirms): the map
      // stays open, unsaved, under its name.
      await page.evaluate(() => velmarisTest.sbSetSel(velmarisTest.sbFiles.rows.findIndex((row) => row.name === '伽马.smm')))
      await page.focus('#sbFilesBody')
      await page.keyboard.press('Delete')
      await page.waitForFunction(() => !document.getElementById('fsDelMask').hidden && document.activeElement?.id === 'fsDelOk')
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => velmarisTest.state.dirty && velmarisTest.state.file && velmarisTest.state.file.name === '伽马.smm')
      assert.equal(await exists(renamed), false)
      assert.equal(await exists(path.join(trash, '伽马.smm')), true)
      assert.equal(await page.evaluate(() => velmarisTest.nodePlainText(velmarisTest.mindMap.renderer.root)), '阿尔法')

      // A folder goes to the trash with its content.
      await rowMenuItem(page, '资料', '删除')
      assert.equal(await page.textContent('#fsDelTitle'), '删除文件夹')
      await page.click('#fsDelOk')
      await page.waitForFunction(() => velmarisTest.sbFiles.rows.length === 1)
      assert.equal(await exists(path.join(trash, '资料', 'inner.smm')), true)
      assert.deepEqual(await fileRows(page), ['..'])
    })
  } finally {
    await rm(dataDir, { recursive: true, force: true })
  }
})

// The panel colour of the dark appearance, the thumbs' colour over it.
const PANEL_RGB = [0x26, 0x26, 0x2e]

async function thumbPixels(page) {
  const box = await page.locator('#sbOutlineScroll').boundingBox()
  const shot = await page.screenshot({ clip: { x: box.x + box.width - 8, y: box.y, width: 6, height: box.height } })
  return countOffColour(decodePng(shot), PANEL_RGB)
}

test('the outline scroll bar shows while scrolling and hides again', { timeout: 120_000 }, async () => {
  await withHost({}, async (page) => {
    await page.evaluate(() => {
      const children = Array.from({ length: 80 }, (_, i) => ({ data: { text: '节点 ' + i }, children: [] }))
      velmarisTest.loadDocument({ tree: { data: { text: '长列表' }, children } })
    })
    await page.waitForFunction(() => velmarisTest.sbOutlineList.nodes.length === 81 && document.querySelector('#sbOutlineScroll .sb-orow'))
    await page.mouse.move(800, 500) // away from the panel
    assert.equal(await thumbPixels(page), 0)
    await page.evaluate(() => { document.getElementById('sbOutlineScroll').scrollTop = 300 })
    await waitFor('the thumb to show', async () => (await thumbPixels(page)) > 20)
    await waitFor('the thumb to hide', async () => (await thumbPixels(page)) === 0)
    assert.equal(await page.evaluate(() => document.getElementById('sbOutlineScroll').scrollTop), 300)
  })
})
