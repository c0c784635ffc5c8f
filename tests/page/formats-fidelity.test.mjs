// What each external format keeps through open and save: small documents
// written for these tests, one per feature, read, checked, written in the same
// format and read again.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import JSZip from 'jszip'
import { formats as F, flattenTree, loadPageScripts } from './load-scripts.mjs'

// Data without the values a reader generates afresh on every read.
function stable(tree) {
  return JSON.parse(JSON.stringify(tree, (key, value) => (key === 'groupId' ? 'G' : value)))
}

// ---- FreeMind -------------------------------------------------------------------

const FM_MAP = `<?xml version="1.0" encoding="UTF-8"?>
<map version="freeplane 1.7.0">
<node TEXT="Root" FOLDED="true" ID="ID_1" COLOR="#112233" BACKGROUND_COLOR="#ffeedd">
<font NAME="Serif" SIZE="18" BOLD="true" ITALIC="true"/>
<icon BUILTIN="full-2"/><icon BUILTIN="ksmiletris"/><icon BUILTIN="custom-stamp"/>
<arrowlink DESTINATION="ID_3" MIDDLE_LABEL="depends on" COLOR="#ff0000"/>
<attribute NAME="owner" VALUE="Ann"/><attribute NAME="cost" VALUE="3"/>
<richcontent TYPE="DETAILS"><html><head/><body><p>More detail</p></body></html></richcontent>
<richcontent TYPE="NOTE"><html><head/><body><p>A <b>note</b></p><p>second line</p></body></html></richcontent>
<node TEXT="" ID="ID_2" LINK="https://example.org/a?b=1&amp;c=2">
<richcontent TYPE="NODE"><html><head><script>alert(1)</script></head><body><p>Bold <b>part</b> and <i>it</i> <font color="#00ff00">green</font></p><p onclick="x()">two<img src="a.png"/></p></body></html></richcontent>
<cloud COLOR="#ccffcc"/>
</node>
<node TEXT="Target" ID="ID_3" FOLDED="true" LINK="#ID_2">
<node TEXT="leaf"/>
</node>
</node>
</map>`

test('FreeMind: colours, fonts, icons, clouds, arrow links, notes, details, attributes, links, folding and rich text', () => {
  const { root, lost } = F.readFreemind(FM_MAP)
  assert.deepEqual(root.data, {
    uid: 'ID_1', text: 'Root', richText: true, expand: false, color: '#112233', fillColor: '#ffeedd',
    note: 'A note\nsecond line\n\n【详情】\nMore detail\n\n【属性】\nowner: Ann\ncost: 3',
    icon: ['priority_2', 'face_smile'], fontSize: 18, fontWeight: 'bold', fontStyle: 'italic', fontFamily: 'Serif',
    associativeLineTargets: ['ID_3'], associativeLineText: { ID_3: 'depends on' },
    associativeLineStyle: { ID_3: { associativeLineColor: '#ff0000' } }
  })
  const rich = root.children[0].data
  assert.equal(rich.text, '<p>Bold <strong>part</strong> and <em>it</em> <span style="color: #00ff00">green</span></p><p>two</p>')
  assert.doesNotMatch(rich.text, /script|onclick|img/)
  assert.equal(rich.hyperlink, 'https://example.org/a?b=1&c=2')
  assert.equal(typeof rich.outerFrame.groupId, 'string')
  assert.equal(rich.outerFrame.fill, '#ccffcc')
  assert.equal(root.children[1].data.expand, false)
  assert.equal(root.children[1].data.hyperlink, undefined)
  assert.deepEqual(lost, [{ label: '个图标', count: 1 }, { label: '张图片', count: 1 }, { label: '个指向节点的链接', count: 1 }])

  // Saved as FreeMind and opened again, everything the map holds comes back.
  const xml = F.buildFreemind(root)
  assert.match(xml, /<node TEXT="Root" ID="ID_1" FOLDED="true" COLOR="#112233" BACKGROUND_COLOR="#ffeedd">/)
  assert.match(xml, /<arrowlink DESTINATION="ID_3" ENDARROW="Default" STARTARROW="None" MIDDLE_LABEL="depends on" COLOR="#ff0000"\/>/)
  assert.match(xml, /<attribute NAME="owner" VALUE="Ann"\/>/)
  assert.match(xml, /<richcontent TYPE="DETAILS">.*More detail/)
  assert.match(xml, /<cloud COLOR="#ccffcc"\/>/)
  const again = F.readFreemind(xml)
  assert.deepEqual(stable(again.root), stable(root))
  assert.deepEqual(again.lost, [])
})

