// Summary braces and the node style rules: summaries small and borderless,
// and themes that force the level-1 colours.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

function leaf(text) {
  return { data: { text }, children: [] }
}

// Root -> A; A carries a summary of itself and its subtree. A lone A is
// drawn small, lower than the summary node.
function summarisedDoc(childCount) {
  const children = Array.from({ length: childCount }, (_, i) => leaf('A' + (i + 1)))
  const small = childCount === 0 ? { fontSize: 6, paddingY: 1 } : {}
  return {
    data: { text: 'Root' },
    children: [{ data: { text: 'A', ...small, generalization: [{ text: 'Sum' }] }, children }, leaf('B')]
  }
}

// The brace path's box, the summarised group's box (A and its subtree) and
// the summary node's box, all in map coordinates.
async function braceGeometry(layout, childCount) {
  return env.page.evaluate(
    async ({ layout, doc }) => {
      const map = await engineTest.createMap({ layout, data: doc })
      const a = engineTest.nodeByText('A')
      const subtree = []
      const collect = node => {
        subtree.push(node)
        node.children.forEach(collect)
      }
      collect(a)
      const group = {
        left: Math.min(...subtree.map(n => n.left)),
        right: Math.max(...subtree.map(n => n.left + n.width)),
        top: Math.min(...subtree.map(n => n.top)),
        bottom: Math.max(...subtree.map(n => n.top + n.height))
      }
      const { generalizationLine, generalizationNode: s } = a._generalizationList[0]
      const box = generalizationLine.node.getBBox()
      // Where the brace comes closest to the group: its point.
      const el = generalizationLine.node
      const total = el.getTotalLength()
      let point = null
      for (let i = 0; i <= 400; i++) {
        const p = el.getPointAtLength((total * i) / 400)
        const depth = layout === 'organizationStructure' ? p.y : layout === 'logicalStructureLeft' ? -p.x : p.x
        if (!point || depth < point.depth) point = { x: p.x, y: p.y, depth }
      }
      return {
        theme: {
          m: map.themeConfig.generalizationLineMargin,
          g: map.themeConfig.generalizationNodeMargin
        },
        group,
        brace: { left: box.x, right: box.x + box.width, top: box.y, bottom: box.y + box.height },
        point: { x: point.x, y: point.y },
        caps: [el.getAttribute('stroke-linecap'), el.getAttribute('stroke-linejoin')],
        summary: { left: s.left, right: s.left + s.width, top: s.top, bottom: s.top + s.height, width: s.width, height: s.height }
      }
    },
    { layout, doc: summarisedDoc(childCount) }
  )
}

function near(actual, expected, label) {
  assert.ok(Math.abs(actual - expected) < 0.01, `${label}: ${actual} != ${expected}`)
}

const BRACE_CASES = [
  { label: 'one small node', layout: 'logicalStructure', children: 0, form: 'right' },
  { label: 'a tall group', layout: 'logicalStructure', children: 8, form: 'right' },
  { label: 'a leftward map', layout: 'logicalStructureLeft', children: 3, form: 'left' },
  { label: 'the organisation structure', layout: 'organizationStructure', children: 3, form: 'below' }
]

for (const { label, layout, children, form } of BRACE_CASES) {
  test(`summary brace for ${label}`, { timeout: TEST_TIMEOUT_MS }, async () => {
    const { theme, group, brace, point, caps, summary } = await braceGeometry(layout, children)
    assert.deepEqual(caps, ['round', 'round'])
    if (form === 'below') {
      const base = group.bottom + theme.m + 6
      const cx = (group.left + group.right) / 2
      const span = Math.max(group.right - group.left, summary.width)
      near(brace.top, base, 'brace starts below the group')
      near(brace.bottom, base + 20, 'brace depth')
      near(brace.left, cx - span / 2, 'brace left end')
      near(brace.right, cx + span / 2, 'brace right end')
      near(point.x, cx, 'point under the group centre')
      near(point.y, base, 'point upward')
      near(summary.top, base + theme.g, 'summary below the brace')
      near((summary.left + summary.right) / 2, cx, 'summary centred')
    } else {
      const dir = form === 'right' ? 1 : -1
      const base = dir === 1 ? group.right + theme.m + 6 : group.left - theme.m - 6
      const cy = (group.top + group.bottom) / 2
      const span = Math.max(group.bottom - group.top, summary.height)
      near(dir === 1 ? brace.left : brace.right, base, 'point side of the brace')
      near(brace.right - brace.left, 20, 'brace depth')
      near(brace.top, cy - span / 2, 'brace top')
      near(brace.bottom, cy + span / 2, 'brace bottom')
      near(point.x, base, 'point faces the group')
      near(point.y, cy, 'point at the group centre')
      near(dir === 1 ? summary.left : summary.right, base + dir * theme.g, 'summary on the open side')
      near((summary.top + summary.bottom) / 2, cy, 'summary centred')
    }
    const groupSpan = form === 'below' ? group.right - group.left : group.bottom - group.top
    const braceSpan = form === 'below' ? brace.right - brace.left : brace.bottom - brace.top
    const summarySpan = form === 'below' ? summary.width : summary.height
    assert.ok(braceSpan >= groupSpan - 0.01 && braceSpan >= summarySpan - 0.01, 'brace covers group and summary')
    if (children === 0) {
      assert.ok(summarySpan > groupSpan, `the summary (${summarySpan}) is taller than the node (${groupSpan})`)
      near(braceSpan, summarySpan, 'one node: as tall as the summary')
    }
    if (children >= 8) {
      assert.ok(groupSpan > summarySpan)
      near(braceSpan, groupSpan, 'tall group: the whole group')
    }
    assert.deepEqual(env.errors, [])
  })
}

