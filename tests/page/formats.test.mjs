// Readers and writers of the external formats, run as the page runs them.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const SCRIPTS = ['01-core.js', '02-theme.js', '04-map-file.js', '05-formats.js', '05-lossy-save.js', '05-dorvex.js', '05-save-prompts.js', '05-file-progress.js', '05-open-save.js', '05-export.js']
const page = loadPageScripts(SCRIPTS)

function call(fn, ...args) {
  page.context.__args = args
  return page.run(`${fn}(...window.__args)`)
}

function callJson(fn, ...args) {
  page.context.__args = args
  return JSON.parse(page.run(`JSON.stringify(${fn}(...window.__args))`))
}

function errorOf(fn, ...args) {
  try {
    call(fn, ...args)
  } catch (error) {
    return error.message
  }
  return null
}

// Markdown documents that must come back byte for byte when nothing changed.
const MD_UNCHANGED = [
  ['plain LF', '# Root\n\nintro\n\n## A\ntext a\n\n## B\n'],
  ['CRLF and BOM', '\ufeff# Root\r\n\r\n## A\r\nline\r\n'],
  ['lone CR', '# R\rbody\r## C\r'],
  ['last line without terminator', '# R\n## A\nlast line'],
  ['closing hashes and trailing blanks', '# Title ##   \n## Sub #\ncontent\n'],
  ['skipped levels', '# Top\n### Deep\nx\n## Back\n'],
  ['front matter and no heading', '---\ntitle: x\n---\nJust text\n'],
  ['several top headings', 'pre\n# One\n# Two\n## Two A\n'],
  ['fences hide headings', '# R\n````js\n# not a heading\n```\n# still not\n````\n## Real\n'],
  ['tilde fence', '# R\n~~~\n## no\n~~~\n'],
  ['details block', '# R\n<details>\n<summary>More</summary>\n\nhidden\n</details>\n## A\n'],
  ['empty heading', '#\n## \ntext\n'],
  ['seven hashes are text', '# R\n####### seven\n'],
  ['empty document', ''],
  ['heading links', '# [Home](<https://x.org/a b> "t")\n## [Docs](https://d.org)\n']
]

test('an unchanged Markdown document is rebuilt byte for byte', () => {
  for (const [label, source] of MD_UNCHANGED) {
    page.context.__src = source
    const rebuilt = page.run(`(() => { const r = parseMarkdown(window.__src, 'note.md'); return buildMarkdownSource(r.root, r.mdDoc) })()`)
    assert.equal(rebuilt, source, label)
  }
})

// Each case: source, an edit applied to the parsed tree, the expected file.
const MD_EDITS = [
  ['rename one heading changes only its line',
    '# Root\n\nintro\n\n## A ##\ntext a\n## B\n', 'root.children[0].data.text = "Alpha"',
    '# Root\n\nintro\n\n## Alpha ##\ntext a\n## B\n'],
  ['rename a link heading keeps URL, brackets and title',
    '# [Home](<https://x.org/a b> "t")\nbody\n', 'root.data.text = "Start"',
    '# [Start](<https://x.org/a b> "t")\nbody\n'],
  ['moving a section rewrites only the moved hashes',
    '# R\n## A\na text\n## B\nb text', 'const a = root.children.shift(); root.children[0].children.push(a)',
    '# R\n## B\nb text\n### A\na text\n'],
  ['a new node follows its parent\'s own content',
    '# R\n## A\na text\n### A1\n', 'root.children[0].children.push({ data: { text: "New" }, children: [] })',
    '# R\n## A\na text\n### A1\n### New\n'],
  ['virtual root gets a heading only when edited',
    'pre\n# One\n# Two\n', 'root.data.text = "Book"',
    'pre\n# Book\n# One\n# Two\n'],
  ['an empty heading that gets text gains a space',
    '#\nx\n', 'root.data.text = "T"', '# T\nx\n'],
  ['a deep move is capped at six hashes',
    '# 1\n## 2\n### 3\n#### 4\n##### 5\n###### 6\n## other\n',
    'let n = root; while (n.children[0] && n.children[0].children.length) n = n.children[0]; n.children[0].children.push(root.children.pop())',
    '# 1\n## 2\n### 3\n#### 4\n##### 5\n###### 6\n###### other\n'],
  ['a copied heading is written as a new heading, its section once',
    '# R\n## A\nbody\n', 'root.children.push(JSON.parse(JSON.stringify(root.children[0])))',
    '# R\n## A\nbody\n## A\n']
]

test('edits to a Markdown document reach only the edited lines', () => {
  for (const [label, source, edit, expected] of MD_EDITS) {
    page.context.__src = source
    const out = page.run(`(() => { const r = parseMarkdown(window.__src, 'n.md'); const root = r.root; ${edit}; return buildMarkdownSource(root, r.mdDoc) })()`)
    assert.equal(out, expected, label)
  }
})

