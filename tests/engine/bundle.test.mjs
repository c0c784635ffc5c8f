// The engine module as the page loads it: its version, its plugin set and
// order (no mini-map), and engine originals kept out of the instances'
// own properties, where they would block the page's own method wraps.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'

const PLUGINS = [
  'watermark', 'drag', 'keyboardNavigation', 'doExportXMind', 'doExportPDF', 'doExport', 'select',
  'associativeLine', 'richText', 'touchEvent', 'nodeImgAdjust', 'search', 'painter', 'scrollbar', 'formula',
  'rainbowLines', 'demonstrate', 'outerFrame', 'mindMapLayoutPro', 'nodeBase64ImageStorage'
]

let env
before(async () => {
  env = await openEnginePage()
})
after(async () => {
  await env?.close()
})

test('version and plugins', { timeout: TEST_TIMEOUT_MS }, async () => {
  const info = await env.page.evaluate(async () => {
    const map = await engineTest.createMap({ data: { data: { text: 'Root' }, children: [] } })
    return {
      version: MindMap.version,
      plugins: MindMap.pluginList.map(plugin => plugin.instanceName),
      instances: MindMap.pluginList.map(plugin => Boolean(map[plugin.instanceName])),
      miniMap: 'miniMap' in map
    }
  })
  assert.equal(info.version, '0.14.0-fix.3')
  assert.deepEqual(info.plugins, PLUGINS)
  assert.ok(info.instances.every(Boolean), 'every plugin has its instance')
  assert.equal(info.miniMap, false)
  assert.deepEqual(env.errors, [])
})

test('engine originals stay reachable but never become own instance properties', { timeout: TEST_TIMEOUT_MS }, async () => {
  const info = await env.page.evaluate(async () => {
    const map = await engineTest.createMap({
      data: { data: { text: 'Root' }, children: [{ data: { text: 'A' }, children: [] }] }
    })
    const ownOriginals = obj => Object.keys(obj).filter(key => key.startsWith('__dxOrig'))
    const plugin = map.associativeLine
    return {
      pluginOwn: ownOriginals(plugin),
      nodeOwn: ownOriginals(map.renderer.root),
      originals: [
        typeof plugin.__dxOrigDrawLine,
        typeof plugin.__dxOrigUpdateAllLinesPos,
        typeof map.renderer.__dxOrig_render,
        typeof map.renderer.root.style.__dxOrigMerge
      ]
    }
  })
  assert.deepEqual(info.pluginOwn, [])
  assert.deepEqual(info.nodeOwn, [])
  assert.deepEqual(info.originals, ['function', 'function', 'function', 'function'])
})
