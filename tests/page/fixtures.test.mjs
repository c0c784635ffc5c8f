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