test('the Markdown reader builds the tree and its source structure', () => {
  const { root, mdDoc } = callJson('parseMarkdown', '\ufeffintro\r\n# A #\r\n### [L](u "t")\r\n```\r\n# x\r\n```\r\n# B', 'notes.md')
  assert.equal(root.data.text, 'notes')
  assert.equal(root.data.mdId, undefined)
  assert.deepEqual(root.children.map(c => c.data.text), ['A', 'B'])
  assert.deepEqual(root.children[0].children[0].data, { text: 'L', richText: true, mdId: 1, hyperlink: 'u' })
  assert.equal(mdDoc.eol, '\r\n')
  assert.equal(mdDoc.bom, '\ufeff')
  assert.equal(mdDoc.preamble, 'intro\r\n')
  assert.equal(mdDoc.rootText, 'notes')
  assert.deepEqual(mdDoc.entries[1], {
    level: 3, lineNo: 3, rawLine: '### [L](u "t")', headingEol: '\r\n', originalText: 'L',
    parts: [{ text: '```\r\n# x\r\n```\r\n' }], parentId: 0, headingPrefix: '### ', headingSuffix: '',
    originalInline: '[L](u "t")', originalHyperlink: 'u', linkLabel: 'L', originalHtml: 'L', links: []
  })
  assert.deepEqual(mdDoc.entries[0].parts, [{ child: 1 }])
  assert.equal(mdDoc.entries[0].headingSuffix, ' #')
  assert.equal(mdDoc.entries[2].headingEol, '')
  assert.equal(callJson('parseMarkdown', '# a < b & c', 'x.md').root.data.text, 'a &lt; b &amp; c')
  assert.equal(errorOf('buildMarkdownSource', { data: { text: 'x' } }, null), 'Markdown 源结构缺失，请另存为 .smm')
})

const FM_CASES = [
  ['text, folding, link, icons, note',
    '<map version="1.0.1"><node TEXT="Root &amp; co" FOLDED="TRUE" LINK="https://a.org/?x=1&amp;y=2">' +
    '<icon BUILTIN="full-3"/><icon BUILTIN="idea"/>' +
    '<richcontent TYPE="note"><html><head><title>t</title></head><body><p>  first   note </p>\n<p>second</p></body></html></richcontent>' +
    '<node TEXT="child" LINK="#ID_1"/></node></map>',
    { data: { text: 'Root &amp; co', richText: true, expand: false, hyperlink: 'https://a.org/?x=1&y=2', note: 'first note\nsecond', icon: ['priority_3', 'sign_1'], freemindIcons: { sign_1: 'idea' } },
      children: [{ data: { text: 'child', richText: true }, children: [] }] }],
  ['empty TEXT takes the rich NODE body with its formatting',
    '<?xml version="1.0"?>\n<!-- c --><map><node TEXT=""><richcontent TYPE="NODE"><html><body><p>Rich <b>bold</b></p></body></html></richcontent></node></map>',
    { data: { text: '<p>Rich <strong>bold</strong></p>', richText: true }, children: [] }],
  ['no TEXT, no body',
    '<map><node><node TEXT="&lt;tag&gt;"/></node></map>',
    { data: { text: '', richText: true }, children: [{ data: { text: '&lt;tag&gt;', richText: true }, children: [] }] }]
]

test('the FreeMind reader', () => {
  for (const [label, xml, expected] of FM_CASES) assert.deepEqual(callJson('parseFreemind', xml), expected, label)
  const errors = [
    ['not xml at all', '文件格式错误：不是有效的 FreeMind XML'],
    ['<map><node TEXT="a"></map>', '文件格式错误：不是有效的 FreeMind XML'],
    ['<map><node/></map><map/>', '文件格式错误：不是有效的 FreeMind XML'],
    ['<opml><node TEXT="a"/></opml>', '文件格式错误：未找到 <map> 根元素'],
    ['<map version="1.0.1"></map>', '文件格式错误：FreeMind 文件没有节点']
  ]
  for (const [xml, message] of errors) assert.equal(errorOf('parseFreemind', xml), message, xml)
})

const TREE = {
  data: { text: 'Root "q" &amp; &lt;x&gt;', hyperlink: 'https://r.org/?a=1&b=2' },
  children: [
    { data: { text: 'A', expand: false, icon: ['priority_2', 'face_smile', 'priority_9'], note: 'n1 &amp; n2' },
      children: [{ data: { text: 'A1' }, children: [] }] },
    { data: { text: 'B', generalization: [{ text: 'sum' }, { text: '' }] }, children: [] }
  ]
}

test('the FreeMind writer', () => {
  assert.equal(call('buildFreemind', TREE), [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<map version="1.0.1">',
    '  <node TEXT="Root &quot;q&quot; &amp; &lt;x&gt;" LINK="https://r.org/?a=1&amp;b=2">',
    '    <node TEXT="A" FOLDED="true">',
    '      <icon BUILTIN="full-2"/>',
    '      <icon BUILTIN="ksmiletris"/>',
    '      <icon BUILTIN="full-9"/>',
    '      <richcontent TYPE="NOTE"><html><head></head><body><p>n1 &amp; n2</p></body></html></richcontent>',
    '      <node TEXT="A1"/>',
    '    </node>',
    '    <node TEXT="B"/>',
    '  </node>',
    '</map>',
    ''
  ].join('\n'))
  // What the writer wrote, the reader reads back.
  const back = callJson('parseFreemind', call('buildFreemind', TREE))
  assert.equal(back.data.text, 'Root &quot;q&quot; &amp; &lt;x&gt;')
  assert.deepEqual(back.children[0].data, { text: 'A', richText: true, expand: false, icon: ['priority_2', 'face_smile', 'priority_9'], note: 'n1 &amp; n2' })
  assert.equal(call('buildFreemind', null).split('\n')[2], '  <node TEXT=""/>')
})

