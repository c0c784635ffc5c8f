// Converted documents in the real engine: what a reader produces is shown
// (association lines, outer frames, folding, formatted text), and what the
// engine hands back after loading it writes the same file again.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

const MM = '<map version="1.0.1"><node TEXT="Root" ID="ID_1"><arrowlink DESTINATION="ID_3" MIDDLE_LABEL="needs"/>' +
  '<node TEXT="framed" ID="ID_2" COLOR="#aa0000"><cloud COLOR="#ccffcc"/><font SIZE="20" BOLD="true"/>' +
  '<richcontent TYPE="NOTE"><html><body><p>note</p></body></html></richcontent><node TEXT="hidden"/></node>' +
  '<node TEXT="" ID="ID_3" FOLDED="true"><richcontent TYPE="NODE"><html><body><p>rich <b>bold</b></p></body></html></richcontent>' +
  '<node TEXT="inside"/></node></node></map>'

const MD = '---\ntitle: x\n---\n# Guide **bold**\n\nintro `code`\n\n## Steps\n\n1. First *step*\n   more\n2. See [docs](https://d.org)\n   - nested\n\n```\n- no\n```\n'

let env
before(async () => {
  env = await openEnginePage()
  await env.page.addScriptTag({ url: '/lib/formats.js' })
})
after(async () => {
  await env?.close()
})

// Loads a tree, lets the engine render it, and returns what the engine hands back.
function roundTrip(tree) {
  return env.page.evaluate(async (tree) => {
    await engineTest.createMap({ layout: 'logicalStructure', data: VelmarisFormats.prepareForEngine(tree, '0.14.0-fix.3') })
    return window.mindMap.getData()
  }, tree)
}

test('a FreeMind map shows its line, frame and folding in the engine and is written back the same', { timeout: TEST_TIMEOUT_MS }, async () => {
  const tree = await env.page.evaluate((xml) => VelmarisFormats.readFreemind(xml).root, MM)
  const back = await roundTrip(tree)
  const shown = await env.page.evaluate(() => ({
    lines: window.mindMap.associativeLine.lineList.length,
    frames: document.querySelectorAll('.smm-outer-frame-container path, .smm-outer-frame-container rect').length,
    visible: engineTest.allNodes().map((node) => node.getData('text').replace(/<[^>]*>/g, ''))
  }))
  assert.equal(shown.lines, 1)
  assert.ok(shown.frames > 0)
  assert.deepEqual(shown.visible, ['Root', 'framed', 'hidden', 'rich bold'])
  const again = await env.page.evaluate((back) => VelmarisFormats.readFreemind(VelmarisFormats.buildFreemind(back)).root, back)
  const strip = (node) => ({ data: { ...node.data, outerFrame: node.data.outerFrame ? 'frame' : undefined, text: node.data.text.replace(/<\/?p>/g, '') }, children: node.children.map(strip) })
  assert.deepEqual(strip(again), strip(tree))
  assert.equal(env.errors.length, 0, env.errors.join('\n'))
})

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures')
const MD_FILES = [['guide.md', MD], ...readdirSync(fixtures).filter((name) => name.endsWith('.md'))
  .map((name) => [name, readFileSync(path.join(fixtures, name), 'utf8')])]

test('Markdown files loaded into the engine and saved without edits keep their bytes', { timeout: TEST_TIMEOUT_MS * 2 }, async () => {
  for (const [name, md] of MD_FILES) {
    const { tree, mdDoc } = await env.page.evaluate(({ md, name }) => {
      const read = VelmarisFormats.readMarkdown(md, name)
      return { tree: read.root, mdDoc: read.mdDoc }
    }, { md, name })
    const back = await roundTrip(tree)
    const saved = await env.page.evaluate(({ back, mdDoc }) => VelmarisFormats.buildMarkdownSource(back, mdDoc), { back, mdDoc })
    assert.equal(saved, md, name)
  }
  assert.equal(env.errors.length, 0, env.errors.join('\n'))
})
