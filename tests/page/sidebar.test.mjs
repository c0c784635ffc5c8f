// The sidebar's logic without a DOM: the saved preference, the width limit,
// moving and folding in the data tree, folder paths (Linux and Windows), the
// history's calendar days, and context-menu placement at a point.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { loadPageScripts } from './load-scripts.mjs'

const plain = value => JSON.parse(JSON.stringify(value))
const SCRIPTS = ['01-core.js', '02-theme.js', '14-sidebar.js', '14-sidebar-scrollbars.js', '14-outline.js', '15-sidebar-files.js', '16-sidebar-lib.js']

function load() {
  return loadPageScripts(SCRIPTS)
}

test('the saved sidebar preference is validated on load', () => {
  const page = load()
  const read = saved => plain(page.run(`sbReadPref(${saved})`))
  const cases = [
    ['undefined', { visible: true, width: 260, tab: 'outline' }],
    ['"wide"', { visible: true, width: 260, tab: 'outline' }],
    ['[1, 2]', { visible: true, width: 260, tab: 'outline' }],
    ['{ visible: false, width: 300, tab: "fav" }', { visible: false, width: 300, tab: 'fav' }],
    ['{ width: -40 }', { visible: true, width: 120, tab: 'outline' }],
    ['{ width: 1e9 }', { visible: true, width: 600, tab: 'outline' }],
    ['{ width: Infinity }', { visible: true, width: 260, tab: 'outline' }],
    ['{ width: NaN }', { visible: true, width: 260, tab: 'outline' }],
    ['{ width: "300" }', { visible: true, width: 260, tab: 'outline' }],
    ['{ visible: "no", tab: "settings" }', { visible: true, width: 260, tab: 'outline' }],
    ['{ tab: "__proto__" }', { visible: true, width: 260, tab: 'outline' }]
  ]
  for (const [saved, expected] of cases) assert.deepEqual(read(saved), expected, saved)
})

test('the panel leaves the toolbar its room', () => {
  const page = load()
  const cases = [[900, 130], [800, 120], [1100, 330], [1400, 600], [2000, 600]]
  for (const [win, max] of cases) assert.equal(page.run(`sbMaxWidth(${win})`), max, String(win))
})

function tree() {
  const n = (uid, children = []) => ({ data: { uid, text: uid }, children })
  return n('root', [n('a', [n('a1'), n('a2')]), n('b'), n('c', [n('c1')])])
}

function shape(item) {
  return item.data.uid + (item.children.length ? '(' + item.children.map(shape).join(' ') + ')' : '')
}

test('moving nodes in the data tree follows the drop rules', () => {
  const page = load()
  const cases = [
    ['a', 'b', 'after', true, 'root(b a(a1 a2) c(c1))'],
    ['a', 'c', 'before', true, 'root(b a(a1 a2) c(c1))'],
    ['c', 'a', 'before', true, 'root(c(c1) a(a1 a2) b)'],
    ['b', 'a1', 'child', true, 'root(a(a1(b) a2) c(c1))'],
    ['c1', 'a2', 'after', true, 'root(a(a1 a2 c1) b c)'],
    ['a2', 'a1', 'before', true, 'root(a(a2 a1) b c(c1))'],
    // refused: the root moves, a node onto itself or its own subtree, a sibling of the root
    ['root', 'b', 'after', false, 'root(a(a1 a2) b c(c1))'],
    ['a', 'a', 'child', false, 'root(a(a1 a2) b c(c1))'],
    ['a', 'a1', 'child', false, 'root(a(a1 a2) b c(c1))'],
    ['b', 'root', 'before', false, 'root(a(a1 a2) b c(c1))'],
    ['b', 'root', 'after', false, 'root(a(a1 a2) b c(c1))'],
    ['b', 'missing', 'after', false, 'root(a(a1 a2) b c(c1))'],
    ['b', 'a', 'sideways', false, 'root(a(a1 a2) b c(c1))']
  ]
  for (const [src, target, pos, moved, expected] of cases) {
    const data = tree()
    page.context.__tree = data
    const label = `${src} ${pos} ${target}`
    assert.equal(page.run(`sbMoveInTree(__tree, ${JSON.stringify(src)}, ${JSON.stringify(target)}, ${JSON.stringify(pos)})`), moved, label)
    assert.equal(shape(data), expected, label)
  }
  const data = tree()
  data.children[2].data.expand = false
  page.context.__tree = data
  page.run('sbMoveInTree(__tree, "b", "c", "child")')
  assert.equal(data.children[1].data.expand, true, 'a drop into a folded node unfolds it')
})