test('FreeMind: a map made in the editor keeps its lines, frames and styles through a save', () => {
  const tree = {
    data: { text: '<p>Top</p>', uid: 'a1b2', fontSize: 20 },
    children: [
      { data: { text: 'one', uid: '7f3e-uuid', outerFrame: { groupId: 'g' }, associativeLineTargets: ['c3'], associativeLineText: { c3: 'see' } }, children: [] },
      { data: { text: '<p>two <strong>bold</strong></p>', uid: 'c3', icon: ['progress_8', 'sign_9'] }, children: [] }
    ]
  }
  const back = F.readFreemind(F.buildFreemind(tree)).root
  const [one, two] = back.children
  assert.equal(back.data.fontSize, 20)
  assert.equal(one.data.associativeLineTargets.length, 1)
  assert.equal(one.data.associativeLineTargets[0], two.data.uid)
  assert.equal(one.data.associativeLineText[two.data.uid], 'see')
  assert.ok(one.data.outerFrame)
  assert.equal(two.data.text, '<p>two <strong>bold</strong></p>')
  assert.deepEqual(two.data.icon, ['progress_8', 'sign_9'])
})

// Each case: the content of a root node with ID "A" beside a child "B", the
// root's markers and lines, and what the open reports as not converted.
const FM_KEPT = [
  ['built-in icons without a marker of their own take the nearest one',
    '<icon BUILTIN="help"/><icon BUILTIN="button_cancel"/><icon BUILTIN="idea"/><icon BUILTIN="50%"/>',
    { icon: ['sign_16', 'sign_13', 'sign_1', 'progress_5'] }, []],
  ['only an icon that is no built-in one is reported',
    '<icon BUILTIN="penguin"/><icon BUILTIN="very_negative"/><icon BUILTIN="custom-stamp"/>',
    { icon: ['sign_3', 'face_tear'] }, [{ label: '个图标', count: 1 }]],
  ['an arrow link from a node to itself is no line; one to another node is',
    '<arrowlink DESTINATION="A"/><arrowlink DESTINATION="B"/>',
    { associativeLineTargets: ['B'] }, [{ label: '条指向自身的箭头连线', count: 1 }]],
  ['a map whose only arrow link loops back has no line',
    '<arrowlink DESTINATION="A" MIDDLE_LABEL="self"/>',
    {}, [{ label: '条指向自身的箭头连线', count: 1 }]]
]

test('FreeMind: icons take their nearest marker and arrow links need two nodes', () => {
  for (const [label, inner, expected, lost] of FM_KEPT) {
    const read = F.readFreemind('<map><node TEXT="a" ID="A">' + inner + '<node TEXT="b" ID="B"/></node></map>')
    const { icon, associativeLineTargets, associativeLineText } = read.root.data
    const shown = Object.fromEntries(Object.entries({ icon, associativeLineTargets, associativeLineText }).filter(([, v]) => v !== undefined))
    assert.deepEqual(shown, expected, label)
    assert.deepEqual(read.lost, lost, label)
    // Saved, each icon is written back as the file had it.
    const icons = (xml) => [...xml.matchAll(/<icon BUILTIN="([^"]*)"/g)].map(m => m[1])
    assert.deepEqual(icons(F.buildFreemind(read.root)), icons(inner).filter(name => name !== 'custom-stamp'), label + ': saved')
  }
})

// ---- XMind ----------------------------------------------------------------------

function topic(id, title, extra = {}) {
  return { id, class: 'topic', title, ...extra }
}

