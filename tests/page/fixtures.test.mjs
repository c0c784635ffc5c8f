// The external-format readers against real documents from elsewhere
// (tests/fixtures/SOURCES says where each one comes from).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import JSZip from 'jszip'
import { flattenTree, formats, loadPageScripts } from './load-scripts.mjs'

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures')
const page = loadPageScripts(['01-core.js', '02-theme.js', '04-map-file.js', '05-formats.js', '05-lossy-save.js', '05-dorvex.js', '05-save-prompts.js', '05-file-progress.js', '05-open-save.js', '05-export.js'])
const files = readdirSync(fixtures)

function run(source, ...args) {
  page.context.__args = args
  return JSON.parse(page.run(`JSON.stringify((${source})(...window.__args))`))
}

// What the file holds, read without our reader: every <node> element and its
// TEXT attribute, in document order.
function freemindNodeTexts(xml) {
  return [...xml.matchAll(/<node\b([^>]*?)\/?>/g)].map(m => {
    const text = /\sTEXT="([^"]*)"/.exec(m[1])
    return text ? text[1] : null
  })
}

function xmlAttrText(raw) {
  return raw.replace(/&#10;|&#xa;/gi, '\n').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&#(\d+);/g, (m, n) => String.fromCodePoint(Number(n)))
    .replace(/&#x([0-9a-f]+);/gi, (m, n) => String.fromCodePoint(parseInt(n, 16)))
    .replace(/&amp;/g, '&')
}

test('FreeMind and Freeplane maps open with every node and its text', () => {
  const maps = files.filter(name => name.endsWith('.mm'))
  assert.ok(maps.length >= 3)
  for (const name of maps) {
    const xml = readFileSync(path.join(fixtures, name), 'utf8')
    const tree = run('parseFreemind', xml)
    const nodes = flattenTree(tree)
    const expected = freemindNodeTexts(xml)
    assert.equal(nodes.length, expected.length, name + ': node count')
    expected.forEach((text, i) => {
      if (text === null || !text.trim()) return
      const plain = xmlAttrText(text)
      if (/^\s*<html/i.test(plain)) {
        // HTML text: shown as its plain text, never as markup.
        assert.doesNotMatch(nodes[i].data.text, /&lt;(html|p|body)|<(html|body|font)/, `${name}: node ${i}`)
        const hasText = /\S/.test(plain.replace(/<head>[\s\S]*?<\/head>|<[^>]*>/g, ''))
        assert.equal(nodes[i].data.text.length > 0, hasText, `${name}: node ${i} keeps its text`)
        return
      }
      const shown = plain.includes('\n') ? page.run(`linesToRichText(${JSON.stringify(plain)})`) : page.run(`escapeHtml(${JSON.stringify(plain)})`)
      assert.equal(nodes[i].data.text, shown, `${name}: node ${i}`)
    })
  }
})

// Nodes each real document opens with: headings, and list items under headings.
const MD_NODES = {
  'libcbor-readme-details.md': 21,
  'mdast-util-to-string-readme.md': 37,
  'memory-fs-readme-crlf.md': 2,
  'systemd-translators-frontmatter.md': 4,
  'types-ms-readme-crlf.md': 9
}

test('Markdown documents open with one node per heading and list item, and save back byte for byte', () => {
  const docs = files.filter(name => name.endsWith('.md'))
  assert.deepEqual(docs.sort(), Object.keys(MD_NODES).sort())
  for (const name of docs) {
    const text = readFileSync(path.join(fixtures, name), 'utf8')
    const { root, mdDoc, rebuilt } = run(`(text, name) => {
      const r = parseMarkdown(text, name)
      return { root: r.root, mdDoc: r.mdDoc, rebuilt: buildMarkdownSource(r.root, r.mdDoc) }
    }`, text, name)
    assert.equal(rebuilt, text, name + ': rebuilt bytes')
    const entries = Object.keys(mdDoc.entries).length
    const virtual = root.data.mdId === undefined
    assert.equal(flattenTree(root).length, entries + (virtual ? 1 : 0), name + ': node count')
    assert.equal(flattenTree(root).length, MD_NODES[name], name + ': expected nodes')
    for (const entry of Object.values(mdDoc.entries)) {
      const line = text.split(/\r\n|\r|\n/)[entry.lineNo - 1]
      assert.equal(line, entry.rawLine, name + ': line ' + entry.lineNo)
      assert.match(line, entry.kind === 'item' ? /^\s*([-*+]|\d+[.)])\s/ : /^ {0,3}#{1,6}(\s|$)/)
    }
    if (/\r\n/.test(text)) assert.equal(mdDoc.eol, '\r\n', name)
  }
})

// The texts and nesting of a tree, for comparing two readings of one document.
function shape(node) {
  return { text: node.text, children: node.children.map(shape) }
}

// OPML outlines read without our code: every <outline> element with its text
// attribute, nested as in the file; comments skipped.
function opmlTree(xml) {
  const title = /<title>([^<]*)<\/title>/.exec(xml)
  const root = { text: title ? xmlAttrText(title[1]) : '', children: [] }
  const stack = [root]
  const body = xml.slice(xml.indexOf('<body')).replace(/<!--[\s\S]*?-->/g, '')
  for (const m of body.matchAll(/<outline\b([^>]*?)(\/?)>|<\/outline>/g)) {
    if (m[0] === '</outline>') {
      stack.pop()
      continue
    }
    const text = /\stext="([^"]*)"/.exec(m[1])
    const node = { text: text ? xmlAttrText(text[1]) : '', children: [] }
    stack.at(-1).children.push(node)
    if (!m[2]) stack.push(node)
  }
  return root
}

