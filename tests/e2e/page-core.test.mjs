// The page's core in the real host and Chromium: rich text to plain text, API
// errors, menus, the message bubble, the document format and its load echo,
// the background snapshot, and what a hostile document may not do.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { startHost } from './harness.mjs'

let host
let page
let workDir

const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='
const IMG_KEY = 'smm_img_key_4f1c7a52-8d3e-4b6a-9c21-0e5d7f3a9b18'
const UID = {
  root: '0b7f2c51-3a6e-4d89-b1f4-6c2e9a8d7e01',
  a: '1c8e3d62-4b7f-4e9a-82a5-7d3f0b9e8f12',
  b: '2d9f4e73-5c80-4fab-93b6-8e4a1cafa023',
  c: '3eaf5f84-6d91-4abc-a4c7-9f5b2dbab134',
  d: '5ac17ba6-8fb3-4cde-86e9-b17d4fdcd356',
  g: '4fb06a95-7ea2-4bcd-b5d8-a06c3ecbc245'
}

// A document as the program writes it, carrying every node data key that the
// program or the engine keeps in a saved file.
function everyKeyDocument() {
  return {
    layout: 'logicalStructure',
    root: {
      data: {
        text: '<p><span style="color: rgb(230, 0, 0);">中心</span><strong>主题</strong> &amp; 1 &lt; 2</p>',
        expand: true,
        uid: UID.root,
        richText: true,
        isActive: false,
        imgMap: { [IMG_KEY]: PNG_1PX },
        associativeLineTargets: [UID.b],
        associativeLineTargetControlOffsets: [[{ x: 40, y: -30 }, { x: -40, y: -30 }]],
        associativeLinePoint: [{ startPoint: { x: 120, y: 10, dir: 'right' }, endPoint: { x: 300, y: 80, dir: 'top', user: true } }],
        associativeLineText: { [UID.b]: '关联 <说明>' },
        associativeLineAutoRoute: { [UID.b]: true },
        associativeLineStyle: { [UID.b]: { associativeLineColor: '#ff8800', associativeLineWidth: 3, associativeLineDasharray: '6,4' } },
        mdId: 0
      },
      children: [
        {
          data: {
            text: '<p>图片与链接</p>',
            richText: true,
            uid: UID.a,
            expand: true,
            isActive: false,
            image: IMG_KEY,
            imageTitle: 'dot.png',
            imageSize: { width: 40, height: 40, custom: true },
            icon: ['priority_1', 'face_smile', 'face_devil'],
            hyperlink: 'https://example.org/a?b=1&c=2',
            hyperlinkTitle: '示例 & 链接',
            note: '备注 &lt;一&gt;',
            attachmentUrl: 'file:///C:/docs/a.pdf',
            attachmentName: 'a.pdf',
            generalization: [{ text: '<p>概要</p>', richText: true, uid: UID.g, range: [0, 1], isActive: false, expand: true }],
            color: '#112233',
            fillColor: '#ddeeff',
            fontSize: 18,
            fontWeight: 'bold',
            lineColor: '#445566',
            lineWidth: 2,
            lineDasharray: '5,5',
            tag: ['标签', { text: '彩色', style: { fill: '#f00' } }],
            customTextWidth: 220,
            number: { show: true },
            checkbox: { done: false },
            dir: 'right',
            notation: { type: 'circle' },
            nodeLink: { uid: UID.c },
            range: [0, 0],
            activeStyle: { fillColor: '#000' },
            mdId: 3
          },
          children: [
            { data: { text: '<p>甲</p>', richText: true, uid: UID.b, expand: true, isActive: false, outerFrame: { groupId: 'frame-1', text: '外框' } }, children: [] },
            {
              data: {
                text: '<p>乙</p><p><br></p><p>第三行</p>', richText: true, uid: UID.c, expand: true, isActive: false,
                outerFrame: { groupId: 'frame-1' }, customLeft: 500, customTop: 300
              },
              children: []
            }
          ]
        },
        { data: { text: '<p>收起的叶子</p>', richText: true, uid: UID.d, expand: false, isActive: false }, children: [] }
      ],
      smmVersion: '0.14.0-fix.3'
    },
    theme: { template: 'default', config: { lineWidth: 2 } },
    view: {
      transform: { scaleX: 1, scaleY: 1, shear: 0, rotate: 0, translateX: 0, translateY: 0, originX: 0, originY: 0, a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 },
      state: { scale: 1, x: 0, y: 0, sx: 0, sy: 0 }
    }
  }
}

