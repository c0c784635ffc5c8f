// Text, link and document helpers that need no DOM.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const SCRIPTS = ['01-core.js', '02-theme.js', '04-map-file.js']

function table(fnName, cases) {
  const page = loadPageScripts(SCRIPTS)
  page.context.__arg = undefined
  for (const [input, expected] of cases) {
    page.context.__arg = input
    const actual = JSON.parse(page.run(`JSON.stringify(${fnName}(window.__arg))`) ?? 'null')
    assert.deepEqual(actual, expected, `${fnName}(${JSON.stringify(input)})`)
  }
}

test('escapeHtml', () => table('escapeHtml', [
  ['a<b & "c"', 'a&lt;b &amp; &quot;c&quot;'],
  ["it's <p>", 'it&#39;s &lt;p&gt;'],
  [42, '42'],
  ['&amp;', '&amp;amp;'],
  ['', '']
]))

test('linesToRichText', () => table('linesToRichText', [
  ['a\r\n\r\nb', '<p>a</p><p><br></p><p>b</p>'],
  ['one', '<p>one</p>'],
  ['x\ry\nz', '<p>x</p><p>y</p><p>z</p>'],
  ['1 < 2 & "q"', '<p>1 &lt; 2 &amp; &quot;q&quot;</p>'],
  ['', '<p><br></p>'],
  ['a\n', '<p>a</p><p><br></p>']
]))

test('singleLine', () => table('singleLine', [
  ['a\r\nb', 'a b'],
  ['a\r\rb', 'a b'],
  ['a\n\n\nb\nc', 'a b c'],
  ['plain', 'plain'],
  ['\nedge\n', ' edge ']
]))

test('decodeEntities', () => table('decodeEntities', [
  ['no references', 'no references'],
  ['a &amp; b &lt;c&gt; &quot;d&quot; &apos;', 'a & b <c> "d" \''],
  ['&#39;&#x4E2D;&#X6587;&#128512;', '\'中文😀'],
  ['&nbsp;', '\u00a0'],
  ['AT&T', 'AT&T'],
  ['&unknownthing;', '&unknownthing;'],
  ['&amp;lt;', '&lt;']
]))

test('utf8ToBase64', () => {
  const inputs = ['', 'abc', '中心主题', '😀 emoji', 'x'.repeat(100000) + '中']
  const page = loadPageScripts(SCRIPTS)
  for (const input of inputs) {
    page.context.__arg = input
    assert.equal(page.run('utf8ToBase64(window.__arg)'), Buffer.from(input, 'utf8').toString('base64'), input.slice(0, 20))
  }
})

test('countNodes', () => table('countNodes', [
  [null, 0],
  [{ data: { text: 'r' }, children: [] }, 1],
  [{ data: {}, children: [{ data: {}, children: [{ data: {} }] }, { data: {}, children: [] }] }, 4],
  [{ data: {} }, 1]
]))

test('blankDocData', () => table('blankDocData', [
  ['plan.smm', { data: { text: 'plan' }, children: [] }],
  ['  spaced name .md', { data: { text: 'spaced name' }, children: [] }],
  ['archive.2024.smm', { data: { text: 'archive.2024' }, children: [] }],
  ['.smm', { data: { text: '中心主题' }, children: [] }],
  ['noext', { data: { text: 'noext' }, children: [] }],
  ['', { data: { text: '中心主题' }, children: [] }]
]))

test('openTarget posts the host message for each kind of target', () => {
  const windows = { navigator: { platform: 'Win32' } }
  const linux = { navigator: { platform: 'Linux x86_64' } }
  const cases = [
    [windows, 'file:///C:/My%20Maps/a.smm', 'openfile:C:\\My Maps\\a.smm'],
    [windows, 'FILE:///d:/x/%E4%B8%AD.md', 'openfile:d:\\x\\中.md'],
    [windows, 'file:///C:/bad%ZZname.smm', 'openfile:C:\\bad%ZZname.smm'],
    [windows, 'file://server/share/x.md', 'openfile:server\\share\\x.md'],
    [windows, '\\\\server\\share\\x.md', 'openfile:\\\\server\\share\\x.md'],
    [windows, 'C:\\Users\\me\\notes.md', 'openfile:C:\\Users\\me\\notes.md'],
    [windows, '  d:/maps/b.smm  ', 'openfile:d:/maps/b.smm'],
    [windows, '/home/u/a.txt', 'external:/home/u/a.txt'],
    [windows, 'https://example.org/a?b=1', 'external:https://example.org/a?b=1'],
    [windows, 'mailto:x', 'external:mailto:x'],
    [windows, 'javascript:alert(1)', 'external:javascript:alert(1)'],
    [windows, '   ', null],
    [linux, 'file:///home/u/My%20Maps/a.txt', 'openfile:file:///home/u/My%20Maps/a.txt'],
    [linux, 'FILE:///home/u/a.txt', 'openfile:FILE:///home/u/a.txt'],
    [linux, '/home/u/a.txt', 'openfile:/home/u/a.txt'],
    [linux, '  /home/u/My Maps/a.txt ', 'openfile:/home/u/My Maps/a.txt'],
    [linux, '//example.org/x', 'external://example.org/x'],
    [linux, 'C:\\Users\\me\\notes.md', 'openfile:C:\\Users\\me\\notes.md'],
    [linux, 'https://example.org/a?b=1', 'external:https://example.org/a?b=1'],
    [linux, 'mailto:x', 'external:mailto:x'],
    [linux, '', null]
  ]
  for (const [globals, target, message] of cases) {
    const page = loadPageScripts(SCRIPTS, { globals })
    page.context.__arg = target
    page.run('openTarget(window.__arg)')
    assert.deepEqual(page.ipcMessages, message === null ? [] : [message], globals.navigator.platform + ' ' + JSON.stringify(target))
  }
})

test('the face icons: twenty-four faces in one group, each a framed 64 × 64 face', () => {
  const page = loadPageScripts(SCRIPTS)
  const groups = JSON.parse(page.run('JSON.stringify(VELMARIS_ICON_LIST)'))
  assert.equal(groups.length, 1)
  assert.equal(groups[0].name, '表情图标')
  assert.equal(groups[0].type, 'face')
  const names = groups[0].list.map(item => item.name)
  assert.deepEqual(names, ['smile', 'laugh', 'grin', 'silly', 'wink', 'heart_eyes', 'kiss', 'shy', 'tear', 'cry',
    'pout', 'angry', 'surprised', 'fearful', 'sleepy', 'mask', 'cool', 'thinking', 'confused', 'speechless',
    'embarrassed', 'sick', 'dizzy', 'devil'])
  const colours = { angry: '#f6bd49', sick: '#d6d85c', devil: '#b493dc' }
  for (const item of groups[0].list) {
    assert.match(item.icon, /^<svg [^>]*viewBox="0 0 64 64"/, item.name)
    assert.ok(item.icon.includes(`<circle cx="32" cy="32" r="28" fill="${colours[item.name] || '#ffd45a'}" stroke="#e6a62e" stroke-width="2"/>`), item.name)
    assert.ok(item.label, item.name)
  }
})
