// Paste and copy logic and the editors' pure helpers, without a DOM.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const SCRIPTS = ['01-core.js', '02-theme.js', '04-map-file.js', '07-paste.js', '08-editors.js']
const LINUX = { navigator: { platform: 'Linux x86_64' } }
const WINDOWS = { navigator: { platform: 'Win32' } }

function call(page, fnName, ...args) {
  page.context.__args = args
  return JSON.parse(page.run(`JSON.stringify(${fnName}(...window.__args)) ?? 'null'`))
}

function table(fnName, cases, globals = LINUX) {
  const page = loadPageScripts(SCRIPTS, { globals })
  for (const [args, expected] of cases) {
    assert.deepEqual(call(page, fnName, ...args), expected, `${fnName}(${JSON.stringify(args)})`)
  }
}

// A forest of node records as an outline: two spaces per level.
function outline(nodes) {
  const lines = (list, depth) => list.flatMap(node => [' '.repeat(depth * 2) + node.data.text, ...lines(node.children, depth + 1)])
  return lines(nodes, 0).join('\n')
}

test('clipboard text becomes a tree by its indentation', () => {
  const page = loadPageScripts(SCRIPTS, { globals: LINUX })
  const cases = [
    ['tabs', 'a\n\tb\n\t\tc\nd', 'a\n  b\n    c\nd'],
    ['two spaces', 'a\n  b\n    c\n  d', 'a\n  b\n    c\n  d'],
    ['four spaces', 'a\n    b\n        c\ne', 'a\n  b\n    c\ne'],
    ['tab after two spaces is deeper', 'a\n  b\n\tc', 'a\n  b\n    c'],
    ['dedent between two open levels', 'a\n    b\n  c', 'a\n  b\n  c'],
    ['hyphen list', '- a\n- b\n  - c', 'a\nb\n  c'],
    ['star list', '* x\n\t* y\n* z', 'x\n  y\nz'],
    ['numbered lists', '1. one\n2) two\n3、 three', 'one\ntwo\nthree'],
    ['a line without a marker keeps every marker', '- a\nplain', '- a\nplain'],
    ['digits without a blank are no marker', '1.5 mm\n2.x', '1.5 mm\n2.x'],
    ['headings are lines like any other', '# Title\n## Part\ntext', '# Title\n## Part\ntext'],
    ['indented headings nest by indentation', '# Title\n\t## Part', '# Title\n  ## Part'],
    ['blank lines at the ends and inside', '\n \n a\n\n\tb\n\n', 'a\n  b'],
    ['one line is trimmed and keeps its marker', '  - single  ', '- single'],
    ['CRLF and lone CR', 'a\r\n\tb\rc', 'a\n  b\nc'],
    ['byte order mark and line separator', '\ufeffa\u2028\tb', 'a\n  b'],
    ['markup is stored escaped', 'x < y\n\t& "z"', 'x &lt; y\n  &amp; &quot;z&quot;'],
    ['nothing', '  \n\t\n', '']
  ]
  for (const [name, text, expected] of cases) {
    assert.equal(outline(call(page, 'pasteTextToNodes', text)), expected, name)
  }
})

test('links of pasted lines', () => table('pasteLineNode', [
  [['www.example.com'], { data: { text: 'www.example.com', hyperlink: 'https://www.example.com', hyperlinkTitle: 'https://www.example.com' }, children: [] }],
  [['see https://a.org/x?y=1&z=2 now'], { data: { text: 'see https://a.org/x?y=1&amp;z=2 now', hyperlink: 'https://a.org/x?y=1&z=2', hyperlinkTitle: 'https://a.org/x?y=1&z=2' }, children: [] }],
  [['HTTP://X.ORG'], { data: { text: 'HTTP://X.ORG', hyperlink: 'HTTP://X.ORG', hyperlinkTitle: 'HTTP://X.ORG' }, children: [] }],
  [['a b.com'], { data: { text: 'a b.com' }, children: [] }],
  [['<a href="x">'], { data: { text: '&lt;a href=&quot;x&quot;&gt;' }, children: [] }]
]))