// Opens a file the way the program loads a full document: read it through the
// host, set the load echo, hand it to the engine, make it the current file.
function openDocument(filePath) {
  return page.evaluate(async file => {
    const res = await velmarisTest.api('/_open-path', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ path: file })
    })
    velmarisTest.state.pendingEcho = true
    velmarisTest.mindMap.setFullData(JSON.parse(res.content))
    velmarisTest.setFile(res.path, res)
    velmarisTest.clearDirty()
  }, filePath)
}

function saveDocument(filePath) {
  return page.evaluate(file => velmarisTest.api('/_save', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ path: file, content: velmarisTest.mapDocText() })
  }), filePath)
}

// The engine reports a load only after its history throttle; wait until the
// echo has been consumed and the renderer is idle.
async function settle() {
  await page.waitForFunction(() => !velmarisTest.state.pendingEcho && !velmarisTest.mindMap.renderer.isRendering)
}

before(async () => {
  host = await startHost()
  page = host.page
  await page.waitForFunction(() => window.velmarisTest && velmarisTest.mindMap && !velmarisTest.state.pendingEcho)
  workDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-page-core-'))
})

after(async () => {
  if (host) await host.close()
  if (workDir) await rm(workDir, { recursive: true, force: true })
})

test('rich text becomes plain text line by line', async () => {
  const cases = [
    ['<p>a</p><p><br></p><p>b</p>', 'a\nb'],
    ['<p>a<br>b</p>', 'a\nb'],
    ['<ul><li><p>x</p></li></ul>', 'x'],
    ['<div><p>one</p><p>two</p></div>', 'one\ntwo'],
    ['<p><strong>bold</strong> and <em>it</em></p>', 'bold and it'],
    ['<p>a<br><br>b</p>', 'a\n\nb'],
    ['<p>&lt;tag&gt; &amp;</p>', '<tag> &'],
    ['plain & text', 'plain & text'],
    ['1 < 2', '1 < 2'],
    ['a <b>c', 'a c'],
    ['', ''],
    [null, '']
  ]
  const actual = await page.evaluate(list => list.map(([html]) => velmarisTest.htmlToPlainText(html)), cases)
  assert.deepEqual(actual, cases.map(([, text]) => text))
})

test('node text for exports, entity decoding and Base64 of blobs in the real page', async () => {
  const out = await page.evaluate(async () => ({
    exported: [
      velmarisTest.exportNodeText({ text: '<p>a &amp;lt; b</p><p><br></p><p>&hearts; c</p>' }),
      velmarisTest.exportNodeText({ text: 'x &amp; y' }),
      velmarisTest.exportNodeText({}),
      velmarisTest.exportNodeText(null)
    ],
    decoded: velmarisTest.decodeEntities('&hearts;&copy;&NotEqualTilde; &#x1F600; &#0; &bogus; AT&T'),
    // A reference ends with ";": an old name without it is text a person wrote.
    unended: ['&amp x', 'this &notation', '&copy2020', '&notx;', '&ampfoo;'].map(velmarisTest.decodeEntities),
    blob: await velmarisTest.blobToBase64(new Blob(['中心主题 ✓'])),
    bytes: await velmarisTest.blobToBase64(new Blob([new Uint8Array([0, 255, 128, 10])]))
  }))
  // Markup is decoded once, by the HTML parser: a text that spells out "&lt;" keeps it.
  assert.deepEqual(out.exported, ['a &lt; b\n♥ c', 'x & y', '', ''])
  assert.equal(out.decoded, '♥©\u2242\u0338 😀 \ufffd &bogus; AT&T')
  assert.deepEqual(out.unended, ['&amp x', 'this &notation', '&copy2020', '&notx;', '&ampfoo;'])
  assert.equal(out.blob, Buffer.from('中心主题 ✓').toString('base64'))
  assert.equal(out.bytes, Buffer.from([0, 255, 128, 10]).toString('base64'))
})

test('api returns the answer, or raises the host error text or the status', async () => {
  const outcome = await page.evaluate(async () => {
    const attempt = (p, opts) => velmarisTest.api(p, opts).then(body => ({ body }), error => ({ error: error.message }))
    return [
      await attempt('/nothing'),
      await attempt('/_open-path', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ path: '/no/such/folder/missing.smm' })
      }),
      await attempt('/_prefs')
    ]
  })
  assert.deepEqual(outcome[0], { error: '请求失败 (404)' })
  assert.deepEqual(outcome[1], { error: '文件不存在' })
  assert.equal(typeof outcome[2].body, 'object')
})

