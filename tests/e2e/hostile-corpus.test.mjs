// A hostile corpus against the real program: documents of every format,
// clipboard texts and the kit server's answers carry script-running payloads
// in every text, link, note, attribute and tag. Nothing of it runs, in the
// editor or in the exported HTML page (the `window.__pwned` marker stays
// unset and no element with a handler, script or frame appears), no script
// link survives, and each document keeps its plain text through a save and
// a reopening.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, writeFile } from 'node:fs/promises'
import { pathToFileURL } from 'node:url'
import JSZip from 'jszip'
import { launchChromium, startHost } from './harness.mjs'
import { call, makeWorkDir } from './documents-kit.mjs'
import { startFeedbackServer } from '../api/stand-ins/feedback-server.mjs'

const SCRIPT_LINK = 'javascript:window.__pwned=1'
const PAYLOADS = [
  '<img src=x onerror=window.__pwned=1>',
  '"><svg onload=window.__pwned=1>',
  '<script>window.__pwned=1</script>',
  '<iframe srcdoc="<script>parent.__pwned=1</script>"></iframe>',
  SCRIPT_LINK,
]
const SECRET = '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0'

const xml = (text) => String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')

function smmDoc() {
  return JSON.stringify({
    layout: 'logicalStructure',
    root: {
      data: { text: PAYLOADS[0], hyperlink: SCRIPT_LINK },
      children: [
        ...PAYLOADS.map((p, i) => ({
          data: {
            text: p, uid: 'n' + i, hyperlink: SCRIPT_LINK, hyperlinkTitle: p, note: p, tag: [p],
            attachmentUrl: SCRIPT_LINK, attachmentName: p, generalization: [{ text: p }],
            associativeLineTargets: [i ? 'n0' : 'n1'], associativeLineText: { [i ? 'n0' : 'n1']: p },
          },
          children: [],
        })),
        { data: { text: '<p>rich ' + PAYLOADS[0] + PAYLOADS[2] + '<a href="' + SCRIPT_LINK + '">link</a></p>', richText: true }, children: [] },
      ],
    },
  })
}

function freemindDoc() {
  const nodes = PAYLOADS.map((p, i) => `<node ID="ID_${i}" TEXT="${xml(p)}" LINK="${xml(SCRIPT_LINK)}">` +
    `<richcontent TYPE="NOTE"><html><head></head><body><p>${xml(p)}</p></body></html></richcontent>` +
    `<attribute NAME="${xml(p)}" VALUE="${xml(p)}"/>` +
    `<arrowlink DESTINATION="ID_${i ? 0 : 1}" MIDDLE_LABEL="${xml(p)}"/></node>`).join('\n')
  return `<map version="1.0.1">\n<node TEXT="${xml(PAYLOADS[1])}">\n${nodes}\n</node>\n</map>\n`
}

async function xmindDoc() {
  const topic = (id, title) => ({ id, class: 'topic', title, href: SCRIPT_LINK, labels: [title], notes: { plain: { content: title } } })
  const zip = new JSZip()
  zip.file('content.json', JSON.stringify([{
    id: 's1', class: 'sheet', title: PAYLOADS[0],
    rootTopic: { ...topic('r', PAYLOADS[2]), children: { attached: PAYLOADS.map((p, i) => topic('t' + i, p)) } },
    relationships: [{ id: 'rel', end1Id: 't0', end2Id: 't1', title: PAYLOADS[1] }],
  }]))
  zip.file('metadata.json', '{}')
  return zip.generateAsync({ type: 'nodebuffer' })
}

function markdownDoc() {
  return '# ' + PAYLOADS[1] + '\n\n' + PAYLOADS.map((p) => '## ' + p + '\n\n' + p + '\n').join('\n') +
    '\n## [link](' + SCRIPT_LINK + ')\n'
}

function opmlDoc() {
  const outlines = PAYLOADS.map((p) => `<outline text="${xml(p)}" _note="${xml(p)}"/>`).join('\n')
  return `<?xml version="1.0"?>\n<opml version="2.0"><head><title>${xml(PAYLOADS[0])}</title></head><body>\n` +
    `<outline text="${xml(PAYLOADS[3])}">\n${outlines}\n</outline>\n</body></opml>\n`
}

let feedback
let host
let page
let work