test('Markdown, OPML and text outline exports', () => {
  assert.equal(call('buildMarkdown', TREE),
    '# [Root "q" & <x>](https://r.org/?a=1&b=2)\n## A\n### A1\n## B [sum]\n')
  let deep = { data: { text: 'L7' }, children: [] }
  for (let i = 6; i >= 1; i--) deep = { data: { text: 'L' + i }, children: [deep] }
  assert.equal(call('buildMarkdown', deep).split('\n')[6], '   * L7')
  assert.equal(call('buildOpml', TREE), [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<opml version="2.0">',
    '  <head>',
    '    <title>Root &quot;q&quot; &amp; &lt;x&gt;</title>',
    '  </head>',
    '  <body>',
    // An outline's text may hold HTML: a text that reads as markup is escaped for it.
    '    <outline text="Root &quot;q&quot; &amp;amp; &amp;lt;x&amp;gt;" url="https://r.org/?a=1&amp;b=2">',
    '      <outline text="A" _note="n1 &amp; n2">',
    '        <outline text="A1"/>',
    '      </outline>',
    '      <outline text="B"/>',
    '    </outline>',
    '  </body>',
    '</opml>',
    ''
  ].join('\n'))
  assert.equal(call('buildOpml', { data: { text: '中心主题' }, children: [] }).split('\n')[6], '    <outline text="中心主题"/>')
  assert.equal(call('buildTxtOutline', TREE), 'Root "q" & <x>\n\tA\n\t\tA1\n\tB\n')
})

test('hostile XMind archives are refused before unpacking', () => {
  // A central directory entry claiming 300 MiB from 1 KiB.
  const zip = (size, packed) => {
    const cd = Buffer.alloc(46 + 12)
    cd.writeUInt32LE(0x02014b50, 0)
    cd.writeUInt32LE(packed, 20)
    cd.writeUInt32LE(size, 24)
    cd.writeUInt16LE(12, 28)
    cd.write('content.json', 46)
    const eocd = Buffer.alloc(22)
    eocd.writeUInt32LE(0x06054b50, 0)
    eocd.writeUInt16LE(1, 8)
    eocd.writeUInt16LE(1, 10)
    eocd.writeUInt32LE(cd.length, 12)
    eocd.writeUInt32LE(0, 16)
    return new Uint8Array(Buffer.concat([cd, eocd]))
  }
  assert.equal(call('VelmarisFormats.xmindArchiveProblem', zip(300 * 1024 * 1024, 200 * 1024 * 1024)), '解压后超过 256 MiB')
  assert.equal(call('VelmarisFormats.xmindArchiveProblem', zip(50 * 1024 * 1024, 1024)), '压缩比超过 100:1')
  assert.equal(call('VelmarisFormats.xmindArchiveProblem', zip(4000, 400)), '')
  assert.equal(call('VelmarisFormats.xmindArchiveProblem', new Uint8Array(10)), '不是有效的 XMind 文件')
})

test('the exported page keeps web, mail and file links and drops the others', () => {
  const root = {
    data: { text: 'r', hyperlink: 'https://example.org/', hyperlinkTitle: 't' },
    children: [
      { data: { text: 'a', hyperlink: 'java\tscript:window.__ran=1', hyperlinkTitle: 'x' }, children: [] },
      { data: { text: 'b', hyperlink: ' data:text/html,<b>x</b>' }, children: [
        { data: { text: 'c', hyperlink: 'mailto:someone@example.org' }, children: [] },
        { data: { text: 'd', hyperlink: 'C:\\maps\\a b.smm' }, children: [] },
        { data: { text: 'e', hyperlink: 'file:///home/u/a.smm' }, children: [] },
        { data: { text: 'f', hyperlink: 'vbscript:x' }, children: [] },
      ] },
    ],
  }
  const out = callJson('htmlExportSafeLinks', root)
  const links = []
  const walk = (node) => {
    links.push([node.data.text, node.data.hyperlink, node.data.hyperlinkTitle])
    node.children.forEach(walk)
  }
  walk(out)
  assert.deepEqual(links, [
    ['r', 'https://example.org/', 't'],
    ['a', undefined, undefined],
    ['b', undefined, undefined],
    ['c', 'mailto:someone@example.org', undefined],
    ['d', 'file:///C:/maps/a%20b.smm', undefined],
    ['e', 'file:///home/u/a.smm', undefined],
    ['f', undefined, undefined],
  ])
})