test('menus keep inside the window and show one submenu at a time', async () => {
  const placed = await page.evaluate(() => {
    const anchor = document.createElement('button')
    anchor.textContent = 'anchor'
    anchor.style.cssText = 'position:fixed;right:4px;bottom:4px;width:60px;height:24px'
    anchor.id = 'coreTestAnchor'
    document.body.appendChild(anchor)
    velmarisTest.showMenu(anchor, menu => {
      velmarisTest.addItem(menu, '第一项', { sub: 'Ctrl+1', active: true })
      velmarisTest.addSep(menu)
      velmarisTest.addSubmenu(menu, '子菜单一', fly => velmarisTest.addItem(fly, '甲项'))
      velmarisTest.addSubmenu(menu, '子菜单二', fly => velmarisTest.addItem(fly, '乙项', { action: () => { window.__coreMenuPicked = '乙项' } }))
      velmarisTest.addLabel(menu, '<b>说明</b>', 'mlabel-right')
    })
    const a = anchor.getBoundingClientRect()
    const m = velmarisTest.openMenuEl.getBoundingClientRect()
    return {
      anchorRight: a.right, anchorTop: a.top, menuRight: m.right, menuBottom: m.bottom, menuTop: m.top,
      host: velmarisTest.openMenuEl.parentNode === document.body,
      bodyClass: document.body.classList.contains('menu-open'),
      label: velmarisTest.openMenuEl.querySelector('.mlabel').textContent,
      tick: velmarisTest.openMenuEl.querySelector('.mi.active .mi-check svg') !== null,
      sub: velmarisTest.openMenuEl.querySelector('.mi-sub').textContent
    }
  })
  assert.equal(placed.menuRight, placed.anchorRight, 'near the right edge the menu ends where the anchor ends')
  assert.ok(placed.menuBottom <= placed.anchorTop - 6 + 0.5, 'near the bottom the menu opens above the anchor')
  assert.ok(placed.menuTop >= 8)
  assert.equal(placed.host, true)
  assert.equal(placed.bodyClass, true)
  assert.equal(placed.label, '<b>说明</b>', 'captions are plain text')
  assert.equal(placed.tick, true)
  assert.equal(placed.sub, 'Ctrl+1')

  const flys = () => page.evaluate(() => ({
    open: [...velmarisTest.openMenuEl.querySelectorAll('.menu-fly')].map(f => f.textContent),
    parents: [...velmarisTest.openMenuEl.querySelectorAll('.fly-open')].map(p => p.textContent)
  }))
  await page.hover('.menu .mi-parent >> nth=0')
  assert.deepEqual(await flys(), { open: ['甲项'], parents: ['子菜单一'] })
  await page.hover('.menu .mi-parent >> nth=1')
  assert.deepEqual(await flys(), { open: ['乙项'], parents: ['子菜单二'] })
  const fly = await page.evaluate(() => {
    const f = velmarisTest.openMenuEl.querySelector('.menu-fly').getBoundingClientRect()
    const p = velmarisTest.openMenuEl.querySelector('.fly-open').getBoundingClientRect()
    return { flyRight: f.right, parentLeft: p.left, width: innerWidth }
  })
  assert.ok(fly.flyRight <= fly.width - 4, 'the submenu stays inside the window')
  assert.equal(fly.flyRight, fly.parentLeft + 2, 'without room on the right it opens to the left')
  await page.hover('.menu > .mi:not(.mi-parent)')
  assert.deepEqual(await flys(), { open: [], parents: [] }, 'hovering another item closes the submenu')

  await page.hover('.menu .mi-parent >> nth=1')
  await page.click('.menu-fly .mi')
  assert.deepEqual(await page.evaluate(() => [window.__coreMenuPicked, velmarisTest.openMenuEl, document.body.classList.contains('menu-open')]),
    ['乙项', null, false])

  // A press outside closes the menu and reports why.
  await page.evaluate(() => {
    velmarisTest.showMenu(document.getElementById('coreTestAnchor'), menu => velmarisTest.addItem(menu, '项'))
    velmarisTest.onOpenMenuClose(reason => { window.__coreMenuClosed = reason })
  })
  await page.mouse.click(300, 300)
  assert.deepEqual(await page.evaluate(() => [velmarisTest.openMenuEl, window.__coreMenuClosed]), [null, 'dismiss'])
  await page.evaluate(() => document.getElementById('coreTestAnchor').remove())
})