test('folding a subtree walks the data, folded branches included', () => {
  const page = load()
  const data = tree()
  data.children[0].data.expand = false // a folded branch the canvas does not draw
  page.context.__tree = data
  assert.equal(page.run('sbSetSubtreeExpand(__tree, true)'), 1)
  assert.equal(data.children[0].data.expand, true)
  assert.equal(page.run('sbSetSubtreeExpand(__tree, false)'), 3) // root, a, c; leaves keep no flag
  assert.deepEqual([data.data.expand, data.children[0].data.expand, data.children[1].data.expand, data.children[2].data.expand], [false, false, undefined, false])
  assert.equal(page.run('sbSetSubtreeExpand(__tree, false)'), 0)
})

test('folder paths: Linux paths use / and compare exactly, Windows paths keep drives and ignore case', () => {
  const page = load()
  const call = (fn, ...args) => page.run(`${fn}(${args.map(a => JSON.stringify(a)).join(', ')})`)
  const parents = [
    ['/home/ann/maps', '/home/ann'],
    ['/home/ann/maps/', '/home/ann'],
    ['/home', '/'],
    ['/', null],
    ['/srv/a\\b', '/srv'],
    ['C:\\', null],
    ['C:', null],
    ['D:\\Work\\Maps', 'D:\\Work'],
    ['D:\\Work', 'D:\\'],
    ['D:/Work/Maps/', 'D:/Work']
  ]
  for (const [dir, parent] of parents) assert.equal(call('sbParentOf', dir), parent, 'parent of ' + dir)
  const bases = [
    ['/home/ann/plan.smm', 'plan.smm'],
    ['/home/ann/maps/', 'maps'],
    ['/', '/'],
    ['/srv/a\\b', 'a\\b'],
    ['C:\\', 'C:'],
    ['D:\\Work\\Maps\\', 'Maps'],
    ['D:\\Work/Plan.smm', 'Plan.smm']
  ]
  for (const [p, base] of bases) assert.equal(call('sbBaseName', p), base, 'base of ' + p)
  const dirs = [
    ['/home/ann/plan.smm', '/home/ann'],
    ['/plan.smm', '/'],
    ['D:\\Work\\plan.smm', 'D:\\Work'],
    ['C:\\plan.smm', 'C:\\']
  ]
  for (const [p, dir] of dirs) assert.equal(call('sbDirOf', p), dir, 'folder of ' + p)
  const same = [
    ['/home/ann/Plan.smm', '/home/ann/Plan.smm', true],
    ['/home/ann/Plan.smm', '/home/ann/plan.smm', false],
    ['D:\\Maps\\a.smm', 'd:\\maps\\A.SMM', true],
    ['D:\\Maps\\a.smm', 'D:\\Maps\\b.smm', false],
    ['', '', false]
  ]
  for (const [a, b, expected] of same) assert.equal(call('samePath', a, b), expected, `${a} = ${b}`)
  assert.equal(call('sbSameDir', '/home/ann/', '/home/ann'), true)
  assert.equal(call('sbSameDir', '/home/Ann', '/home/ann'), false)
  assert.equal(call('sbSameDir', 'D:\\Maps\\', 'd:\\maps'), true)
})