const XMIND_SHEETS = [
  {
    id: 's1', class: 'sheet', title: 'Plan', theme: { id: 't' },
    rootTopic: topic('r', 'Plan', {
      structureClass: 'org.xmind.ui.map.unbalanced',
      notes: { plain: { content: 'root note' } },
      children: {
        attached: [
          topic('a', 'Alpha', {
            href: 'https://a.example', labels: ['x', 'y'],
            markers: [{ markerId: 'priority-1' }, { markerId: 'task-half' }, { markerId: 'people-red' }],
            style: { id: 'st', properties: { 'svg:fill': '#ff0000', 'fo:font-weight': 'bold', 'fo:font-size': '16pt', 'fo:color': '#ffffff' } }
          }),
          topic('b', 'Beta', { href: 'xmind:#a' }),
          topic('c', 'Gamma')
        ],
        summary: [topic('sum', 'A and B')],
        detached: [topic('f', 'Floating')]
      },
      summaries: [{ id: 'sm', range: '(0,1)', topicId: 'sum' }],
      boundaries: [{ id: 'bd', range: '(1,2)', title: 'Later' }]
    }),
    relationships: [{ id: 'rel', end1Id: 'a', end2Id: 'c', title: 'feeds' }, { id: 'bad', end1Id: 'a', end2Id: 'missing' }]
  },
  { id: 's2', class: 'sheet', title: 'Other', rootTopic: topic('o', 'Other root') }
]

async function xmindJsonFile() {
  const zip = new JSZip()
  zip.file('content.json', JSON.stringify(XMIND_SHEETS))
  zip.file('metadata.json', '{"activeSheetId":"s1"}')
  zip.file('manifest.json', '{"file-entries":{"content.json":{},"metadata.json":{}}}')
  zip.file('Thumbnails/thumbnail.png', new Uint8Array([1, 2, 3]))
  return zip.generateAsync({ type: 'uint8array' })
}

const XMIND_XML = '<?xml version="1.0" encoding="UTF-8" standalone="no"?>' +
  '<xmap-content xmlns="urn:xmind:xmap:xmlns:content:2.0" xmlns:xlink="http://www.w3.org/1999/xlink" version="2.0">' +
  '<sheet id="s1"><topic id="r" structure-class="org.xmind.ui.logic.right"><title>Plan</title>' +
  '<notes><plain>root note</plain></notes>' +
  '<children><topics type="attached">' +
  '<topic id="a" xlink:href="https://a.example" style-id="st"><title>Alpha</title><labels><label>x</label><label>y</label></labels>' +
  '<marker-refs><marker-ref marker-id="priority-1"/><marker-ref marker-id="task-half"/></marker-refs></topic>' +
  '<topic id="b"><title>Beta</title></topic><topic id="c"><title>Gamma</title></topic>' +
  '</topics><topics type="summary"><topic id="sum"><title>A and B</title></topic></topics></children>' +
  '<boundaries><boundary id="bd" range="(1,2)"><title>Later</title></boundary></boundaries>' +
  '<summaries><summary id="sm" range="(0,1)" topic-id="sum"/></summaries></topic>' +
  '<relationships><relationship id="rel" end1="a" end2="c"><title>feeds</title></relationship></relationships>' +
  '<title>Plan</title></sheet>' +
  '<sheet id="s2"><topic id="o"><title>Other root</title></topic><title>Other</title></sheet></xmap-content>'

const XMIND_STYLES = '<?xml version="1.0" encoding="UTF-8"?><xmap-styles xmlns="urn:xmind:xmap:xmlns:style:2.0" xmlns:fo="http://www.w3.org/1999/XSL/Format" xmlns:svg="http://www.w3.org/2000/svg">' +
  '<styles><style id="st" type="topic"><topic-properties svg:fill="#ff0000" fo:font-weight="bold" fo:font-size="16pt" fo:color="#ffffff"/></style></styles></xmap-styles>'

async function xmindXmlFile() {
  const zip = new JSZip()
  zip.file('content.xml', XMIND_XML)
  zip.file('styles.xml', XMIND_STYLES)
  zip.file('META-INF/manifest.xml', '<manifest/>')
  return zip.generateAsync({ type: 'uint8array' })
}