test('during full screen a menu opens inside the full-screen element and stays visible after it', async () => {
  await page.evaluate(() => {
    const go = document.createElement('button')
    go.id = 'coreTestFullscreen'
    go.textContent = 'full screen'
    go.style.cssText = 'position:fixed;left:300px;top:200px;z-index:5'
    go.addEventListener('click', () => document.getElementById('main').requestFullscreen())
    document.getElementById('main').appendChild(go)
  })
  await page.click('#coreTestFullscreen')
  await page.waitForFunction(() => document.fullscreenElement === document.getElementById('main'))
  const inside = await page.evaluate(() => {
    velmarisTest.showMenu(document.getElementById('coreTestFullscreen'), menu => velmarisTest.addItem(menu, '全屏菜单'))
    return { host: velmarisTest.openMenuEl.parentNode.id, visible: velmarisTest.openMenuEl.checkVisibility() }
  })
  assert.deepEqual(inside, { host: 'main', visible: true })
  await page.evaluate(() => document.exitFullscreen())
  await page.waitForFunction(() => !document.fullscreenElement)
  assert.equal(await page.evaluate(() => velmarisTest.openMenuEl && velmarisTest.openMenuEl.checkVisibility()), true)
  await page.evaluate(() => {
    velmarisTest.closeMenu()
    document.getElementById('coreTestFullscreen').remove()
  })
})

test('a document with every node data key goes through load and save unchanged', async () => {
  const source = path.join(workDir, 'every-key.smm')
  const target = path.join(workDir, 'every-key-saved.smm')
  const doc = everyKeyDocument()
  await writeFile(source, JSON.stringify(doc, null, 2))
  await openDocument(source)
  await settle()
  assert.deepEqual(await page.evaluate(() => [velmarisTest.state.dirty, velmarisTest.state.file && velmarisTest.state.file.name]), [false, 'every-key.smm'])

  const answer = await saveDocument(target)
  assert.equal(answer.ok, true)
  const savedText = await readFile(target, 'utf8')
  const saved = JSON.parse(savedText)
  assert.equal(savedText, JSON.stringify(saved, null, 2), 'the file is the document indented by two spaces')
  assert.equal(JSON.stringify(saved.root), JSON.stringify(doc.root), 'every node record is written back byte for byte')
  assert.deepEqual(saved.layout, doc.layout)
  assert.deepEqual(saved.theme, doc.theme)
  assert.deepEqual(Object.keys(saved.view.state).sort(), ['scale', 'sx', 'sy', 'x', 'y'])
})