before(async () => {
  feedback = await startFeedbackServer({ secret: SECRET })
  feedback.setup({
    answers: {
      '/messages': {
        success: true,
        feedback_threads: [{ id: 't1', content: PAYLOADS[3], replies: [{ id: 'r1', content: PAYLOADS[0], created_at: '2024-05-02 09:00', show_count: 3 }] }],
        announcements: [{ id: 'a1', title: PAYLOADS[1], content: PAYLOADS[2], show_count: 2, url: SCRIPT_LINK }],
      },
    },
  })
  work = await makeWorkDir({
    'hostile.smm': smmDoc(),
    'hostile.mm': freemindDoc(),
    'hostile.xmind': await xmindDoc(),
    'hostile.md': markdownDoc(),
    'hostile.opml': opmlDoc(),
  })
  host = await startHost({
    env: { VELMARIS_FEEDBACK_MOCK_BASE: feedback.base, VELMARIS_FEEDBACK_SECRET: SECRET },
    dialogs: [{ path: work.file('hostile.html') }],
  })
  page = host.page
})

after(async () => {
  await host?.close()
  await work?.remove()
  await feedback?.close()
})

// Whatever of the corpus could have become live markup or a live link in a page.
function liveHostility() {
  const found = []
  for (const el of document.querySelectorAll('*')) {
    for (const attr of el.attributes) {
      if (/^on/i.test(attr.name)) found.push(el.localName + '[' + attr.name + ']')
      if (/(^|:)(href|src|action|formaction|data)$/i.test(attr.name) && /^\s*(javascript|data:text)/i.test(attr.value)) found.push(el.localName + '[' + attr.name + ']')
    }
    if (['iframe', 'object', 'embed'].includes(el.localName) && (el.hasAttribute('srcdoc') || el.closest('#mindMapContainer, #map'))) found.push(el.localName)
    // A payload's own script element (the page's embedded data may quote it as text).
    if (el.localName === 'script' && /^\s*(window|parent)\.__pwned=1\s*$/.test(el.textContent)) found.push('script')
  }
  return { pwned: window.__pwned, found }
}

// The plain texts of the map: node texts, notes and tags; and the script
// links it holds.
function mapTexts() {
  const texts = []
  const links = []
  const stack = [velmarisTest.mindMap.getData()]
  while (stack.length) {
    const node = stack.pop()
    const data = node.data || {}
    texts.push(velmarisTest.exportNodeText(data))
    if (data.note) texts.push(velmarisTest.htmlToPlainText(data.note))
    for (const tag of data.tag || []) texts.push(typeof tag === 'string' ? tag : tag && tag.text)
    for (const key of ['hyperlink', 'attachmentUrl']) if (/^\s*javascript:/i.test(data[key] || '')) links.push(key)
    stack.push(...(node.children || []))
  }
  return { texts: texts.filter(Boolean).sort(), links }
}

// Runs in a page: an image made from the payloads' source `x` has failed
// to load by the time one made now from it has.
function payloadImagesFailed() {
  return new Promise((resolve) => {
    const probe = new Image()
    probe.onload = probe.onerror = () => resolve()
    probe.src = 'x'
  })
}

async function settled() {
  await page.evaluate(() => velmarisTest.takePendingEdit(10000))
  await page.evaluate(payloadImagesFailed)
  await page.evaluate(() => velmarisTest.waitRenderIdle())
}

// Saves in place; a file that lost content (its script links) is saved anyway.
async function saveInPlace() {
  await page.evaluate(() => { window.__saving = velmarisTest.doSave() })
  const asked = await page.waitForFunction(() => {
    const mask = document.getElementById('lossySaveMask')
    return (mask && !mask.hidden) || window.__savingDone
  }, null, { timeout: 5000 }).then(() => true, () => false)
  if (asked && await page.evaluate(() => { const m = document.getElementById('lossySaveMask'); return !!m && !m.hidden })) {
    await page.click('#lossySaveAnyway')
  }
  return page.evaluate(() => window.__saving)
}

test('hostile answers of the kit server show as text and run nothing', async () => {
  const card = '#corvel-notify-container .corvel-notify-card'
  const banner = '#corvel-announce-container .corvel-announce[data-id="a1"]'
  await page.waitForSelector(card, { state: 'attached', timeout: 30_000 })
  await page.waitForSelector(banner, { state: 'attached', timeout: 30_000 })
  const seen = await page.evaluate(({ card, banner }) => ({
    card: document.querySelector(card).textContent,
    banner: document.querySelector(banner).textContent,
  }), { card, banner })
  assert.ok(seen.card.includes(PAYLOADS[0]), seen.card)
  assert.ok(seen.banner.includes(PAYLOADS[1]) && seen.banner.includes(PAYLOADS[2]), seen.banner)
  assert.deepEqual(await page.evaluate(liveHostility), { pwned: undefined, found: [] })
})