function checkPlan(root, label) {
  assert.equal(root.data.text, 'Plan', label)
  assert.equal(root.data.note, 'root note', label)
  const [a, b, c] = root.children
  assert.deepEqual([a.data.text, b.data.text, c.data.text], ['Alpha', 'Beta', 'Gamma'], label)
  assert.equal(a.data.hyperlink, 'https://a.example', label)
  assert.deepEqual(a.data.tag, ['x', 'y'], label)
  assert.deepEqual(a.data.icon, ['priority_1', 'progress_5'], label)
  assert.equal(a.data.fillColor, '#ff0000', label)
  assert.equal(a.data.color, '#ffffff', label)
  assert.equal(a.data.fontWeight, 'bold', label)
  assert.equal(a.data.fontSize, 16, label)
  assert.deepEqual(root.data.generalization, [{ text: 'A and B', richText: true, range: [0, 1] }], label)
  assert.equal(a.data.outerFrame, undefined, label)
  assert.equal(b.data.outerFrame.text, 'Later', label)
  assert.equal(b.data.outerFrame.groupId, c.data.outerFrame.groupId, label)
  assert.deepEqual(a.data.associativeLineTargets, [c.data.uid], label)
  assert.deepEqual(a.data.associativeLineText, { [c.data.uid]: 'feeds' }, label)
}

test('XMind (content.json): relationships, markers, boundaries, summaries, labels, notes, links and styles; other sheets kept', async () => {
  const bytes = await xmindJsonFile()
  assert.deepEqual(await F.xmindSheets(bytes), ['Plan', 'Other'])
  const read = await F.readXmind(bytes, 0)
  checkPlan(read.root, 'json')
  assert.deepEqual(read.lost, [
    { label: '个自由主题', count: 1 }, { label: '个标记', count: 1 }, { label: '个指向主题的链接', count: 1 },
    { label: '条关系连线', count: 1 }, { label: '个画布未显示', count: 1 }
  ])
  assert.equal((await F.readXmind(bytes, 1)).root.data.text, 'Other root')

  // Saved in place: the shown sheet is rewritten, the other sheet and entries stay.
  const saved = await F.writeXmind(read.root, 'Plan', { bytes, sheet: 0 })
  const zip = await JSZip.loadAsync(saved)
  const sheets = JSON.parse(await zip.file('content.json').async('string'))
  assert.deepEqual(sheets[1], XMIND_SHEETS[1])
  assert.equal(sheets[0].id, 's1')
  assert.deepEqual(sheets[0].theme, { id: 't' })
  assert.equal(sheets[0].rootTopic.structureClass, 'org.xmind.ui.map.unbalanced')
  assert.deepEqual([...await zip.file('Thumbnails/thumbnail.png').async('uint8array')], [1, 2, 3])
  const again = await F.readXmind(saved, 0)
  checkPlan(again.root, 'json again')
  assert.deepEqual(stable(again.root), stable(read.root))

  // A new file (export) holds the one sheet.
  const fresh = await F.readXmind(await F.writeXmind(read.root, 'Plan'))
  assert.deepEqual(fresh.sheets, ['Plan'])
  assert.deepEqual(stable(fresh.root), stable(read.root))
})

test('XMind 8 (content.xml): the same features; the other sheet is kept byte for byte', async () => {
  const bytes = await xmindXmlFile()
  assert.deepEqual(await F.xmindSheets(bytes), ['Plan', 'Other'])
  const read = await F.readXmind(bytes, 0)
  checkPlan(read.root, 'xml')
  const saved = await F.writeXmind(read.root, 'Plan', { bytes, sheet: 0 })
  const zip = await JSZip.loadAsync(saved)
  const xml = await zip.file('content.xml').async('string')
  assert.ok(xml.includes('<sheet id="s2"><topic id="o"><title>Other root</title></topic><title>Other</title></sheet>'))
  assert.ok(xml.startsWith('<?xml version="1.0" encoding="UTF-8" standalone="no"?><xmap-content'))
  assert.equal(await zip.file('META-INF/manifest.xml').async('string'), '<manifest/>')
  const again = await F.readXmind(saved, 0)
  assert.deepEqual(stable(again.root.children.map(c => c.data.text)), ['Alpha', 'Beta', 'Gamma'])
  assert.deepEqual(again.root.data.generalization, read.root.data.generalization)
  assert.equal(again.root.children[1].data.outerFrame.text, 'Later')
  assert.deepEqual(again.root.children[0].data.associativeLineText, { [again.root.children[2].data.uid]: 'feeds' })
  assert.equal((await F.readXmind(saved, 1)).root.data.text, 'Other root')
})