test('a hostile document opens showing its text and runs or reaches nothing', async () => {
  const file = path.join(workDir, 'hostile.smm')
  const doc = {
    layout: 'logicalStructure',
    root: {
      data: {
        text: '<p>安全<img src="/_pick-image" onerror="window.__hostileRan=1"><script>window.__hostileRan=2</script>' +
          '<a href="javascript:window.__hostileRan=3">链接</a><span style="background:url(/_dorvex-locate?path=x)">文本</span></p>',
        richText: true,
        hyperlinkTitle: '</title><image href="/_clipboard-files"/><title>',
        image: '/_pick-image'
      },
      children: [{
        data: { text: '<p><svg><image href="/_config" onload="window.__hostileRan=4"/></svg>子节点</p>', richText: true },
        children: []
      }],
      smmVersion: '0.14.0-fix.3'
    },
    theme: { template: 'default', config: { backgroundImage: '/_dorvex-locate?path=y' } }
  }
  await writeFile(file, JSON.stringify(doc, null, 2))
  const reached = []
  const onRequest = req => {
    const p = new URL(req.url()).pathname
    if (p !== '/_open-path' && p !== '/_load-probe') reached.push(p)
  }
  page.on('request', onRequest)
  try {
    await openDocument(file)
    await settle()
    // What the document asks to load has been asked for by the time an
    // image made now has loaded.
    await page.evaluate(() => new Promise(resolve => {
      const probe = new Image()
      probe.onload = probe.onerror = () => resolve()
      probe.src = '/_load-probe'
    }))
  } finally {
    page.off('request', onRequest)
  }
  const seen = await page.evaluate(() => {
    const canvas = document.getElementById('mindMapContainer')
    const handlers = [...canvas.querySelectorAll('*')].flatMap(el =>
      [...el.attributes].filter(a => /^on/i.test(a.name)).map(a => el.tagName + ' ' + a.name))
    return {
      ran: window.__hostileRan || 0,
      texts: [...canvas.querySelectorAll('.smm-node')].map(n => n.textContent),
      handlers,
      loaders: [...canvas.querySelectorAll('img, script, a, image[href^="/"], foreignObject image')].map(el => el.outerHTML),
      background: getComputedStyle(canvas).backgroundImage,
      rootData: velmarisTest.mindMap.getData(true).root.data
    }
  })
  assert.equal(seen.ran, 0)
  assert.deepEqual(reached, [], 'no request left the page for the document')
  assert.ok(seen.texts.some(t => t.includes('安全') && t.includes('链接') && t.includes('文本')), seen.texts.join(' | '))
  assert.ok(seen.texts.some(t => t.includes('子节点')))
  assert.deepEqual(seen.handlers, [])
  assert.deepEqual(seen.loaders, [])
  assert.equal(seen.background, 'none')
  assert.equal('image' in seen.rootData, false)
  assert.doesNotMatch(seen.rootData.text, /<(img|script|a)\b|onerror|javascript:|url\(/i)
})

test('opening a document does not mark it unsaved; the first edit does', async () => {
  const file = path.join(workDir, 'echo.smm')
  const doc = {
    layout: 'logicalStructure',
    root: { data: { text: '回声', richText: false }, children: [{ data: { text: '已有子节点' }, children: [] }] },
    theme: { template: 'default', config: {} }
  }
  await writeFile(file, JSON.stringify(doc, null, 2))
  await openDocument(file)
  await settle()
  const shown = () => page.evaluate(() => ({
    dirty: velmarisTest.state.dirty,
    dot: !velmarisTest.els.dirtyDot.hidden,
    status: velmarisTest.els.stSavedText.textContent,
    name: velmarisTest.els.fileName.textContent
  }))
  assert.deepEqual(await shown(), { dirty: false, dot: false, status: '已保存', name: 'echo.smm' })

  // A real edit on the canvas: select the root and insert a child with Tab.
  const before = await page.evaluate(() => velmarisTest.countNodes(velmarisTest.mindMap.getData()))
  await page.click('.smm-node >> nth=0')
  await page.keyboard.press('Tab')
  await page.waitForFunction(() => velmarisTest.state.dirty)
  assert.equal(await page.evaluate(() => velmarisTest.countNodes(velmarisTest.mindMap.getData())), before + 1)
  assert.deepEqual(await shown(), { dirty: true, dot: true, status: '未保存', name: 'echo.smm' })
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !velmarisTest.mapTextEditing())
  // Leaves no background write pending for the clock-driven tests below:
  // the edit's undo step is taken (it would mark the document changed again
  // later), then the document is clean.
  await page.evaluate(async () => {
    await velmarisTest.takePendingEdit(10000)
    velmarisTest.clearDirty()
  })
})

// The remaining tests drive the page's clock; they come last because the fake
// clock stays installed for the rest of the session.
test('a second message replaces the first and stays for its full time', async () => {
  await page.clock.install()
  await page.clock.pauseAt(Date.now() + 1000)
  const toast = () => page.evaluate(() => ({ text: velmarisTest.els.toast.textContent, hidden: velmarisTest.els.toast.hidden, show: velmarisTest.els.toast.classList.contains('show') }))
  await page.evaluate(() => velmarisTest.showToast('第一条'))
  await page.clock.runFor(1500)
  assert.deepEqual(await toast(), { text: '第一条', hidden: false, show: true })
  await page.evaluate(() => velmarisTest.showToast('第二条'))
  await page.clock.runFor(2000)
  assert.deepEqual(await toast(), { text: '第二条', hidden: false, show: true }, 'still shown after the first would have ended')
  await page.clock.runFor(200)
  assert.deepEqual(await toast(), { text: '第二条', hidden: false, show: false })
  await page.clock.runFor(250)
  assert.deepEqual(await toast(), { text: '第二条', hidden: true, show: false })
})

