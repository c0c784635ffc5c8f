// Every export kind written through the scripted save dialog and checked on
// disk; the interactive HTML page opened from file:// in Chromium.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, writeFile } from 'node:fs/promises'
import { pathToFileURL } from 'node:url'
import JSZip from 'jszip'
import { launchChromium, startHost } from './harness.mjs'
import { call, makeWorkDir, pageDoc } from './documents-kit.mjs'

const KINDS = ['png', 'svg', 'pdf', 'xmind', 'mm', 'md', 'opml', 'txt']
const DOC = {
  layout: 'logicalStructure',
  root: {
    data: { text: 'Export root', hyperlink: 'https://example.org/', note: 'n' },
    children: [
      {
        data: { text: 'Alpha' },
        children: [{
          data: { text: 'Alpha one', uid: 'alpha-one', associativeLineTargets: ['beta'], associativeLineText: { beta: 'see also' } },
          children: [],
        }],
      },
      { data: { text: 'Beta', uid: 'beta', associativeLineTargets: ['alpha-one'] }, children: [] },
    ],
  },
}

let host
let page
let work

before(async () => {
  work = await makeWorkDir({ 'plan.smm': JSON.stringify(DOC) })
  host = await startHost({ dialogs: [...KINDS, 'html'].map((kind) => ({ path: work.file('out.' + kind) })) })
  page = host.page
  await call(page, 'openPath', work.file('plan.smm'), { force: true })
})

after(async () => {
  await host?.close()
  await work?.remove()
})

const CHECKS = {
  png: (bytes) => assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  pdf: (bytes) => assert.equal(bytes.subarray(0, 5).toString(), '%PDF-'),
  svg: async (bytes) => {
    const ok = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml')
      return !doc.querySelector('parsererror') && doc.documentElement.localName === 'svg' && text.includes('Alpha one')
    }, bytes.toString('utf8'))
    assert.equal(ok, true)
  },
  xmind: async (bytes) => {
    const zip = await JSZip.loadAsync(bytes)
    const content = JSON.parse(await zip.files['content.json'].async('string'))
    assert.equal(content[0].rootTopic.title, 'Export root')
  },
  mm: async (bytes) => {
    const tree = await page.evaluate((text) => velmarisTest.parseFreemind(text), bytes.toString('utf8'))
    assert.deepEqual(tree.children.map((c) => c.data.text), ['Alpha', 'Beta'])
    assert.equal(tree.data.hyperlink, 'https://example.org/')
  },
  md: (bytes) => assert.equal(bytes.toString('utf8'), '# [Export root](https://example.org/)\n## Alpha\n### Alpha one\n## Beta\n'),
  opml: (bytes) => assert.match(bytes.toString('utf8'), /<outline text="Alpha">\n\s+<outline text="Alpha one"\/>/),
  txt: (bytes) => assert.equal(bytes.toString('utf8'), 'Export root\n\tAlpha\n\t\tAlpha one\n\tBeta\n'),
  html: async (bytes) => {
    const text = bytes.toString('utf8')
    await writeFile(work.file('view.html'), bytes)
    assert.match(text, /<title>Export root<\/title>/)
    const browser = await launchChromium()
    try {
      const view = await browser.newPage()
      const errors = []
      view.on('pageerror', (error) => errors.push(error.message))
      await view.goto(pathToFileURL(work.file('view.html')).href)
      await view.waitForFunction(() => document.querySelectorAll('#map .smm-node').length >= 4, null, { timeout: 20000 })
      const state = await view.evaluate(() => ({ bootErrors: window.__bootErrors || [], readonly: window.mindMap.opt.readonly }))
      assert.deepEqual({ ...state, errors }, { bootErrors: [], readonly: true, errors: [] })
    } finally {
      await browser.close()
    }
  },
}

test('every export kind is written and readable', async () => {
  for (const kind of KINDS) {
    const saved = await call(page, 'doExport', kind)
    assert.deepEqual([saved, (await pageDoc(page)).toast], [true, '已导出到 ' + work.file('out.' + kind)], kind)
    await CHECKS[kind](await readFile(work.file('out.' + kind)))
  }
  // The save dialog proposes the document's base name with the export's extension.
  const requests = await host.dialogRequests()
  assert.deepEqual(requests.map((r) => r.proposedName), KINDS.map((kind) => 'plan.' + kind))
})