test('XMind: pictures travel as embedded images', async () => {
  // A 2×3 PNG header is enough for the size.
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 2, 0, 0, 0, 3, 8, 6, 0, 0, 0])
  const zip = new JSZip()
  zip.file('content.json', JSON.stringify([{ id: 's', title: 'P', rootTopic: topic('r', 'R', { image: { src: 'xap:resources/p.png' } }) }]))
  zip.file('resources/p.png', png)
  const read = await F.readXmind(await zip.generateAsync({ type: 'uint8array' }))
  assert.match(read.root.data.image, /^data:image\/png;base64,/)
  assert.deepEqual(read.root.data.imageSize, { width: 2, height: 3, custom: false })
  const back = await F.readXmind(await F.writeXmind(read.root, 'P'))
  assert.equal(back.root.data.image, read.root.data.image)
})

// ---- Markdown -------------------------------------------------------------------------

const MD_INLINE = [
  ['bold and italic', 'a **b** *c* __d__ _e_', '<p>a <strong>b</strong> <em>c</em> <strong>d</strong> <em>e</em></p>'],
  ['code keeps its stars', 'run `x * y` now', '<p>run <code>x * y</code> now</p>'],
  ['a link inside text', 'see [the docs](https://d.org) here', '<p>see <u>the docs</u> here</p>'],
  ['escaped stars are text', 'a \\*b\\* c', 'a *b* c'],
  ['snake_case is not emphasis', 'call my_var_name', 'call my_var_name'],
  ['strike', '~~old~~ new', '<p><s>old</s> new</p>'],
  ['unclosed markers stay', 'a ** b * c', 'a ** b * c'],
  ['markup is text', 'a <b>x</b> & y', 'a &lt;b&gt;x&lt;/b&gt; &amp; y']
]

test('Markdown: inline bold, italic, code and links become formatting', () => {
  for (const [label, inline, html] of MD_INLINE) {
    const { root } = F.readMarkdown('# ' + inline + '\n', 'a.md')
    assert.equal(root.data.text, html, label)
  }
})

const MD_DOC = [
  '---',
  'title: "# not a heading"',
  '- not an item',
  '---',
  '# Guide',
  '',
  'Intro with **bold**.',
  '',
  '## Steps',
  '',
  '1. First *step*',
  '   continued line',
  '2. Second with `code`',
  '   - nested [link](https://n.org)',
  '',
  '```sh',
  '- not an item',
  '# not a heading',
  '```',
  '',
  'After the list.',
  '* * *',
  ''
].join('\n')

test('Markdown: list items under headings become children; front matter and code blocks stay untouched', () => {
  const { root, mdDoc } = F.readMarkdown(MD_DOC, 'guide.md')
  assert.equal(root.data.text, 'Guide')
  const steps = root.children[0]
  assert.equal(steps.data.text, 'Steps')
  assert.deepEqual(steps.children.map(c => c.data.text), ['<p>First <em>step</em> continued line</p>', '<p>Second with <code>code</code></p>'])
  assert.deepEqual(steps.children[1].children.map(c => c.data.text), ['<p>nested <u>link</u></p>'])
  assert.equal(flattenTree(root).length, 5)
  assert.equal(F.buildMarkdownSource(root, mdDoc), MD_DOC)

  // Edits reach only their own lines: a renamed item keeps its marker, a
  // formatted rename writes Markdown, a new child is an item below its parent.
  const edited = JSON.parse(JSON.stringify(root))
  const [first, second] = edited.children[0].children
  first.data.text = '<p>Start <strong>here</strong></p>'
  second.children[0].data.text = '<p>nested <u>link</u> again</p>'
  second.children.push({ data: { text: 'added' }, children: [] })
  const out = F.buildMarkdownSource(edited, mdDoc)
  assert.equal(out, MD_DOC
    .replace('1. First *step*\n   continued line', '1. Start **here**')
    .replace('   - nested [link](https://n.org)\n\n', '   - nested [link](https://n.org) again\n\n   - added\n'))
  // Open again: the same tree.
  const again = F.readMarkdown(out, 'guide.md').root
  assert.equal(again.children[0].children[0].data.text, '<p>Start <strong>here</strong></p>')
  assert.deepEqual(again.children[0].children[1].children.map(c => c.data.text), ['<p>nested <u>link</u> again</p>', 'added'])
})