// A map built from an outline: the title is the root, the top outlines its children.
function opmlToMap(outline) {
  return { data: { text: page.run(`escapeHtml(${JSON.stringify(outline.text)})`) }, children: outline.children.map(opmlToMap) }
}

test('real OPML outlines open with every outline, its text, note and nesting', () => {
  for (const name of files.filter(n => n.endsWith('.opml'))) {
    const xml = readFileSync(path.join(fixtures, name), 'utf8')
    const source = opmlTree(xml)
    const { root, lost } = run('VelmarisFormats.readOpml', xml, name)
    assert.deepEqual(lost, [], name)
    assert.deepEqual(shape(plainTree(root)), shape(source), name)
    // Open, save as OPML, open again: the same tree.
    const again = run('(xml, name) => VelmarisFormats.readOpml(VelmarisFormats.buildOpml(VelmarisFormats.readOpml(xml, name).root), name).root', xml, name)
    assert.deepEqual(again, root, name + ': round trip')
  }
})

// A map's texts as plain text, in the shape of opmlTree.
function plainTree(node) {
  return { text: page.run(`decodeEntities(${JSON.stringify(node.data.text)})`), children: node.children.map(plainTree) }
}

test('real OPML outlines exported again keep every outline, its text and its nesting', () => {
  const outlines = files.filter(name => name.endsWith('.opml'))
  assert.ok(outlines.length >= 2)
  for (const name of outlines) {
    const source = opmlTree(readFileSync(path.join(fixtures, name), 'utf8'))
    assert.ok(flattenTree(source).length > 5, name + ': the outline was read')
    const exported = run('buildOpml', opmlToMap(source))
    assert.match(exported, /^<\?xml version="1.0" encoding="UTF-8"\?>\n<opml version="2.0">\n/)
    const again = opmlTree(exported)
    // The writer puts the root itself into the body as the one top outline.
    assert.equal(again.text, source.text, name + ': title')
    assert.equal(again.children.length, 1, name)
    assert.deepEqual(shape(again.children[0]), shape(source), name)
  }
})

test('the real XMind file opens with its topics from content.json and from content.xml alone', async () => {
  const bytes = readFileSync(path.join(fixtures, 'xmindparser-test.xmind'))
  const zip = await JSZip.loadAsync(bytes)
  const fromJson = await formats.readXmind(bytes)
  assert.equal(flattenTree(fromJson.root).length, 9)
  assert.deepEqual(fromJson.lost, [])
  // The same file as XMind 8 writes it: content.xml without content.json.
  zip.remove('content.json')
  const xmlOnly = await zip.generateAsync({ type: 'uint8array' })
  const fromXml = await formats.readXmind(xmlOnly)
  assert.ok(flattenTree(fromXml.root).length >= 2)
  assert.ok(flattenTree(fromXml.root).every(node => typeof node.data.text === 'string'))
})