// file, whether every payload must reach the map as a text of its own
const DOCUMENTS = [
  ['hostile.smm', true],
  ['hostile.mm', true],
  ['hostile.xmind', true],
  ['hostile.md', true],
  // An outline's text is HTML, as feed readers write it: the payloads' markup
  // is dropped there instead of shown.
  ['hostile.opml', false],
]

test('hostile documents of every format run nothing and keep their plain text through a save', async () => {
  for (const [name, everyPayload] of DOCUMENTS) {
    assert.equal(await call(page, 'openPath', work.file(name), { force: true }), true, name)
    await settled()
    assert.deepEqual(await page.evaluate(liveHostility), { pwned: undefined, found: [] }, name + ': opened')
    const opened = await page.evaluate(mapTexts)
    assert.deepEqual(opened.links, [], name + ': no script link reaches the map')
    if (everyPayload) for (const p of PAYLOADS) assert.ok(opened.texts.includes(p), `${name}: ${p} kept as text`)
    assert.equal(await saveInPlace(), true, name + ': saved')
    assert.equal(await call(page, 'openPath', work.file(name), { force: true }), true, name + ': reopened')
    await settled()
    assert.deepEqual((await page.evaluate(mapTexts)).texts, opened.texts, name + ': plain text after a save')
    assert.deepEqual(await page.evaluate(liveHostility), { pwned: undefined, found: [] }, name + ': reopened')
  }
})

test('the exported HTML page of a hostile document runs nothing and shows the texts as text', async () => {
  await writeFile(work.file('again.smm'), smmDoc())
  assert.equal(await call(page, 'openPath', work.file('again.smm'), { force: true }), true)
  await settled()
  assert.equal(await call(page, 'doExport', 'html'), true)
  assert.match(await readFile(work.file('hostile.html'), 'utf8'), /^<!DOCTYPE html>/)
  const browser = await launchChromium()
  try {
    const view = await browser.newPage()
    await view.goto(pathToFileURL(work.file('hostile.html')).href)
    await view.waitForFunction(() => document.querySelectorAll('#map .smm-node').length >= 6, null, { timeout: 20000 })
    await view.evaluate(payloadImagesFailed)
    assert.deepEqual(await view.evaluate(liveHostility), { pwned: undefined, found: [] })
    const shown = await view.evaluate(() => document.getElementById('map').textContent)
    for (const p of PAYLOADS.slice(0, 4)) assert.ok(shown.includes(p), p + ' shown as text')
  } finally {
    await browser.close()
  }
})

test('hostile clipboard texts paste as text and run nothing', async () => {
  await page.evaluate(() => velmarisTest.loadDocument({ tree: { data: { text: 'Paste here' }, children: [] } }))
  await settled()
  for (const p of PAYLOADS) {
    for (const type of ['text/plain', 'text/html']) {
      const pasted = await page.evaluate(async ({ p, type }) => {
        velmarisTest.mindMap.execCommand('CLEAR_ACTIVE_NODE')
        velmarisTest.mindMap.renderer.addNodeToActiveList(velmarisTest.mindMap.renderer.root)
        const before = velmarisTest.mindMap.renderer.root.children.length
        const data = new DataTransfer()
        data.setData(type, type === 'text/html' ? '<p>' + p + '</p><a href="javascript:window.__pwned=1">x</a>' : p)
        document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
        await velmarisTest.waitRenderIdle()
        const kids = velmarisTest.mindMap.getData().children
        return { added: kids.length - before, last: kids.length ? velmarisTest.exportNodeText(kids[kids.length - 1].data) : '' }
      }, { p, type })
      await page.evaluate(payloadImagesFailed)
      if (type === 'text/plain') assert.deepEqual(pasted, { added: 1, last: p }, p)
      assert.deepEqual(await page.evaluate(liveHostility), { pwned: undefined, found: [] }, `${type}: ${p}`)
      assert.deepEqual((await page.evaluate(mapTexts)).links, [], `${type}: ${p}`)
    }
  }
})