// Each case: a Markdown file, every node in pre-order as [text, link], and
// optionally an edit of the tree with the file it gives. Unedited, every file
// is written back byte for byte.
const MD_KEPT = [
  ['a list item wrapped over several lines is one node',
    '# T\n\n- one\n  two *x*\n- three\n', [['T'], ['<p>one two <em>x</em></p>'], ['three']],
    'root.children[0].data.text = "uno"', '# T\n\n- uno\n- three\n'],
  ['a lazy line without indent wraps the item too; a quote or a blank line does not',
    '# T\n* a\nb\n> quote\n* c\n\n  more\n', [['T'], ['a b'], ['c']]],
  ['a reference link is resolved and its definition is no node',
    '# T\n- see [docs][d]\n[d]: https://d.org\n', [['T'], ['<p>see <u>docs</u></p>', 'https://d.org']]],
  ['a definition written as a list item is no node either',
    '# T\n- a\n- [d]: https://d.org\n- [x][d]\n', [['T'], ['a'], ['x', 'https://d.org']]],
  ['collapsed and shortcut references, labels in any case',
    '# [Docs][]\n## Read [Guide] now\n\n[docs]: <https://d.org> "t"\n[GUIDE]: https://g.org\n',
    [['Docs', 'https://d.org'], ['<p>Read <u>Guide</u> now</p>', 'https://g.org']]],
  ['renaming a heading that is one reference link keeps the reference',
    '# T\n## [Docs][d]\n[d]: https://d.org\n', [['T'], ['Docs', 'https://d.org']],
    'root.children[0].data.text = "Manual"', '# T\n## [Manual][d]\n[d]: https://d.org\n'],
  ['a link inside a heading is the node\'s link',
    '# See [docs](https://d.org) now\n', [['<p>See <u>docs</u> now</p>', 'https://d.org']]],
  ['emphasis inside a heading that is one link stays emphasis',
    '# [**Bold** guide](https://x.org)\n', [['<p><strong>Bold</strong> guide</p>', 'https://x.org']]]
]

test('Markdown: wrapped list items, reference links and links inside headings', () => {
  const shape = (node) => [[node.data.text, node.data.hyperlink].filter(v => v !== undefined), ...node.children.flatMap(shape)]
  for (const [label, md, nodes, edit, edited] of MD_KEPT) {
    const { root, mdDoc } = F.readMarkdown(md, 'a.md')
    assert.deepEqual(shape(root), nodes, label)
    assert.equal(F.buildMarkdownSource(root, mdDoc), md, label + ': unedited')
    if (!edit) continue
    new Function('root', edit)(root)
    assert.equal(F.buildMarkdownSource(root, mdDoc), edited, label + ': edited')
  }
})

test('Markdown: the outline export writes formatting as Markdown', () => {
  const tree = { data: { text: '<p>A <strong>b</strong> <code>c</code></p>' }, children: [{ data: { text: 'x*y' }, children: [] }] }
  assert.equal(F.buildMarkdown(tree), '# A **b** `c`\n## x*y\n')
})

// ---- OPML ---------------------------------------------------------------------------------

const OPML = `<?xml version="1.0"?>
<opml version="2.0"><head><title>Reading</title></head><body>
<outline text="Books" _note="to read&#10;soon">
  <outline text="Dune &amp; co" type="link" url="https://dune.example"/>
</outline>
<outline text="Feeds"><outline text="Blog" type="rss" xmlUrl="https://b.example/feed" htmlUrl="https://b.example"/></outline>
</body></opml>`

test('OPML: outlines open with their text, notes, nesting and links, and save back', () => {
  const { root } = F.readOpml(OPML, 'reading.opml')
  assert.equal(root.data.text, 'Reading')
  assert.deepEqual(root.children.map(c => c.data.text), ['Books', 'Feeds'])
  assert.equal(root.children[0].data.note, 'to read\nsoon')
  assert.equal(root.children[0].children[0].data.text, 'Dune &amp; co')
  assert.equal(root.children[0].children[0].data.hyperlink, 'https://dune.example')
  const blog = root.children[1].children[0]
  assert.equal(blog.data.hyperlink, 'https://b.example')
  const saved = F.buildOpml(root)
  assert.match(saved, /<outline text="Blog" type="rss" xmlUrl="https:\/\/b.example\/feed" htmlUrl="https:\/\/b.example"\/>/)
  assert.deepEqual(F.readOpml(saved, 'reading.opml').root, root)
  assert.equal(F.readOpml('<opml><body><outline text="Only"/></body></opml>', 'x.opml').root.data.text, 'Only')
  assert.throws(() => F.readOpml('<map/>', 'x.opml'), /未找到 <opml> 根元素/)
})