test('three edits a second apart write one snapshot, two seconds after the last', async () => {
  const writes = []
  const onRequest = req => {
    if (new URL(req.url()).pathname === '/_autosave' && req.method() === 'POST') {
      writes.push({ contentType: req.headers()['content-type'] ?? null })
    }
  }
  page.on('request', onRequest)
  try {
    const edit = n => page.evaluate(text => velmarisTest.mindMap.execCommand('SET_NODE_TEXT', velmarisTest.mindMap.renderer.root, text), '编辑 ' + n)
    await edit(1)
    await page.clock.runFor(1000)
    await edit(2)
    await page.clock.runFor(1000)
    await edit(3)
    await page.clock.runFor(1900)
    await page.evaluate(() => 0)
    assert.equal(writes.length, 0, 'no snapshot while the user keeps editing')
    // The host answers once the snapshot is on disk.
    const written = page.waitForResponse(res => new URL(res.url()).pathname === '/_autosave' && res.request().method() === 'POST')
    await page.clock.runFor(300)
    assert.equal((await written).status(), 200)
    await page.clock.runFor(5000)
    await page.evaluate(() => 0)
  } finally {
    page.off('request', onRequest)
  }
  assert.deepEqual(writes, [{ contentType: null }], 'exactly one raw snapshot write')
  const stored = JSON.parse(await readFile(path.join(host.appFolder, 'autosave.json'), 'utf8'))
  assert.deepEqual(Object.keys(stored), ['data', 'path', 'name', 'mdDoc', 'disk', 'time'])
  assert.deepEqual(Object.keys(stored.disk), ['mtime', 'size'], 'the version of the file the changes were made to')
  assert.equal(stored.name, 'echo.smm')
  assert.equal(stored.path.endsWith('echo.smm'), true)
  assert.equal(stored.mdDoc, null)
  assert.match(stored.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
  assert.equal(stored.data.root.data.text, '编辑 3')
  assert.equal(stored.data.root.smmVersion, '0.14.0-fix.3')
})

test('a new document drops unsaved changes without asking and keeps the stored snapshot', async () => {
  assert.equal(await page.evaluate(() => velmarisTest.state.dirty), true)
  const cleared = page.waitForRequest(req => new URL(req.url()).pathname === '/_current' && req.method() === 'POST')
  await page.evaluate(() => velmarisTest.newDoc())
  await page.clock.runFor(1000)
  assert.deepEqual(JSON.parse((await cleared).postData()), { path: null })
  await page.waitForFunction(() => !velmarisTest.state.pendingEcho)
  const after = await page.evaluate(() => ({
    dirty: velmarisTest.state.dirty,
    file: velmarisTest.state.file,
    mdDoc: velmarisTest.state.mdDoc,
    name: velmarisTest.els.fileName.textContent,
    dot: !velmarisTest.els.dirtyDot.hidden,
    tree: velmarisTest.mindMap.getData(),
    scale: velmarisTest.mindMap.view.scale
  }))
  assert.deepEqual({ ...after, tree: undefined }, { dirty: false, file: null, mdDoc: null, name: '未命名', dot: false, tree: undefined, scale: 1 })
  assert.equal(await page.evaluate(text => velmarisTest.htmlToPlainText(text), after.tree.data.text), '中心主题')
  assert.equal(after.tree.children.length, 0)
  const stored = await page.evaluate(() => velmarisTest.api('/_autosave'))
  assert.equal(stored.data.root.data.text, '编辑 3', 'the last snapshot stays stored')
})

test('the editor\'s own markup passes as it is, exactly as the sanitiser would keep it', async () => {
  const rows = await page.evaluate(() => {
    const texts = [
      ['<p><span>Node 1</span></p>', true],
      ['<p><strong>bold</strong><em>it</em><u>u</u><s>s</s><br></p>', true],
      ['<p style="text-align: center;"><span style="color: rgb(255, 0, 0); font-size: 18px;">red</span></p>', true],
      ['<P><SPAN>upper</SPAN></P> a > b', true],
      ['<p><span style="background: url(/x)">x</span></p>', false],
      ['<p><span style="color: red" onclick="x()">x</span></p>', false],
      ['<p><img src=x onerror=alert(1)></p>', false],
      ['<p><a href="javascript:x">x</a></p>', false],
      ['<p><span style="color:&quot;red&quot;">x</span></p>', false],
      ['<p>a<!-- c --></p>', false],
      ['<p>open <', false],
    ]
    const purifier = velmarisTest.richPurifierInstance()
    return texts.map(([text, plain]) => {
      const clean = purifier.sanitize(text, velmarisTest.RICH_PURIFY_CONFIG)
      return { text, plain, fast: velmarisTest.richHtmlIsPlain(text), result: velmarisTest.sanitizeRichHtml(text), purified: purifier.removed.length ? clean : text }
    })
  })
  for (const row of rows) {
    assert.equal(row.fast, row.plain, row.text)
    assert.equal(row.result, row.purified, row.text)
  }
})
