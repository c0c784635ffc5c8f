// The engine module as the page loads it: its version, its plugin set and
// order (no mini-map; our association-line plugin right after the engine's),
// what the page asks of its plugins, engine originals kept out of the
// instances' own properties, where they would block the page's own method
// wraps; and the exported page, made by the page's own export code from the
// built engine and viewer bundles.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import path from 'node:path'
import { TEST_TIMEOUT_MS, openEnginePage } from './engine-page.mjs'
import { loadPageScripts } from '../page/load-scripts.mjs'

const PLUGINS = [
  'watermark', 'drag', 'keyboardNavigation', 'doExportXMind', 'doExportPDF', 'doExport', 'select',
  'associativeLine', 'assocLines', 'richText', 'touchEvent', 'nodeImgAdjust', 'search', 'painter', 'scrollbar', 'formula',
  'rainbowLines', 'outerFrame', 'mindMapLayoutPro', 'nodeBase64ImageStorage', 'walk'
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
      miniMap: 'miniMap' in map
    }
  })
  assert.equal(info.version, '0.14.0-fix.3')
  assert.deepEqual(info.plugins, PLUGINS)
  assert.equal(info.miniMap, false)
  assert.deepEqual(env.errors, [])
})

// What the page asks of the bundle's plugins, each with what it must give.
test('the plugins the page uses do their work in the bundle', { timeout: TEST_TIMEOUT_MS }, async () => {
  const seen = await env.page.evaluate(async () => {
    const node = (text, data = {}, children = []) => ({ data: { text, ...data }, children })
    const map = await engineTest.createMap({
      data: node('Root', { uid: 'root' }, [
        node('<p>two</p><p>lines</p>', { uid: 'rich', richText: true }),
        node('first leaf', { uid: 'a', associativeLineTargets: ['b'], associativeLineText: { b: 'goes to' } }),
        node('second leaf', { uid: 'b' }),
        node('framed', { uid: 'f' }),
        node('formula', { uid: 'x' })
      ])
    })
    const byUid = uid => map.renderer.findNodeByUid(uid)
    const decode = url => {
      const [head, body] = url.split(',')
      return head.endsWith(';base64') ? atob(body) : decodeURIComponent(body)
    }
    // Some plugins draw when the change reaches the history, some at the
    // next render: each row waits, frame by frame, for what it must show.
    const shown = (label, check) => new Promise((resolve, reject) => {
      const until = performance.now() + 20000
      const look = () => {
        const value = check()
        if (value) resolve(value)
        else if (performance.now() > until) reject(new Error(label + ' never showed'))
        else requestAnimationFrame(look)
      }
      look()
    })
    const rows = {
      async searchMatches() {
        let total = null
        const searched = engineTest.nextEvent(map, 'search_info_change')
        map.on('search_info_change', info => { total = info.total })
        map.search.search('leaf')
        await searched
        const found = total
        map.search.endSearch()
        return found
      },
      richTextLines: () => [...byUid('rich').group.node.querySelectorAll('foreignObject p')].map(p => p.textContent),
      association() {
        const lines = map.associativeLine.lineList
        return [lines.length, lines[0][0].node.getTotalLength() > 20, lines[0][2].node.textContent]
      },
      async frames() {
        map.execCommand('ADD_OUTER_FRAME', [byUid('f')], { text: 'Frame' })
        await shown('the outer frame', () => map.outerFrame.outerFrameElList.length > 0)
        return [map.outerFrame.outerFrameElList.length, map.getData(true).root.children[3].data.outerFrame != null]
      },
      async formula() {
        map.formula.insertFormulaToNode(byUid('x'), 'x^2')
        await shown('the formula', () => byUid('x').group && byUid('x').group.node.querySelector('.katex'))
        return byUid('x').getData('text').includes('data-value="x^2"')
      },
      async svgHasTexts() {
        const svg = decode(await map.export('svg', false, 'name'))
        return ['first leaf', 'second leaf', 'lines'].every(text => svg.includes(text))
      },
      async png() {
        const png = await map.export('png', false, 'name')
        const image = new Image()
        image.src = png
        await image.decode()
        return [png.startsWith('data:image/png'), image.naturalWidth > 100, image.naturalHeight > 50]
      },
      pdfHeader: async () => decode(await map.export('pdf', false, 'name')).slice(0, 5)
    }
    const out = {}
    for (const [name, row] of Object.entries(rows)) {
      try {
        out[name] = await row()
      } catch (error) {
        out[name] = 'failed: ' + (error && error.message)
      }
    }
    return out
  })
  assert.deepEqual(seen, {
    searchMatches: 2,
    richTextLines: ['two', 'lines'],
    association: [1, true, 'goes to'],
    frames: [1, true],
    formula: true,
    svgHasTexts: true,
    png: [true, true, true],
    pdfHeader: '%PDF-'
  })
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

test('moving an element gives the engine\'s own matrix without measuring anything', { timeout: TEST_TIMEOUT_MS }, async () => {
  const rows = await env.page.evaluate(async () => {
    const map = await engineTest.createMap({ data: { data: { text: 'Root' }, children: [] } })
    const getBBox = SVGGraphicsElement.prototype.getBBox
    let measured = 0
    const matrix = el => { const m = el.matrixify(); return [m.a, m.b, m.c, m.d, m.e, m.f] }
    const out = []
    for (const start of [null, 'translate(3.5,-2)', 'matrix(2,0.5,-0.5,1.5,10,20)']) {
      const ours = map.draw.rect(20, 10).attr('transform', start)
      const engines = map.draw.rect(20, 10).attr('transform', start)
      SVGGraphicsElement.prototype.getBBox = function () { measured++; return getBBox.call(this) }
      ours.translate(7, -4).translate(0.25)
      SVGGraphicsElement.prototype.getBBox = getBBox
      engines.__dxOrigTranslate(7, -4).__dxOrigTranslate(0.25)
      out.push({ start, ours: matrix(ours), engines: matrix(engines), measured })
      ours.remove()
      engines.remove()
    }
    return out
  })
  for (const row of rows) {
    row.ours.forEach((value, i) => assert.ok(Math.abs(value - row.engines[i]) < 1e-9, `${row.start}: ${row.ours} vs ${row.engines}`))
    assert.equal(row.measured, 0, `${row.start}: no bounding box was asked for`)
  }
  assert.deepEqual(env.errors, [])
})

test('every group of a rendered map has the box the browser measures', { timeout: TEST_TIMEOUT_MS }, async () => {
  const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='
  const result = await env.page.evaluate(async (pixel) => {
    const node = (text, data = {}, children = []) => ({ data: { text, ...data }, children })
    const map = await engineTest.createMap({
      layout: 'mindMap',
      data: node('Root', {}, [
        node('<p>two</p><p>lines</p>', { richText: true, icon: ['priority_1'], tag: ['tag'] }),
        node('noted', { note: 'a note', hyperlink: 'https://example.org' }),
        node('pictured', { image: pixel, imageSize: { width: 40, height: 30 } }),
        node('summed', { generalization: [{ text: 'summary' }] }, [node('leaf'), node('')])
      ])
    })
    const getBBox = SVGGraphicsElement.prototype.getBBox
    let measured = 0
    const rows = []
    for (const group of map.svg.find('g')) {
      const before = measured
      SVGGraphicsElement.prototype.getBBox = function () { measured++; return getBBox.call(this) }
      const ours = group.bbox()
      SVGGraphicsElement.prototype.getBBox = getBBox
      const browsers = group.__dxOrigBbox()
      rows.push({ computed: measured === before, ours: [ours.x, ours.y, ours.width, ours.height], browsers: [browsers.x, browsers.y, browsers.width, browsers.height] })
    }
    return rows
  }, PIXEL)
  assert.ok(result.filter(row => row.computed).length >= 5, 'node contents are computed, not measured')
  assert.ok(result.some(row => !row.computed), 'other groups are still measured')
  for (const row of result) {
    row.ours.forEach((value, i) => assert.ok(Math.abs(value - row.browsers[i]) < 0.01, `${row.ours} vs ${row.browsers}`))
  }
  assert.deepEqual(env.errors, [])
})

test('an exported page built from the bundles draws the map read-only', { timeout: TEST_TIMEOUT_MS }, async () => {
  const exporter = loadPageScripts(['01-core.js', '02-theme.js', '04-map-file.js', '05-export.js'], {
    respond: async url => ({ body: await readFile(path.join(env.libDir, path.basename(url)), 'utf8') })
  })
  const node = (text, data = {}, children = []) => ({ data: { text, ...data }, children })
  exporter.context.__payload = {
    mode: 'map',
    layout: 'logicalStructure',
    root: node('Root </script><b>', { uid: 'root' }, [
      node('first leaf', { uid: 'a', associativeLineTargets: ['b'] }),
      node('second leaf', { uid: 'b' }, [node('deeper')])
    ]),
    themeConfig: { backgroundColor: '#20202a' },
    iconList: [],
    nodeFillOpacity: 80
  }
  const html = await exporter.run(`htmlExportPage({
    title: 'Exported', payload: window.__payload, styles: [HTML_EXPORT_CSS], body: '<div id="map"></div>'
  })`)
  const view = await env.page.context().newPage()
  const errors = []
  view.on('pageerror', error => errors.push(String(error)))
  try {
    await view.setContent(html)
    await view.waitForFunction(() => (window.__bootErrors && window.__bootErrors.length) ||
      document.querySelectorAll('#map .smm-node').length === 4, null, { timeout: TEST_TIMEOUT_MS })
    const shown = await view.evaluate(() => ({
      bootErrors: window.__bootErrors,
      texts: [...document.querySelectorAll('#map .smm-node')].map(el => el.textContent).sort(),
      readonly: window.mindMap.opt.readonly,
      lines: window.mindMap.associativeLine.lineList.length,
      background: getComputedStyle(document.getElementById('map')).backgroundColor,
      markup: document.querySelectorAll('#map b').length
    }))
    assert.deepEqual(shown, {
      bootErrors: [],
      texts: ['Root </script><b>', 'deeper', 'first leaf', 'second leaf'],
      readonly: true,
      lines: 1,
      background: 'rgb(32, 32, 42)',
      markup: 0
    })
    assert.deepEqual(errors, [])
  } finally {
    await view.close()
  }
})