// Each case: the attributes of one outline, what its node holds and what the
// open reports as not converted.
const OPML_KEPT = [
  ['HTML in the text shows as formatting, its link as the node\'s link',
    'text="Read &lt;a href=&quot;https://x.org/a&quot;&gt;this&lt;/a&gt; &lt;i&gt;now&lt;/i&gt;"',
    { text: '<p>Read <u>this</u> <em>now</em></p>', hyperlink: 'https://x.org/a' }],
  ['character references written twice are characters',
    'text="Tom &amp;amp; Jerry &amp;#8212; live"', { text: 'Tom &amp; Jerry — live' }],
  ['markup that is not allowed is dropped, never shown as text',
    'text="&lt;b onclick=&quot;x()&quot;&gt;bold&lt;/b&gt;&lt;script&gt;alert(1)&lt;/script&gt; &lt;img src=x&gt;end"',
    { text: '<p><strong>bold</strong> end</p>' }, [{ label: '张图片', count: 1 }]],
  ['markup written as text stays text, and is saved so that it opens the same',
    'text="a &amp;lt;b&amp;gt; &amp;amp; c"', { text: 'a &lt;b&gt; &amp; c' }],
  ['the description is the note',
    'text="Blog" description="About the blog"', { text: 'Blog', note: 'About the blog' }],
  ['addresses in any letter case: the page is the link, the feed goes to the note',
    'text="Feed" XMLURL="https://b.org/rss" HTMLURL="https://b.org/"',
    { text: 'Feed', hyperlink: 'https://b.org/', note: 'XMLURL: https://b.org/rss' }],
  ['a feed address alone is the link; the own note comes before the description',
    'text="F" xmlurl="https://c.org/rss" _note="mine" description="theirs"',
    { text: 'F', hyperlink: 'https://c.org/rss', note: 'mine\n\ntheirs' }]
]

test('OPML: HTML texts, descriptions and addresses in any case reach the node, and save back', () => {
  for (const [label, attrs, expected, lost = []] of OPML_KEPT) {
    const xml = '<opml version="2.0"><head><title>T</title></head><body><outline ' + attrs + '/></body></opml>'
    const read = F.readOpml(xml, 'f.opml')
    const root = read.root
    const { text, hyperlink, note } = root.children[0].data
    assert.deepEqual(JSON.parse(JSON.stringify({ text, hyperlink, note })), expected, label)
    assert.deepEqual(read.lost, lost, label)
    assert.deepEqual(F.readOpml(F.buildOpml(root), 'f.opml').root, root, label + ': saved and opened again')
  }
})

// ---- The page's open flow ----------------------------------------------------------------

test('the open flow reads OPML and FreeMind files and reports what was not converted', async () => {
  const page = loadPageScripts(['01-core.js', '02-theme.js', '04-map-file.js', '05-formats.js', '05-lossy-save.js', '05-dorvex.js', '05-save-prompts.js', '05-file-progress.js', '05-open-save.js', '05-export.js'])
  page.context.__res = { kind: 'text', name: 'reading.OPML', path: '/tmp/reading.OPML', content: OPML }
  const opml = JSON.parse(await page.run('loadedContent(window.__res).then(JSON.stringify)'))
  assert.equal(opml.tree.data.text, '<p>Reading</p>')
  assert.equal(opml.tree.smmVersion, '0.14.0-fix.3')
  page.context.__res = { kind: 'text', name: 'm.mm', path: 'C:\\maps\\m.mm', content: FM_MAP }
  const mm = JSON.parse(await page.run('loadedContent(window.__res).then(JSON.stringify)'))
  assert.equal(page.run('VelmarisFormats.lossText')(mm.lost), '1 个图标、1 张图片、1 个指向节点的链接')
})

