// The expand/collapse button: present on the root in every structure the
// program offers, folding the root away, its styling hooks, and a collapsed
// node's count kept 1 px off the node's border.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

const LAYOUTS = [
  'logicalStructure',
  'logicalStructureLeft',
  'mindMap',
  'organizationStructure',
  'catalogOrganization',
  'timeline',
  'timeline2',
  'fishbone',
  'verticalTimeline'
]

const TREE = {
  data: { text: 'Root' },
  children: ['A', 'B', 'C'].map(text => ({
    data: { text },
    children: [{ data: { text: text + '1' }, children: [] }]
  }))
}

let env
before(async () => {
  env = await openEnginePage()
  // A first map warms the page up, so that the first test clicks a settled one.
  await env.page.evaluate(async data => {
    await engineTest.createMap({ data })
    await engineTest.settle()
  }, TREE)
})
after(async () => {
  await env?.close()
})

// Activates the root so that its button shows, and reports the button's disc
// in viewport coordinates.
async function showRootButton(layout, data) {
  return env.page.evaluate(
    async ({ layout, data }) => {
      const map = await engineTest.createMap({ layout, data, expandBtnSize: 14 })
      const root = map.renderer.root
      root.active()
      await engineTest.settle()
      const btn = root.group.node.querySelector('.smm-expand-btn')
      const disc = btn && btn.querySelector('.smm-expand-btn-circle')
      if (btn) btn.setAttribute('data-test', 'root-button')
      const rect = disc ? disc.getBoundingClientRect() : null
      const placeholder = root._unVisibleRectRegionNode
      return {
        disc: rect && { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2, w: rect.width },
        placeholderInRoot: Boolean(placeholder && root.group.node.contains(placeholder.node)),
        nodes: document.querySelectorAll('#map .smm-node').length
      }
    },
    { layout, data }
  )
}

for (const layout of LAYOUTS) {
  test(`root button folds the whole map: ${layout}`, { timeout: TEST_TIMEOUT_MS }, async () => {
    const shown = await showRootButton(layout, TREE)
    assert.ok(shown.disc, 'root has an expand/collapse button')
    assert.equal(shown.disc.w, 14)
    assert.ok(shown.placeholderInRoot, 'root has the hover placeholder')
    assert.equal(shown.nodes, 7)

    await env.page.evaluate(() => engineTest.armRenderEnd(mindMap))
    // A click event on the button itself: the pointer's way there is the
    // browser's business, and on a busy machine the engine's hover handling
    // could swallow a synthetic press and release sent in quick succession.
    await env.page.locator('[data-test="root-button"]').dispatchEvent('click')
    await env.page.evaluate(() => engineTest.armedRenderEnd())
    const folded = await env.page.evaluate(async () => {
      await engineTest.settle()
      const root = mindMap.renderer.root
      const count = root.group.node.querySelector('.smm-expand-btn-text')
      return {
        expand: root.getData('expand'),
        nodes: document.querySelectorAll('#map .smm-node').length,
        count: count && count.textContent
      }
    })
    assert.equal(folded.expand, false)
    assert.equal(folded.nodes, 1, 'only the root is left')
    assert.equal(folded.count, '6', 'the folded root shows its descendant count')
    assert.deepEqual(env.errors, [])
  })
}

test('a root without children has no button', { timeout: TEST_TIMEOUT_MS }, async () => {
  const shown = await showRootButton('logicalStructure', { data: { text: 'Alone' }, children: [] })
  assert.equal(shown.disc, null)
  assert.equal(shown.placeholderInRoot, false)
})

// Folds node A and measures the gap between its border and its button's disc
// (on the side the layout puts the button), folded and expanded.
async function buttonGap(layout, side) {
  return env.page.evaluate(
    async ({ layout, side, data }) => {
      const map = await engineTest.createMap({ layout, data, expandBtnSize: 14 })
      const measure = async () => {
        const node = engineTest.nodeByText('A')
        node.active()
        await engineTest.settle()
        // The node's box (its border's outer edge) in viewport coordinates.
        const svg = map.svg.node.getBoundingClientRect()
        const box = node.getRectInSvg()
        const shape = { right: svg.left + box.right, bottom: svg.top + box.bottom }
        const disc = node.group.node.querySelector('.smm-expand-btn-circle').getBoundingClientRect()
        const gap = side === 'right' ? disc.left - shape.right : disc.top - shape.bottom
        const text = node.group.node.querySelector('.smm-expand-btn-text')
        return {
          gap,
          text: text && { x: text.getAttribute('x'), y: text.getAttribute('y'), anchor: text.getAttribute('text-anchor'), baseline: text.getAttribute('dominant-baseline') },
          icon: Boolean(node.group.node.querySelector('.smm-expand-btn svg.smm-expand-btn-icon'))
        }
      }
      const expanded = await measure()
      const folded = engineTest.nextRenderEnd(map)
      map.execCommand('SET_NODE_EXPAND', engineTest.nodeByText('A'), false)
      await folded
      return { expanded, collapsed: await measure() }
    },
    { layout, side, data: TREE }
  )
}

const GAP_CASES = [
  // layout, side the button sits on, gap while folded (1 px along the
  // direction from the node's centre to the button's centre)
  { layout: 'logicalStructure', side: 'right', minGap: 0.95, maxGap: 1.0 },
  { layout: 'organizationStructure', side: 'bottom', minGap: 0.999, maxGap: 1.001 }
]

for (const { layout, side, minGap, maxGap } of GAP_CASES) {
  test(`a folded node's count sits 1 px off the border: ${layout}`, { timeout: TEST_TIMEOUT_MS }, async () => {
    const { expanded, collapsed } = await buttonGap(layout, side)
    assert.ok(Math.abs(expanded.gap) < 0.01, `expanded button touches the node (gap ${expanded.gap})`)
    assert.ok(expanded.icon, 'the minus icon carries its class')
    assert.ok(collapsed.gap >= minGap && collapsed.gap <= maxGap, `folded gap ${collapsed.gap}`)
    assert.deepEqual(collapsed.text, { x: '7', y: '1.5', anchor: 'middle', baseline: 'middle' })
    assert.deepEqual(env.errors, [])
  })
}