test('a renamed file or folder carries the open document along (Linux and Windows paths)', () => {
  const page = load()
  const call = (fn, ...args) => page.run(`${fn}(${args.map(a => JSON.stringify(a)).join(', ')})`)
  const cases = [
    // document, renamed entry, its new path, where the document is afterwards
    ['/home/ann/plan.smm', '/home/ann/plan.smm', '/home/ann/goal.smm', '/home/ann/goal.smm'],
    ['/home/ann/maps/a/plan.smm', '/home/ann/maps', '/home/ann/图', '/home/ann/图/a/plan.smm'],
    ['/home/ann/maps/plan.smm', '/home/ann/maps/', '/home/ann/m2', '/home/ann/m2/plan.smm'],
    ['/home/ann/mapsold/plan.smm', '/home/ann/maps', '/home/ann/m2', null],
    ['/home/ann/Maps/plan.smm', '/home/ann/maps', '/home/ann/m2', null],
    ['/home/ann/plan.smm', '/home/ann/plan.sm', '/home/ann/x.sm', null],
    ['D:\\Work\\Plan.smm', 'd:\\work\\plan.smm', 'D:\\Work\\Goal.smm', 'D:\\Work\\Goal.smm'],
    ['D:\\Work\\Maps\\plan.smm', 'D:\\work\\maps', 'D:\\Work\\Old', 'D:\\Work\\Old\\plan.smm'],
    ['D:\\Work\\Maps2\\plan.smm', 'D:\\Work\\Maps', 'D:\\Work\\Old', null],
    [null, '/home/ann/plan.smm', '/home/ann/goal.smm', null]
  ]
  for (const [doc, from, to, expected] of cases) {
    assert.equal(call('sbMovedPath', doc, from, to), expected, `${doc} after ${from} → ${to}`)
  }
  const within = [
    ['/home/ann/maps/plan.smm', '/home/ann/maps', true],
    ['/home/ann/maps', '/home/ann/maps', false],
    ['/home/ann/maps2/plan.smm', '/home/ann/maps', false],
    ['D:\\Maps\\plan.smm', 'd:\\maps\\', true],
    ['D:\\Maps/plan.smm', 'D:\\Maps', true]
  ]
  for (const [p, dir, expected] of within) assert.equal(call('sbPathWithin', p, dir), expected, `${p} within ${dir}`)
})

test('history days are calendar dates, also across a daylight-saving change', () => {
  const saved = process.env.TZ
  process.env.TZ = 'Europe/Berlin'
  try {
    const page = load()
    const sec = text => Date.parse(text) / 1000
    // 2024-03-31 has 23 hours in Berlin: 00:00 CET = 23:00Z the day before.
    assert.deepEqual(plain(page.run('sbDayRange("2024-03-31")')), { from: sec('2024-03-30T23:00:00Z'), to: sec('2024-03-31T22:00:00Z') })
    assert.deepEqual(plain(page.run('sbDayRange("2024-10-27")')), { from: sec('2024-10-26T22:00:00Z'), to: sec('2024-10-27T23:00:00Z') })
    const keys = [
      ['2024-03-31T21:30:00Z', '2024-03-31'], // 23:30 local, still the short day
      ['2024-03-31T22:10:00Z', '2024-04-01'],
      ['2024-10-27T22:30:00Z', '2024-10-27'], // 23:30 local on the long day
      ['2024-01-05T08:00:00Z', '2024-01-05']
    ]
    for (const [iso, key] of keys) assert.equal(page.run(`sbDayKey(${sec(iso)})`), key, iso)
    const now = Date.parse('2024-04-01T08:00:00Z') // 10:00 local on the day after the change
    const labels = [
      ['2024-04-01', '今天'],
      ['2024-03-31', '昨天'],
      ['2024-03-30', '3月30日'],
      ['2023-04-01', '4月1日']
    ]
    for (const [key, label] of labels) assert.equal(page.run(`sbDayLabel(${JSON.stringify(key)}, ${now})`), label, key)
  } finally {
    if (saved === undefined) delete process.env.TZ
    else process.env.TZ = saved
  }
})

test('a context menu opens at the pointer and keeps 4 px from every edge', () => {
  const page = load()
  const place = (x, y, w, h) => plain(page.run(`menuPointPlacement(${x}, ${y}, ${w}, ${h}, 1000, 600)`))
  const cases = [
    [[100, 100, 200, 150], { left: 100, top: 100 }],
    [[900, 100, 200, 150], { left: 796, top: 100 }],
    [[100, 500, 200, 150], { left: 100, top: 446 }],
    [[990, 590, 200, 150], { left: 796, top: 446 }],
    [[10, 10, 1200, 800], { left: 4, top: 4 }]
  ]
  for (const [args, expected] of cases) assert.deepEqual(place(...args), expected, args.join(','))
})

test('a file of any name is copied as a one-entry list', () => {
  const page = load()
  const cases = [
    ['/home/ann/plan.smm', 'copyfile:["/home/ann/plan.smm"]'],
    ['/home/ann/a|b "x".smm', 'copyfile:["/home/ann/a|b \\"x\\".smm"]'],
    ['C:\\Users\\ann\\a|b.smm', 'copyfile:["C:\\\\Users\\\\ann\\\\a|b.smm"]']
  ]
  for (const [path, message] of cases) assert.equal(page.run(`sbCopyFileMessage(${JSON.stringify(path)})`), message, path)
})