// ---- Hostile and broken files ----------------------------------------------------------------

const BOMB = '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">' +
  Array.from({ length: 9 }, (_, i) => `<!ENTITY lol${i + 1} "${`&lol${i || ''};`.repeat(10)}">`).join('') + ']>'

test('broken and hostile files give a clear error or open within bounds', { timeout: 120000 }, async () => {
  // Entity bombs: declared entities are never expanded.
  const mm = F.readFreemind(BOMB + '<map><node TEXT="&lol9;"/></map>')
  assert.equal(mm.root.data.text, '&amp;lol9;')
  const opml = F.readOpml(BOMB + '<opml><body><outline text="&lol9;"/></body></opml>', 'b.opml')
  assert.equal(opml.root.data.text, '&amp;lol9;')
  // A truncated archive and bytes that are no archive.
  const whole = await xmindJsonFile()
  for (const bytes of [whole.subarray(0, whole.length - 30), whole.subarray(0, 100), new Uint8Array(0), new TextEncoder().encode('not a zip')]) {
    await assert.rejects(F.readXmind(bytes), { message: '不是有效的 XMind 文件' })
  }
  const badJson = new JSZip()
  badJson.file('content.json', '[{"rootTopic":')
  await assert.rejects(F.readXmind(await badJson.generateAsync({ type: 'uint8array' })), { message: '文件格式错误：XMind 内容不是有效的 JSON' })
  // Truncated XML.
  assert.throws(() => F.readFreemind(FM_MAP.slice(0, 200)), { message: '文件格式错误：不是有效的 FreeMind XML' })
  // Ten megabytes of Markdown on one line: as text, as a heading, as a list
  // item, as blanks and as emphasis markers.
  const big = 10 * 1024 * 1024
  const lines = [
    'x'.repeat(big),
    '# ' + 'word '.repeat(big / 5),
    '# H\n- ' + 'a' + ' '.repeat(big) + 'b',
    '# ' + '*_'.repeat(big / 2),
    '# [' + 'x'.repeat(big) + '](u'
  ]
  for (const text of lines) {
    const { root, mdDoc } = F.readMarkdown(text, 'big.md')
    assert.ok(flattenTree(root).length <= 3)
    assert.equal(F.buildMarkdownSource(root, mdDoc).length, text.length)
  }
})

test('links with a script or other foreign scheme never become a node link', async () => {
  const mm = F.readFreemind('<map><node TEXT="a" LINK="javascript:alert(1)"><node TEXT="b" LINK="C:\\docs\\x.pdf"/></node></map>')
  assert.equal(mm.root.data.hyperlink, undefined)
  assert.equal(mm.root.children[0].data.hyperlink, 'C:\\docs\\x.pdf')
  assert.deepEqual(mm.lost, [{ label: '个链接', count: 1 }])
  const md = F.readMarkdown('# [x](javascript:alert(1))\n## [y](/home/u/y.md)\n', 'a.md')
  assert.equal(md.root.data.hyperlink, undefined)
  assert.equal(md.root.children[0].data.hyperlink, '/home/u/y.md')
  const zip = new JSZip()
  zip.file('content.json', JSON.stringify([{ id: 's', rootTopic: topic('r', 'R', { href: 'data:text/html,x' }) }]))
  const xm = await F.readXmind(await zip.generateAsync({ type: 'uint8array' }))
  assert.equal(xm.root.data.hyperlink, undefined)
})

test('blanks at the end of a formatted line are dropped once, whatever run holds them', () => {
  const cases = [
    ['<p><b>word </b> </p>', '<p><strong>word</strong></p>'],
    ['<p>a <i>b  </i>  <br/>c </p>', '<p>a <em>b</em></p><p>c</p>'],
    ['<p><b>x</b>   </p><p>  </p>', '<p><strong>x</strong></p>']
  ]
  for (const [html, text] of cases) {
    const read = F.readFreemind('<map><node TEXT=""><richcontent TYPE="NODE"><html><body>' + html + '</body></html></richcontent></node></map>').root
    assert.equal(read.data.text, text, html)
    assert.equal(F.readFreemind(F.buildFreemind(read)).root.data.text, text, html)
  }
})