test('the interactive HTML page opens offline from file:// and draws the map', async () => {
  await CHECKS.html(Buffer.from(await page.evaluate(() => velmarisTest.buildHtmlExport()), 'utf8'))
})

// Association lines of a page (the editor's map through its test surface, an
// exported page's its own): per line its target, path data, stroke, whether
// it is clipped around the texts, and its text.
function drawnLines() {
  const map = window.velmarisTest ? velmarisTest.mindMap : window.mindMap
  return map.associativeLine.lineList.map(([path, , text, , toNode]) => ({
    to: toNode.getData('uid'),
    d: path.attr('d'),
    stroke: path.attr('stroke'),
    clipped: Boolean(path.node.getAttribute('clip-path')),
    text: text.node.textContent,
  }))
}

function pathNumbers(d) {
  return d.match(/-?\d+(\.\d+)?/g).map(Number)
}

test('the exported page draws the association lines as the editor does', async () => {
  const editor = await page.evaluate(drawnLines)
  await writeFile(work.file('lines.html'), await page.evaluate(() => velmarisTest.buildHtmlExport()))
  const browser = await launchChromium()
  try {
    const view = await browser.newPage()
    await view.goto(pathToFileURL(work.file('lines.html')).href)
    await view.waitForFunction(() => {
      const lines = window.mindMap && window.mindMap.associativeLine && window.mindMap.associativeLine.lineList
      return lines && lines.length === 2 && lines.every(l => l[0].node.getAttribute('clip-path'))
    }, null, { timeout: 20000 })
    const exported = await view.evaluate(drawnLines)
    const byTarget = list => Object.fromEntries(list.map(l => [l.to, l]))
    const a = byTarget(editor)
    const b = byTarget(exported)
    assert.deepEqual(Object.keys(b).sort(), ['alpha-one', 'beta'])
    for (const to of Object.keys(a)) {
      assert.equal(b[to].stroke, a[to].stroke, to + ': stroke')
      assert.notEqual(b[to].stroke, '#ffffff', to + ': not white on a light canvas')
      assert.equal(b[to].clipped, true, to + ': drawn around the texts')
      assert.equal(b[to].text, a[to].text, to + ': text')
      const pa = pathNumbers(a[to].d)
      const pb = pathNumbers(b[to].d)
      assert.equal(pb.length, pa.length, to + ': same points')
      // Both pages lay the map out alike; the root sits at the middle of each
      // page's canvas, so the whole drawing is shifted by one offset.
      const shift = [pb[0] - pa[0], pb[1] - pa[1]]
      pb.forEach((v, i) => assert.ok(Math.abs(v - pa[i] - shift[i % 2]) <= 0.02, `${to}: coordinate ${i} ${v} != ${pa[i]} + ${shift[i % 2]}`))
    }
    assert.equal(b.beta.text, 'see also')
    const colour = await page.evaluate(() => velmarisTest.mindMap.getThemeConfig().node.color)
    assert.equal(b.beta.stroke, colour, 'the theme colour of level-2 texts')
  } finally {
    await browser.close()
  }
})

test('the interactive HTML export is written through the dialog', async () => {
  const saved = await call(page, 'doExport', 'html')
  assert.deepEqual([saved, (await pageDoc(page)).toast], [true, '已导出到 ' + work.file('out.html')])
  await CHECKS.html(await readFile(work.file('out.html')))
})

test('exporting Markdown from a Markdown document writes the plain outline', async () => {
  // The dialogs are used up: the export is cancelled, so only the bytes are compared.
  const md = '# Doc\nbody text\n## Part\n'
  const out = await page.evaluate((md) => {
    const { root } = velmarisTest.parseMarkdown(md, 'doc.md')
    return velmarisTest.buildMarkdown(root)
  }, md)
  assert.equal(out, '# Doc\n## Part\n')
})
