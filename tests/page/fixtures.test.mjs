// The external-format readers against real documents from elsewhere
// (tests/fixtures/SOURCES says where each one comes from).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { loadPageScripts } from './load-scripts.mjs'

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures')
const page = loadPageScripts(['01-core.js', '02-theme.js', '04-map-file.js', '05-export-save.js'])
const files = readdirSync(fixtures)

function run(source, ...args) {
  page.context.__args = args
  return JSON.parse(page.run(`JSON.stringify((${source})(...window.__args))`))
}

function flatten(tree) {
  const out = []
  const stack = [tree]
  while (stack.length) {
    const node = stack.pop()
    out.push(node)
    for (let i = node.children.length - 1; i >= 0; i--) stack.push(node.children[i])
  }
  return out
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
    const nodes = flatten(tree)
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

test('Markdown documents open with one node per heading and save back byte for byte', () => {
  const docs = files.filter(name => name.endsWith('.md'))
  assert.ok(docs.length >= 4)
  for (const name of docs) {
    const text = readFileSync(path.join(fixtures, name), 'utf8')
    const { root, mdDoc, rebuilt } = run(`(text, name) => {
      const r = parseMarkdown(text, name)
      return { root: r.root, mdDoc: r.mdDoc, rebuilt: buildMarkdownSource(r.root, r.mdDoc) }
    }`, text, name)
    assert.equal(rebuilt, text, name + ': rebuilt bytes')
    const headings = Object.keys(mdDoc.entries).length
    const virtual = root.data.mdId === undefined
    assert.equal(flatten(root).length, headings + (virtual ? 1 : 0), name + ': node count')
    for (const entry of Object.values(mdDoc.entries)) {
      const line = text.split(/\r\n|\r|\n/)[entry.lineNo - 1]
      assert.equal(line, entry.rawLine, name + ': heading line ' + entry.lineNo)
      assert.match(line, /^ {0,3}#{1,6}(\s|$)/)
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

test('real OPML outlines exported again keep every outline, its text and its nesting', () => {
  const outlines = files.filter(name => name.endsWith('.opml'))
  assert.ok(outlines.length >= 2)
  for (const name of outlines) {
    const source = opmlTree(readFileSync(path.join(fixtures, name), 'utf8'))
    assert.ok(flatten(source).length > 5, name + ': the outline was read')
    const exported = run('buildOpml', opmlToMap(source))
    assert.match(exported, /^<\?xml version="1.0" encoding="UTF-8"\?>\n<opml version="2.0">\n/)
    const again = opmlTree(exported)
    // The writer puts the root itself into the body as the one top outline.
    assert.equal(again.text, source.text, name + ': title')
    assert.equal(again.children.length, 1, name)
    assert.deepEqual(shape(again.children[0]), shape(source), name)
  }
})