// Summary text size and border as drawn, for a theme and summary data.
async function summaryLook(themeGeneralization, summaryData) {
  return env.page.evaluate(
    async ({ themeGeneralization, summaryData }) => {
      await engineTest.createMap({
        data: {
          data: { text: 'Root' },
          children: [{ data: { text: 'A', generalization: [{ text: 'Sum', ...summaryData }] }, children: [] }]
        },
        themeConfig: { generalization: themeGeneralization }
      })
      const s = engineTest.nodeByText('A')._generalizationList[0].generalizationNode
      const shape = s.group.node.querySelector('.smm-node-shape')
      const text = s.group.node.querySelector('foreignObject')
      return {
        fontSize: text.style.fontSize,
        strokeWidth: shape.getAttribute('stroke-width'),
        stroke: shape.getAttribute('stroke'),
        dasharray: shape.getAttribute('stroke-dasharray')
      }
    },
    { themeGeneralization, summaryData }
  )
}

const SUMMARY_CASES = [
  { label: 'theme 18 px with a 2 px border', theme: { fontSize: 18, borderWidth: 2, borderColor: '#ff0000', borderDasharray: '5,5' }, data: {}, fontSize: '12px' },
  { label: 'own 20 px and a border', theme: {}, data: { fontSize: 20, borderWidth: 3, borderColor: '#00ff00' }, fontSize: '12px' },
  { label: 'own 10 px', theme: { fontSize: 18 }, data: { fontSize: 10 }, fontSize: '10px' },
  { label: 'a size that is no number', theme: { fontSize: 'large' }, data: {}, fontSize: '12px' }
]

for (const { label, theme, data, fontSize } of SUMMARY_CASES) {
  test(`summary node stays small and borderless: ${label}`, { timeout: TEST_TIMEOUT_MS }, async () => {
    const look = await summaryLook(theme, data)
    assert.deepEqual(look, { fontSize, strokeWidth: '0', stroke: 'transparent', dasharray: 'none' })
    assert.deepEqual(env.errors, [])
  })
}

// A level-1 node A and a level-2 node A1, both with their own colours and
// sizes, under a theme that may force the level-1 colours.
async function levelColours(override) {
  return env.page.evaluate(async override => {
    const own = { fillColor: '#ff0000', color: '#00ff00', borderColor: '#0000ff', fontSize: 30 }
    await engineTest.createMap({
      data: {
        data: { text: 'Root' },
        children: [{ data: { text: 'A', ...own }, children: [{ data: { text: 'A1', ...own }, children: [] }] }]
      },
      themeConfig: {
        ...(override === undefined ? {} : { overrideSecondNodeColors: override }),
        second: { fillColor: '#123456', color: '#abcdef', borderColor: '#fedcba' }
      }
    })
    const look = text => {
      const node = engineTest.nodeByText(text)
      const shape = node.group.node.querySelector('.smm-node-shape')
      const content = node.group.node.querySelector('foreignObject')
      return {
        fill: shape.getAttribute('fill'),
        stroke: shape.getAttribute('stroke'),
        color: content.style.color,
        fontSize: content.style.fontSize,
        data: node.getData('fillColor')
      }
    }
    return { a: look('A'), a1: look('A1') }
  }, override)
}

const OWN_LOOK = { fill: '#ff0000', stroke: '#0000ff', color: 'rgb(0, 255, 0)', fontSize: '30px', data: '#ff0000' }

const OVERRIDE_CASES = [
  {
    label: 'set',
    override: true,
    a: { fill: '#123456', stroke: '#fedcba', color: 'rgb(171, 205, 239)', fontSize: '30px', data: '#ff0000' }
  },
  { label: 'false', override: false, a: OWN_LOOK },
  { label: 'absent', override: undefined, a: OWN_LOOK }
]

for (const { label, override, a } of OVERRIDE_CASES) {
  test(`overrideSecondNodeColors ${label}`, { timeout: TEST_TIMEOUT_MS }, async () => {
    const looks = await levelColours(override)
    assert.deepEqual(looks.a, a)
    assert.deepEqual(looks.a1, OWN_LOOK, 'deeper levels keep their own colours')
    assert.deepEqual(env.errors, [])
  })
}