test('pure URLs', () => table('normalizePasteUrl', [
  [[' https://example.org/a '], 'https://example.org/a'],
  [['www.example.org/path'], 'https://www.example.org/path'],
  [['www.localhost'], null],
  [['file:///home/u/a.txt'], 'file:///home/u/a.txt'],
  [['https://a.org/x y'], null],
  [['https://a.org/<x>'], null],
  [['ftp://a.org'], null],
  [[''], null]
]))

test('copied files as text become paths on Linux, never on Windows', () => {
  const cases = [
    ['file:///home/u/My%20Maps/a.txt\r\nfile:///home/u/b.md', ['/home/u/My Maps/a.txt', '/home/u/b.md'], null],
    ['copy\nfile:///tmp/x', ['/tmp/x'], null],
    ['# uri-list comment\nfile://localhost/srv/a', ['/srv/a'], null],
    ['/home/u/My Maps/a.txt', ['/home/u/My Maps/a.txt'], null],
    ['/home/u/a.txt\nhello', null, null],
    ['file://server/share/x', null, null],
    ['https://example.org', null, null],
    ['C:\\Users\\me\\a.txt', null, null]
  ]
  const linux = loadPageScripts(SCRIPTS, { globals: LINUX })
  const windows = loadPageScripts(SCRIPTS, { globals: WINDOWS })
  for (const [text, onLinux, onWindows] of cases) {
    assert.deepEqual(call(linux, 'pasteFileListPaths', text), onLinux, 'Linux: ' + text)
    assert.deepEqual(call(windows, 'pasteFileListPaths', text), onWindows, 'Windows: ' + text)
  }
  assert.deepEqual(call(linux, 'pasteFileNode', '/home/u/My Maps/a&b.txt').data,
    { text: 'a&amp;b.txt', hyperlink: '/home/u/My Maps/a&b.txt', hyperlinkTitle: '/home/u/My Maps/a&b.txt' })
  assert.deepEqual(call(windows, 'pasteFileNode', 'D:\\资料\\说明.pdf').data,
    { text: '说明.pdf', hyperlink: 'D:\\资料\\说明.pdf', hyperlinkTitle: 'D:\\资料\\说明.pdf' })
})

test('pasted images keep their aspect within 320 px', () => table('pasteScaleSize', [
  [[640, 480], { width: 320, height: 240 }],
  [[100, 50], { width: 100, height: 50 }],
  [[1, 1000], { width: 1, height: 320 }],
  [[1000, 1], { width: 320, height: 1 }],
  [[0, 0], { width: 320, height: 320 }]
]))

// A rendered tree as the engine's renderer holds it: node objects with their
// node data, parents and children.
function fakeMap(page, tree, selected) {
  page.context.__tree = tree
  page.context.__selected = selected
  page.run(`
    (() => {
      const byText = {}
      const build = (data, parent) => {
        const node = { nodeData: data, parent, isRoot: !parent, children: [] }
        node.isAncestor = other => { for (let p = other.parent; p; p = p.parent) if (p === node) return true; return false }
        node.children = data.children.map(child => build(child, node))
        byText[data.data.text] = node
        return node
      }
      const root = build(window.__tree, null)
      setMindMap({ renderer: { root, activeNodeList: window.__selected.map(text => byText[text]) } })
    })()`)
}

const n = (text, ...children) => ({ data: { text }, children })

test('a copy is the selection as tab-indented text in tree order', () => {
  const tree = n('Root',
    n('A', n('A1', n('A1a')), n('A2')),
    n('B &amp;amp; C', n('1 &lt; 2')),
    n('', n('under an image')),
    n('<p>rich</p>'))
  const cases = [
    [['A'], 'A\n\tA1\n\t\tA1a\n\tA2'],
    [['A1', 'A', 'A1a'], 'A\n\tA1\n\t\tA1a\n\tA2'],
    [['B &amp;amp; C', 'A2'], 'A2\nB &amp; C\n\t1 < 2'],
    [['', 'A1a'], 'A1a\n\tunder an image']
  ]
  for (const [selected, expected] of cases) {
    const page = loadPageScripts(SCRIPTS, { globals: LINUX })
    fakeMap(page, tree, selected)
    const text = page.run('copyTextOfTrees(copyTopNodes(false).map(node => node.nodeData))')
    assert.equal(text, expected, selected.join(', '))
  }
  const page = loadPageScripts(SCRIPTS, { globals: LINUX })
  fakeMap(page, tree, ['Root', 'A'])
  assert.deepEqual(JSON.parse(page.run('JSON.stringify(copyTopNodes(true).map(node => node.nodeData.data.text))')), [],
    'a cut never takes the root')
  assert.equal(page.run('copyTextOfTrees([{ data: { text: "x \\n  y" }, children: [] }])'), 'x y')
})

test('paste of a copy gives the copied tree back', () => {
  const page = loadPageScripts(SCRIPTS, { globals: LINUX })
  const trees = [
    n('Plan &amp; scope', n('Goals', n('x &lt; y'), n('see https://example.org/a')), n('- dash in prose')),
    n('Second', n('deep', n('deeper', n('deepest'))))
  ]
  page.context.__trees = trees
  const text = page.run('copyTextOfTrees(window.__trees)')
  const back = call(page, 'pasteTextToNodes', text)
  assert.equal(outline(back), outline(trees))
  assert.equal(page.run('copyTextOfTrees(pasteTextToNodes(copyTextOfTrees(window.__trees)))'), text)
})

test('the stash answers only its own text', () => {
  const page = loadPageScripts(SCRIPTS, { globals: LINUX })
  page.run('rememberCopy("\\tA\\n\\t\\tB", [{ data: { text: "A" }, children: [] }])')
  const cases = [
    ['\tA\n\t\tB', true],
    ['\ufeff\tA\r\n\t\tB\r\n', true],
    ['A\n\t\tB  ', true],
    ['A\n\tB\nC', false],
    ['A\n\tb', false]
  ]
  for (const [text, matches] of cases) {
    assert.equal(call(page, 'matchCopyStash', text) !== null, matches, JSON.stringify(text))
  }
})

test('the engine copy format is recognised', () => table('pasteEngineData', [
  [['{"simpleMindMap":true,"data":{"data":{"text":"a"},"children":[]}}'], [{ data: { text: 'a' }, children: [] }]],
  [['{"simpleMindMap":true,"data":[{"data":{"text":"a"}},{"data":{"text":"b"}}]}'], [{ data: { text: 'a' } }, { data: { text: 'b' } }]],
  [['{"simpleMindMap":false,"data":[]}'], null],
  [['{"data":[1]}'], null],
  [['{not json'], null],
  [['plain'], null]
]))

test('hyperlink input is normalised', () => table('normalizeLinkInput', [
  [['  '], ''],
  [['example.com/docs?a=1'], 'https://example.com/docs?a=1'],
  [['sub-domain.example.org'], 'https://sub-domain.example.org'],
  [['HTTPS://Example.com'], 'HTTPS://Example.com'],
  [['mailto:a@b.org'], 'mailto:a@b.org'],
  [['file:///home/u/a.txt'], 'file:///home/u/a.txt'],
  [['D:\\资料\\说明.pdf'], 'D:\\资料\\说明.pdf'],
  [['c:/maps/a.smm'], 'c:/maps/a.smm'],
  [['\\\\server\\share\\x.md'], '\\\\server\\share\\x.md'],
  [['/home/u/My Maps/a.txt'], '/home/u/My Maps/a.txt'],
  [['my notes.txt'], 'my notes.txt'],
  [['example.c'], 'example.c']
]))

test('the note card sits beside the node inside the window', () => table('edNoteCardPlace', [
  [[{ left: 100, top: 100, right: 200, bottom: 140 }, 300, 200, 1280, 720], { left: 212, top: 100 }],
  [[{ left: 1000, top: 100, right: 1100, bottom: 140 }, 300, 200, 1280, 720], { left: 688, top: 100 }],
  [[{ left: 100, top: 600, right: 200, bottom: 640 }, 300, 200, 1280, 720], { left: 212, top: 440 }],
  [[{ left: 20, top: 5, right: 1270, bottom: 30 }, 300, 200, 1280, 720], { left: 12, top: 12 }]
]))
